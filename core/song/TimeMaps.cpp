/*
 * Converts between seconds, beats and quarter notes. The beat and metre lookups share one binary
 * search, lastAtOrBefore, which relies on ascending times; the bar counts scan for downbeats
 * instead. Tempo integration exists in three forms that must stay in step: calculatePreciseTime
 * walks the map for one position, PreciseTimes stores that walk's partial sums for random access,
 * and RisingIntegrator carries them forward for the beats that tempoMapToBeatmap lays down. All
 * three use segmentSeconds and round after each segment, so a change to the order of sums or
 * roundings in one makes its results drift from the others.
 */
#include "core/song/TimeMaps.h"

#include "core/song/NumberGuards.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace corvantix::timing
{
    namespace
    {
        constexpr double matchTolerance = 0.001;   // 1 ms: a beat "at" a time

        // Beats walked by tempoMapToBeatmap at most, whatever the duration: days of music at
        // any tempo, and a bound on memory when a duration is absurd.
        constexpr double maxBeatsWalked = 1000000.0;

        // Denominators of 0, 1 or below become 1, so 4.0 divided by the result is finite and
        // positive: 8 gives half a quarter note per beat, 1 gives four.
        int clampDivisor (int value) noexcept { return value < 2 ? 1 : value; }

        /** The shared search: last index with time <= t, or -1. A NaN t finds nothing. */
        template <typename Entries>
        int lastAtOrBefore (const Entries& entries, double t) noexcept
        {
            if (entries.empty())
                return -1;

            // Signed, because hi drops to -1 when t lies before the first entry; an unsigned index
            // would wrap and the loop would run on.
            std::int64_t lo = 0;
            std::int64_t hi = static_cast<std::int64_t> (entries.size()) - 1;
            std::int64_t found = -1;

            while (lo <= hi)
            {
                const auto mid = (lo + hi) / 2;
                // Going right on equality finds the last of several equal times: for 0, 0.5, 0.5,
                // 1 and t = 0.5 the result is 2. NaN fails this test at each step, so found stays
                // -1.
                if (t >= entries[static_cast<std::size_t> (mid)].time)
                {
                    found = mid;
                    lo = mid + 1;
                }
                else
                {
                    hi = mid - 1;
                }
            }

            return static_cast<int> (found);
        }

        int firstBeatNear (const Beatmap& map, double t) noexcept
        {
            // A linear scan that takes the first beat within the tolerance, not the closest one. A
            // beat exactly 1 ms away does not match.
            for (std::size_t i = 0; i < map.size(); ++i)
                if (std::abs (map[i].time - t) < matchTolerance)
                    return static_cast<int> (i);
            return -1;
        }

        int nextDownbeatAfter (const Beatmap& map, int index) noexcept
        {
            for (auto j = static_cast<std::size_t> (index) + 1; j < map.size(); ++j)
                if (map[j].beatNum == 1)
                    return static_cast<int> (j);
            return -1;
        }

        // Infinite values are rejected as well. The tempo divides and enters a logarithm in
        // segmentSeconds, so each tempo that reaches it must be finite and above 0.
        bool isUsableTempoPoint (const TempoMapEntry& e) noexcept
        {
            return std::isfinite (e.time) && std::isfinite (e.bpm) && e.bpm > 0.0;
        }

        double roundToMicrosecond (double seconds) noexcept
        {
            return std::round (seconds * 1000000.0) / 1000000.0;
        }

        /** Seconds that `covered` quarter notes take from the start of a segment that runs
            `length` quarters from tempo b0 towards b1 (constant when there is no next point
            or the tempos differ by less than half a bpm). */
        double segmentSeconds (double covered, double b0, const TempoMapEntry* next,
                               double length) noexcept
        {
            // Four quarters at a steady 120 take 4 * 60 / 120 = 2 s.
            if (next == nullptr || std::abs (next->bpm - b0) < 0.5)
                return covered * 60.0 / b0;

            // e is the tempo reached after the covered quarters, and the return below is the
            // integral of 60 / tempo along that straight ramp. From 60 to 120 over 4 quarters, all
            // covered: 240 * ln 2 / 60 = about 2.773 s. Callers pass covered above 0 and no
            // greater than length, so length is not 0 here.
            const double e = b0 + (next->bpm - b0) * covered / length;
            if (e == b0)   // a sliver too small to move the tempo: the limit of the ramp formula
                return covered * 60.0 / b0;
            return covered * 60.0 * std::log (e / b0) / (e - b0);
        }

        /** Integrates a sorted, usable tempo map for rising positions, repeating exactly the
            partial sums and roundings of calculatePreciseTime without starting over each time. */
        class RisingIntegrator
        {
        public:
            // Keeps a reference, so the map must outlive this object and stay unchanged. It must
            // also hold at least one point, since at() reads points[segment] without a check.
            explicit RisingIntegrator (const TempoMap& sortedUsable) noexcept : points (sortedUsable) {}

            // Positions must not decrease from call to call: segment moves forward and does not go
            // back.
            double at (double position) noexcept
            {
                // With the strict test a position exactly on a point stays in the segment that
                // ends there, which is also where calculatePreciseTime stops.
                while (segment + 1 < points.size() && points[segment + 1].time < position)
                {
                    const auto& start = points[segment];
                    const auto& end = points[segment + 1];
                    const double covered = end.time - start.time;
                    // Two points at the same position make a segment of no length; it adds nothing
                    // and the later point's tempo takes over.
                    if (covered > 0.0)
                        completed = roundToMicrosecond (completed + segmentSeconds (covered, start.bpm, &end, covered));
                    ++segment;
                }

                // The part of the current segment is added to the result but not to completed, so
                // a later position in the same segment starts from the same rounded sum.
                const auto& start = points[segment];
                const bool last = segment + 1 >= points.size();
                const double end = last ? position : points[segment + 1].time;
                const double covered = std::min (position, end) - start.time;
                if (! (covered > 0.0))
                    return completed;

                return roundToMicrosecond (completed + segmentSeconds (covered, start.bpm,
                                                                       last ? nullptr : &points[segment + 1],
                                                                       end - start.time));
            }

        private:
            const TempoMap& points;
            std::size_t segment = 0;
            double completed = 0.0;   // rounded total of the segments before `segment`
        };
    }

    int findBeatIndexAtTime (const Beatmap& map, double t) noexcept
    {
        return lastAtOrBefore (map, t);
    }

    int findNearestBeatIndex (const Beatmap& map, double t) noexcept
    {
        if (map.empty())
            return -1;

        // A t before the first beat, or a NaN, finds -1 and is raised to beat 0.
        auto i = std::max (lastAtOrBefore (map, t), 0);
        const auto next = static_cast<std::size_t> (i) + 1;
        // For beats at 1.0 and 2.0, t = 1.6 compares 0.4 with 0.6 and moves on; t = 1.5 ties and
        // stays.
        if (next < map.size() && std::abs (map[next].time - t) < std::abs (t - map[static_cast<std::size_t> (i)].time))
            ++i;
        return i;
    }

    double fractionalBeatAtTime (const Beatmap& map, double t) noexcept
    {
        const int found = lastAtOrBefore (map, t);
        if (found < 0)
            return 0.0;

        const auto i = static_cast<std::size_t> (found);
        const auto n = map.size();

        if (i + 1 < n)
        {
            // With beats at 0, 0.5 and 1.0, t = 0.75 lies in the gap after beat 1: 1 + 0.25 / 0.5
            // = 1.5. In an ordered map the next beat is later than t, so the gap is positive.
            const double gap = map[i + 1].time - map[i].time;
            return gap > 0.0 ? static_cast<double> (i) + (t - map[i].time) / gap
                             : static_cast<double> (i);
        }

        // Past the end the last gap is repeated: in the same map t = 1.25 gives 2 + 0.25 / 0.5 =
        // 2.5. With a single beat, or a last gap that is not positive, the result stays on the
        // last index.
        if (n >= 2)
        {
            const double lastGap = map[n - 1].time - map[n - 2].time;
            if (lastGap > 0.0)
                return static_cast<double> (i) + (t - map[i].time) / lastGap;
        }

        return static_cast<double> (i);
    }

    double fractionalBeatToTime (const Beatmap& map, double b) noexcept
    {
        if (map.empty())
            return 0.0;
        if (! (b > 0.0))   // NaN lands on the first beat too
            return map.front().time;

        const auto n = map.size();
        const auto lastIndex = static_cast<double> (n - 1);

        // The strict bound guarantees that beat k + 1 exists; b equal to the last index goes to
        // the lines below and yields the last beat's time.
        if (b < lastIndex)
        {
            const auto k = static_cast<std::size_t> (std::floor (b));
            return map[k].time + (map[k + 1].time - map[k].time) * (b - static_cast<double> (k));
        }

        const double last = map[n - 1].time;
        if (n == 1)
            return last;
        // Beats at 0, 0.5 and 1.0 with b = 2.5 give 1.0 + 0.5 * 0.5 = 1.25.
        return last + (b - lastIndex) * (last - map[n - 2].time);
    }

    TimeSignature getTimeSignatureAt (double t, const TimeSignatureMap& metreMap,
                                      TimeSignature defaultSignature) noexcept
    {
        if (metreMap.empty())
            return defaultSignature;

        const int i = lastAtOrBefore (metreMap, t);
        return metreMap[static_cast<std::size_t> (std::max (i, 0))].timeSignature;
    }

    int countBeatsInBarAt (double t, const Beatmap& map) noexcept
    {
        const int start = firstBeatNear (map, t);
        if (start < 0 || map[static_cast<std::size_t> (start)].beatNum != 1)
            return 0;

        const int next = nextDownbeatAfter (map, start);
        // The length is the distance between two downbeats: numbers 1 2 3 1 give 3. The final bar
        // has no downbeat after it, so its length is unknown and 0 is returned.
        return next < 0 ? 0 : next - start;
    }

    int countBeatsInBarContaining (double t, const Beatmap& map) noexcept
    {
        const int at = firstBeatNear (map, t);
        if (at < 0)
            return 0;

        int downbeat = -1;
        for (int j = at; j >= 0; --j)
        {
            if (map[static_cast<std::size_t> (j)].beatNum == 1)
            {
                downbeat = j;
                break;
            }
        }

        // Beats ahead of the first downbeat take the length of the bar that follows: with numbers
        // 3 4 1 2 3 4 1 and t on the first beat, the downbeats at 2 and 6 give 4.
        if (downbeat < 0)
            downbeat = nextDownbeatAfter (map, at);
        if (downbeat < 0)
            return 0;

        const int next = nextDownbeatAfter (map, downbeat);
        return next < 0 ? 0 : next - downbeat;
    }

    double snapToNearestBeat (double t, const Beatmap& map) noexcept
    {
        const int i = findNearestBeatIndex (map, t);
        return i < 0 ? t : map[static_cast<std::size_t> (i)].time;
    }

    std::pair<double, double> getFirstBarDuration (double t, const Beatmap& map, int numerator,
                                                   int denominator, double bpm) noexcept
    {
        // A bar of no or negative beats has no length to look up: it counts as one beat.
        const std::int64_t beats = numeric::atLeast (static_cast<std::int64_t> (numerator), std::int64_t { 1 });

        if (! map.empty())
        {
            const auto i = static_cast<std::int64_t> (findNearestBeatIndex (map, t));
            const auto n = static_cast<std::int64_t> (map.size());
            const double start = map[static_cast<std::size_t> (i)].time;

            // The sum is 64-bit, so a huge numerator cannot overflow it and pass the test by
            // wrapping.
            if (i + beats < n)
                return { map[static_cast<std::size_t> (i + beats)].time - start, start };

            // The map ends inside the bar, so the average gap still available is scaled up: a
            // 4-beat bar from 10 s with two more beats, the last at 11 s, gives 4 * 1 / 2 = 2 s.
            if (i < n - 1)
                return { static_cast<double> (beats) * (map[static_cast<std::size_t> (n - 1)].time - start)
                             / static_cast<double> (n - 1 - i),
                         start };
        }

        // Reached with an empty map or when the nearest beat is the last one; the start returned
        // is then t as given. For 6/8 at 120: 6 * 0.5 * 0.5 = 1.5 s.
        const double quartersPerBeat = 4.0 / clampDivisor (denominator);
        return { static_cast<double> (beats) * quartersPerBeat * (60.0 / numeric::atLeast (bpm, 1.0)), t };
    }

    bool isBarLineAt (const Beatmap& map, int index, const TimeSignatureMap& metreMap,
                      TimeSignature defaultSignature) noexcept
    {
        if (index < 0 || static_cast<std::size_t> (index) >= map.size())
            return false;

        const auto& beat = map[static_cast<std::size_t> (index)];
        const auto beatsPerBar = numeric::atLeast (
            static_cast<std::int64_t> (getTimeSignatureAt (beat.time, metreMap, defaultSignature).numerator),
            std::int64_t { 1 });
        // Beat numbers may run past the metre: number 5 in 4/4 opens a bar, since (5 - 1) % 4 is
        // 0. Widening before the subtraction keeps the smallest 32-bit number from overflowing.
        return (static_cast<std::int64_t> (beat.beatNum) - 1) % beatsPerBar == 0;
    }

    double calculatePreciseTime (double x, const TempoMap& map) noexcept
    {
        if (std::isnan (x))
            return 0.0;

        const auto n = map.size();
        // Skips unusable points in place, without the filtered copy that PreciseTimes makes, so
        // nothing is allocated here.
        auto nextUsable = [&map, n] (std::size_t from) noexcept
        {
            while (from < n && ! isUsableTempoPoint (map[from]))
                ++from;
            return from;
        };

        double total = 0.0;
        for (auto k = nextUsable (0); k < n;)
        {
            const auto next = nextUsable (k + 1);
            const bool last = next >= n;
            const double start = map[k].time;
            // The last point has no end of its own, so x closes its segment at constant tempo. For
            // 120 at 0 and at 8, x = 10 gives 8 quarters in 4 s, then 2 in 1 s: 5 s.
            const double end = last ? x : map[next].time;
            const double covered = std::min (x, end) - start;

            if (covered > 0.0)
                total = roundToMicrosecond (total + segmentSeconds (covered, map[k].bpm,
                                                                    last ? nullptr : &map[next],
                                                                    end - start));
            // Stops at the first segment that reaches x, even if points given out of order would
            // start before x again later; PreciseTimes reproduces exactly this choice.
            if (end >= x)
                break;
            k = next;
        }

        return total;
    }

    PreciseTimes::PreciseTimes (const TempoMap& map)
    {
        std::copy_if (map.begin(), map.end(), std::back_inserter (points), isUsableTempoPoint);
        if (points.empty())
            return;

        // The walk of calculatePreciseTime stops at the first segment whose end reaches the
        // position; every segment before it is taken whole, whatever the position.
        const auto segments = points.size() - 1;
        // One total per point, including the open segment after the last, but one end for each
        // closed segment between two points.
        completed.resize (points.size());
        furthestEnd.resize (segments);
        double total = 0.0;
        double furthest = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < segments; ++k)
        {
            completed[k] = total;
            const double end = points[k + 1].time;
            const double covered = end - points[k].time;
            if (covered > 0.0)
                total = roundToMicrosecond (total + segmentSeconds (covered, points[k].bpm, &points[k + 1], covered));
            // The running maximum keeps the list ascending even if the points are not, which the
            // binary search in at() needs. Ends 4, 2, 8 are stored as 4, 4, 8, so x = 5 finds
            // segment 2, the first whose own end reaches it.
            furthest = std::max (furthest, end);
            furthestEnd[k] = furthest;
        }
        completed[segments] = total;
    }

    double PreciseTimes::at (double x) const noexcept
    {
        if (std::isnan (x) || points.empty())
            return 0.0;

        // When x lies beyond all the ends the search yields furthestEnd.size(), the index of the
        // last point, whose segment is open.
        const auto k = static_cast<std::size_t> (std::lower_bound (furthestEnd.begin(), furthestEnd.end(), x) - furthestEnd.begin());
        const bool last = k + 1 >= points.size();
        const double start = points[k].time;
        const double end = last ? x : points[k + 1].time;
        const double covered = std::min (x, end) - start;
        if (! (covered > 0.0))
            return completed[k];
        return roundToMicrosecond (completed[k] + segmentSeconds (covered, points[k].bpm, last ? nullptr : &points[k + 1], end - start));
    }

    Beatmap tempoMapToBeatmap (const TempoMap& map, double duration, TimeSignature defaultSignature,
                               const TimeSignatureMap& metreMap, double gridOffset)
    {
        if (! (duration > 0.0) || ! std::isfinite (duration))
            return {};

        // Unusable points (NaN time, tempo not above 0) are dropped before sorting: a NaN
        // would break the sort's ordering and a zero tempo would stop time.
        TempoMap points;
        // The extra place is for the start point that may be added below.
        points.reserve (map.size() + 1);
        std::copy_if (map.begin(), map.end(), std::back_inserter (points), isUsableTempoPoint);
        if (points.empty())
            return {};

        // Stable, so points at the same position keep their given order and the last of them sets
        // the tempo from there on.
        std::stable_sort (points.begin(), points.end(),
                          [] (const TempoMapEntry& a, const TempoMapEntry& b) { return a.time < b.time; });
        if (points.front().time > 0.0)
        {
            // The song starts at 0 at the first point's tempo.
            const TempoMapEntry start { 0.0, points.front().bpm };
            points.push_back (start);
            std::rotate (points.begin(), points.end() - 1, points.end());
        }

        const double offset = std::isfinite (gridOffset) ? gridOffset : 0.0;
        // A 180 s song may walk 19000 beats. The smaller value is taken before the cast, so an
        // enormous duration cannot leave the integer's range. At extreme tempos the limit can end
        // the map before duration.
        const auto maxBeats = static_cast<std::int64_t> (std::min (std::ceil (100.0 * duration) + 1000.0, maxBeatsWalked));

        Beatmap beats;
        // Refers to points, which must not change from here on. Positions rise by a positive step
        // per beat, as the integrator requires.
        RisingIntegrator integrate (points);
        double position = 0.0;
        TimeSignature previous;
        std::int32_t previousNumber = 0;

        for (std::int64_t walked = 0; walked < maxBeats; ++walked)
        {
            const double t = integrate.at (position) + offset;
            if (t >= duration)
                break;

            const auto signature = getTimeSignatureAt (t, metreMap, defaultSignature);
            // Numbering restarts at 1 on the first beat, when the metre changes, even in mid-bar,
            // and once the numerator is reached. A numerator of 0 or less makes each beat a 1.
            const std::int32_t number = (walked > 0 && signature == previous && previousNumber < signature.numerator)
                                            ? previousNumber + 1
                                            : 1;

            // At 120 with an offset of -0.3 s the first beat falls at -0.3 and is dropped, and the
            // next is stored at 0.2 s with number 2.
            if (t >= 0.0)   // a beat before the audio starts is not stored but still counted
                beats.push_back ({ t, number, false });

            previous = signature;
            previousNumber = number;
            // The step follows the metre at this beat: half a quarter in 6/8, a whole one in 3/4.
            position += 4.0 / clampDivisor (signature.denominator);
        }

        return beats;
    }
}
