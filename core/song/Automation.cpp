/*
 * Finds the value of each automated control at a moment by replaying, over a base state, the cues
 * that have sounded by then. resolveAutomationAtTime chooses the cues and the time at which each
 * is evaluated; applyCueToState turns them into settled or ramping values. Later cues overwrite
 * earlier ones, so the order of application decides the result, and a memory map carries the last
 * number per key from one ramp to the next. With an active song map, MapView first measures how
 * long each entry has been over, so ramps from earlier entries keep advancing.
 */
#include "core/song/Automation.h"

#include "core/song/SectionElements.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvantix::automation
{
    namespace
    {
        constexpr double kInfinity = std::numeric_limits<double>::infinity();
        // The context may lag the playhead by one entry around a seamless boundary.
        constexpr double kSeamTolerance = 0.05;

        // Where a ramp starts when neither the base state nor an earlier cue has given its key a
        // number.
        double restValue (const std::string& control) noexcept
        {
            if (control == "hpf")
                return 20.0;
            if (control == "lpf")
                return 20000.0;
            return 0.0;   // "volume": 0 dB
        }

        // Other controls take their value at once, even in a cue that has a transition.
        bool isRampedControl (const std::string& control) noexcept
        {
            return control == "volume" || control == "hpf" || control == "lpf";
        }

        double stretchesLength (const std::vector<TramoSinSeccion>& stretches) noexcept
        {
            double total = 0.0;
            for (const auto& t : stretches)
                total += std::max (0.0, t.fin - t.inicio);
            return total;
        }

        /** What still plays of the stretches from `cueTime` on. */
        double stretchesRemaining (const std::vector<TramoSinSeccion>& stretches, double cueTime) noexcept
        {
            double total = 0.0;
            // For a stretch from 10 to 14 and a cue at 12 this adds 2. A stretch that ended before
            // the cue adds 0, and one with an infinite end makes the total infinite.
            for (const auto& t : stretches)
                total += std::max (0.0, t.fin - std::max (cueTime, t.inicio));
            return total;
        }

        // The end is exclusive, so a time on the border of two touching stretches belongs to the
        // later one. The pointer is into the caller's vector.
        const TramoSinSeccion* stretchHolding (const std::vector<TramoSinSeccion>& stretches, double t) noexcept
        {
            for (const auto& s : stretches)
                if (s.inicio <= t && t < s.fin)
                    return &s;
            return nullptr;
        }

        /** The resolution's view of one song map: the ranges and stretches of every entry
            computed once, and the time played after each entry, so that a long map costs a
            single pass instead of one walk per entry. */
        struct MapView
        {
            std::vector<TramoSinSeccion> prelude;
            std::vector<std::vector<TramoSinSeccion>> stretchesOf;
            std::vector<bool> hasSection, hasRange;
            std::vector<double> start, end;
            std::vector<double> playedAfter;   // sonoDespuesDeLaEntrada (j, c, time) per j <= c

            // When there are entries, `current` must be a valid index, as it is used unchecked;
            // resolveAutomationAtTime clamps it first.
            MapView (const SongMapContext& context, int current, double time)
            {
                const auto n = context.entries.size();
                stretchesOf.resize (n);
                hasSection.assign (n, false);
                hasRange.assign (n, false);
                start.assign (n, 0.0);
                end.assign (n, 0.0);

                for (const auto& t : context.sinSeccion)
                {
                    // Stretches naming an entry past the end of the map are dropped.
                    if (t.entrada == -1)
                        prelude.push_back (t);
                    else if (t.entrada >= 0 && static_cast<std::size_t> (t.entrada) < n)
                        stretchesOf[static_cast<std::size_t> (t.entrada)].push_back (t);
                }

                const bool noSections = context.sections.empty();
                for (std::size_t k = 0; k < n; ++k)
                {
                    const auto& entry = context.entries[k];
                    const auto* section = findSection (context.sections, entry.sectionId);
                    hasSection[k] = section != nullptr;
                    if (section != nullptr)
                    {
                        start[k] = section->startTime + entry.trimStart;
                        end[k] = section->startTime + section->duration - entry.trimEnd;
                        // Kept apart from hasSection: an entry trimmed down to nothing counts as 0
                        // seconds played, whereas one without a section makes the time played
                        // infinite.
                        hasRange[k] = end[k] > start[k];
                    }
                }

                // Walk back from the current entry: what played after j is what played after
                // j + 1 plus entry j + 1 itself and its stretches.
                if (n == 0)
                    return;
                const auto c = static_cast<std::size_t> (current);
                playedAfter.assign (c + 1, 0.0);
                // Seconds already played inside the current entry, never negative even if the
                // playhead is before its start.
                double tail = (noSections || ! hasSection[c]) ? kInfinity : std::max (0.0, time - start[c]);
                // With entries of 8 s and 4 s, no stretches, and the playhead 3 s into the third,
                // playedAfter[1] is 3, playedAfter[0] is 7 and preludePlayed ends as 15.
                for (std::size_t j = c; j-- > 0;)
                {
                    playedAfter[j] = tail;
                    // Entry j itself, with its stretches, lies between j - 1 and what follows.
                    if (noSections || ! hasSection[j])
                        tail = kInfinity;
                    else
                        tail = (hasRange[j] ? end[j] - start[j] : 0.0) + stretchesLength (stretchesOf[j]) + tail;
                }
                playedAfter[c] = 0.0;
                preludePlayed = tail;   // sonoDespuesDeLaEntrada (-1, c, time)
            }

            /** sonoDespuesDeLaEntrada (from, c, time) for -1 <= from <= c. */
            double played (int from) const noexcept
            {
                return from < 0 ? preludePlayed : playedAfter[static_cast<std::size_t> (from)];
            }

            // Time played since the audio before the first entry ended; stays 0 when the map has
            // no entries.
            double preludePlayed = 0.0;
        };
    }

    // The pointer is into `sections` and is valid only while that vector is left unchanged.
    const Section* findSection (const std::vector<Section>& sections, const std::string& id)
    {
        for (const auto& s : sections)
            if (s.id == id)
                return &s;
        return nullptr;
    }

    std::string keyOf (const std::string& targetId, const std::string& control)
    {
        std::string key;
        key.reserve (targetId.size() + control.size() + 1);
        key += targetId;
        key += ':';
        key += control;
        return key;
    }

    // A section at 10 s lasting 8 s, with trims of 1 and 2, gives 11 to 16. The outputs stay
    // untouched when the section is missing, but are written even when the trims leave nothing.
    bool rangoDeLaEntrada (const Entry& entry, const std::vector<Section>& sections, double& start, double& end)
    {
        const auto* section = findSection (sections, entry.sectionId);
        if (section == nullptr)
            return false;
        start = section->startTime + entry.trimStart;
        end = section->startTime + section->duration - entry.trimEnd;
        return end > start;
    }

    std::vector<TramoSinSeccion> tramosDeLaEntrada (const SongMapContext& context, int index)
    {
        std::vector<TramoSinSeccion> out;
        for (const auto& t : context.sinSeccion)
            if (t.entrada == index)
                out.push_back (t);
        return out;
    }

    double sonoDespuesDeLaEntrada (int from, int to, double time, const SongMapContext& context)
    {
        if (from >= to)
            return 0.0;

        double total = 0.0;
        // Counting in long long keeps from + 1 and the last ++k from overflowing an int.
        for (long long k = static_cast<long long> (from) + 1; k <= to; ++k)
        {
            if (k < 0 || static_cast<std::size_t> (k) >= context.entries.size() || context.sections.empty())
                return kInfinity;

            const auto& entry = context.entries[static_cast<std::size_t> (k)];
            const auto* section = findSection (context.sections, entry.sectionId);
            if (section == nullptr)
                return kInfinity;

            const double s = section->startTime + entry.trimStart;
            const double e = section->startTime + section->duration - entry.trimEnd;
            if (k < to)
            {
                if (e > s)
                    total += e - s;
                // Stretches count only for entries before `to`; those after `to` itself have not
                // been reached.
                total += stretchesLength (tramosDeLaEntrada (context, static_cast<int> (k)));
            }
            else
            {
                total += std::max (0.0, time - s);
            }
        }
        return total;
    }

    // Actions run in order, and `state` and `memory` are updated together: `state` holds what the
    // control shows, `memory` the number a later ramp starts from.
    void applyCueToState (const Cue& cue, double evaluationTime, double beatSeconds, const StateMap& /*baseState*/,
                          StateMap& state, std::map<std::string, double>& memory)
    {
        for (const auto& action : cue.actions)
        {
            auto key = keyOf (action.targetId, action.control);
            const auto* number = std::get_if<double> (&action.value);

            if (isRampedControl (action.control) && cue.transitionBeats > 0.0)
            {
                const double length = cue.transitionBeats * beatSeconds;
                const double end = cue.time + length;
                const auto remembered = memory.find (key);
                const double from = remembered != memory.end() ? remembered->second : restValue (action.control);
                // A boolean or text cannot be interpolated, so the ramp stays at its starting
                // number until the transition ends and the value itself is stored.
                const double target = number != nullptr ? *number : from;

                // An infinite evaluation time, used for cues before a missing section, lands here
                // and gives the finished value.
                if (evaluationTime >= end)
                {
                    // Written before the line below, which moves the key away.
                    state[key] = action.value;
                    memory[std::move (key)] = target;
                }
                else
                {
                    // A volume ramp from 0 to -12 over 4 beats at 120 bpm lasts 2 s; for a cue at
                    // 10 s evaluated at 10.5 s, progress is 0.25 and the value -3.
                    double progress = length > 0.0 ? (evaluationTime - cue.time) / length : 1.0;
                    // A NaN progress (nothing has played) holds the ramp at its start.
                    progress = progress > 0.0 ? std::min (progress, 1.0) : 0.0;
                    const double v = from + (target - from) * progress;
                    state[key] = v;
                    memory[std::move (key)] = v;
                }
                continue;
            }

            state[key] = action.value;
            // A boolean or text leaves the remembered number alone, so a later ramp still starts
            // from the last number.
            if (number != nullptr)
                memory[std::move (key)] = *number;
        }
    }

    StateMap resolveAutomationAtTime (const std::vector<Cue>& cues, double time, double bpm, const StateMap& baseState,
                                      const std::vector<Override>& overrides, const SongMapContext& context)
    {
        // Written as a negation so that a NaN bpm is caught too. This returns before the overrides
        // are removed.
        if (! (bpm > 0.0))
            return baseState;

        StateMap state = baseState;
        std::map<std::string, double> memory;
        // Seeds the memory so that a first ramp starts from the base value, not the rest value.
        for (const auto& [key, value] : baseState)
            if (const auto* number = std::get_if<double> (&value))
                memory[key] = *number;

        const double beatSeconds = 60.0 / bpm;
        const auto apply = [&] (const Cue& cue, double e) { applyCueToState (cue, e, beatSeconds, baseState, state, memory); };

        const bool timeKnown = ! std::isnan (time);

        if (! timeKnown)
        {
            // No cue can have sounded at a moment that is not a number.
        }
        else if (! context.active || context.entries.empty())
        {
            for (const auto& cue : cues)
            {
                // Relies on the cues being sorted by time. A NaN cue time does not stop the loop,
                // as the comparison is false; the check below skips it.
                if (cue.time > time)
                    break;
                if (! std::isnan (cue.time))
                    apply (cue, time);
            }
        }
        else
        {
            // The cap keeps the index within int, even after adding one.
            const int last = static_cast<int> (std::min<std::size_t> (context.entries.size() - 1,
                                                                      static_cast<std::size_t> (std::numeric_limits<int>::max() - 1)));
            int c = std::clamp (context.index, 0, last);

            {
                double s = 0, e = 0, s2 = 0, e2 = 0;
                const auto& entry = context.entries[static_cast<std::size_t> (c)];
                // Steps to the next entry when the playhead has crossed a seam but the index has
                // not caught up. If an entry ends at 20, the next starts at 20.01 and the time is
                // 20.02, the next one is taken as current; otherwise its cues would be left out.
                if (c < last && ! entry.id.empty() && rangoDeLaEntrada (entry, context.sections, s, e)
                    && rangoDeLaEntrada (context.entries[static_cast<std::size_t> (c) + 1], context.sections, s2, e2)
                    && std::abs (s2 - e) < kSeamTolerance && time >= s2 && time >= e && time < e2)
                    ++c;
            }

            // Built only after the seam step, since all its times are measured back from entry c.
            const MapView view (context, c, time);

            std::vector<std::string> ownIds;
            ownIds.reserve (cues.size());
            for (const auto& cue : cues)
                ownIds.push_back (cue.aparicionId);

            // Audio before the first entry: its cues belong to no appearance.
            if (! view.prelude.empty())
            {
                // The first entry whose section exists. Time since the prelude is counted from
                // here, because earlier entries without a section would make it infinite.
                int v = -1;
                for (std::size_t k = 0; k < context.entries.size(); ++k)
                    if (! context.entries[k].sectionId.empty() && view.hasSection[k])
                    {
                        v = static_cast<int> (k);
                        break;
                    }

                if (v >= 0 && c >= v)
                {
                    // The prelude is over once a later entry plays or the playhead passes the end
                    // of its last listed stretch.
                    const bool behind = c > v || time >= view.prelude.back().fin;
                    const double played = behind ? view.played (v - 1) : 0.0;
                    for (const auto& cue : cues)
                    {
                        if (! cue.aparicionId.empty() || stretchHolding (view.prelude, cue.time) == nullptr)
                            continue;
                        // Evaluated at the cue's own time plus all that has played since. For a
                        // cue at 4 in a prelude from 0 to 6, with 5 s played afterwards, that is
                        // 11, so its ramp is 7 s in.
                        if (behind)
                            apply (cue, cue.time + stretchesRemaining (view.prelude, cue.time) + played);
                        else if (cue.time <= time)
                            apply (cue, time);
                    }
                }
            }

            if (! context.sections.empty())
            {
                // Runs in playing order so that later appearances overwrite earlier ones. A
                // section that appears twice applies its cues once for each appearance.
                for (int j = 0; j <= c; ++j)
                {
                    const auto uj = static_cast<std::size_t> (j);
                    if (! view.hasRange[uj])
                        continue;

                    const auto& entry = context.entries[uj];
                    const auto& stretches = view.stretchesOf[uj];
                    const double sj = view.start[uj];
                    const double ej = view.end[uj];
                    // Earlier entries count in full, the current one only as far as the playhead.
                    const double limit = j == c ? std::min (ej, time) : ej;
                    const double playedAfter = view.played (j);
                    // For an earlier entry the timeline is treated as running on past its end. If
                    // it spans 10 to 18 without stretches and 3 s have played since, its cues are
                    // evaluated at 21, so a ramp begun at 17 is 4 s in.
                    const double e0 = j == c ? time : ej + stretchesLength (stretches) + playedAfter;

                    state::AparicionParaLaRegla appearance;
                    appearance.id = entry.id;
                    appearance.seccionId = entry.sectionId;
                    appearance.propias[static_cast<std::size_t> (state::TipoDeElemento::automatizacion)] = entry.automatizacionPropia;
                    const bool customised = ! entry.id.empty()
                                            && state::personalizadaEn (appearance, state::TipoDeElemento::automatizacion, ownIds);

                    for (const auto& cue : cues)
                    {
                        // Both ends are inclusive, so a cue on the shared edge of two adjoining
                        // entries can fall in both. A NaN cue time fails here and in the stretch
                        // test.
                        if (sj <= cue.time && cue.time <= limit)
                        {
                            // An entry without an id has no appearance to match, so each cue in
                            // its range applies.
                            if (entry.id.empty() || state::suenaEnLaAparicion (cue.aparicionId, appearance, customised))
                                apply (cue, e0);
                        }
                        else if (! stretches.empty() && cue.aparicionId.empty()
                                 && stretchHolding (stretches, cue.time) != nullptr)
                        {
                            // A stretch after an earlier entry has ended, so its cue gets its own
                            // time plus what has played since; after the current entry the
                            // playhead time serves directly.
                            if (j < c)
                                apply (cue, cue.time + stretchesRemaining (stretches, cue.time) + playedAfter);
                            else if (cue.time <= time)
                                apply (cue, time);
                        }
                    }
                }
            }
        }

        // Done last, so an overridden key disappears even if it came from the base state.
        for (const auto& o : overrides)
            state.erase (keyOf (o.targetId, o.control));
        return state;
    }
}
