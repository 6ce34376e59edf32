#pragma once

#include "bridge/ActionTable.h"

/** What the output device and routing commands need of the engine. */
struct AudioOutputCommandsHost
{
    virtual ~AudioOutputCommandsHost() = default;
    /** Queues the engine call on the message thread, after the dispatcher returns. */
    virtual void post (std::function<void()> task) = 0;
    virtual void sendDebugMessage (const juce::String& text) = 0;

    virtual void setAudioDriver (const juce::String& driver) = 0;
    virtual void setAudioDevice (const juce::String& device) = 0;
    virtual void setDeviceSampleRate (double rate) = 0;
    virtual void setDeviceBufferSize (int size) = 0;
    virtual void openAsioControlPanel() = 0;
    virtual void reiniciarElAudio() = 0;
    virtual void setBusRouting (const juce::var& routing) = 0;
    virtual void setChannelOverrides (const juce::var& overrides) = 0;
    virtual void setSplitMonitor (bool enabled) = 0;
    virtual void setPerformanceLevel (const juce::String& level) = 0;
};

/** SET_AUDIO_DRIVER, SET_AUDIO_DEVICE, SET_SAMPLE_RATE, SET_BUFFER_SIZE, OPEN_ASIO_PANEL,
    REINICIAR_EL_AUDIO, SET_SPLIT_MONITOR, SET_PERFORMANCE_LEVEL, SET_BUS_ROUTING and
    SET_CHANNEL_OVERRIDES. */
void registerAudioOutputHandlers (ActionTable& table, AudioOutputCommandsHost& host);
