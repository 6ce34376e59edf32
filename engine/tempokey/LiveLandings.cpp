// A jump's landing on the live-stretched tracks asked and looked at without waiting on the
// message thread: the transport looks again from the message loop until they are ready.
#include "engine/tempokey/TempoKey.h"

#include "engine/stretch/PracticeStretchSource.h"

#include <algorithm>

namespace corvantix::tempokey
{
bool TempoKey::askLiveLandings (juce::int64 target)
{
    // A change's own seek lands on the old audio, and an export's seek (off this thread) waits for nothing.
    if (! practiceStretch || publishingPracticeChange || ! needs.transport.isPlaying() || ! juce::MessageManager::existsAndIsCurrentThread())
        return false;
    const auto live = liveStretchedTracks();
    for (auto* s : live)
        s->prepareLanding (target);
    return ! live.empty();
}

bool TempoKey::liveLandingsReady (juce::int64 target) const
{
    // A track whose file stopped answering is not waited for: it would hold every jump 250 ms.
    const auto live = liveStretchedTracks();
    return std::all_of (live.begin(), live.end(), [target] (auto* s) { return s->isReadyAt (target) || s->isHeldUpByItsDisk (50.0); });
}
} // namespace corvantix::tempokey
