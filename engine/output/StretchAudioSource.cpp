#include "engine/output/StretchAudioSource.h"

#include <cmath>

// The stretcher is built on the first prepare, at the rate it then runs at: the engine makes a
// stage per bus on the message thread at start-up, where building them all held the window back.
StretchAudioSource::StretchAudioSource (juce::PositionableAudioSource* input)
    : source (input), adder (dynamic_cast<AddingSource*> (input)) { innerAdder = adder; }

void StretchAudioSource::prepareToPlay (int blockSize, double rate)
{
    sampleRate = rate;
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    const int len = stretcherBlockFor (blockSize);
    // A stage out of the path builds nothing: every bus has two, a song rarely puts any in, and
    // building them all held the engine's start (and the page's ready) back by a third of a second.
    built = ! bypass.load() || (configuredRate == rate && stretcher->isConfigured());
    if (built && (configuredRate != rate || ! stretcher->isConfigured()))
    {
        // One built ahead for this rate is only swapped in; the one it replaces waits for the
        // message thread to free it.
        if (standby != nullptr && standby->isConfigured() && standbyRate == rate && standbyBlock == len)
        {
            std::swap (stretcher, standby);
            standbyRate = configuredRate;
            standbyBlock = 0;
        }
        else
            stretcher->configure (2, (double) (float) rate, len);
        configuredRate = rate;
        built = stretcher->isConfigured();
    }
    stretcher->reset();
    if (built && inputBuffer.getNumSamples() != len)
        inputBuffer.setSize (2, len);
    inputBuffer.clear();
    position.store (0);
    inputFraction = 0;
    appliedRatio = 1.0f;
    stretcher->setTimeRatio (1.0);
    resetPending.store (bypass.load() ? 0 : 1);   // a stage in the path starts with its source read ahead
}

void StretchAudioSource::prepareRateAhead (int blockSize, double rate)
{
    const int len = stretcherBlockFor (blockSize);
    if (rate <= 0 || (configuredRate == rate && stretcher->isConfigured()) || bypass.load())
        return;
    if (standby != nullptr && standby->isConfigured() && standbyRate == rate && standbyBlock == len)
        return;
    auto next = std::make_unique<corvantix::stretch::RealtimeStretcher>();
    if (! next->configure (2, (double) (float) rate, len))
        return;
    standby = std::move (next);
    standbyRate = rate;
    standbyBlock = len;
}

void StretchAudioSource::setNextReadPosition (juce::int64 p)
{
    position.store (p);
    if (bypass.load())
    {
        if (source != nullptr) source->setNextReadPosition (p);
        return;
    }
    if (source != nullptr)
        source->setNextReadPosition ((juce::int64) ((float) p * tempoRatio.load()));
    if (! keepStateOnNextSeekFlag.exchange (false))
    {
        int expected = 0;
        resetPending.compare_exchange_strong (expected, 1);
    }
}

juce::int64 StretchAudioSource::getTotalLength() const
{
    const auto len = source != nullptr ? source->getTotalLength() : 0;
    if (bypass.load())
        return len;
    const float r = tempoRatio.load();
    return r == 0 ? 0 : (juce::int64) ((float) len / r);
}

void StretchAudioSource::applyControls() noexcept
{
    if (const float r = tempoRatio.load (std::memory_order_relaxed); r != appliedRatio)
    {
        stretcher->setTimeRatio (1.0 / (double) r);
        appliedRatio = r;
    }
    if (const float s = semitones.load (std::memory_order_relaxed); std::abs (s - appliedSemitones) > 0.001f)
    {
        stretcher->setTransposeSemitones (s);
        stretcher->remeasureLatency();   // the delay to read ahead depends on the pitch
        appliedSemitones = s;
    }
    if (const bool f = formants.load (std::memory_order_relaxed); f != appliedFormants)
    {
        stretcher->setFormantPreserved (f);
        appliedFormants = f;
    }
}

void StretchAudioSource::pullSource (int m) noexcept
{
    if (m <= 0)
        return;
    if (! inputBuffer.hasBeenCleared())
        inputBuffer.clear (0, m);
    juce::AudioBuffer<float> view (inputBuffer.getArrayOfWritePointers(), 2, m);
    if (source != nullptr)
        source->getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, m));
}

void StretchAudioSource::readAhead() noexcept
{
    const float r = juce::jmax (appliedRatio, 1.0e-3f);
    float* none[2] = {};
    for (int left = (int) std::ceil ((double) stretcher->getTotalLatency() * (double) r); left > 0;)
    {
        const int m = juce::jmin (left, inputBuffer.getNumSamples());
        pullSource (m);
        const float* in[2] = { inputBuffer.getReadPointer (0), inputBuffer.getReadPointer (1) };
        stretcher->process (in, m, none, 0);
        left -= m;
    }
}

void StretchAudioSource::renderStretched (juce::AudioBuffer<float>& out, int start, int n) noexcept
{
    const float r = appliedRatio;
    const double x = (double) (r * (float) n) + inputFraction;
    int m = (int) x;
    inputFraction = x - m;
    m = juce::jmin (m, inputBuffer.getNumSamples());
    pullSource (m);

    const bool mono = out.getNumChannels() < 2;
    const float* in[2] = { inputBuffer.getReadPointer (0), inputBuffer.getReadPointer (mono ? 0 : 1) };
    float* o[2] = { out.getWritePointer (0, start), out.getWritePointer (mono ? 0 : 1, start) };
    stretcher->process (in, m, o, n);
}

void StretchAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    if (n < 1 || info.buffer == nullptr)
        return;

    // A stage put in the path after its prepare plays its source as it is until the next one.
    const bool bypassed = bypass.load (std::memory_order_relaxed) || ! built;
    if (! bypassed)
        applyControls();   // before a reset: its delay depends on the pitch
    // Read first: a stage that has nothing to take skips the locked exchange on every block.
    if (const int reset = resetPending.load (std::memory_order_relaxed) != 0 ? resetPending.exchange (0) : 0; reset != 0)
    {
        stretcher->reset (bypassed);
        inputFraction = 0;
        if (reset == 2)
        {
            inputBuffer.clear();
            position.store (0);
        }
        if (! bypassed)
            readAhead();
    }

    if (bypassed)
    {
        if (source != nullptr) source->getNextAudioBlock (info);
        else info.clearActiveBufferRegion();
        advance (n);
        return;
    }

    // The input buffer bounds how much source one call may read: a long block goes in pieces.
    const float r = juce::jmax (tempoRatio.load(), 1.0e-3f);
    const int piece = juce::jmax (1, (int) ((float) (inputBuffer.getNumSamples() - 2) / r));
    for (int done = 0; done < n;)
    {
        const int k = juce::jmin (piece, n - done);
        renderStretched (*info.buffer, info.startSample + done, k);
        done += k;
    }
    advance (n);
}

bool StretchAudioSource::addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept
{
    if (adder == nullptr || mix.numSamples < 1 || mix.buffer == nullptr)
        return false;
    if (! (bypass.load (std::memory_order_relaxed) || ! built) || resetPending.load (std::memory_order_relaxed) != 0)
        return false;
    if (! adder->addNextAudioBlock (mix, gain, peak))
        return false;
    advance (mix.numSamples);
    return true;
}
