/*
 * Reads metre out of a beat map, converts between seconds and bar positions, and finds the bar
 * that leads into a section. Metre detection measures bars as the distance between beats numbered
 * 1 and keeps the lengths that occur often enough. The position functions use one constant tempo
 * and don't look at the beat map. The announcement search snaps a time to a beat, picks a bar line
 * near it and walks back to the one before; where the map can't supply these, the bar is computed
 * from tempo and metre instead.
 */
#include "core/song/MetreDetection.h"

#include "core/song/NumberGuards.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace corvantix::timing
{
    namespace
    {
        // The note value is inferred from the count alone: bars of 6, 7 and 12 are read as
        // eighths, other lengths as quarters.
        std::int32_t denominatorForBarLength (std::int64_t beats) noexcept
        {
            return (beats == 6 || beats == 7 || beats == 12) ? 8 : 4;
        }

        std::int32_t toBeatCount (std::int64_t beats) noexcept
        {
            return beats > 2147483647 ? 2147483647 : static_cast<std::int32_t> (beats);
        }

        // Differences between neighbouring indices are bar lengths in beats; beats before the
        // first downbeat and from the last one on belong to no complete bar.
        std::vector<std::int64_t> downbeatIndices (const Beatmap& map)
        {
            std::vector<std::int64_t> indices;
            for (std::size_t i = 0; i < map.size(); ++i)
                if (map[i].beatNum == 1)
                    indices.push_back (static_cast<std::int64_t> (i));
            return indices;
        }

        /** The most frequent value, the smallest on a tie (std::map iterates in ascending order). */
        std::int64_t mostFrequent (const std::map<std::int64_t, std::int64_t>& counts) noexcept
        {
            std::int64_t best = 0;
            std::int64_t bestCount = 0;
            for (const auto& [value, count] : counts)
            {
                if (count > bestCount)
                {
                    best = value;
                    bestCount = count;
                }
            }
            return best;
        }

        bool opensBar (const Beatmap& map, std::size_t j, const TimeSignatureMap& metreMap,
                       TimeSignature defaultSignature) noexcept
        {
            return isBarLineAt (map, static_cast<int> (j), metreMap, defaultSignature);
        }

        SectionAnnouncement computedBar (double t, const TimeSignatureMap& metreMap, double bpm,
                                         TimeSignature defaultSignature) noexcept
        {
            // The metre is asked for 1 ms earlier because the announcing bar lies before t; a
            // change placed exactly at t belongs to the bar that follows.
            const auto signature = getTimeSignatureAt (numeric::atLeast (t - 0.001, 0.0), metreMap, defaultSignature);
            const auto beats = std::max (signature.numerator, 1);
            const auto noteValue = std::max (signature.denominator, 1);
            const double tempo = numeric::atLeast (bpm, 1.0);

            SectionAnnouncement a;
            // bpm counts quarter notes, so 6/8 at 120 lasts 6 * 0.5 * 0.5 = 1.5 s. The start isn't
            // held at zero: 4/4 at 120 into t = 1 starts at -1.
            a.countStart = t - static_cast<double> (beats) * (4.0 / noteValue) * (60.0 / tempo);
            a.target = t;
            a.beats = beats;
            // 9/8 and 12/8 count in threes, while 6/8 stays at six single counts.
            a.beatsPerCount = (signature.numerator > 6 && signature.denominator == 8 && beats % 3 == 0) ? 3 : 1;
            a.fromBeatmap = false;
            return a;
        }
    }

    TimeSignature detectTimeSignatureFromBeatmap (const Beatmap& map)
    {
        if (map.empty())
            return {};

        const auto downbeats = downbeatIndices (map);
        std::int64_t beats = 1;

        if (downbeats.size() >= 2)
        {
            std::map<std::int64_t, std::int64_t> counts;
            for (std::size_t k = 0; k + 1 < downbeats.size(); ++k)
                ++counts[downbeats[k + 1] - downbeats[k]];
            beats = mostFrequent (counts);
        }
        else
        {
            // Without a complete bar to measure, the highest beat number stands in for the length,
            // and the result can't fall below 1.
            for (const auto& beat : map)
                beats = std::max (beats, static_cast<std::int64_t> (beat.beatNum));
        }

        return { toBeatCount (beats), denominatorForBarLength (beats) };
    }

    TimeSignatureMap detectTimeSignatureMapFromBeatmap (const Beatmap& map)
    {
        if (map.empty())
            return { TimeSignatureMapEntry { 0.0, {} } };

        const auto downbeats = downbeatIndices (map);
        if (downbeats.size() < 2)
            return { TimeSignatureMapEntry { 0.0, detectTimeSignatureFromBeatmap (map) } };

        std::vector<std::int64_t> lengths;
        std::map<std::int64_t, std::int64_t> counts;
        for (std::size_t k = 0; k + 1 < downbeats.size(); ++k)
        {
            lengths.push_back (downbeats[k + 1] - downbeats[k]);
            ++counts[lengths.back()];
        }

        // Of 40 bars, a length seen 3 times is dropped and one seen 4 times stays. The commonest
        // is exempt, since many different lengths could leave even that one below the threshold.
        const double threshold = 0.1 * static_cast<double> (lengths.size());
        const auto commonest = mostFrequent (counts);
        auto allowed = [&] (std::int64_t length)
        {
            return length == commonest || static_cast<double> (counts[length]) >= threshold;
        };

        TimeSignatureMap result;
        std::int64_t lastEmitted = 0;
        const auto lastBar = lengths.size() - 1;

        for (std::size_t k = 0; k < lengths.size(); ++k)
        {
            const auto length = lengths[k];
            // lastEmitted ignores skipped bars: lengths 4, 4, 3, 4, 4 drop the lone 3, and the 4
            // after it adds no second entry.
            if (! allowed (length) || length == lastEmitted)
                continue;

            // A lone odd bar in the middle is a tempo-tracking slip, not a metre change.
            if (k != 0 && k != lastBar && lengths[k + 1] != length)
                continue;

            result.push_back ({ map[static_cast<std::size_t> (downbeats[k])].time,
                                { toBeatCount (length), denominatorForBarLength (length) } });
            lastEmitted = length;
        }

        if (result.empty())
            return { TimeSignatureMapEntry { 0.0, detectTimeSignatureFromBeatmap (map) } };
        return result;
    }

    std::optional<PositioningSection> findSectionAtTime (double t, const std::vector<PositioningSection>& sections)
    {
        const PositioningSection* found = nullptr;
        for (const auto& section : sections)
        {
            // The walk stops at the first later start, so the list must be sorted by start.
            // Section ends aren't checked: a time in a gap belongs to the section before it. A NaN
            // t finds none.
            if (! (section.start <= t + 0.001))
                break;
            found = &section;
        }

        if (found == nullptr)
            return std::nullopt;
        return *found;
    }

    std::optional<SectionOffset> timeToSectionOffset (double t, const std::vector<PositioningSection>& sections,
                                                      MusicalContext context, SnapMode snap)
    {
        const auto section = findSectionAtTime (t, sections);
        if (! section)
            return std::nullopt;

        const double secondsPerBeat = 60.0 / numeric::atLeast (context.bpm, 1.0);
        const double beatsPerBar = static_cast<double> (std::max (context.numerator, 1));
        double x = numeric::atLeast (t - section->start, 0.0) / secondsPerBeat;

        // At 120 bpm in 4/4, 3.3 s after the start is x = 6.6: Bar gives 8, Beat 7 and HalfBeat
        // 6.5.
        switch (snap)
        {
            case SnapMode::Bar:      x = std::round (x / beatsPerBar) * beatsPerBar; break;
            case SnapMode::Beat:     x = std::round (x); break;
            case SnapMode::HalfBeat: x = std::round (2.0 * x) / 2.0; break;
            case SnapMode::None:
            default:                 break;
        }

        double u = x;
        const double sectionBeats = section->duration / secondsPerBeat;
        // Limited after snapping, which may round past the end: in a section of 7 beats, a snapped
        // 8 comes back as 7, so bar 1, beat 3.
        if (u > sectionBeats)
            u = sectionBeats;
        u = numeric::atLeast (u, 0.0);

        SectionOffset offset;
        offset.sectionId = section->id;
        offset.bar = numeric::floorToInt32 (u / beatsPerBar);
        const double rest = u - static_cast<double> (offset.bar) * beatsPerBar;
        offset.beat = numeric::floorToInt32 (rest);
        offset.fraction = rest - static_cast<double> (offset.beat);
        return offset;
    }

    double sectionOffsetToTime (double sectionStart, std::int32_t bar, std::int32_t beat, double fraction,
                                MusicalContext context) noexcept
    {
        const double beatsPerBar = static_cast<double> (std::max (context.numerator, 1));
        // Bar 1, beat 2 and fraction 0.5 in 4/4 are 6.5 beats, 3.25 s after the start at 120 bpm.
        const double beats = beatsPerBar * static_cast<double> (bar) + static_cast<double> (beat) + fraction;
        return sectionStart + beats * 60.0 / numeric::atLeast (context.bpm, 1.0);
    }

    SectionAnnouncement resolveSectionAnnouncement (double t, HandoffKind kind, const Beatmap& map,
                                                    const TimeSignatureMap& metreMap, double bpm,
                                                    TimeSignature defaultSignature) noexcept
    {
        const auto n = map.size();
        if (n == 0 || std::isnan (t))
            return computedBar (t, metreMap, bpm, defaultSignature);

        if (n >= 2)
        {
            const double firstGap = map[1].time - map[0].time;
            const double lastGap = map[n - 1].time - map[n - 2].time;
            // With beats 0.5 s apart from 10 s on, a t below 9.25 is too far out for the map's bar
            // lines and is computed. A gap of zero or less gives no usable margin and skips the
            // test.
            const bool before = firstGap > 0.0 && t < map[0].time - 1.5 * firstGap;
            const bool after = lastGap > 0.0 && t > map[n - 1].time + 1.5 * lastGap;
            if (before || after)
                return computedBar (t, metreMap, bpm, defaultSignature);
        }

        // A beat up to 1 ms after t counts as at or before it; the nearer-neighbour test uses t.
        auto i = static_cast<std::size_t> (std::max (findBeatIndexAtTime (map, t + 0.001), 0));
        if (i + 1 < n && std::abs (map[i + 1].time - t) < std::abs (t - map[i].time))
            ++i;

        // This search includes beat i itself, while the one for after starts at the next beat, so
        // a bar line at i has distance 0 and wins.
        std::int64_t before = -1;
        for (auto j = static_cast<std::int64_t> (i); j >= 0; --j)
        {
            if (opensBar (map, static_cast<std::size_t> (j), metreMap, defaultSignature))
            {
                before = j;
                break;
            }
        }

        std::int64_t after = -1;
        for (auto j = i + 1; j < n; ++j)
        {
            if (opensBar (map, j, metreMap, defaultSignature))
            {
                after = static_cast<std::int64_t> (j);
                break;
            }
        }

        std::int64_t target = -1;
        const auto here = static_cast<std::int64_t> (i);
        // BarAtOrBefore never moves on to a later bar line; with none before, target stays -1.
        // Nearness is measured in beats, not seconds: between lines at 4 and 8, beat 5 goes to 4
        // and beat 6 to 8.
        if (kind == HandoffKind::BarAtOrBefore)
            target = before;
        else if (before < 0 || after < 0)
            target = before >= 0 ? before : after;
        else
            target = (here - before) < (after - here) ? before : after;   // a tie goes to the later bar line

        // No usable bar line: the bar is computed into the snapped beat rather than t, so the
        // target still lies on the map.
        if (target < 0)
            return computedBar (map[i].time, metreMap, bpm, defaultSignature);

        const auto k = static_cast<std::size_t> (target);
        // The closest bar line before the target opens the announcing bar, whose length is the
        // number of map beats in between, whatever the metre map says.
        for (auto p = target - 1; p >= 0; --p)
        {
            const auto start = static_cast<std::size_t> (p);
            if (! opensBar (map, start, metreMap, defaultSignature))
                continue;

            SectionAnnouncement a;
            a.countStart = map[start].time;
            a.target = map[k].time;
            a.beats = toBeatCount (target - p);
            // Sampled halfway through the bar, so that a metre change at either end doesn't decide
            // the count.
            const auto middle = getTimeSignatureAt ((map[start].time + map[k].time) / 2.0, metreMap, defaultSignature);
            a.beatsPerCount = (middle.denominator == 8 && a.beats > 6 && a.beats % 3 == 0) ? 3 : 1;
            a.fromBeatmap = true;
            return a;
        }

        // The target is the first bar line in the map, so the bar before it has to be computed.
        return computedBar (map[k].time, metreMap, bpm, defaultSignature);
    }

    double findCountInTime (double t, const Beatmap& map, const TimeSignatureMap& metreMap, double bpm,
                            TimeSignature defaultSignature) noexcept
    {
        return resolveSectionAnnouncement (t, HandoffKind::NearestBar, map, metreMap, bpm, defaultSignature).countStart;
    }
}
