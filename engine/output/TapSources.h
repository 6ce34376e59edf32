#pragma once

#include "engine/output/AddingSource.h"
#include "engine/output/ForwardingSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Meter and capture at the top of a chain. The router empties the capture at the start of each
    device callback and reads what the callback's pulls left in it. A track's tap, which only a
    meter reads, keeps no capture. */
class TapAudioSource : public ForwardingPositionableSource, public AddingSource
{
public:
    enum Capture { withCapture, meterOnly };
    explicit TapAudioSource (juce::PositionableAudioSource* input, Capture c = withCapture)
        : ForwardingPositionableSource (input), captures (c == withCapture),
          adder (captures ? nullptr : dynamic_cast<AddingSource*> (input)) { innerAdder = adder; }
    ~TapAudioSource() override = default;

    void prepareToPlay (int blockSize, double sampleRate) override;

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    /** A meter-only tap over an input that adds: the input adds itself to the mix and hands back
        the block's peak. A tap that keeps no capture this callback (a bus's, with the music on
        the main pair): its input renders into the capture's memory, and one pass adds it to the
        mix and takes its peak, where a mixer's scratch, the peak and the add made three. */
    bool addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept override;

    /** Router, audio thread: empties the capture for a new callback. Without `keep` the tap only
        meters until the next reset: with the music on the main pair nobody reads a capture, and
        copying every bus's block into one cost a pass per bus. */
    void resetCapture (bool keep = true) noexcept { publishedCount = 0; writePosition = 0; capturing = keep; }
    const juce::AudioBuffer<float>& getCapture() const noexcept { return capture; }
    int getPublishedCount() const noexcept { return publishedCount; }

    float takePeak() noexcept { return peak.exchange (0.0f); }   // message thread (tick)
    bool hasOverflowed() const noexcept { return overflowed; }
    int getLargestDemand() const noexcept { return largestDemand; }


private:
    bool addThroughCapture (const juce::AudioSourceChannelInfo& mix, float* outerPeak) noexcept;

    const bool captures;
    AddingSource* const adder;
    std::atomic<float> peak { 0.0f };
    int publishedCount = 0;
    int writePosition = 0;
    bool overflowed = false;
    int largestDemand = 0;
    bool capturing = true;
    juce::AudioBuffer<float> capture;   // last: a meter-only tap's block never reads it
};

class SimpleTapAudioSource : public juce::AudioSource
{
public:
    explicit SimpleTapAudioSource (juce::AudioSource* input) : source (input) {}
    void prepareToPlay (int b, double r) override { if (source != nullptr) source->prepareToPlay (b, r); }
    void releaseResources() override { if (source != nullptr) source->releaseResources(); }
    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    float takePeak() noexcept { return peak.exchange (0.0f); }

private:
    juce::AudioSource* source;
    std::atomic<float> peak { 0.0f };
};

/** Stereo low-pass and high-pass of the pad chain; each filter is off at its limit value. */
class FilteredAudioSource : public juce::AudioSource
{
public:
    explicit FilteredAudioSource (juce::AudioSource* input) : source (input) {}
    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override { if (source != nullptr) source->releaseResources(); }
    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

    /** Message thread: the cut-offs take effect at updateCoefficients(). */
    void setCutoffs (float lowPass, float highPass) noexcept { lowPassHz = lowPass; highPassHz = highPass; }
    /** Message thread. The new coefficients reach the audio thread through a flag, so a block
        never runs with a half-written set. */
    void updateCoefficients();

private:
    juce::AudioSource* source;
    juce::IIRFilter lowPassLeft, lowPassRight, highPassLeft, highPassRight;
    std::atomic<float> lowPassHz { 20000.0f }, highPassHz { 20.0f };
    std::atomic<float> activeLowPass { 20000.0f }, activeHighPass { 20.0f };
    double sampleRate = 0;
    juce::SpinLock pendingLock;
    juce::IIRCoefficients pendingLow, pendingHigh;
    std::atomic<bool> pending { false };
};
