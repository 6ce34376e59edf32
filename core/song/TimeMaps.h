#pragma once

#include <cstdint>
#include <utility>
#include <vector>

/** The value types in which the program speaks of musical time, and the basic questions
    asked of them: which beat a time falls on, how long a bar is, where a bar line lies,
    how a tempo map becomes seconds and how it becomes a beat map.

    Times are seconds from the start of the song's audio; tempo-map positions are quarter
    notes from the start of the song; tempos are quarter notes per minute. Pure functions:
    no state, callable from any thread, nothing throws on content.
*/
namespace corvantix::timing
{
    /** One beat of a beat map. beatNum 1 is a downbeat. */
    struct BeatmapEntry
    {
        double time = 0.0;
        std::int32_t beatNum = 1;
        bool isPhantom = false;   // kept for grid shifts; every query here treats it as a beat

        bool operator== (const BeatmapEntry&) const = default;
    };

    /** One tempo point: from `time` (quarter notes, not seconds) on, `bpm` quarters a minute. */
    struct TempoMapEntry
    {
        double time = 0.0;
        double bpm = 120.0;

        bool operator== (const TempoMapEntry&) const = default;
    };

    struct TimeSignature
    {
        std::int32_t numerator = 4;
        std::int32_t denominator = 4;

        bool operator== (const TimeSignature&) const = default;
    };

    struct TimeSignatureMapEntry
    {
        double time = 0.0;   // seconds
        TimeSignature timeSignature;

        bool operator== (const TimeSignatureMapEntry&) const = default;
    };

    /** Ordered by ascending time; the searches assume that order and never sort. */
    using Beatmap = std::vector<BeatmapEntry>;
    using TempoMap = std::vector<TempoMapEntry>;
    using TimeSignatureMap = std::vector<TimeSignatureMapEntry>;

    //==== beat-map lookups (binary searches unless said otherwise) ====

    /** Index of the last beat at or before t; -1 for an empty map or t before the first beat. */
    int findBeatIndexAtTime (const Beatmap& map, double t) noexcept;

    /** Index of the beat nearest to t (a tie keeps the earlier beat); -1 for an empty map. */
    int findNearestBeatIndex (const Beatmap& map, double t) noexcept;

    /** Fractional beat index of t, extrapolated past the last beat from the last gap. */
    double fractionalBeatAtTime (const Beatmap& map, double t) noexcept;

    /** Time of a fractional beat index; the inverse of fractionalBeatAtTime inside the map. */
    double fractionalBeatToTime (const Beatmap& map, double fractionalIndex) noexcept;

    /** Metre in force at t; before the first entry the first entry holds, not the default. */
    TimeSignature getTimeSignatureAt (double t, const TimeSignatureMap& metreMap,
                                      TimeSignature defaultSignature) noexcept;

    /** Beats of the bar whose downbeat lies within 1 ms of t; 0 when t is no closed bar's start. */
    int countBeatsInBarAt (double t, const Beatmap& map) noexcept;

    /** Beats of the bar that holds the beat within 1 ms of t; 0 when there is no closed bar. */
    int countBeatsInBarContaining (double t, const Beatmap& map) noexcept;

    /** Time of the nearest beat; t itself for an empty map. */
    double snapToNearestBeat (double t, const Beatmap& map) noexcept;

    /** (duration, bar start) in seconds of the bar that starts at the beat nearest to t, taken
        from the map where it reaches that far, else computed from the metre and bpm. */
    std::pair<double, double> getFirstBarDuration (double t, const Beatmap& map, int numerator,
                                                   int denominator, double bpm) noexcept;

    /** Whether beat `index` opens a bar under the metre in force at it. */
    bool isBarLineAt (const Beatmap& map, int index, const TimeSignatureMap& metreMap,
                      TimeSignature defaultSignature) noexcept;

    //==== tempo integration ====

    /** Seconds at a position in quarter notes. Points are used in the order given (ascending);
        a segment whose tempo changes by 0.5 bpm or more ramps linearly in position. Every
        partial sum is rounded to the microsecond. Points whose time is not a number or whose
        bpm is not a positive number are skipped. */
    double calculatePreciseTime (double positionQuarters, const TempoMap& map) noexcept;

    /** calculatePreciseTime for many positions over one tempo map: the same values, each in
        logarithmic time instead of a walk from the start of the map, so that thousands of
        markers over thousands of tempo points stay cheap. Allocates once, when built. */
    class PreciseTimes
    {
    public:
        explicit PreciseTimes (const TempoMap& map);
        double at (double positionQuarters) const noexcept;

    private:
        TempoMap points;                    // the usable points, in the order given
        std::vector<double> completed;      // rounded total before each segment, as the walk adds it
        std::vector<double> furthestEnd;    // the largest segment end up to each segment
    };

    /** The beats of a tempo map from 0 up to (not including) `duration` seconds, numbered
        by the metre in force at each beat and shifted by `gridOffset` seconds. */
    Beatmap tempoMapToBeatmap (const TempoMap& map, double duration, TimeSignature defaultSignature,
                               const TimeSignatureMap& metreMap, double gridOffset);
}
