// Audio thread: one span of the click's block (no allocation, no log; the click's own lock only),
// and the voices that start and ring out in it.
#include "engine/click/MetronomeAudioSource.h"
#include "platform/json/MessageNumbers.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Indexed by layer, in the same order as the gains array in renderSpan.
    constexpr const char* layerNames[4] = { "ACC", "Q", "8th", "16th" };
    std::atomic<int> silentBlocks { 0 };   // shared by every click, as the report is about the device
}

// Returns true only if a voice started. The caller holds the click's lock and has set the span's
// times. A refused click leaves lastFireSample alone, so a muted one cannot make the next count as
// a duplicate.
bool MetronomeAudioSource::startClickVoice (const juce::AudioSourceChannelInfo& info, int offset, int layer, bool accent, float gain) noexcept
{
    const juce::int64 at = position + offset;
    if (minGapSamples > 0 && lastFireSample >= 0)
    {
        const juce::int64 d = at - lastFireSample;
        // A negative distance, left when the clock has moved back, is not a duplicate. With a
        // minimum gap of 7200 samples, a click 7199 after the last is refused and one at 7200
        // passes.
        if (d >= 0 && d < minGapSamples)
        {
            duplicateCount.fetch_add (1);
            duplicateInFixedGrid = gridActive;
            duplicateGapMs = sampleRate > 0 ? (int) std::lround ((double) d / sampleRate * 1000.0) : -1;
            duplicateMinGapMs = sampleRate > 0 ? (int) std::lround ((double) minGapSamples / sampleRate * 1000.0) : -1;
            return false;
        }
    }
    if (blockWindowValid && ! muteWindowDisabled.load() && songWindowMutes (offset * secondsPerSample + blockStartTime))
    {
        mutedClicks.fetch_add (1);
        return false;
    }
    const auto* sample = accent ? activeHigh : activeLow;
    if (sample == nullptr || sample->getNumSamples() == 0 || sample->getNumChannels() == 0)
        return false;

    auto& v = voices[(size_t) layer];
    // Each layer has a single voice, so a new click cuts off what is left of the old one; the
    // remainder is kept just for the diagnostic event.
    const int previous = v.remaining;
    v.accent = accent;
    v.gain = gain;
    v.length = v.remaining = sample->getNumSamples();
    v.readPosition = 0;
    ++fireCount;
    lastFireSample = at;
    if (previous > 0 && diagSink)
    {
        EventoDeDiag e;
        e.integer = { fireCount, layer, at, position, offset, v.length };
        e.label[0] = layerNames[layer];
        e.real[0] = gain;
        e.real[1] = previous;
        e.formatter = textosDeDiag::clickFireAll;
        post (e);
    }
    // renderSpan has already played this span's tails, so the new voice must write its first part
    // here or it would start a span late.
    renderVoiceTail (info, offset, layer);
    return true;
}

void MetronomeAudioSource::renderVoiceTail (const juce::AudioSourceChannelInfo& info, int offset, int layer) noexcept
{
    auto& v = voices[(size_t) layer];
    const auto* sample = v.accent ? activeHigh : activeLow;
    if (v.remaining <= 0 || sample == nullptr || sample->getNumChannels() == 0)
        return;
    // a tail never reads past the sample it reads (the samples may have been replaced meanwhile)
    const int count = std::min ({ info.numSamples - offset, v.remaining, sample->getNumSamples() - v.readPosition });
    if (count <= 0)
    {
        // The count is also zero when the offset leaves no room in the span; only a sample read to
        // its end finishes the voice.
        if (v.readPosition >= sample->getNumSamples()) v.remaining = 0;
        return;
    }
    auto* out = info.buffer;
    out->setNotClear();
    const float* src = sample->getReadPointer (0, v.readPosition);
    const bool unity = v.gain >= 0.999f && v.gain <= 1.001f;
    // Channel 0 of the sample is added to at most two outputs, on top of what other layers wrote.
    for (int ch = 0; ch < std::min (2, out->getNumChannels()); ++ch)
    {
        auto* dst = out->getWritePointer (ch, info.startSample + offset);
        if (unity) juce::FloatVectorOperations::add (dst, src, count);
        else juce::FloatVectorOperations::addWithMultiply (dst, src, v.gain, count);
    }
    v.readPosition += count;
    v.remaining -= count;
}

void MetronomeAudioSource::renderSpan (const juce::AudioSourceChannelInfo& info, double seekTo, bool atBoundary, bool keepTails,
                                       bool noSnapBack, int handoffOffset, double leadSamples) noexcept
{
    const int n = info.numSamples;
    auto isSet = [] (const std::atomic<bool>* f) { return f != nullptr && f->load(); };
    // Advanced before the early returns below, so it already stands at the span's end while clicks
    // are rendered. A split block passes its handoff offset with the first part only, so it counts
    // once.
    absoluteClock += n + handoffOffset;

    const auto waitStart = juce::Time::getHighResolutionTicks();
    const juce::SpinLock::ScopedLockType sl (lock);
    const auto waited = (juce::int64) (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - waitStart) * 1.0e6);
    // Keeps the maximum without a lock: a failed exchange reloads the stored value, and the loop
    // stops once that is as large as this wait.
    for (auto seen = maxLockWaitMicros.load(); waited > seen && ! maxLockWaitMicros.compare_exchange_weak (seen, waited);) {}

    if (seekTo >= 0)
    {
        bool landsOnDownbeat = false;
        // Must be worked out before seekLocked, which overwrites position and lastBeatIndex. With
        // the last downbeat at 8.0 s, a jump at 8.05 qualifies and one at 8.1 does not; the target
        // must also lie within 10 ms of a downbeat.
        if (atBoundary && useBeatmap && sampleRate > 0 && isDownbeat (lastBeatIndex))
        {
            const double last = beatTimes[(size_t) lastBeatIndex];
            const double now = songTimeOf (position);
            if (now >= last - 0.01 && now < last + 0.08)
            {
                for (size_t i = 0; i < beatTimes.size() && beatTimes[i] <= seekTo + 0.01; ++i)
                    if (std::abs (beatTimes[i] - seekTo) <= 0.01)
                    {
                        if (getNumeratorAtTime (beatTimes[i]) >= 1)
                            landsOnDownbeat = isDownbeat ((int) i);
                        break;
                    }
            }
        }
        seekLocked (seekTo, keepTails, noSnapBack, leadSamples);
        // Set after the seek because seekLocked clears the flag.
        if (landsOnDownbeat)
            suppressNextDownbeat = true;   // the downbeat that sounded at the source stands for the landing one
    }

    if (! isSet (playingFlag))
        return;

    if (sampleRate <= 0)
    {
        if (silentBlocks.fetch_add (1) % 1024 == 0)
        {
            EventoDeDiag e;
            e.real[0] = sampleRate;
            e.formatter = textosDeDiag::metroSilent;
            post (e);
        }
        position += n;
        return;
    }

    const double r = ratio();
    secondsPerSample = r / sampleRate;
    // position carries the latency on top, so it is taken off before scaling to song time.
    // startClickVoice uses these times for the mute window, so they must be set before any voice
    // starts.
    blockStartTime = ((double) (position - latency()) + positionFraction) * secondsPerSample;
    blockEndTime = blockStartTime + n * secondsPerSample;
    blockWindowValid = true;
    ++blockCount;

    // Tails come before new clicks; the other way round, a voice started in this span would be
    // rendered twice.
    for (int layer = 0; layer < 4; ++layer)
        renderVoiceTail (info, 0, layer);

    const std::array<float, 4> gains { gainAccent.load(), gainQuarter.load(), gainEighth.load(), gainSixteenth.load() };
    const bool noAccents = accentOff.load();

    double interval = 0.0;
    const int count = (int) beatTimes.size();
    // Takes the shorter of the gaps on either side of the last beat, so the duplicate check does
    // not swallow the next beat where the beats draw closer. Dividing by the ratio turns song
    // seconds into output seconds.
    if (lastBeatIndex >= 1 && lastBeatIndex < count)
    {
        double x = beatTimes[(size_t) lastBeatIndex] - beatTimes[(size_t) lastBeatIndex - 1];
        if (lastBeatIndex + 1 < count)
        {
            const double w = beatTimes[(size_t) lastBeatIndex + 1] - beatTimes[(size_t) lastBeatIndex];
            if (w > 0) x = x <= 0 ? w : std::min (x, w);
        }
        interval = x > 0 && r > 0 ? x / r : 0.0;
    }
    if (gridActive && gridDenominator >= 2 && gridBpm > 0)
        interval = 60.0 / gridBpm * 4.0 / gridDenominator;
    else if (interval <= 0)
        interval = bpm > 0 && denominator >= 2 ? 60.0 / bpm * 4.0 / denominator : 0.0;
    const double f = gains[3] > 0 ? 0.25 : gains[2] > 0 ? 0.5 : 1.0;
    // The finest sounding layer sets the spacing, and 60 percent of it is the minimum gap: a 0.5 s
    // beat with eighths at 48000 Hz gives 48000 * 0.5 * 0.5 * 0.6 = 7200 samples. Zero switches
    // the duplicate check off.
    minGapSamples = interval > 0 ? corvantix::json::toSamplePosition (sampleRate * interval * f * 0.6) : 0;

    if (gridActive && gridBpm > 0 && gridDenominator >= 2)
        renderGridBlock (info, n, gains, noAccents);
    else if (! useBeatmap)
    {
        double armed = -2.0;
        // Replaces the anchor only if it is exactly -2; any other value, even one stored meanwhile
        // by another thread, is left as it is.
        startAnchor.compare_exchange_strong (armed, -1.0);
        renderConstantBlock (info, n, gains, noAccents);
    }
    else
        renderBeatmapBlock (info, n, gains, noAccents);

    // Moves on only after rendering, since clicks are placed at position plus offset. The hook
    // below runs with the click's lock still held, and a SpinLock is not re-entrant, so it must
    // not call anything that takes that lock.
    position += n;
    if (blockHook)
        blockHook (n);
}
