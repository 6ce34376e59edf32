#include "core/calls/MarkerCsv.h"

#include "core/song/SectionTypes.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvantix::song
{
    namespace
    {
        bool isBlank (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

        std::string_view trim (std::string_view s)
        {
            while (! s.empty() && isBlank (s.front()))
                s.remove_prefix (1);
            while (! s.empty() && isBlank (s.back()))
                s.remove_suffix (1);
            return s;
        }

        /** Fields split at commas. A field that starts with a double quote runs to its closing
            quote, with "" standing for one quote, so a quoted name may hold commas; elsewhere
            a comma always splits. A plain field is a view of the line; a quoted one, which
            needs its quotes undone, is written out in `quoted`. */
        class FieldSplitter
        {
        public:
            /** The first `most` fields of a line (all of them when it has fewer). */
            const std::vector<std::string_view>& split (std::string_view line, std::size_t most)
            {
                // Reused from line to line: a long list splits without allocating.
                fields.clear();
                std::size_t used = 0;
                std::size_t i = 0;
                while (fields.size() < most)
                {
                    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                        ++i;
                    if (i < line.size() && line[i] == '"')
                    {
                        // A deque: the views of the fields written before stay where they are.
                        if (used == quoted.size())
                            quoted.emplace_back();
                        auto& field = quoted[used++];
                        field.clear();
                        ++i;
                        while (i < line.size())
                        {
                            if (line[i] == '"')
                            {
                                if (i + 1 < line.size() && line[i + 1] == '"')
                                {
                                    field += '"';
                                    i += 2;
                                    continue;
                                }
                                ++i;
                                break;
                            }
                            field += line[i++];
                        }
                        // Anything between the closing quote and the comma is kept as written.
                        const auto comma = line.find (',', i);
                        field += line.substr (i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
                        fields.push_back (trim (field));
                        if (comma == std::string_view::npos)
                            break;
                        i = comma + 1;
                        continue;
                    }
                    const auto comma = line.find (',', i);
                    fields.push_back (trim (line.substr (i, comma == std::string_view::npos ? std::string_view::npos : comma - i)));
                    if (comma == std::string_view::npos)
                        break;
                    i = comma + 1;
                }
                return fields;
            }

        private:
            std::vector<std::string_view> fields;
            std::deque<std::string> quoted;
        };

        /** A name's mapping looked up by its text, without making a string of it first. */
        struct NameHash
        {
            using is_transparent = void;
            std::size_t operator() (std::string_view s) const noexcept { return std::hash<std::string_view> {}(s); }
        };

        /** A decimal integer as strtol reads one (blanks, a sign, digits up to the first other
            character); 1 when there is none or it overflows. */
        long readPart (std::string_view s)
        {
            std::size_t i = 0;
            while (i < s.size() && isBlank (s[i]))
                ++i;
            bool negative = false;
            if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                negative = s[i++] == '-';
            if (i >= s.size() || ! isDigit (s[i]))
                return 1;
            long long v = 0;
            for (; i < s.size() && isDigit (s[i]); ++i)
            {
                v = v * 10 + (s[i] - '0');
                if (v > 2147483647LL)
                    return 1;
            }
            return static_cast<long> (negative ? -v : v);
        }

        /** m:ss[.fff] or h:mm:ss[.fff]: seconds, or none when a part is not a number. */
        std::optional<double> clockSeconds (std::string_view position)
        {
            std::vector<std::string_view> parts;
            for (std::size_t start = 0;;)
            {
                const auto colon = position.find (':', start);
                parts.push_back (position.substr (start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
                if (colon == std::string_view::npos)
                    break;
                start = colon + 1;
            }
            if (parts.size() < 2 || parts.size() > 3)
                return std::nullopt;

            double total = 0.0;
            for (std::size_t k = 0; k < parts.size(); ++k)
            {
                const auto p = trim (parts[k]);
                const bool last = k + 1 == parts.size();
                if (p.empty() || p.size() > 32)
                    return std::nullopt;
                double value = 0.0, scale = 0.1;
                bool dot = false, digits = false;
                for (const char c : p)
                {
                    if (c == '.' && last && ! dot)
                    {
                        dot = true;
                        continue;
                    }
                    if (! isDigit (c))
                        return std::nullopt;
                    digits = true;
                    if (dot)
                    {
                        value += (c - '0') * scale;
                        scale /= 10.0;
                    }
                    else
                    {
                        value = value * 10.0 + (c - '0');
                    }
                }
                if (! digits)
                    return std::nullopt;
                total = total * 60.0 + value;
            }
            return total;
        }

        /** A decimal number of seconds as REAPER and Audacity write one: an optional sign,
            digits, and at most one dot with digits after it ("8.000", "-2.5", "12"). */
        std::optional<double> decimalSeconds (std::string_view text)
        {
            text = trim (text);
            bool negative = false;
            if (! text.empty() && (text.front() == '-' || text.front() == '+'))
            {
                negative = text.front() == '-';
                text.remove_prefix (1);
            }
            if (text.empty() || text.size() > 32)
                return std::nullopt;
            double value = 0.0, scale = 0.1;
            bool dot = false, digitsBefore = false, digitsAfter = false;
            for (const char c : text)
            {
                if (c == '.' && ! dot)
                {
                    dot = true;
                    continue;
                }
                if (! isDigit (c))
                    return std::nullopt;
                if (dot)
                {
                    value += (c - '0') * scale;
                    scale /= 10.0;
                    digitsAfter = true;
                }
                else
                {
                    value = value * 10.0 + (c - '0');
                    digitsBefore = true;
                }
            }
            if (! digitsBefore || (dot && ! digitsAfter))
                return std::nullopt;
            return negative ? -value : value;
        }

        bool hasOneDot (std::string_view s)
        {
            const auto first = s.find ('.');
            return first != std::string_view::npos && s.find ('.', first + 1) == std::string_view::npos;
        }

        std::size_t countOf (std::string_view s, char c) { return static_cast<std::size_t> (std::count (s.begin(), s.end(), c)); }

        /** Where each bar starts under a metre map, built once per list: runs of bars of one
            length between two metre changes, so a bar's start is a lookup and a product rather
            than a walk over every bar before it. A metre read at a bar's start holds for the
            whole bar, as when the bars are walked one by one. */
        class BarStarts
        {
        public:
            BarStarts (double bpm, timing::TimeSignature fallback, const timing::TimeSignatureMap& m) : bpm_ (bpm), fallback_ (fallback), map (m) {}

            /** The start of 0-based bar index and the metre that holds there. */
            std::pair<double, timing::TimeSignature> bar (long long index)
            {
                if (runs.empty())
                    build();
                auto it = std::upper_bound (runs.begin(), runs.end(), index, [] (long long i, const Run& r) { return i < r.firstBar; });
                const auto& r = *(it - 1);
                return { r.start + static_cast<double> (index - r.firstBar) * r.length, r.signature };
            }

        private:
            struct Run
            {
                long long firstBar;
                double start, length;
                timing::TimeSignature signature;
            };

            double lengthOf (timing::TimeSignature s) const { return s.numerator * 4.0 / s.denominator * 60.0 / bpm_; }

            // The index of the first map entry after t (map.size() when none).
            std::size_t nextChangeAfter (double t) const
            {
                return static_cast<std::size_t> (std::upper_bound (map.begin(), map.end(), t, [] (double v, const auto& e) { return v < e.time; }) - map.begin());
            }

            void build()
            {
                long long firstBar = 0;
                double start = 0.0;
                for (;;)
                {
                    const auto signature = timing::getTimeSignatureAt (start, map, fallback_);
                    const double length = lengthOf (signature);
                    runs.push_back ({ firstBar, start, length, signature });
                    const auto next = nextChangeAfter (start);
                    // No change ahead, or bars that never move forward (a metre with no length
                    // or a bad one): this run holds for every bar after.
                    if (next >= map.size() || ! (length > 0.0) || ! std::isfinite (length) || ! std::isfinite (start))
                        return;
                    const double change = map[next].time;
                    // The bars of this metre are those that start before the change. A change
                    // beyond any bar a marker can name (a bar number stops at 2^31) ends the
                    // runs: it is judged before the count becomes an integer.
                    const double estimate = std::ceil ((change - start) / length);
                    if (! (estimate <= static_cast<double> (1LL << 40)))
                        return;
                    auto bars = std::max (static_cast<long long> (estimate), 1LL);
                    // The estimate is off by rounding only: a few steps put it right.
                    for (int step = 0; step < 8 && bars > 1 && start + static_cast<double> (bars - 1) * length >= change; ++step)
                        --bars;
                    for (int step = 0; step < 8 && start + static_cast<double> (bars) * length < change; ++step)
                        ++bars;
                    firstBar += bars;
                    start += static_cast<double> (bars) * length;
                }
            }

            double bpm_;
            timing::TimeSignature fallback_;
            const timing::TimeSignatureMap& map;
            std::vector<Run> runs;
        };

        double barBeatSeconds (std::string_view position, double bpm, timing::TimeSignature ts, const timing::TimeSignatureMap& map,
                               BarStarts& bars)
        {
            // Only the bar and the beat count: the parts before the first and second dots.
            const auto firstDot = position.find ('.');
            const double bar = static_cast<double> (readPart (position.substr (0, firstDot)));
            double beat = 1.0;
            if (firstDot != std::string_view::npos)
            {
                const auto rest = position.substr (firstDot + 1);
                beat = static_cast<double> (readPart (rest.substr (0, rest.find ('.'))));
            }

            if (map.size() < 2)
                return ((beat - 1.0) + (bar - 1.0) * ts.numerator) * (4.0 / ts.denominator * 60.0 / bpm);

            const auto [start, s] = bars.bar (std::max (static_cast<long long> (bar) - 1, 0LL));
            return start + (beat - 1.0) * 4.0 / s.denominator * 60.0 / bpm;
        }

        /** Whether a one-dot position is seconds as a seconds ruler writes them, to the
            millisecond ("16.500"); "5.1" is bar 5, beat 1. */
        bool writtenInMilliseconds (std::string_view position)
        {
            const auto fraction = trim (position.substr (position.find ('.') + 1));
            return fraction.size() == 3 && std::all_of (fraction.begin(), fraction.end(), [] (char c) { return isDigit (c); });
        }

        /** A marker's position in any form REAPER writes it: two dots bar.beat.fraction, one
            dot and three decimals seconds, colons m:ss or h:mm:ss; anything else as the bar.beat
            reading. An
            h:m:s:f position is refused: the list does not say how many frames a second has. */
        std::optional<double> positionSeconds (std::string_view position, double bpm, timing::TimeSignature ts,
                                               const timing::TimeSignatureMap& map, BarStarts& bars, std::string& refusal)
        {
            if (position.find (':') != std::string_view::npos)
            {
                if (countOf (position, ':') == 3)
                {
                    refusal = "posiciones en horas:minutos:segundos:cuadros (\"" + std::string (position.substr (0, 32))
                              + "\"): la lista no dice cuantos cuadros tiene un segundo; exportala en segundos, minutos:segundos o compases";
                    return std::nullopt;
                }
                if (const auto clock = clockSeconds (position))
                    return clock;
            }
            else if (hasOneDot (position) && writtenInMilliseconds (position))
            {
                if (const auto seconds = decimalSeconds (position))
                    return seconds;
            }
            return barBeatSeconds (position, bpm, ts, map, bars);
        }

        /** An Audacity label line: start and end in seconds, then the label, split at tabs. */
        bool readLabelLine (std::string_view line, std::string& name, double& start)
        {
            const auto tab = line.find ('\t');
            const auto second = tab == std::string_view::npos ? std::string_view::npos : line.find ('\t', tab + 1);
            if (second == std::string_view::npos)
                return false;
            const auto seconds = decimalSeconds (line.substr (0, tab));
            name = std::string (trim (line.substr (second + 1)));
            if (! seconds || name.empty())
                return false;
            start = *seconds;
            return true;
        }
    }

    bool isHeaderLine (std::string_view line)
    {
        if (line.empty() || line.front() != '#')
            return false;
        std::size_t i = 1;
        while (i < line.size() && isBlank (line[i]))
            ++i;
        if (i >= line.size() || line[i] != ',')
            return false;
        std::string lower (line);
        std::transform (lower.begin(), lower.end(), lower.begin(), [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; });
        return lower.find ("name") != std::string::npos;
    }

    MarkerTable readMarkerTable (std::string_view csvText, double bpm, timing::TimeSignature timeSignature,
                                 const timing::TimeSignatureMap& timeSignatureMap)
    {
        MarkerTable table;
        auto& markers = table.markers;
        if (! (bpm > 0.0))
            return table;

        // Spreadsheet programs and some DAWs start the export with a UTF-8 byte-order mark.
        if (csvText.substr (0, 3) == "\xEF\xBB\xBF")
            csvText.remove_prefix (3);

        // One marker a line at most: room for all of them once, not a copy at each doubling.
        // The search goes many bytes a step (the C library's); a count a byte at a time took a
        // tenth of a long list's reading.
        std::size_t lines = 1;
        for (auto lf = csvText.find ('\n'); lf != std::string_view::npos; lf = csvText.find ('\n', lf + 1))
            ++lines;
        markers.reserve (lines);
        // And one name: a list of different names moves none as the table grows, and never
        // holds two tables at once. Room no name takes is never touched.
        table.names.reserve (markers.capacity());
        BarStarts bars (bpm, timeSignature, timeSignatureMap);
        FieldSplitter splitter;
        // A long list repeats a few names: each is mapped once (the mapping is pure).
        std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> mapped;
        const auto mapName = [&table, &mapped] (std::string_view name) {
            if (const auto it = mapped.find (name); it != mapped.end())
                return it->second;
            const auto index = table.names.size();
            table.names.push_back (mapMarkerToSectionType (name));
            if (mapped.size() < 4096)
                mapped.emplace (name, index);
            return index;
        };
        for (std::size_t start = 0; start <= csvText.size();)
        {
            const auto lf = csvText.find ('\n', start);
            const auto raw = csvText.substr (start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
            start = lf == std::string_view::npos ? csvText.size() + 1 : lf + 1;

            const auto line = trim (raw);
            if (line.empty() || isHeaderLine (line))
                continue;

            // An Audacity label track: tabs and no commas; "\" lines hold a label's frequencies.
            if (line.find (',') == std::string_view::npos && line.find ('\t') != std::string_view::npos)
            {
                std::string name;
                double at = 0.0;
                if (line.front() != '\\' && readLabelLine (line, name, at))
                    markers.push_back ({ at, 0.0, mapName (name) });
                continue;
            }

            // The id, the name and the position: what comes after them is never read.
            const auto& fields = splitter.split (line, 3);
            if (fields.size() < 3 || fields[1].empty() || fields[2].empty())
                continue;

            const auto startTime = positionSeconds (fields[2], bpm, timeSignature, timeSignatureMap, bars, table.error);
            if (! table.error.empty())
            {
                markers.clear();
                table.names.clear();
                return table;
            }
            if (! startTime || ! std::isfinite (*startTime))
                continue;   // a zero denominator or an infinite tempo: no place on the timeline
            markers.push_back ({ *startTime, 0.0, mapName (fields[1]) });
        }

        // Lists come in order as a rule: a sorted list is left as it is, as the stable sort would leave it.
        const auto earlier = [] (const auto& a, const auto& b) { return a.startTime < b.startTime; };
        if (! std::is_sorted (markers.begin(), markers.end(), earlier))
            std::stable_sort (markers.begin(), markers.end(), earlier);
        for (std::size_t i = 0; i < markers.size(); ++i)
            markers[i].duration = i + 1 < markers.size() ? markers[i + 1].startTime - markers[i].startTime : 8.0;
        return table;
    }

    MarkerList readMarkerList (std::string_view csvText, double bpm, timing::TimeSignature timeSignature,
                               const timing::TimeSignatureMap& timeSignatureMap)
    {
        auto table = readMarkerTable (csvText, bpm, timeSignature, timeSignatureMap);
        MarkerList list;
        list.error = std::move (table.error);
        list.sections.reserve (table.markers.size());
        for (const auto& m : table.markers)
        {
            const auto& mapping = table.names[m.name];
            list.sections.push_back ({ mapping.cleanName, mapping.type, m.startTime, m.duration });
        }
        return list;
    }

    ParsedSections parseCSVSections (std::string_view csvText, double bpm, timing::TimeSignature timeSignature,
                                     const timing::TimeSignatureMap& timeSignatureMap)
    {
        return readMarkerList (csvText, bpm, timeSignature, timeSignatureMap).sections;
    }
}
