#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The pad's resampler: file rate to output rate. Its own buffers outlive releaseResources, so a
    pad taken out of the mix and put back needs no allocation. */
class ResamplerQueConservaElBufer : public juce::ResamplingAudioSource
{
public:
    ResamplerQueConservaElBufer (juce::AudioSource* input, int numChannels, double sourceRate)
        : juce::ResamplingAudioSource (input, false, numChannels), source (input), sourceSampleRate (sourceRate) {}

    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override;

    double getSourceSampleRate() const noexcept { return sourceSampleRate; }

private:
    juce::AudioSource* source;
    double sourceSampleRate;
};
