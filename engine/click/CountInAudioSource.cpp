#include "engine/click/CountInAudioSource.h"

#include "core/song/CountInSchedule.h"
#include "engine/output/SharedTable.h"
#include "platform/json/Utf8Text.h"

#include <algorithm>
#include <cmath>

namespace
{
    juce::int64 toSamples (double seconds, double rate) noexcept { return (juce::int64) (seconds * rate + 0.5); }
    juce::String q (const juce::String& s) { return "\"" + s + "\""; }
}

CountInAudioSource::CountInAudioSource()
{
    sounding.reserve (32);
    overlaySounding.reserve (4);
}

//==============================================================================
void CountInAudioSource::buildSchedule (Plan& plan, const juce::String& key) const
{
    const auto s = corvantix::state::buildCountInSchedule (bpm, numerator, denominator, key.toStdString(), bars);
    for (const auto& b : s.beats)
        plan.beats.push_back ({ corvantix::json::textFromUtf8Checked (b.key), toSamples (b.time, outputRate), b.isDownbeat, -1, nullptr });
    plan.total = toSamples (s.totalDuration, outputRate);
    plan.firstBeatSpeaks = bars == 1 && ! plan.beats.empty();
}

void CountInAudioSource::buildSchedulePreRoll (Plan& plan, const juce::String& key) const
{
    const auto unit = (juce::int64) (4.0 / denominator * 60.0 / bpm * outputRate);
    const bool compound = denominator == 8 && numerator % 3 == 0;
    const int count = compound && numerator > 6 ? numerator / 3 : numerator;
    const juce::int64 step = compound && numerator > 6 ? 3 * unit : unit;
    for (int i = 0; i < count; ++i)
        plan.beats.push_back ({ i == 0 ? key : juce::String (i + 1), i * step, i == 0, -1, nullptr });
    plan.total = count * step;
    plan.firstBeatSpeaks = false;
}

void CountInAudioSource::appendSubdivisionTicks (Plan& plan, const std::array<float, 4>& layers) const
{
    const float eighth = layers[2] >= 0 ? layers[2] : defaultLayerLevels[2];
    const float sixteenth = layers[3] >= 0 ? layers[3] : defaultLayerLevels[3];
    if (! (eighth > 0 || sixteenth > 0) || outputRate <= 0 || plan.beats.empty() || plan.total <= 0)
        return;
    std::vector<double> times;
    for (const auto& b : plan.beats)
        times.push_back ((double) b.trigger / outputRate);
    const auto ticks = corvantix::state::buildCountInSubdivisionTicks (bpm, numerator, denominator, times, (double) plan.total / outputRate,
                                                                      eighth > 0, sixteenth > 0);
    for (const auto& t : ticks)
        plan.beats.push_back ({ {}, toSamples (t.time, outputRate), false, t.kind, nullptr });
    std::stable_sort (plan.beats.begin(), plan.beats.end(), [] (const CountInBeat& a, const CountInBeat& b) { return a.trigger < b.trigger; });
}

void CountInAudioSource::snapshotBuffers (Plan& plan) const
{
    for (const auto& b : plan.beats)
        if (b.key.isNotEmpty() && plan.voices.count (b.key) == 0)
            if (auto it = cueSamples->find (b.key); it != cueSamples->end())
                plan.voices[b.key] = it->second;
    for (auto& b : plan.beats)
        if (auto it = plan.voices.find (b.key); it != plan.voices.end())
            b.voice = &it->second;   // node addresses survive the swap into the source
    if (auto it = cueSamples->find ("cuenta_inicial"); it != cueSamples->end())
        plan.initialCount = it->second;
    if (highClick != nullptr && highClick->getNumSamples() > 0) plan.high = *highClick;
    if (lowClick != nullptr && lowClick->getNumSamples() > 0) plan.low = *lowClick;
}

void CountInAudioSource::install (Plan& plan, const std::array<float, 4>& layers, bool preRollCount, juce::int64 lead, double startOffsetSec)
{
    // the largest sample of the guide's table, so that a section swap never allocates
    int channels = 1, length = 0;
    for (const auto& [k, b] : *cueSamples)
    {
        channels = std::max (channels, b.getNumChannels());
        length = std::max (length, b.getNumSamples());
    }
    std::array<juce::AudioBuffer<float>, 2> swaps;
    for (auto& s : swaps)
        if (length > 0) s.setSize (channels, length);

    const juce::SpinLock::ScopedLockType sl (countLock);
    rendered = 0;
    nextBeat = 0;
    cutSample = -1;
    sounding.clear();
    tailRinging = false;
    rearmable = false;
    extendAtEnd = false;
    lastClickSample = -1;
    lastClickInterval = 0;
    preRoll = preRollCount;
    clickOn = true;
    voiceOn = true;
    clickLevelOverride = -1.0f;
    voiceLevelOverride = -1.0f;
    applyClickLevel = true;
    applyVoiceLevel = true;
    layerLevels = layers;
    beats.swap (plan.beats);
    voiceSnapshot.swap (plan.voices);
    std::swap (initialCountCopy, plan.initialCount);
    std::swap (highClickCopy, plan.high);
    std::swap (lowClickCopy, plan.low);
    totalSamples = plan.total;
    builtTotalSamples = plan.total;
    fullTotalSamples = plan.total;
    firstBeatSpeaks = plan.firstBeatSpeaks;
    musicLeadSamples = lead;
    handoffSignalled = false;
    downbeatVoice = nullptr;
    downbeatVoiceUsed = false;
    if (length > 0 && (swapBuffers[0].getNumSamples() != length || swapBuffers[0].getNumChannels() != channels))
        std::swap (swapBuffers, swaps);
    if (startOffsetSec > 0)
    {
        rendered = std::min (toSamples (startOffsetSec, outputRate), totalSamples.load());
        while (nextBeat < (int) beats.size() && beats[(size_t) nextBeat].trigger < rendered)
            ++nextBeat;
    }
}   // the previous tables are freed with the plan, outside the lock

void CountInAudioSource::logBeats (const char* prefix) const
{
    for (size_t i = 0; i < beats.size(); ++i)
    {
        const auto& b = beats[i];
        if (b.level > 1)
            continue;
        const bool found = cueSamples != nullptr && cueSamples->count (b.key) > 0;
        log (juce::String (prefix) + "   beat[" + juce::String ((int) i) + "] key=" + q (b.key) + " trigger=" + juce::String (b.trigger)
             + " downbeat=" + (b.downbeat ? "Y" : "N") + " cueFile=" + (found ? "found" : "MISSING"));
    }
}

void CountInAudioSource::startCountIn (const juce::String& sectionKey, bool startNow, const float* levels, double startOffsetSec)
{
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
    if (levels != nullptr)
        for (size_t i = 0; i < 4; ++i) layers[i] = std::max (levels[i], 0.0f);

    Plan plan;
    buildSchedule (plan, sectionKey);
    appendSubdivisionTicks (plan, layers);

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

juce::String CountInAudioSource::anotarPreludio (int count, juce::int64 gap, const char* suffix)
{
    if (count < 1)
        return {};
    const auto line = "[COUNT-PRELUDE] " + juce::String (count) + " indicacion(es) antes de la cuenta" + juce::String (suffix)
                    + " | gap=" + juce::String (gap) + " muestras";
    juce::Logger::writeToLog (line);
    return line;
}

void CountInAudioSource::truncateTotalToSeconds (double s)
{
    if (s <= 0 || outputRate <= 0)
        return;
    // atomics, so the audio thread never sees a torn length; the end mark follows the length
    const auto total = totalSamples.load();
    fullTotalSamples = total;
    extendAtEnd = false;
    const auto shortened = std::min (toSamples (s, outputRate), total);
    musicLeadSamples = 0;
    cutSample = std::max<juce::int64> (shortened - toSamples (0.05, outputRate), 0);
    totalSamples = shortened;
}

void CountInAudioSource::setCountInLoopRemaining (int n)
{
    if (n != 0 && preRoll)
    {
        log ("[PRE-ROLL] SET_COUNT_IN_LOOP(" + juce::String (n) + ") ignorado: un pre-roll de secci\xc3\xb3n nunca loopea");
        return;
    }
    loopsRemaining = n;
}

void CountInAudioSource::cancelCountIn()
{
    active = false;
    startInBlock = -1;
    tailRinging = false;
    rearmable = false;
    extendAtEnd = false;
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
    if (downbeatVoiceUsed.load() || cueSamples == nullptr || key.isEmpty())
        return false;
    const auto it = cueSamples->find (key);
    if (it == cueSamples->end())
        return false;
    const auto& src = it->second;
    // write the buffer that is not published, then publish it: a voice already pointing at the
    // other one is never rewritten
    auto& dst = swapBuffers[(size_t) nextSwapBuffer];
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

//==============================================================================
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
        preludeGapSamples = (juce::int64) (std::max (gapSeconds, 0.0) * std::max (outputRate, 1.0));
        preludeNoteGap = preludeGapSamples;   // for the tick's line when a jump starts the prelude
        preludeMarkers = armedPrelude.empty() ? MarcadoresASuprimir() : markers;
        if (retired.capacity() < armedPrelude.size() + playingPrelude.size())
            retired.reserve (armedPrelude.size() + playingPrelude.size());
        oldRetired.swap (retiredPrelude);
        retiredPrelude.swap (retired);
    }
}

void CountInAudioSource::clearPendingPrelude()
{
    std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> oldArmed, oldRetired;
    const juce::SpinLock::ScopedLockType sl (countLock);
    oldArmed.swap (armedPrelude);
    preludeMarkers.count = 0;
    // the retired list keeps its room: only its references are dropped
    for (auto& r : retiredPrelude) oldRetired.push_back (std::move (r));
    retiredPrelude.clear();
}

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

MarcadoresASuprimir CountInAudioSource::takeMarkers()
{
    const juce::SpinLock::ScopedLockType sl (countLock);
    auto m = preludeMarkers;
    preludeMarkers.count = 0;
    return m;
}

bool CountInAudioSource::tryTakeMarkers (MarcadoresASuprimir& out) noexcept
{
    const juce::SpinLock::ScopedTryLockType tl (countLock);
    if (! tl.isLocked() || preludeMarkers.count == 0)
        return false;
    out = preludeMarkers;
    preludeMarkers.count = 0;
    return true;
}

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
    for (auto& b : next)
        if (auto it = voices.find (b.key); it != voices.end())
            b.voice = &it->second;

    // the rebuilt tables are swapped in under the lock, so a sounding overlay never reads a table
    // that is being rebuilt; the old ones are freed after it
    const juce::SpinLock::ScopedLockType sl (countLock);
    voiceLevelOverride = -1.0f;
    clickLevelOverride = -1.0f;
    applyVoiceLevel = true;
    overlayBeats.swap (next);
    overlayVoices.swap (voices);
    overlayInitialCount = initial;
    overlayNext = 0;
    overlayPosition = 0;
    overlayLength = lengthSamples;
    overlaySounding.clear();
    regionVoiceArmed = ! startNow;
    regionVoiceActive = startNow;
}

void CountInAudioSource::prepareToPlay (int, double rate)
{
    outputRate = rate;
    if (rate > 0 && sourceRate > 0)
        speedRatio = sourceRate / rate;
    sounding.reserve (32);
    overlaySounding.reserve (4);
}

bool CountInAudioSource::tryRewindFront (double frontSeconds) noexcept
{
    const juce::SpinLock::ScopedTryLockType tl (countLock);
    if (! tl.isLocked() || beats.empty() || ! (frontSeconds > 0) || ! (outputRate > 0))
        return false;
    const auto landing = toSamples (frontSeconds, outputRate);
    const auto total = totalSamples.load(), full = std::max (total, fullTotalSamples.load());
    if (landing < 1 || landing >= full)
        return false;
    fullTotalSamples = full;
    totalSamples = landing;
    rendered = 0;
    nextBeat = 0;
    playPosition.store (0, std::memory_order_relaxed);
    sounding.clear();
    handoffSignalled = false;
    restartedOverMusic = false;
    musicLeadSamples = 0;
    cutSample = std::max<juce::int64> (landing - toSamples (0.05, outputRate), 0);
    loopsRemaining = 0;
    downbeatVoiceUsed = false;
    if (handoff != nullptr)
    {
        handoff->offset = -1;
        handoff->holdsMusic = true;
    }
    active = true;
    return true;
}

bool CountInAudioSource::restoreFullLength() noexcept
{
    const auto full = fullTotalSamples.load();
    if (full <= totalSamples.load() || rendered >= full)
        return false;
    totalSamples = full;
    cutSample = -1;
    while (nextBeat < (int) beats.size() && beats[(size_t) nextBeat].trigger < rendered)
        ++nextBeat;
    return true;
}

//==============================================================================
void CountInAudioSource::appendSounding (const ActiveSample& s) noexcept
{
    if (sounding.size() == sounding.capacity() && ! sounding.empty())
        sounding.erase (sounding.begin());   // never grow on the audio thread: the oldest gives way
    if (sounding.size() < sounding.capacity())
        sounding.push_back (s);
}

float CountInAudioSource::writeResampledSamples (ActiveSample& s, const juce::AudioSourceChannelInfo& info, int start, int length,
                                                 float from, float to) noexcept
{
    const auto& b = *s.buffer;
    const int len = b.getNumSamples();
    const int outChannels = info.buffer->getNumChannels();
    const int srcChannels = b.getNumChannels();
    const double step = speedRatio > 0 ? speedRatio : 1.0;
    const float g = length > 0 ? (to - from) / (float) length : 0.0f;
    float peak = 0.0f;
    if (outChannels == 0 || srcChannels == 0)
    {
        s.position += step * length;
        return 0.0f;
    }
    for (int i = 0; i < length && s.position < len; ++i)
    {
        const float gain = from + (float) i * g;
        const int idx = (int) s.position;
        const float frac = (float) (s.position - idx);
        const int next = idx + 1 < len ? idx + 1 : idx;
        for (int c = 0; c < outChannels; ++c)
        {
            const float* src = b.getReadPointer (std::min (c, srcChannels - 1));
            const float v = (src[idx] + (src[next] - src[idx]) * frac) * gain;
            info.buffer->addSample (c, info.startSample + start + i, v);
            peak = std::max (peak, std::abs (v));
        }
        s.position += step;
    }
    info.buffer->setNotClear();
    return peak;
}

void CountInAudioSource::mezclarGolpesActivos (const juce::AudioSourceChannelInfo& info, int start, int length, int blockPos, int blockLength) noexcept
{
    if (length <= 0)
        return;
    const float clickTarget = clickLevelOverride.load() >= 0 ? clickLevelOverride.load() : defaultClickLevel.load();
    const float voiceTarget = voiceLevelOverride.load() >= 0 ? voiceLevelOverride.load() : defaultVoiceLevel.load();
    const bool tail = tailRinging.load() && ! active.load();
    float& clickNow = tail ? tailClickLevel : clickLevel;
    float& voiceNow = tail ? tailVoiceLevel : voiceLevel;
    // the level ramps across the whole block, whatever piece of it this is
    auto at = [blockLength] (float a, float b, int pos) { return blockLength > 0 ? a + (b - a) * (float) pos / (float) blockLength : b; };
    for (int i = (int) sounding.size() - 1; i >= 0; --i)
    {
        auto& s = sounding[(size_t) i];
        const float a = s.isVoice ? voiceNow : clickNow, b = s.isVoice ? voiceTarget : clickTarget;
        const float peak = writeResampledSamples (s, info, start, length, at (a, b, blockPos) * s.gain, at (a, b, blockPos + length) * s.gain);
        corvantix::audio::raiseAtomic (s.isVoice ? voicePeak : clickPeak, peak);
        if (s.position >= s.buffer->getNumSamples())
            sounding.erase (sounding.begin() + i);
    }
    if (blockPos + length >= blockLength)
    {
        clickNow = clickTarget;
        voiceNow = voiceTarget;
    }
}

void CountInAudioSource::startBeat (const CountInBeat& beat, int index) noexcept
{
    const juce::AudioBuffer<float>* voice = beat.voice;
    std::int64_t flags = 0;
    const bool speaksDownbeat = beat.downbeat && (index != 0 || firstBeatSpeaks);
    if (speaksDownbeat)
    {
        downbeatVoiceUsed = true;
        flags |= 1;
        const bool repeats = loopsRemaining.load() != 0 || (unitRepeats && ! preRoll);
        if (repeats && initialCountCopy.getNumSamples() > 0)
        {
            voice = &initialCountCopy;
            flags |= 4;
        }
        else if (auto* swapped = downbeatVoice.load(); swapped != nullptr)
        {
            voice = swapped;
            flags |= 2;
        }
    }
    if (voice != nullptr)
        flags |= 8;
    if (voiceOn.load() && voice != nullptr && voice->getNumSamples() > 0)
    {
        for (int i = (int) sounding.size() - 1; i >= 0; --i)
            if (sounding[(size_t) i].isVoice)
                sounding.erase (sounding.begin() + i);   // a new number cuts the previous one
        appendSounding ({ voice, 0.0, true, 1.0f });
    }
    const int layer = beat.level < 0 ? (beat.downbeat ? 0 : 1) : juce::jlimit (0, 3, (int) beat.level);
    const float gain = layerLevels[(size_t) layer] >= 0 ? layerLevels[(size_t) layer] : defaultLayerLevels[(size_t) layer];
    const auto& stroke = beat.downbeat ? highClickCopy : lowClickCopy;
    if (clickOn.load() && stroke.getNumSamples() > 0 && gain > 0)
    {
        appendSounding ({ &stroke, 0.0, false, gain });
        if (lastClickSample >= 0 && beat.trigger > lastClickSample)
            lastClickInterval = beat.trigger - lastClickSample;
        lastClickSample = beat.trigger;
    }
    if (beat.key.isNotEmpty() && diagSink)
    {
        EventoDeDiag e;
        e.integer[0] = index;
        e.text = beat.key;
        e.integer[1] = flags;
        e.formatter = textosDeDiag::countVoice;
        post (e);
    }
}

void CountInAudioSource::finishTurn (int) noexcept
{
    if (regionVoiceArmed.exchange (false))
        regionVoiceActive = true;   // the voice overlay starts with the next block
}

void CountInAudioSource::renderCountBody (const juce::AudioSourceChannelInfo& info, int rs, int length) noexcept
{
    const int blockLength = info.numSamples;
    const auto total = totalSamples.load();
    if (rendered >= total)
    {
        // a start offset at or past the end
        if (fullTotalSamples.load() > rendered && extendAtEnd.exchange (false))
        {
            totalSamples = fullTotalSamples.load();
            cutSample = -1;
            renderCountBody (info, rs, length);
            if (handoff != nullptr) { handoff->offset = rs; handoff->holdsMusic = false; }
            return;
        }
        active = false;
        sounding.clear();
        if (handoff != nullptr)
        {
            if (! handoffSignalled.load()) handoff->offset = rs;
            handoff->holdsMusic = false;
        }
        finishTurn (rs);
        return;
    }

    if (applyClickLevel.exchange (false)) clickLevel = clickLevelOverride.load() >= 0 ? clickLevelOverride.load() : defaultClickLevel.load();
    if (applyVoiceLevel.exchange (false)) voiceLevel = voiceLevelOverride.load() >= 0 ? voiceLevelOverride.load() : defaultVoiceLevel.load();

    const int n = (int) std::min<juce::int64> (total - rendered, length);
    const auto cut = cutSample.load();
    int cursor = 0;   // each beat starts on its own sample
    while (nextBeat < (int) beats.size())
    {
        const auto& beat = beats[(size_t) nextBeat];
        if (beat.trigger >= rendered + n)
            break;
        const int at = (int) std::max<juce::int64> (0, beat.trigger - rendered);
        if (at > cursor)
        {
            mezclarGolpesActivos (info, rs + cursor, at - cursor, rs + cursor, blockLength);
            cursor = at;
        }
        if (cut >= 0 && beat.trigger >= cut)
        {
            if (beat.key.isNotEmpty() && diagSink)
            {
                EventoDeDiag e;
                e.integer[0] = nextBeat;
                e.text = beat.key;
                e.formatter = textosDeDiag::countVoiceSkip;
                post (e);
            }
        }
        else
            startBeat (beat, nextBeat);
        ++nextBeat;
    }
    mezclarGolpesActivos (info, rs + cursor, n - cursor, rs + cursor, blockLength);
    rendered += n;

    const auto lead = musicLeadSamples.load();
    if (lead > 0 && ! handoffSignalled.load() && loopsRemaining.load() == 0 && (handoff == nullptr || ! handoff->endJumpArmed.load()))
    {
        const auto h = total - lead;
        if (rendered - n < h && h <= rendered)
        {
            handoffSignalled = true;
            if (handoff != nullptr)
            {
                handoff->offset = (int) (rs + h - (rendered - n));
                handoff->holdsMusic = false;
            }
        }
    }
    if (rendered < total)
        return;

    if (handoffSignalled.exchange (false))
    {
        active = false;
        sounding.clear();   // the count's last sounds stop at its end
        finishTurn (rs + n);
        return;
    }
    if (const int loops = loopsRemaining.load(); loops != 0)
    {
        if (loops > 0)
        {
            loopsRemaining = loops - 1;
            loopWrapped = true;
        }
        rendered = 0;
        nextBeat = 0;
        sounding.clear();
        downbeatVoiceUsed = false;
        return;   // the rest of this block stays silent; the music stays held
    }
    if (fullTotalSamples.load() > total && extendAtEnd.exchange (false))
    {
        totalSamples = fullTotalSamples.load();
        cutSample = -1;
        renderCountBody (info, rs + n, length - n);
        if (handoff != nullptr) { handoff->offset = rs + n; handoff->holdsMusic = false; }
        return;
    }
    if (handoff != nullptr) handoff->offset = rs + n;
    if (cut >= 0)
    {
        mezclarGolpesActivos (info, rs + n, length - n, rs + n, blockLength);
        tailClickLevel = clickLevel;
        tailVoiceLevel = voiceLevel;
        tailRinging = ! sounding.empty();
    }
    else
        sounding.clear();
    active = false;
    if (handoff != nullptr) handoff->holdsMusic = false;
    finishTurn (rs + n);
}

int CountInAudioSource::renderPrelude (const juce::AudioSourceChannelInfo& info, int rs, int length) noexcept
{
    int used = 0;
    while (used < length)
    {
        if (preludeGapLeft > 0)
        {
            const auto g = (int) std::min<juce::int64> (length - used, preludeGapLeft);
            used += g;
            preludeGapLeft -= g;
            continue;
        }
        if (preludeIndex >= (int) playingPrelude.size())
            break;
        ActiveSample s { playingPrelude[(size_t) preludeIndex].get(), preludePosition, true, 1.0f };
        const double step = speedRatio > 0 ? speedRatio : 1.0;
        const int left = (int) std::ceil ((s.buffer->getNumSamples() - s.position) / step);
        const int k = std::min (length - used, std::max (0, left));
        writeResampledSamples (s, info, rs + used, k, 1.0f, 1.0f);
        used += k;
        preludePosition = s.position;
        if (preludePosition >= s.buffer->getNumSamples())
        {
            ++preludeIndex;
            preludePosition = 0;
            preludeGapLeft = preludeGapSamples;   // every indication, the last one too, is followed by the gap
        }
    }
    if (preludeGapLeft == 0 && preludeIndex >= (int) playingPrelude.size())
    {
        preludePlaying = false;
        preludeActive = false;
        if (retiredPrelude.capacity() - retiredPrelude.size() >= playingPrelude.size())
        {
            for (auto& b : playingPrelude) retiredPrelude.push_back (b);
            playingPrelude.clear();
        }
    }
    return used;
}

void CountInAudioSource::renderCountIn (const juce::AudioSourceChannelInfo& info, int rs, int length) noexcept
{
    if (preludePlaying)
    {
        const int used = renderPrelude (info, rs, length);
        if (used < length)
            renderCountBody (info, rs + used, length - used);
        return;
    }
    renderCountBody (info, rs, length);
}

void CountInAudioSource::renderVoiceOverlay (const juce::AudioSourceChannelInfo& info) noexcept
{
    const int n = info.numSamples;
    if (overlayPosition >= overlayLength)
    {
        regionVoiceActive = false;
        overlaySounding.clear();
        return;
    }
    while (overlayNext < (int) overlayBeats.size() && overlayBeats[(size_t) overlayNext].trigger < overlayPosition + n)
    {
        const auto& b = overlayBeats[(size_t) overlayNext++];
        if (b.trigger < overlayPosition)
            continue;
        const juce::AudioBuffer<float>* voice = b.voice;
        if (b.isAnnouncement)
        {
            if (announceValidFlag != nullptr && ! announceValidFlag->load())
            {
                overlaySilenced = true;
                continue;
            }
            if (unitRepeats && overlayInitialCount != nullptr)
            {
                voice = overlayInitialCount;
                overlayUsedInitialCount = true;
            }
        }
        if (voice == nullptr || voice->getNumSamples() == 0)
            continue;
        overlaySounding.clear();
        if (overlaySounding.size() < overlaySounding.capacity())
            overlaySounding.push_back ({ voice, -(double) (b.trigger - overlayPosition) * (speedRatio > 0 ? speedRatio : 1.0), true, 1.0f });
    }
    const float target = voiceLevelOverride.load() >= 0 ? voiceLevelOverride.load() : defaultVoiceLevel.load();
    if (applyVoiceLevel.exchange (false))
        voiceLevel = target;
    for (int i = (int) overlaySounding.size() - 1; i >= 0; --i)
    {
        auto& s = overlaySounding[(size_t) i];
        // a voice that starts inside the block waits for its own sample
        int start = 0;
        if (s.position < 0)
        {
            const double step = speedRatio > 0 ? speedRatio : 1.0;
            start = std::min (n, (int) std::llround (-s.position / step));
            s.position = 0;
        }
        const float peak = writeResampledSamples (s, info, start, n - start, voiceLevel * s.gain, target * s.gain);
        corvantix::audio::raiseAtomic (voicePeak, peak);
        if (s.position >= s.buffer->getNumSamples())
            overlaySounding.erase (overlaySounding.begin() + i);
    }
    voiceLevel = target;
    overlayPosition += n;
}

void CountInAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (! info.buffer->hasBeenCleared())
    {
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            info.buffer->clear (c, info.startSample, info.numSamples);
        if (info.startSample == 0 && info.numSamples == info.buffer->getNumSamples())
            info.buffer->clear();
    }

    if (tailRinging.load() && ! active.load())
    {
        const juce::SpinLock::ScopedTryLockType tl (countLock);
        if (tl.isLocked())
        {
            if (regionVoiceActive.load() && overlayNext < (int) overlayBeats.size())
            {
                const auto& b = overlayBeats[(size_t) overlayNext];
                if (b.trigger < overlayPosition + info.numSamples && (b.isAnnouncement || b.voice != nullptr))
                    for (int i = (int) sounding.size() - 1; i >= 0; --i)
                        if (sounding[(size_t) i].isVoice)
                            sounding.erase (sounding.begin() + i);
            }
            mezclarGolpesActivos (info, 0, info.numSamples, 0, info.numSamples);
            if (sounding.empty())
                tailRinging = false;
        }
    }

    if (regionVoiceActive.load())
    {
        const juce::SpinLock::ScopedTryLockType tl (countLock);
        if (tl.isLocked())
            renderVoiceOverlay (info);
        return;
    }

    if (active.load() && cueSamples != nullptr)
    {
        const juce::SpinLock::ScopedTryLockType tl (countLock);
        if (tl.isLocked() && active.load())
        {
            const int from = juce::jlimit (0, info.numSamples, startInBlock.exchange (-1));
            renderCountIn (info, from, info.numSamples - from);
        }
    }
    playPosition.store (rendered, std::memory_order_relaxed);
}
