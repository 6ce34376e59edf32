// The spoken prelude before a count and the voice overlay over it: armed on the message thread,
// begun and reset on the audio thread.
#include "engine/click/CountInAudioSource.h"

#include "core/song/CountInSchedule.h"

#include <algorithm>
#include <cmath>

// Null and empty buffers are dropped, and the new lists are built before the lock is taken. The
// old lists move into locals declared outside the locked scope, so their buffers are freed after
// the unlock, on the calling thread. A prelude that is already sounding stays in playingPrelude;
// the new one waits in armedPrelude for beginPreludeIfArmed.
void CountInAudioSource::armPrelude (std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> buffers, double gapSeconds,
                                     const juce::String& labels)
{
    const auto markers = MarcadoresASuprimir::desdeTexto (labels);
    std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> armed, oldArmed, oldRetired;
    for (auto& b : buffers)
        if (b != nullptr && b->getNumSamples() > 0)
            armed.push_back (std::move (b));
    std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> retired;
    retired.reserve (armed.size() + 16);
    {
        const juce::SpinLock::ScopedLockType sl (countLock);
        oldArmed.swap (armedPrelude);
        armedPrelude.swap (armed);
        // The gap is kept in output samples: 0.5 s at 48000 Hz gives 24000. A negative gap counts
        // as zero.
        preludeGapSamples = (juce::int64) (std::max (gapSeconds, 0.0) * std::max (outputRate, 1.0));
        preludeNoteGap = preludeGapSamples;   // for the tick's line when a jump starts the prelude
        preludeMarkers = armedPrelude.empty() ? MarcadoresASuprimir() : markers;
        // Room is needed for the armed and the playing buffers together, since both lists can be
        // retired before the next call here. beginPreludeIfArmed refuses to start when the room is
        // short.
        if (retired.capacity() < armedPrelude.size() + playingPrelude.size())
            retired.reserve (armedPrelude.size() + playingPrelude.size());
        oldRetired.swap (retiredPrelude);
        retiredPrelude.swap (retired);
    }
}

void CountInAudioSource::clearPendingPrelude()
{
    // Declared before the lock, so they are destroyed after it is released. playingPrelude is left
    // alone: a prelude already sounding goes on.
    std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> oldArmed, oldRetired;
    const juce::SpinLock::ScopedLockType sl (countLock);
    oldArmed.swap (armedPrelude);
    preludeMarkers.count = 0;
    // the retired list keeps its room: only its references are dropped
    for (auto& r : retiredPrelude) oldRetired.push_back (std::move (r));
    retiredPrelude.clear();
}

// Gives the length of the whole list, not what is left of it. The sum mirrors renderPrelude: each
// buffer takes its resampled length rounded up, plus one gap. Buffers of 48000 and 24001 samples
// at ratio 2 with a gap of 4800 give 28800 + 16801 = 45601.
juce::int64 CountInAudioSource::getPreludeTotalSamples() const
{
    const juce::SpinLock::ScopedLockType sl (countLock);
    const auto& list = armedPrelude.empty() ? playingPrelude : armedPrelude;
    const double ratio = speedRatio > 0 ? speedRatio : 1.0;
    juce::int64 total = 0;
    for (const auto& b : list)
        total += (juce::int64) std::ceil (b->getNumSamples() / ratio) + preludeGapSamples;
    return total;
}

// The count is zeroed under the same lock, so the markers are handed over once. This version waits
// for the lock; tryTakeMarkers gives up instead and leaves them for a later try.
MarcadoresASuprimir CountInAudioSource::takeMarkers()
{
    const juce::SpinLock::ScopedLockType sl (countLock);
    auto m = preludeMarkers;
    preludeMarkers.count = 0;
    return m;
}

void CountInAudioSource::startVoiceOverlay (const std::vector<std::pair<juce::String, juce::int64>>& given, juce::int64 lengthSamples, bool startNow)
{
    std::vector<VoiceOverlayBeat> next;
    std::map<juce::String, juce::AudioBuffer<float>> voices;
    for (const auto& [key, trigger] : given)
    {
        next.push_back ({ key, trigger, corvantix::state::isRegionAnnounceVoiceKey (key.toStdString()), nullptr });
        if (cueSamples != nullptr && voices.count (key) == 0)
            if (auto it = cueSamples->find (key); it != cueSamples->end())
                voices[key] = it->second;
    }
    const juce::AudioBuffer<float>* initial = nullptr;
    if (cueSamples != nullptr)
        if (auto it = cueSamples->find ("cuenta_inicial"); it != cueSamples->end())
        {
            if (voices.count ("cuenta_inicial") == 0)
                voices["cuenta_inicial"] = it->second;
            initial = &voices["cuenta_inicial"];
        }
    // Pointers are taken once the map is filled. Map nodes keep their address, also through the
    // swap below, so they stay valid inside overlayVoices.
    for (auto& b : next)
        if (auto it = voices.find (b.key); it != voices.end())
            b.voice = &it->second;

    // the rebuilt tables are swapped in under the lock, so a sounding overlay never reads a table
    // that is being rebuilt; the old ones are freed after it
    const juce::SpinLock::ScopedLockType sl (countLock);
    // A negative override means the default level applies, and applyVoiceLevel makes the next
    // render jump to it instead of ramping.
    voiceLevelOverride = -1.0f;
    clickLevelOverride = -1.0f;
    applyVoiceLevel = true;
    overlayBeats.swap (next);
    overlayVoices.swap (voices);
    overlayInitialCount = initial;
    overlayNext = 0;
    overlayPosition = 0;
    overlayLength = lengthSamples;
    // These entries point into the table just swapped out, which is freed when this call returns.
    overlaySounding.clear();
    // When not started now, the overlay waits for finishTurn to turn armed into active.
    regionVoiceArmed = ! startNow;
    regionVoiceActive = startNow;
}

//==== audio thread only: no allocation, no waiting, no logging ====

bool CountInAudioSource::tryTakeMarkers (MarcadoresASuprimir& out) noexcept
{
    const juce::SpinLock::ScopedTryLockType tl (countLock);
    if (! tl.isLocked() || preludeMarkers.count == 0)
        return false;
    out = preludeMarkers;
    preludeMarkers.count = 0;
    return true;
}

// Takes no lock itself although armPrelude swaps the same lists under countLock, so the caller
// must hold it. With room for 18 retired buffers, 17 taken and 2 playing, it returns 0 and the
// armed list stays armed.
int CountInAudioSource::beginPreludeIfArmed() noexcept
{
    if (retiredPrelude.capacity() - retiredPrelude.size() < playingPrelude.size())
    {
        preludePlaying = false;
        return 0;
    }
    for (auto& b : playingPrelude)
        retiredPrelude.push_back (b);   // room reserved: the audio thread never frees a buffer
    playingPrelude.clear();
    playingPrelude.swap (armedPrelude);
    preludeIndex = 0;
    preludePosition = 0;
    preludeGapLeft = 0;
    preludePlaying = ! playingPrelude.empty();
    preludeActive = preludePlaying;
    return (int) playingPrelude.size();
}

// With the lists empty and preludePlaying false, renderCountIn goes straight to the count's body.
void CountInAudioSource::resetPrelude() noexcept
{
    playingPrelude.clear();
    armedPrelude.clear();
    retiredPrelude.clear();
    preludeMarkers.count = 0;
    preludeIndex = 0;
    preludePosition = 0;
    preludeGapLeft = 0;
    preludePlaying = false;
    preludeActive = false;
}
