#pragma once

#include "core/song/TimeMaps.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** Questions asked of a beat map once it exists: which metre (or sequence of metres) it
    implies, where a time lies inside a section in bars and beats and back again, and which
    bar announces a section (the bar a one-bar announcement or count must start on so that
    it ends on the bar line opening the section). Pure functions, any thread.
*/
namespace corvantix::timing
{
    struct PositioningSection
    {
        std::string id;
        double start = 0.0;      // seconds
        double duration = 0.0;   // seconds

        bool operator== (const PositioningSection&) const = default;
    };

    /** A constant tempo and bar length for turning seconds into bars and beats. */
    struct MusicalContext
    {
        double bpm = 120.0;
        std::int32_t numerator = 4;
    };

    enum class SnapMode : std::int32_t
    {
        None = 0,
        Bar = 1,
        Beat = 2,
        HalfBeat = 3
    };

    /** A time inside a section: zero-based bar, zero-based beat in the bar, fraction in [0, 1). */
    struct SectionOffset
    {
        std::string sectionId;
        std::int32_t bar = 0;
        std::int32_t beat = 0;
        double fraction = 0.0;

        bool operator== (const SectionOffset&) const = default;
    };

    /** Only BarAtOrBefore is told apart; any other value behaves as NearestBar. */
    enum class HandoffKind : std::int32_t
    {
        NearestBar = 0,
        BarAtOrBefore = 1
    };

    struct SectionAnnouncement
    {
        double countStart = 0.0;           // where the announcing bar begins (s)
        double target = 0.0;               // the bar line it leads into (s)
        std::int32_t beats = 0;            // beats in the announcing bar
        std::int32_t beatsPerCount = 1;    // 3 when counted in dotted quarters
        bool fromBeatmap = false;          // false: the bar was computed from bpm and metre
    };

    /** The metre a beat map implies: the most frequent bar length (the smaller on a tie). */
    TimeSignature detectTimeSignatureFromBeatmap (const Beatmap& map);

    /** The metre changes a beat map implies; a change needs two bars in a row to agree,
        except on the first and the last complete bar. Never empty. */
    TimeSignatureMap detectTimeSignatureMapFromBeatmap (const Beatmap& map);

    /** The last section starting at or before t (1 ms tolerance), walking in list order. */
    std::optional<PositioningSection> findSectionAtTime (double t, const std::vector<PositioningSection>& sections);

    std::optional<SectionOffset> timeToSectionOffset (double t, const std::vector<PositioningSection>& sections,
                                                      MusicalContext context, SnapMode snap);

    /** Inverse of timeToSectionOffset at a constant tempo. */
    double sectionOffsetToTime (double sectionStart, std::int32_t bar, std::int32_t beat, double fraction,
                                MusicalContext context) noexcept;

    SectionAnnouncement resolveSectionAnnouncement (double t, HandoffKind kind, const Beatmap& map,
                                                    const TimeSignatureMap& metreMap, double bpm,
                                                    TimeSignature defaultSignature) noexcept;

    /** Where a one-bar count into the bar line nearest to t starts. */
    double findCountInTime (double t, const Beatmap& map, const TimeSignatureMap& metreMap, double bpm,
                            TimeSignature defaultSignature) noexcept;
}
