#pragma once

#include "core/song/Automation.h"

#include <cstdint>
#include <utility>
#include <vector>

/** When automation silences the click, directly (its own mute) or by soloing another source
    while the click is not soloed. The click renders on the audio thread, which resolves no
    automation, so it is handed these windows instead. Pure functions, any thread.
*/
namespace corvantix::automation
{
    /** An automation point inside a click section's box. */
    struct ClickBoxCue
    {
        std::int64_t offsetSamples = 0;   // from the start of the box
        std::vector<Action> actions;
    };

    /** The click is silent for start <= sample < end (samples from the box start). */
    struct ClickBoxMuteSpan
    {
        std::int64_t start = 0;
        std::int64_t end = 0;

        bool operator== (const ClickBoxMuteSpan&) const = default;
    };

    /** {start, end} in seconds: start < 0 means no window; end < 0 with start >= 0 means the
        click stays muted to the end. */
    using ClickMuteWindow = std::pair<double, double>;

    /** The one silence that matters now for a song playing along its song map, counting only
        the cues of the stretch that plays without a jump from the current entry on. */
    ClickMuteWindow computeClickMuteWindow (const std::vector<Cue>& cues, const std::vector<Override>& overrides,
                                            const SongMapContext& context, double time, bool clickSoloNow);

    /** Every muted span inside a box of `boxLength` samples, in time order. */
    std::vector<ClickBoxMuteSpan> computeClickBoxMuteWindows (const std::vector<ClickBoxCue>& cues, std::int64_t boxLength,
                                                              bool clickSoloNow, const std::vector<Override>& overrides);
}
