#pragma once

#include "bridge/ActionTable.h"

/** What the transport, song-loading and mixer commands need of the engine. */
struct SongCommandsHost
{
    virtual ~SongCommandsHost() = default;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    /** "LOAD_SONG" with its keys as the page sent them (bpm already checked). */
    virtual void loadSong (const juce::var& message) = 0;
    virtual void play (const juce::var& message) = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void seek (double seconds) = 0;
    virtual void cancelLoad() = 0;

    virtual void setTrackVolume (const juce::String& id, float db) = 0;
    virtual void setTrackMute (const juce::String& id, bool muted) = 0;
    virtual void setTrackSolo (const juce::String& id, bool soloed) = 0;
    virtual void setNivelacionDeCancion (const juce::String& songId, float db) = 0;
    virtual void setMetronomeMute (bool muted) = 0;
    virtual void setMetronomeSolo (bool soloed) = 0;
    virtual void setGuideVolume (float db) = 0;
    virtual void setGuideMute (bool muted) = 0;
    virtual void setGuideSolo (bool soloed) = 0;
    virtual void batchMixState (const juce::var& message) = 0;
};

/** TRANSPORT_CONTROL, LOAD_SONG, CANCEL_LOAD and the mixer actions. */
void registerSongCommandHandlers (ActionTable& table, SongCommandsHost& host);
