#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Plays a track held whole in memory as float samples. The framework's memory source keeps its
    position in a plain int, which the message thread reads for the position report while the
    audio thread moves it; here it is atomic, as in the 16-bit source. The buffer is referred to,
    not copied: its owner keeps it alive as long as this source. */
class FloatMemoryAudioSource : public juce::PositionableAudioSource
{
public:
    FloatMemoryAudioSource (juce::AudioBuffer<float>& buffer, bool loop);

    void prepareToPlay (int, double) override { position.store (0); }
    void releaseResources() override {}
    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void setNextReadPosition (juce::int64 p) override { position.store (p); }
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override { return buffer.getNumSamples(); }
    bool isLooping() const override { return looping.load(); }
    void setLooping (bool l) override { looping.store (l); }

private:
    juce::AudioBuffer<float> buffer;
    std::atomic<juce::int64> position { 0 };   // written by seeks and the audio thread
    std::atomic<bool> looping { false };
};
