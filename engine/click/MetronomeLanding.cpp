// Where the click lands after a seek or a jump: the message thread's seeks, and the block in which
// the audio thread meets the music's landing (part of a sample included, or the next block).
#include "engine/click/MetronomeAudioSource.h"
#include "platform/json/MessageNumbers.h"

#include "engine/click/LandingInBlock.h"
#include "engine/click/SampleOfTime.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

#include <algorithm>
#include <cmath>

//==== message thread ====
MetronomeAudioSource::SeekView MetronomeAudioSource::getSeekView() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    SeekView v;
    v.lastBeat = lastBeatIndex;
    v.seekTime = songTimeOf (position);
    auto numberOf = [this] (int i) { return (size_t) i < beatNumbers.size() ? beatNumbers[(size_t) i] : i + 1; };
    const int next = lastBeatIndex + 1;
    if (next >= 0 && (size_t) next < beatTimes.size())
    {
        v.hasNext = true;
        v.nextTime = beatTimes[(size_t) next];
        v.nextNumber = numberOf (next);
        // one entry is the song's own metre, which the click's numerator already holds
        v.barLength = timeSignatureMap.size() > 1 ? getNumeratorAtTime (v.nextTime) : numerator;
    }
    if (lastBeatIndex >= 0 && (size_t) lastBeatIndex < beatTimes.size())
    {
        v.hasPrevious = true;
        v.previousTime = beatTimes[(size_t) lastBeatIndex];
        v.previousNumber = numberOf (lastBeatIndex);
    }
    return v;
}

void MetronomeAudioSource::walkBackFrom (double c, bool noSnapBack, bool keepClock) noexcept
{
    landingBeatIndex = -1;
    const int count = (int) std::min (beatTimes.size(), beatNumbers.size());
    for (int j = (int) beatTimes.size() - 1; j >= 0; --j)
    {
        const double t = beatTimes[(size_t) j];
        if (t > c)
            continue;
        if (c - t > 0.005 || (noSnapBack && t < c) || j >= count)
            lastBeatIndex = j;
        else if (keepClock)
        {
            // a landing carries the music's clock to the part of a sample: the beat plays on its
            // first sample and the clock stays, so the beats after it sit where the music plays them
            landingBeatIndex = j;
            lastBeatIndex = j - 1;
        }
        else
        {
            const double r = ratio();
            if (r > 0 && sampleRate > 0)
            {
                position = sampleAtTime (t / r, sampleRate) + latency();
                positionFraction = 0.0;
            }
            c = t;
            lastBeatIndex = j - 1;
        }
        break;
    }
    lastSeekSongTime = c;
}

// How many output samples before the landing's first sample the click takes the music's clock
// up, so that a beat the landing falls on sounds on the sample whose span holds it, as every
// other beat does: a landing read past the resampler's carried history is heard a source sample
// or two after the sample that begins it. Only that far back, never to a beat a landing falls
// well after (that one plays on the landing's first sample).
int MetronomeAudioSource::landingBeatPullBack (double songTime, double lead) const noexcept
{
    const double r = ratio();
    if (! useBeatmap || sampleRate <= 0 || r <= 0)
        return 0;
    const double reach = 2.0 * std::max (1.0, outputPerSourceSample.load()) + 1.0;
    const auto after = std::upper_bound (beatTimes.begin(), beatTimes.end(), songTime + lead * r / sampleRate);
    if (after == beatTimes.begin())
        return 0;
    const double x = (*(after - 1) - songTime) * sampleRate / r - lead;   // the beat's place from the landing's first sample
    if (x >= 0 || x <= -reach)
        return 0;
    return (int) std::ceil (-x - 1.0e-6);   // to the sample whose span holds the beat
}

void MetronomeAudioSource::seekLocked (double songTime, bool keepTails, bool noSnapBack, double leadSamples) noexcept
{
    if (sampleRate <= 0)
        return;
    const double r = ratio();
    positionFraction = 0.0;
    if (leadSamples >= 0)
    {
        // the music's clock: the landing's time plus the output samples played since it
        const double exact = songTime / r * sampleRate + leadSamples;
        position = corvantix::numeric::floorToInt64 (corvantix::json::clampToSamplePositions (exact + 1.0e-6)) + latency();
        positionFraction = std::max (0.0, exact - (double) (position - latency()));
    }
    else
        position = sampleAtTime (songTime / r, sampleRate) + latency();
    fireGateSample = -1;
    const double anchor = startAnchor.load();
    if (anchor >= 0 && std::abs (anchor - songTime) > 0.05)
        startAnchor = -1.0;
    if (! keepTails)
        silenceVoices();
    logFirstBlock = true;
    lastBeatIndex = -1;
    suppressNextDownbeat = false;
    lastFireSample = -1;
    if (useBeatmap)
        walkBackFrom (songTimeOf (position), noSnapBack, leadSamples >= 0);
    else
    {
        const double tick = bpm > 0 && denominator > 0 ? 60.0 / bpm * 4.0 / denominator * 0.25 : 0.0;
        tickPosition = tick > 0 ? ((double) (position - latency()) + positionFraction) / sampleRate / tick : 0.0;
    }
}

void MetronomeAudioSource::seekToTime (double songTime, bool keepTails, bool noSnapBack)
{
    seekGeneration.fetch_add (1);   // a landing deferred to the next block gives way
    const juce::SpinLock::ScopedLockType sl (lock);
    seekLocked (songTime, keepTails, noSnapBack);
}

void MetronomeAudioSource::seekOntoMusicClock (double songTime)
{
    seekGeneration.fetch_add (1);
    const juce::SpinLock::ScopedLockType sl (lock);
    seekLocked (songTime, false, false, 0.0);
}

void MetronomeAudioSource::setNextReadPosition (juce::int64 samplePosition)
{
    seekGeneration.fetch_add (1);
    EventoDeDiag e;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        e.integer[1] = position;
        position = samplePosition;
        positionFraction = 0.0;
        fireGateSample = -1;
        silenceVoices();
        logFirstBlock = true;
        e.integer[0] = position;
        e.real[0] = sampleRate;
        e.real[1] = bpm;
        e.real[2] = originalBpm;
        e.integer[2] = useBeatmap ? 1 : 0;
    }
    e.formatter = textosDeDiag::metroSetPos;
    post (e);

    const juce::SpinLock::ScopedLockType sl (lock);
    lastFireSample = -1;
    if (useBeatmap)
    {
        const double c = songTimeOf (position);
        const double anchor = startAnchor.load();
        if (anchor >= 0 && std::abs (anchor - c) > 0.05)
            startAnchor = -1.0;
        lastBeatIndex = -1;
        walkBackFrom (c, false);
    }
    else
    {
        const double tick = bpm > 0 && denominator > 0 ? 60.0 / bpm * 4.0 / denominator * 0.25 : 0.0;
        tickPosition = tick > 0 && sampleRate > 0 ? (double) (position - latency()) / sampleRate / tick : 0.0;
    }
}

//==== audio thread only: no allocation, no log, no lock but the click's own ====
void MetronomeAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
        info.buffer->clear (ch, info.startSample, n);
    if (info.startSample == 0 && n == info.buffer->getNumSamples())
        info.buffer->clear();

    auto isSet = [] (const std::atomic<bool>* f) { return f != nullptr && f->load(); };
    if (! isSet (playingFlag) || isSet (countingInFlag))
    {
        deferredLanding.armed = false;   // a landing waits one block, never across a stop
        return;
    }

    if (gridOffRequested.exchange (false))
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        gridActive = false;
        gridEndSample = 0;
        gridContinuesAtEnd = gridNoAccent = nextGridNoAccent = handOverAtEnd = suppressFirstGridAccent = false;
    }

    const double seekTo = pendingSeekTime.exchange (-1.0);
    const bool atBoundary = pendingSeekAtBoundary.exchange (false);
    const bool keepTails = pendingSeekKeepTails.exchange (false);
    const bool noSnapBack = pendingSeekNoSnapBack.exchange (false);
    const auto landedAt = pendingSeekSourceSample.exchange (-1);
    const int handoffOffset = handoffOffsetSource != nullptr ? std::max (0, handoffOffsetSource->load()) : 0;

    // The music renders before the click in each callback. When it landed from a jump, the click
    // keeps its old position up to the first output sample that plays the landing and jumps there,
    // onto the music's own clock, part of a sample included: a resampled landing falls between
    // two output samples. The resampler reads ahead of what it plays, so the landing may only be
    // heard in the next block.
    // A landing heard between the last block's last sample and this block's first (at a negative
    // offset) is already that part of a sample along at the first: it keeps that lead too.
    double landing = 0.0;
    bool heardHere = false;   // the landing's place in the output is known
    DeferredLanding jump { seekTo >= 0, seekTo, 0.0, atBoundary, keepTails, noSnapBack, 0 };
    if (seekTo >= 0)
    {
        deferredLanding.armed = false;
        if (landedAt >= 0 && musicClock)
        {
            const auto after = musicClock() - landedAt;
            const auto* m = musicBlock;
            landing = m != nullptr && m->listo ? landingOutputOffset (after, m->paso, m->inicio, m->disponibles)
                                               : (double) n - (double) after * outputPerSourceSample.load();
            heardHere = true;
        }
    }
    else if (deferredLanding.armed && deferredLanding.generation == seekGeneration.load())
    {
        jump = deferredLanding;
        deferredLanding.armed = false;
        landing = jump.offset;
        heardHere = true;
    }
    if (jump.armed && heardHere)
    {
        int k = firstSampleAfterLanding (landing);
        const double lead = (double) k - landing;
        if (k > 0 && k < n)
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            const int back = std::min (k, landingBeatPullBack (jump.time, lead));
            // the same clock, taken up `back` samples sooner
            k -= back;
            jump.time -= back * ratio() / sampleRate;
        }
        if (k >= n)
        {
            deferredLanding = jump;
            deferredLanding.armed = true;
            deferredLanding.generation = seekGeneration.load();
            deferredLanding.offset = landing - n;
            renderSpan (info, -1.0, false, false, false, handoffOffset);
            return;
        }
        if (k > 0)
        {
            renderSpan (juce::AudioSourceChannelInfo (info.buffer, info.startSample, k), -1.0, false, false, false, handoffOffset);
            renderSpan (juce::AudioSourceChannelInfo (info.buffer, info.startSample + k, n - k), jump.time, jump.atBoundary,
                        jump.keepTails, jump.noSnapBack, 0, lead);
            return;
        }
        renderSpan (info, jump.time, jump.atBoundary, jump.keepTails, jump.noSnapBack, handoffOffset, lead);
        return;
    }
    renderSpan (info, jump.time, jump.atBoundary, jump.keepTails, jump.noSnapBack, handoffOffset);
}
