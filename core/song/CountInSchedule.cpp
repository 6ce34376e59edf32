/*
 * Turns a tempo and a metre into the beats, length and subdivision ticks of a spoken count, and
 * answers small questions about count sections and announcements. The metre is first reduced to a
 * layout of counting units, which both the beat list and the duration read, so the two agree for
 * equal arguments. The tick builder takes beat times and a duration from its caller and fills the
 * gaps between them. Picking a metre that can be counted is a separate step; the builders take the
 * metre as given.
 */
#include "core/song/CountInSchedule.h"

#include "core/song/NumberGuards.h"

#include <algorithm>
#include <cmath>

namespace corvantix::state
{
    namespace
    {
        // A counted bar longer than this is no count anyone speaks; it would only exhaust memory.
        constexpr int maxUnitsPerBar = 1024;

        // Tick units walked at most, whatever duration a caller passes.
        constexpr std::int64_t maxTickUnits = 65536;

        // Which units of the lead-in bar speak: 1 and 2 three units apart, 1-2-3 on each unit, or
        // 1 and 2 two units apart.
        enum class LeadIn { OneTwoEveryThird, OneTwoThree, OneTwoEveryOther };

        struct CountLayout
        {
            int unitBeats = 1;        // beats of the metre per counting unit
            int barUnits = 0;         // units of the last (or only) counted bar
            LeadIn leadIn = LeadIn::OneTwoEveryOther;

            // Silent units are included because they take time: the six-unit pattern speaks twice
            // but lasts six units.
            int leadInUnits() const noexcept
            {
                switch (leadIn)
                {
                    case LeadIn::OneTwoEveryThird: return 6;
                    case LeadIn::OneTwoThree:      return 3;
                    case LeadIn::OneTwoEveryOther: return 4;
                }
                return 4;
            }

            // `unit` counts from 0. An empty key still becomes a beat of the schedule, so silent
            // units keep their place in time.
            std::string leadInKey (int unit) const
            {
                switch (leadIn)
                {
                    case LeadIn::OneTwoEveryThird: return unit == 0 ? "1" : unit == 3 ? "2" : "";
                    case LeadIn::OneTwoThree:      return std::to_string (unit + 1);
                    case LeadIn::OneTwoEveryOther: return unit == 0 ? "1" : unit == 2 ? "2" : "";
                }
                return {};
            }
        };

        // The last case counts each beat of the metre, so 4/4 gives four units and 7/8 seven.
        // Values below 1 are not caught here; callers test beatSeconds before they use the layout.
        CountLayout layoutFor (int n, int d) noexcept
        {
            if (n == 6 && (d == 8 || d == 4))
                return { 1, 6, LeadIn::OneTwoEveryThird };
            if (n == 3 && (d == 4 || d == 8))
                return { 1, 3, LeadIn::OneTwoThree };
            // Three eighths form one unit, so 9/8 is counted 1-2-3 like a slow 3/4.
            if (n == 9 && d == 8)
                return { 3, 3, LeadIn::OneTwoThree };
            if (n == 2 && d == 4)   // two bars of 2/4 are counted as one bar of four
                return { 1, 4, LeadIn::OneTwoEveryOther };
            // 12/8 gives four units and 15/8 five; the lead-in stays at four units either way.
            if (d == 8 && n >= 12 && n % 3 == 0)
                return { 3, n / 3, LeadIn::OneTwoEveryOther };
            return { 1, n, LeadIn::OneTwoEveryOther };
        }

        /** Seconds of one beat of the metre; 0 when the count cannot be made. */
        double beatSeconds (double bpm, int n, int d) noexcept
        {
            // The negated comparison also turns away a NaN tempo, which `bpm <= 0.0` would let
            // through.
            if (n < 1 || d < 1 || ! (bpm > 0.0))
                return 0.0;
            // A quarter lasts 60 / bpm seconds and 4 / d scales it to the metre's beat: 6/8 at 120
            // bpm gives 0.5 * 0.5 = 0.25 s.
            const double f = (4.0 / d) * (60.0 / bpm);
            // An infinite tempo gives 0 and a tiny one can overflow to infinity; both end as 0,
            // which callers read as no count.
            return (f > 0.0 && std::isfinite (f)) ? f : 0.0;
        }

        bool isAsciiBlank (char c) noexcept
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        }
    }

    int normalizarLargoDeCuenta (int bars) noexcept
    {
        return bars == 1 ? 1 : 2;
    }

    CountInSchedule buildCountInSchedule (double bpm, int numerator, int denominator,
                                          const std::string& firstBeatKey, int bars)
    {
        const double beat = beatSeconds (bpm, numerator, denominator);
        const auto layout = layoutFor (numerator, denominator);
        // Tested before any beat is stored, as the unit count grows with the numerator: 2000/4 is
        // refused, while 3072/8 reduces to 1024 units and passes.
        if (beat <= 0.0 || layout.barUnits > maxUnitsPerBar)
            return {};

        const double unit = beat * layout.unitBeats;
        const bool withLeadIn = normalizarLargoDeCuenta (bars) == 2;

        CountInSchedule schedule;
        // Runs on across both bars, so each time is a multiple of the unit and no rounding error
        // piles up from repeated adding.
        int index = 0;

        if (withLeadIn)
            for (int u = 0; u < layout.leadInUnits(); ++u, ++index)
                schedule.beats.push_back ({ layout.leadInKey (u), index * unit, u == 0 });

        // Key numbers restart with this bar while time goes on. Two bars of 4/4 at 120 bpm: the
        // lead-in fills 0 to 1.5 s, this bar starts at 2 s and the total is 4 s.
        for (int u = 0; u < layout.barUnits; ++u, ++index)
            schedule.beats.push_back ({ u == 0 ? firstBeatKey : std::to_string (u + 1), index * unit, u == 0 });

        // The index already stands one past the last beat, so this is the moment the music enters.
        schedule.totalDuration = index * unit;
        return schedule;
    }

    // Repeats the builder's checks and unit count without building beats. Change both together, or
    // this value parts from totalDuration. Two bars of 6/8 at 120 bpm: 12 units of 0.25 s, 3 s.
    double calculateCountInDuration (double bpm, int numerator, int denominator, int bars) noexcept
    {
        const double beat = beatSeconds (bpm, numerator, denominator);
        const auto layout = layoutFor (numerator, denominator);
        if (beat <= 0.0 || layout.barUnits > maxUnitsPerBar)
            return 0.0;

        const int units = layout.barUnits + (normalizarLargoDeCuenta (bars) == 2 ? layout.leadInUnits() : 0);
        return units * (beat * layout.unitBeats);
    }

    std::vector<CountInSubTick> buildCountInSubdivisionTicks (double bpm, int numerator, int denominator,
                                                              const std::vector<double>& beatTimes, double duration,
                                                              bool eighths, bool sixteenths)
    {
        if ((! eighths && ! sixteenths) || ! (duration > 0.0) || numerator <= 0 || denominator <= 0 || ! (bpm > 0.0))
            return {};

        struct Row { double fraction; std::int32_t kind; };
        // A simple unit is cut in four, a compound one in six. Fraction 0 is left out because the
        // unit itself starts there.
        static constexpr std::array<Row, 3> kSimple { { { 0.25, 3 }, { 0.5, 2 }, { 0.75, 3 } } };
        static constexpr std::array<Row, 5> kCompound { { { 1.0 / 6.0, 3 }, { 1.0 / 3.0, 2 }, { 0.5, 3 },
                                                          { 2.0 / 3.0, 2 }, { 5.0 / 6.0, 3 } } };

        // Must agree with layoutFor: 9/8, 12/8 and 15/8 tick in units of three eighths, while 6/8
        // is counted in six and keeps the single eighth.
        const bool compound = denominator == 8 && numerator % 3 == 0 && numerator > 8;
        const double unit = (4.0 / denominator) * (60.0 / bpm) * (compound ? 3.0 : 1.0);
        // Adding 0.5 before the floor rounds to the nearest count, so a duration of 3.98 units
        // still gets its fourth unit.
        const auto units = std::min (numeric::floorToInt64 (duration / unit + 0.5), maxTickUnits);

        // NaN beat times would break the sort's ordering; they mark no tick anyway.
        std::vector<double> beats;
        std::copy_if (beatTimes.begin(), beatTimes.end(), std::back_inserter (beats),
                      [] (double t) { return std::isfinite (t); });
        std::sort (beats.begin(), beats.end());

        // Relies on the sorted beats: it starts at the first one not below the tolerance window
        // and stops at the first one past it.
        auto onABeat = [&beats] (double t)
        {
            for (auto it = std::lower_bound (beats.begin(), beats.end(), t - 0.0001);
                 it != beats.end() && *it < t + 0.0001; ++it)
                if (std::abs (*it - t) < 0.0001)
                    return true;
            return false;
        };

        std::vector<CountInSubTick> ticks;
        for (std::int64_t h = 0; h < units; ++h)
        {
            auto addRows = [&] (const auto& rows)
            {
                for (const auto& row : rows)
                {
                    const bool enabled = row.kind == 2 ? eighths : sixteenths;
                    const double t = static_cast<double> (h) * unit + row.fraction * unit;
                    // The margin keeps a tick off the entry of the music. Eighths in 4/4 at 120
                    // bpm fall at 0.25, 0.75, 1.25 s and so on.
                    if (enabled && t < duration - 0.0001 && ! onABeat (t))
                        ticks.push_back ({ t, row.kind });
                }
            };

            if (compound)
                addRows (kCompound);
            else
                addRows (kSimple);
        }

        return ticks;
    }

    // 7/8 returns itself, 6/16 becomes 6/8 and 11/8 falls back to 4/4.
    std::pair<timing::TimeSignature, OrigenDelCompas> resolverCompasDeCuenta (int numerator, int denominator) noexcept
    {
        const timing::TimeSignature fallback { 4, 4 };
        if (numerator <= 0 || denominator <= 0)
            return { fallback, OrigenDelCompas::Respaldo };

        // The targets in kEquivalenciasDeCompas are all on this list, so an equivalent needs no
        // second lookup.
        static constexpr std::array<timing::TimeSignature, 12> kListos { {
            { 2, 4 }, { 3, 4 }, { 3, 8 }, { 4, 4 }, { 5, 4 }, { 5, 8 }, { 6, 4 }, { 6, 8 }, { 7, 4 }, { 7, 8 }, { 9, 8 }, { 12, 8 } } };

        const timing::TimeSignature metre { numerator, denominator };
        if (std::find (kListos.begin(), kListos.end(), metre) != kListos.end())
            return { metre, OrigenDelCompas::Lista };

        for (const auto& e : kEquivalenciasDeCompas)
            if (e.desde == metre)
                return { e.contadoComo, OrigenDelCompas::Equivalente };

        return { fallback, OrigenDelCompas::Respaldo };
    }

    std::string_view textoDe (OrigenDelCompas origen) noexcept
    {
        switch (origen)
        {
            case OrigenDelCompas::Lista:       return "lista";
            case OrigenDelCompas::Equivalente: return "equivalente";
            case OrigenDelCompas::Respaldo:
            default:                           return "respaldo";
        }
    }

    // The whole trimmed name must match, with ASCII case ignored: " Count Off " is a count, "count
    // off 2" is not.
    bool isCountSection (std::string_view name)
    {
        // A fixed blank set: the answer must not change with the user's locale.
        while (! name.empty() && isAsciiBlank (name.front()))
            name.remove_prefix (1);
        while (! name.empty() && isAsciiBlank (name.back()))
            name.remove_suffix (1);

        std::string lowered (name);
        for (auto& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');

        for (const auto* known : { "cuenta inicial", "cuenta_inicial", "count off", "count_off", "countoff" })
            if (lowered == known)
                return true;
        return false;
    }

    // The order of preferredIds outranks the order of the sections. An id that is absent or
    // belongs to a count is passed over; nullopt means there is nothing but counts, or no sections
    // at all.
    std::optional<std::size_t> findFirstRealSection (const std::vector<CountInSection>& sections,
                                                     const std::vector<std::string>& preferredIds)
    {
        for (const auto& id : preferredIds)
            for (std::size_t i = 0; i < sections.size(); ++i)
                if (sections[i].id == id && ! isCountSection (sections[i].name))
                    return i;

        for (std::size_t i = 0; i < sections.size(); ++i)
            if (! isCountSection (sections[i].name))
                return i;

        return std::nullopt;
    }

    // One character that is no digit is enough: "1a" is an announcement, "12" is not. An empty key
    // gives false.
    bool isRegionAnnounceVoiceKey (std::string_view key) noexcept
    {
        return std::any_of (key.begin(), key.end(), [] (char c) { return c < '0' || c > '9'; });
    }

    // queuedIsLinearNext matters only while a section is queued.
    bool regionAnnouncementStillValid (bool looping, bool repeating, bool sectionQueued,
                                       bool queuedIsLinearNext) noexcept
    {
        return ! looping && ! repeating && (! sectionQueued || queuedIsLinearNext);
    }

    // For a region from 10 to 14, seeks to 9.96 and 13.9 land in it, 9.9 and 13.96 do not.
    bool seekVuelveALaRegionDeCuenta (double target, double regionStart, double regionEnd) noexcept
    {
        if (std::isnan (target) || std::isnan (regionStart) || std::isnan (regionEnd))
            return false;
        if (target < regionStart - 0.05 || regionStart < 0.0 || regionEnd <= regionStart)
            return false;
        // The first test keeps very short regions reachable: for 10 to 10.03 the second alone
        // would refuse a seek to exactly 10.
        return target <= regionStart || target < regionEnd - 0.05;
    }
}
