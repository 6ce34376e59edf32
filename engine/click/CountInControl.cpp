// Message thread: a count-in starts (now, prepared or as a pre-roll), is shortened, repeated or
// cancelled, and swaps its section voice.
#include "engine/click/CountInAudioSource.h"

#include "core/song/CountInSchedule.h"

#include <algorithm>
#include <cmath>

namespace
{
    juce::int64 toSamples (double seconds, double rate) noexcept { return (juce::int64) (seconds * rate + 0.5); }
    juce::String q (const juce::String& s) { return "\"" + s + "\""; }
}

// Builds a whole plan from the current tempo and meter fields, installs it, and activates it only
// if startNow is set; otherwise it stays prepared until activatePrepared or a place on the song's
// clock starts it. The old place is dropped even when the state check then aborts. A non-null
// levels must point to four floats.
void CountInAudioSource::startCountIn (const juce::String& sectionKey, bool startNow, const float* levels, double startOffsetSec)
{
    // A new count forgets the place of the one before: only startAtPlace puts one back.
    placeOnTheSongsClock = -1;
    placeHome = -1;
    skipAtStart = 0;
    log ("[COUNT-IN] startCountIn(" + q (sectionKey) + ") | bpm=" + juce::String (bpm, 1)
         + (startOffsetSec > 0 ? " | desde=" + juce::String (startOffsetSec, 3) + "s" : juce::String())
         + " | outputSR=" + juce::String (outputRate, 0) + " | sourceSR=" + juce::String (sourceRate, 0)
         + " | timeSig=" + juce::String (numerator) + "/" + juce::String (denominator)
         + " | cueSamplesRef=" + (cueSamples != nullptr ? "yes" : "null")
         + " | cueSamplesCount=" + juce::String (cueSamples != nullptr ? (int) cueSamples->size() : 0));
    if (! validState())
    {
        log ("[COUNT-IN] ABORTED: outputSR=" + juce::String (outputRate) + " bpm=" + juce::String (bpm)
             + " cueSamplesRef=" + (cueSamples != nullptr ? "yes" : "null"));
        return;
    }
    std::array<float, 4> layers { -1, -1, -1, -1 };
    // Given levels are raised to at least 0, so a negative one silences its layer; only a null
    // pointer keeps the -1 that selects the defaults.
    if (levels != nullptr)
        for (size_t i = 0; i < 4; ++i) layers[i] = std::max (levels[i], 0.0f);

    Plan plan;
    buildSchedule (plan, sectionKey);
    appendSubdivisionTicks (plan, layers);

    // The exchange consumes the request, so a lead serves one count. It is capped at 0.1 s and at
    // one sample less than the count: asking for 0.25 s at 48000 gives 4800 samples.
    const double request = musicLeadRequestSec.exchange (0.0);
    juce::int64 lead = 0;
    if (request > 0 && outputRate > 0 && plan.total >= 2)
        lead = std::max<juce::int64> (0, std::min (toSamples (std::min (0.1, request), outputRate), plan.total - 1));
    snapshotBuffers (plan);
    install (plan, layers, false, lead, startOffsetSec);

    logBeats ("[COUNT-IN]");
    log ("CountInSource: Started. " + juce::String ((int) beats.size()) + " beats, " + juce::String (totalSamples.load()) + " total samples"
         + (lead >= 1 ? " | adelanto de la musica=" + juce::String (lead) + " smp (" + juce::String ((double) lead * 1000.0 / outputRate, 1) + " ms)" : juce::String())
         + ", speedRatio=" + juce::String (speedRatio, 4) + " (src=" + juce::String (sourceRate) + " -> out=" + juce::String (outputRate) + ")");
    if (startNow)
        activatePrepared();
}

// Starts the installed count. The lock covers only the prelude, and logging waits until it is
// released. The hand-off is reset before active is set, so the count is not marked active with an
// old offset still in place.
void CountInAudioSource::activatePrepared()
{
    int started;
    {
        const juce::SpinLock::ScopedLockType sl (countLock);
        started = beginPreludeIfArmed();
    }
    if (started >= 1)
        log (anotarPreludio (started, preludeGapSamples, ""));
    if (handoff != nullptr)
    {
        handoff->offset = -1;
        handoff->holdsMusic = true;
    }
    active = true;
}

void CountInAudioSource::startCountInPreRoll (const juce::String& sectionKey)
{
    log ("[PRE-ROLL] startCountInPreRoll(" + q (sectionKey) + ") | bpm=" + juce::String (bpm, 1) + " | timeSig="
         + juce::String (numerator) + "/" + juce::String (denominator));
    if (! validState())
    {
        log ("[PRE-ROLL] ABORTED: invalid state");
        return;
    }
    // A pre-roll plays once; setCountInLoopRemaining also refuses a nonzero value while one is
    // installed.
    loopsRemaining = 0;
    Plan plan;
    buildSchedulePreRoll (plan, sectionKey);
    const std::array<float, 4> layers { -1, -1, -1, -1 };
    appendSubdivisionTicks (plan, layers);
    const double request = musicLeadRequestSec.exchange (0.0);
    juce::int64 lead = 0;
    if (request > 0 && plan.total >= 2)
        lead = std::max<juce::int64> (0, std::min (toSamples (std::min (0.1, request), outputRate), plan.total - 1));
    snapshotBuffers (plan);
    install (plan, layers, true, lead, 0.0);
    logBeats ("[PRE-ROLL]");
    log ("[PRE-ROLL] Started. " + juce::String ((int) beats.size()) + " beats, " + juce::String (totalSamples.load()) + " total samples");
    activatePrepared();
}

// Writes the line to the JUCE logger and also returns it for the caller's own log; a count below 1
// writes nothing and returns an empty string.
juce::String CountInAudioSource::anotarPreludio (int count, juce::int64 gap, const char* suffix)
{
    if (count < 1)
        return {};
    const auto line = "[COUNT-PRELUDE] " + juce::String (count) + " indicacion(es) antes de la cuenta" + juce::String (suffix)
                    + " | gap=" + juce::String (gap) + " muestras";
    juce::Logger::writeToLog (line);
    return line;
}

// Can only shorten: a time past the end leaves the length as it is. With 96000 samples at 48000,
// 1.5 s gives a length of 72000 and an end mark at 69600, 50 ms earlier and never below 0.
void CountInAudioSource::truncateTotalToSeconds (double s)
{
    if (s <= 0 || outputRate <= 0)
        return;
    // atomics, so the audio thread never sees a torn length; the end mark follows the length
    const auto total = totalSamples.load();
    // Remembers the length before this cut, so a second call records the already shortened one;
    // builtTotalSamples keeps the installed length.
    fullTotalSamples = total;
    extendAtEnd = false;
    const auto shortened = std::min (toSamples (s, outputRate), total);
    musicLeadSamples = 0;
    cutSample = std::max<juce::int64> (shortened - toSamples (0.05, outputRate), 0);
    totalSamples = shortened;
}

void CountInAudioSource::setCountInLoopRemaining (int n)
{
    // Zero passes even for a pre-roll, since it only switches looping off.
    if (n != 0 && preRoll)
    {
        log ("[PRE-ROLL] SET_COUNT_IN_LOOP(" + juce::String (n) + ") ignorado: un pre-roll de secci\xc3\xb3n nunca loopea");
        return;
    }
    loopsRemaining = n;
}

void CountInAudioSource::startAtPlace (juce::int64 place) noexcept
{
    // Negative values are reserved as markers (-1 none, -2 being started), so a place before the
    // song's start becomes 0. The home is stored first, so whoever sees the waiting place also
    // finds its home.
    const auto p = juce::jmax ((juce::int64) 0, place);
    placeHome.store (p, std::memory_order_release);
    placeOnTheSongsClock.store (p, std::memory_order_release);
}

// Moves the place to -2 in one atomic step, so when the message and audio threads both try to
// start the count only one succeeds. A failed exchange reloads the value, and the loop ends once
// it is negative. At -2 the count still reads as waiting.
juce::int64 CountInAudioSource::claimPlace() noexcept
{
    auto place = placeOnTheSongsClock.load (std::memory_order_acquire);
    while (place >= 0)
        if (placeOnTheSongsClock.compare_exchange_weak (place, -2, std::memory_order_acq_rel))
            return place;
    return -1;
}

bool CountInAudioSource::startWaitingNow (juce::int64 skip)
{
    // Done before the claim, so a count that is already sounding also stops following the song
    // even though the call returns false.
    placeHome = -1;
    if (claimPlace() < 0)
        return false;
    skipAtStart = juce::jmax ((juce::int64) 0, skip);
    // Marked active before the wait ends, so that nothing reads the count as over between.
    activatePrepared();
    placeOnTheSongsClock = -1;
    return true;
}

// Takes no lock and leaves the tables installed, unlike cancelCountIn; only the flags that let the
// count sound, wait or hold the music are lowered.
void CountInAudioSource::quietForTheNext() noexcept
{
    placeOnTheSongsClock = -1;
    placeHome = -1;
    active = false;
    tailRinging = false;
    startInBlock = -1;
    if (handoff != nullptr)
    {
        handoff->offset = -1;
        handoff->holdsMusic = false;
    }
}

int CountInAudioSource::startOnTheSongsClock (const BlockClock& clock, int n) noexcept
{
    const auto place = placeOnTheSongsClock.load (std::memory_order_acquire);
    if (place < 0)
        return -1;
    double passed = 0;
    // A result of n or more means the place lies beyond this block, so the wait goes on untouched.
    const int at = clock.outputSampleOf (place, n, passed);
    if (at >= n)
        return -1;
    if (claimPlace() != place)
        return -1;   // cancelled or moved meanwhile
    // Reached late (or the song went past the place): the count starts as far into itself as
    // the song is past its place, so every beat after and its end stay on their samples.
    skipAtStart = (juce::int64) std::llround (passed);
    startInBlock = at;
    if (handoff != nullptr)
    {
        handoff->offset = -1;
        handoff->holdsMusic = true;
    }
    // Active before the wait ends: the tick never sees it neither waiting nor counting.
    active = true;
    auto claimed = (juce::int64) -2;
    // An exchange rather than a plain store, so that a new place set since the claim is not
    // erased.
    placeOnTheSongsClock.compare_exchange_strong (claimed, -1, std::memory_order_acq_rel);   // a cancel meanwhile left -1
    return at;
}

void CountInAudioSource::followTheSongsClock (const BlockClock& previous, juce::int64 position) noexcept
{
    auto home = placeHome.load (std::memory_order_acquire);
    if (home < 0 || isWaitingForItsPlace())
        return;
    if (! active.load())
    {
        // Clears the home only if it is still the one read above; a place set in the meantime
        // stays.
        placeHome.compare_exchange_strong (home, -1);   // over: its place no longer matters
        return;
    }
    // One song sample of difference is tolerated as rounding: if the last sub-block ended at
    // 96000, position 96001 continues it and 96002 counts as a jump. A transport that was not
    // running is not compared.
    if (! previous.running.load (std::memory_order_relaxed) || std::abs (position - previous.after.load (std::memory_order_relaxed)) <= 1)
        return;
    const juce::SpinLock::ScopedTryLockType tl (countLock);
    // With the lock busy nothing is changed, and the count goes on as it was for this sub-block.
    if (! tl.isLocked())
        return;
    // Only the playing state is rewound; beats and voices stay installed, so the same count can
    // play again from its place. The music is released meanwhile, because a waiting count must not
    // hold it.
    sounding.clear();
    rendered = 0;
    nextBeat = 0;
    playPosition.store (0, std::memory_order_relaxed);
    downbeatVoiceUsed = false;
    handoffSignalled = false;
    startInBlock = -1;
    skipAtStart = 0;
    if (handoff != nullptr)
    {
        handoff->offset = -1;
        handoff->holdsMusic = false;
    }
    // Waiting again before it stops counting: nothing reads it as over between.
    placeOnTheSongsClock.store (home, std::memory_order_release);
    active = false;
}

void CountInAudioSource::cancelCountIn()
{
    placeOnTheSongsClock = -1;
    placeHome = -1;
    skipAtStart = 0;
    active = false;
    startInBlock = -1;
    tailRinging = false;
    rearmable = false;
    extendAtEnd = false;
    // Receive the old tables by swap, so the lock is held only for exchanging storage, and the
    // memory is freed when the function returns.
    std::vector<CountInBeat> oldBeats;
    std::map<juce::String, juce::AudioBuffer<float>> oldVoices;
    juce::AudioBuffer<float> oldHigh, oldLow;
    std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> oldPrelude[3];
    {
        const juce::SpinLock::ScopedLockType sl (countLock);
        oldPrelude[0].swap (armedPrelude);
        oldPrelude[1].swap (playingPrelude);
        oldPrelude[2].swap (retiredPrelude);
        resetPrelude();
        if (handoff != nullptr)
        {
            handoff->holdsMusic = false;
            handoff->offset = -1;
            handoff->endJumpArmed = false;
            handoff->endJumpFired = false;
        }
        oldBeats.swap (beats);
        // These entries may point into the voices and clicks taken away here, so they go under the
        // same lock, before that memory is freed.
        sounding.clear();
        rendered = 0;
        lastClickSample = -1;
        lastClickInterval = 0;
        nextBeat = 0;
        cutSample = -1;
        musicLeadSamples = 0;
        handoffSignalled = false;
        oldVoices.swap (voiceSnapshot);
        std::swap (oldHigh, highClickCopy);
        std::swap (oldLow, lowClickCopy);
        downbeatVoice = nullptr;
        loopsRemaining = 0;
        clickLevelOverride = -1.0f;
        voiceLevelOverride = -1.0f;
        layerLevels = { -1, -1, -1, -1 };
        regionVoiceArmed = false;
    }   // freed here, outside the lock
}

bool CountInAudioSource::requestSectionVoiceSwap (const juce::String& key)
{
    // Once the downbeat voice has been used a swap would come too late, so the request is refused.
    if (downbeatVoiceUsed.load() || cueSamples == nullptr || key.isEmpty())
        return false;
    const auto it = cueSamples->find (key);
    if (it == cueSamples->end())
        return false;
    const auto& src = it->second;
    // write the buffer that is not published, then publish it: a voice already pointing at the
    // other one is never rewritten
    auto& dst = swapBuffers[(size_t) nextSwapBuffer];
    // The buffer was sized by install, and a longer sample is cut to fit, so nothing is allocated.
    // If the guide had no samples by then, the buffer is empty and the swap is refused.
    const int n = std::min (dst.getNumSamples(), src.getNumSamples());
    if (dst.getNumChannels() == 0 || src.getNumChannels() == 0 || n <= 0)
        return false;
    dst.clear();
    if (! src.hasBeenCleared())
        for (int c = 0; c < dst.getNumChannels(); ++c)
            dst.copyFrom (c, 0, src, std::min (c, src.getNumChannels() - 1), 0, n);
    downbeatVoice = &dst;
    nextSwapBuffer ^= 1;
    log ("[COUNT-VOICE] swap armed -> key=" + q (key) + " (n=" + juce::String (n) + ")");
    return true;
}
