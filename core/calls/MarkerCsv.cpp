#include "core/calls/MarkerCsv.h"

#include "core/song/SectionTypes.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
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
            a comma always splits. */
        std::vector<std::string> splitFields (std::string_view line)
        {
            std::vector<std::string> fields;
            std::size_t i = 0;
            while (true)
            {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                    ++i;
                std::string field;
                if (i < line.size() && line[i] == '"')
                {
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
                    field += std::string (line.substr (i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
                    fields.push_back (std::string (trim (field)));
                    if (comma == std::string_view::npos)
                        break;
                    i = comma + 1;
                    continue;
                }
                const auto comma = line.find (',', i);
                fields.push_back (std::string (trim (line.substr (i, comma == std::string_view::npos ? std::string_view::npos : comma - i))));
                if (comma == std::string_view::npos)
                    break;
                i = comma + 1;
            }
            return fields;
        }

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

        double barBeatSeconds (std::string_view position, double bpm, timing::TimeSignature ts, const timing::TimeSignatureMap& map)
        {
            std::vector<std::string_view> parts;
            for (std::size_t start = 0;;)
            {
                const auto dot = position.find ('.', start);
                parts.push_back (position.substr (start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
                if (dot == std::string_view::npos)
                    break;
                start = dot + 1;
            }
            const double bar = static_cast<double> (parts.size() > 0 ? readPart (parts[0]) : 1);
            const double beat = static_cast<double> (parts.size() > 1 ? readPart (parts[1]) : 1);

            if (map.size() < 2)
                return ((beat - 1.0) + (bar - 1.0) * ts.numerator) * (4.0 / ts.denominator * 60.0 / bpm);

            // A bar number is at most 2^31: walking them one by one is bounded, but a marker
            // far past any song must not stall the message thread either.
            const auto bars = static_cast<long long> (std::min (bar - 1.0, 1.0e6));
            double elapsed = 0.0;
            for (long long b = 0; b < bars; ++b)
            {
                const auto s = timing::getTimeSignatureAt (elapsed, map, ts);
                elapsed += s.numerator * 4.0 / s.denominator * 60.0 / bpm;
            }
            const auto s = timing::getTimeSignatureAt (elapsed, map, ts);
            return elapsed + (beat - 1.0) * 4.0 / s.denominator * 60.0 / bpm;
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

    ParsedSections parseCSVSections (std::string_view csvText, double bpm, timing::TimeSignature timeSignature,
                                     const timing::TimeSignatureMap& timeSignatureMap)
    {
        ParsedSections sections;
        if (! (bpm > 0.0))
            return sections;

        // Spreadsheet programs and some DAWs start the export with a UTF-8 byte-order mark.
        if (csvText.substr (0, 3) == "\xEF\xBB\xBF")
            csvText.remove_prefix (3);

        for (std::size_t start = 0; start <= csvText.size();)
        {
            const auto lf = csvText.find ('\n', start);
            const auto raw = csvText.substr (start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
            start = lf == std::string_view::npos ? csvText.size() + 1 : lf + 1;

            const auto line = trim (raw);
            if (line.empty() || isHeaderLine (line))
                continue;

            const auto fields = splitFields (line);
            if (fields.size() < 3 || fields[1].empty() || fields[2].empty())
                continue;

            const auto clock = fields[2].find (':') != std::string::npos ? clockSeconds (fields[2]) : std::nullopt;
            const double startTime = clock ? *clock : barBeatSeconds (fields[2], bpm, timeSignature, timeSignatureMap);
            if (! std::isfinite (startTime))
                continue;   // a zero denominator or an infinite tempo: no place on the timeline
            auto mapping = mapMarkerToSectionType (fields[1]);
            sections.push_back ({ std::move (mapping.cleanName), std::move (mapping.type), startTime, 0.0 });
        }

        std::stable_sort (sections.begin(), sections.end(), [] (const auto& a, const auto& b) { return a.startTime < b.startTime; });
        for (std::size_t i = 0; i < sections.size(); ++i)
            sections[i].duration = i + 1 < sections.size() ? sections[i + 1].startTime - sections[i].startTime : 8.0;
        return sections;
    }
}
