// The count-in's source: its schedule built and installed as a plan the audio thread swaps in.
#include "engine/click/CountInAudioSource.h"

#include "core/song/CountInSchedule.h"
#include "platform/json/Utf8Text.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Adds half a sample and truncates, which rounds to nearest only for values from zero up:
    // 60/130 s at 48000 is 22153.85 and gives 22154.
    juce::int64 toSamples (double seconds, double rate) noexcept { return (juce::int64) (seconds * rate + 0.5); }
    juce::String q (const juce::String& s) { return "\"" + s + "\""; }
}

CountInAudioSource::CountInAudioSource()
{
    // Capacity is taken here and again in prepareToPlay; clear() keeps it, so emptying the lists
    // on the audio thread frees nothing.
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
    // Holds only for a count of exactly one bar with at least one beat; the pre-roll builder
    // always turns it off.
    plan.firstBeatSpeaks = bars == 1 && ! plan.beats.empty();
}

void CountInAudioSource::buildSchedulePreRoll (Plan& plan, const juce::String& key) const
{
    // Samples in one denominator note, with bpm counting quarters: 6/8 at 120 bpm and 48000 gives
    // 0.5 * 0.5 * 48000 = 12000. The fraction is dropped once, here, so beats stay exactly evenly
    // spaced and the total is a whole number of steps.
    const auto unit = (juce::int64) (4.0 / denominator * 60.0 / bpm * outputRate);
    const bool compound = denominator == 8 && numerator % 3 == 0;
    // Only numerators above 6 are grouped in threes: 9/8 counts 3 beats of three eighths and 12/8
    // counts 4, while 3/8 and 6/8 count each eighth.
    const int count = compound && numerator > 6 ? numerator / 3 : numerator;
    const juce::int64 step = compound && numerator > 6 ? 3 * unit : unit;
    for (int i = 0; i < count; ++i)
        plan.beats.push_back ({ i == 0 ? key : juce::String (i + 1), i * step, i == 0, -1, nullptr });
    plan.total = count * step;
    plan.firstBeatSpeaks = false;
}

void CountInAudioSource::appendSubdivisionTicks (Plan& plan, const std::array<float, 4>& layers) const
{
    // A negative level means unset and takes the default, which is 0 for both tick layers. An all
    // -1 array, as the pre-roll passes, therefore adds no ticks.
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
    // Playback walks the table by nextBeat, so triggers must ascend. Main beats were pushed first,
    // and the stable sort keeps them ahead of a tick on the same sample.
    std::stable_sort (plan.beats.begin(), plan.beats.end(), [] (const CountInBeat& a, const CountInBeat& b) { return a.trigger < b.trigger; });
}

void CountInAudioSource::snapshotBuffers (Plan& plan) const
{
    for (const auto& b : plan.beats)
        if (b.key.isNotEmpty() && plan.voices.count (b.key) == 0)
            if (auto it = cueSamples->find (b.key); it != cueSamples->end())
                plan.voices[b.key] = it->second;
    // These pointers lead into plan.voices, so beats and voices must be installed together. Ticks
    // have empty keys, which are never stored, and keep a null voice, as do keys absent from the
    // guide.
    for (auto& b : plan.beats)
        if (auto it = plan.voices.find (b.key); it != plan.voices.end())
            b.voice = &it->second;   // node addresses survive the swap into the source
    if (auto it = cueSamples->find ("cuenta_inicial"); it != cueSamples->end())
        plan.initialCount = it->second;
    // A missing or empty click leaves the plan's buffer empty, and install swaps that in too, so
    // no stroke of the previous count survives.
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
    // Declared before the lock, so whatever it holds after the exchange is freed once the lock is
    // released.
    std::array<juce::AudioBuffer<float>, 2> swaps;
    for (auto& s : swaps)
        if (length > 0) s.setSize (channels, length);

    const juce::SpinLock::ScopedLockType sl (countLock);
    rendered = 0;
    nextBeat = 0;
    cutSample = -1;
    // Sounding entries point into the old tables, which leave with the plan, so they must be
    // dropped under the same lock.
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
        // The offset is capped at the count's end. Only beats strictly before it are skipped: with
        // triggers 0, 24000 and 48000, an offset of 0.5 s at 48000 leaves nextBeat at 1, so the
        // beat on 24000 still sounds.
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
        // Ticks are left out but keep their index, so the logged numbers can have gaps.
        if (b.level > 1)
            continue;
        const bool found = cueSamples != nullptr && cueSamples->count (b.key) > 0;
        log (juce::String (prefix) + "   beat[" + juce::String ((int) i) + "] key=" + q (b.key) + " trigger=" + juce::String (b.trigger)
             + " downbeat=" + (b.downbeat ? "Y" : "N") + " cueFile=" + (found ? "found" : "MISSING"));
    }
}

void CountInAudioSource::prepareToPlay (int, double rate)
{
    outputRate = rate;
    // Source samples per output sample: 44100 / 48000 = 0.91875. Beat triggers are in output
    // samples, so the rate must be known before a count is built.
    if (rate > 0 && sourceRate > 0)
        speedRatio = sourceRate / rate;
    sounding.reserve (32);
    overlaySounding.reserve (4);
}
