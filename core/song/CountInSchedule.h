#pragma once

#include "core/song/TimeMaps.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/** What the count-in speaks and when: the count beats of one or two bars by the rule of
    each kind of metre, the eighth and sixteenth ticks between them, the metre a count can be
    spoken in, and the small rules around count sections and spoken announcements. Pure
    functions; callers run them on the message thread when a count is prepared.
*/
namespace corvantix::state
{
    struct CountInBeat
    {
        std::string key;           // "1", "2", ..., the caller's first-beat key, or empty (silent)
        double time = 0.0;         // seconds from the start of the count
        bool isDownbeat = false;   // opens a counted bar

        bool operator== (const CountInBeat&) const = default;
    };

    struct CountInSchedule
    {
        std::vector<CountInBeat> beats;
        double totalDuration = 0.0;   // from the start of the count to the entry of the music
    };

    struct CountInSubTick
    {
        double time = 0.0;
        std::int32_t kind = 2;   // 2 = eighth, 3 = sixteenth

        bool operator== (const CountInSubTick&) const = default;
    };

    struct CountInSection
    {
        std::string id;
        std::string name;
    };

    enum class OrigenDelCompas : std::int32_t
    {
        Lista = 0,         // counted as it is
        Equivalente = 1,   // counted in an equivalent metre
        Respaldo = 2       // counted in 4/4 as a fallback
    };

    struct EquivalenciaDeCompas
    {
        timing::TimeSignature desde;
        timing::TimeSignature contadoComo;
    };

    inline constexpr std::array<EquivalenciaDeCompas, 11> kEquivalenciasDeCompas { {
        { { 2, 2 }, { 4, 4 } },   { { 3, 2 }, { 3, 4 } },   { { 4, 2 }, { 4, 4 } },   { { 2, 8 }, { 2, 4 } },
        { { 4, 8 }, { 4, 4 } },   { { 3, 16 }, { 3, 8 } },  { { 5, 16 }, { 5, 8 } },  { { 6, 16 }, { 6, 8 } },
        { { 7, 16 }, { 7, 8 } },  { { 9, 16 }, { 9, 8 } },  { { 12, 16 }, { 12, 8 } },
    } };

    /** 1 when bars is 1, else 2. */
    int normalizarLargoDeCuenta (int bars) noexcept;

    /** The count beats: an optional lead-in bar in which only some units speak, then one full
        bar whose first unit says `firstBeatKey` and the rest "2", "3", ... Empty (duration 0)
        for a tempo not above 0 or a metre below 1. */
    CountInSchedule buildCountInSchedule (double bpm, int numerator, int denominator,
                                          const std::string& firstBeatKey, int bars);

    double calculateCountInDuration (double bpm, int numerator, int denominator, int bars) noexcept;

    std::vector<CountInSubTick> buildCountInSubdivisionTicks (double bpm, int numerator, int denominator,
                                                              const std::vector<double>& beatTimes, double duration,
                                                              bool eighths, bool sixteenths);

    /** The metre to count in, and where it came from. */
    std::pair<timing::TimeSignature, OrigenDelCompas> resolverCompasDeCuenta (int numerator, int denominator) noexcept;

    /** "lista", "equivalente" or "respaldo". */
    std::string_view textoDe (OrigenDelCompas origen) noexcept;

    bool isCountSection (std::string_view name);

    /** The first section that is not a count section, preferring the given ids in order. */
    std::optional<std::size_t> findFirstRealSection (const std::vector<CountInSection>& sections,
                                                     const std::vector<std::string>& preferredIds);

    /** Whether a voice key is an announcement rather than a spoken count number. */
    bool isRegionAnnounceVoiceKey (std::string_view key) noexcept;

    bool regionAnnouncementStillValid (bool looping, bool repeating, bool sectionQueued,
                                       bool queuedIsLinearNext) noexcept;

    /** Whether a seek to `target` lands back in the count region [start, end). */
    bool seekVuelveALaRegionDeCuenta (double target, double regionStart, double regionEnd) noexcept;
}
