#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A stage over one positionable input that forwards positions, lengths and looping to it. */
class ForwardingPositionableSource : public juce::PositionableAudioSource
{
public:
    explicit ForwardingPositionableSource (juce::PositionableAudioSource* input) : source (input) {}

    void releaseResources() override { if (source != nullptr) source->releaseResources(); }
    void setNextReadPosition (juce::int64 p) override { if (source != nullptr) source->setNextReadPosition (p); }
    juce::int64 getNextReadPosition() const override { return source != nullptr ? source->getNextReadPosition() : 0; }
    juce::int64 getTotalLength() const override { return source != nullptr ? source->getTotalLength() : 0; }
    bool isLooping() const override { return source != nullptr && source->isLooping(); }
    void setLooping (bool l) override { if (source != nullptr) source->setLooping (l); }

    juce::PositionableAudioSource* getSource() const noexcept { return source; }

protected:
    /** The input renders the block, or the block is silent without one. */
    void renderSource (const juce::AudioSourceChannelInfo& info)
    {
        if (source != nullptr) source->getNextAudioBlock (info);
        else info.clearActiveBufferRegion();
    }

    juce::PositionableAudioSource* source;
};
