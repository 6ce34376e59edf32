/*
 * Replays automation cues in list order to find when the click is silent. A small state object
 * collects the mute and solo values read so far, and both functions watch its muted answer change
 * from cue to cue. The song version first works out the span that plays on from the current entry
 * and ignores cues outside it, then returns a single window; the box version works in samples and
 * collects all the spans. Neither sorts, so cues should arrive in time order.
 */
#include "core/song/ClickMuteWindows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace corvantix::automation
{
    namespace
    {
        constexpr double kTouch = 0.001;   // stretches and entries closer than this play on without a jump

        /** Unset until a cue says otherwise (a plain enum: GCC misreads std::optional<bool> here). */
        enum class Said : unsigned char { nothing, no, yes };

        // Keeps an explicit "no" apart from "never mentioned", which muted needs to decide whether
        // clickSoloNow still counts.
        Said said (bool v) noexcept { return v ? Said::yes : Said::no; }

        /** What the cues read so far say about the click. */
        struct ClickState
        {
            Said mute = Said::nothing, solo = Said::nothing;
            std::map<std::string, bool> otherSolos;

            // Adds one cue on top of what earlier cues set; the last value for a control wins. An
            // action is skipped if an override covers the same target and control, or if its value
            // is not a boolean.
            void read (const std::vector<Action>& actions, const std::vector<Override>& overrides)
            {
                for (const auto& a : actions)
                {
                    const bool overridden = std::any_of (overrides.begin(), overrides.end(), [&] (const Override& o)
                                                         { return o.targetId == a.targetId && o.control == a.control; });
                    const auto* flag = std::get_if<bool> (&a.value);
                    if (overridden || flag == nullptr)
                        continue;

                    if (a.targetId == "click")
                    {
                        if (a.control == "mute")
                            mute = said (*flag);
                        else if (a.control == "solo")
                            solo = said (*flag);
                    }
                    else if (a.control == "solo")
                    {
                        otherSolos[a.targetId] = *flag;
                    }
                }
            }

            // The click's solo beats everything, including its own mute. A cue that set the solo
            // to false cancels clickSoloNow; without such a cue clickSoloNow decides. After that
            // its own mute counts, then a solo on any other target.
            bool muted (bool clickSoloNow) const
            {
                if (solo == Said::yes || (solo == Said::nothing && clickSoloNow))
                    return false;
                if (mute == Said::yes)
                    return true;
                return std::any_of (otherSolos.begin(), otherSolos.end(), [] (const auto& s) { return s.second; });
            }
        };

        // False when either side is NaN or both are the same infinity, so nothing is joined on
        // beyond an endless stretch.
        bool touches (double a, double b) noexcept { return std::abs (a - b) <= kTouch; }

        /** Grows e over the stretches after entry `index` as long as they follow on. */
        void growOverStretches (const SongMapContext& context, int index, double& e)
        {
            // Relies on the list order of the stretches. With e at 20, stretches 20 to 24 and
            // 24.0005 to 30 move it to 30; a gap above kTouch ends the walk.
            for (const auto& t : context.sinSeccion)
            {
                if (t.entrada != index)
                    continue;
                if (! touches (t.inicio, e))
                    break;
                e = std::max (e, t.fin);
            }
        }
    }

    ClickMuteWindow computeClickMuteWindow (const std::vector<Cue>& cues, const std::vector<Override>& overrides,
                                            const SongMapContext& context, double time, bool clickSoloNow)
    {
        const bool withWindow = context.active && ! context.entries.empty();
        double s = 0.0, e = 0.0;

        if (withWindow)
        {
            const auto n = context.entries.size();
            // The index is clamped, so -1 is treated as the first entry and one past the end as
            // the last.
            const auto c = static_cast<std::size_t> (std::clamp<long long> (context.index, 0, static_cast<long long> (n) - 1));
            if (context.sections.empty() || ! rangoDeLaEntrada (context.entries[c], context.sections, s, e))
                return { -1.0, -1.0 };

            std::size_t firstPlayable = n;
            for (std::size_t k = 0; k < n; ++k)
                if (! context.entries[k].sectionId.empty() && findSection (context.sections, context.entries[k].sectionId) != nullptr)
                {
                    firstPlayable = k;
                    break;
                }

            // Only the first playable entry can have stretches before it, marked with entrada -1.
            // They are walked backwards: with s at 12, stretches 0 to 5 and 5 to 12 pull it to 5
            // and then to 0.
            if (c == firstPlayable)
                for (auto it = context.sinSeccion.rbegin(); it != context.sinSeccion.rend(); ++it)
                {
                    if (it->entrada != -1)
                        continue;
                    if (! touches (it->fin, s))
                        break;
                    s = it->inicio;
                }

            growOverStretches (context, static_cast<int> (c), e);

            // Joins later entries while each starts where the previous one ended. The first that
            // doesn't touch means a jump, and an infinite e leaves nothing to join.
            for (std::size_t k = c + 1; k < n && std::isfinite (e); ++k)
            {
                double sk = 0.0, ek = 0.0;
                if (! rangoDeLaEntrada (context.entries[k], context.sections, sk, ek) || ! touches (sk, e))
                    break;
                e = ek;
                growOverStretches (context, static_cast<int> (k), e);
            }
        }

        ClickState click;
        bool wasMuted = click.muted (clickSoloNow);
        // A plain flag and value: GCC's flow analysis misreads std::optional here.
        bool holding = false;
        double start = -1.0;
        double end = -1.0;
        bool stopped = false;

        for (const auto& cue : cues)
        {
            // Both ends of the span are inclusive. Without a window, all cues with a valid time
            // count.
            if (std::isnan (cue.time) || (withWindow && ! (s <= cue.time && cue.time <= e)))
                continue;

            click.read (cue.actions, overrides);
            const bool mutedNow = click.muted (clickSoloNow);

            if (mutedNow)
            {
                if (! wasMuted && ! holding)
                {
                    start = cue.time;
                    holding = true;
                }
            }
            else if (wasMuted && holding)
            {
                // Skips silences that have ended, so the result is the one under way or the next
                // to come. At time 12, with mutes at 4 and 10 and unmutes at 8 and 15, the window
                // 4 to 8 is dropped and 10 to 15 is returned.
                if (time >= cue.time)
                {
                    holding = false;   // that silence is over already
                    start = -1.0;
                }
                else
                {
                    end = cue.time;
                    stopped = true;
                    wasMuted = mutedNow;
                    break;
                }
            }
            wasMuted = mutedNow;
        }

        // A silence still open at the end of the span is closed there, since a jump may follow.
        // With an infinite e, or no window at all, end stays -1.
        if (! stopped && withWindow && holding && std::isfinite (e))
            end = e;

        // A mute cue lying exactly on e would give an empty window, which is reported as none.
        if (start >= 0.0 && end >= 0.0 && end <= start)
            return { -1.0, -1.0 };
        return { start, end };
    }

    // In a box of 1000 samples, a mute at 200, an unmute at 500 and a mute at 800 give 200 to 500
    // and 800 to 1000. Cues outside the box are not read at all, so they don't affect the state
    // either.
    std::vector<ClickBoxMuteSpan> computeClickBoxMuteWindows (const std::vector<ClickBoxCue>& cues, std::int64_t boxLength,
                                                              bool clickSoloNow, const std::vector<Override>& overrides)
    {
        std::vector<ClickBoxMuteSpan> spans;
        if (boxLength <= 0 || cues.empty())
            return spans;

        ClickState click;
        bool wasMuted = click.muted (clickSoloNow);
        bool holding = false;
        std::int64_t start = 0;

        for (const auto& cue : cues)
        {
            if (cue.offsetSamples < 0 || cue.offsetSamples >= boxLength)
                continue;

            click.read (cue.actions, overrides);
            const bool mutedNow = click.muted (clickSoloNow);

            if (mutedNow && ! wasMuted)
            {
                start = cue.offsetSamples;
                holding = true;
            }
            else if (! mutedNow && wasMuted)
            {
                // A mute and unmute on the same sample leave no span.
                if (holding && cue.offsetSamples > start)
                    spans.push_back ({ start, cue.offsetSamples });
                holding = false;
            }
            wasMuted = mutedNow;
        }

        if (wasMuted && holding && start < boxLength)
            spans.push_back ({ start, boxLength });
        return spans;
    }
}
