/*
 * Sets the ratio as input samples per output sample, 44,100 to 48,000 Hz giving 0.91875, and on
 * release passes the call to the input alone.
 */
#include "engine/pads/ResamplerQueConservaElBufer.h"

void ResamplerQueConservaElBufer::prepareToPlay (int blockSize, double sampleRate)
{
    if (sampleRate > 0.0 && sourceSampleRate > 0.0)
        setResamplingRatio (sourceSampleRate / sampleRate);
    juce::ResamplingAudioSource::prepareToPlay (2 * juce::jmax (1, blockSize), sampleRate);
}

void ResamplerQueConservaElBufer::releaseResources()
{
    if (source != nullptr)
        source->releaseResources();
}
