#pragma once

#include "bridge/ActionTable.h"

#include <functional>

/** What the transport, song-loading and mixer commands need of the engine. */
struct SongCommandsHost
{
    virtual ~SongCommandsHost() = default;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    /** Runs the task on the message thread after the dispatcher has returned, unless the host is gone. */
    virtual void post (std::function<void()> task) = 0;
    /** As post, and in the order of the page's transport commands: after the seek being landed
        and the commands before it. */
    virtual void postInOrder (std::function<void()> task) { post (std::move (task)); }
    /** Sends an answer to the page on "fromNative". */
    virtual void sendEvent (const juce::var& message) = 0;

    /** "LOAD_SONG" with its keys as the page sent them (bpm already checked). */
    virtual void loadSong (const juce::var& message) = 0;
    virtual void play (const juce::var& message) = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void seek (double seconds) = 0;
    virtual void loopSeek (double seconds) = 0;
    virtual void setLoopRegion (double start, double end, bool active) = 0;
    /** The boundary seek the engine's tick carries out when the song reaches the trigger. */
    virtual void setBoundarySeek (double trigger, double target, bool active) = 0;
    /** The same, cut on the exact sample by the audio thread. */
    virtual void setBoundarySeekSampleAccurate (double trigger, double target, bool active) = 0;
    virtual void musicFade (bool fadeOut, float seconds, bool deLaPersona) = 0;
    virtual void cancelLoad() = 0;
    virtual juce::var buildTransportSnapshot() = 0;

    virtual void setTrackVolume (const juce::String& id, float db) = 0;
    virtual void setTrackMute (const juce::String& id, bool muted) = 0;
    virtual void setTrackSolo (const juce::String& id, bool soloed) = 0;
    virtual void setTrackFilters (const juce::String& id, float highpassHz, float lowpassHz) = 0;
    virtual void setTrackReverb (const juce::String& id, float mix, float space) = 0;
    virtual void setNivelacionDeCancion (const juce::String& songId, float db) = 0;
    virtual void setMasterVolume (float db) = 0;
    virtual void setBusVolume (const juce::String& groupId, float db) = 0;
    virtual void setMetronomeMute (bool muted) = 0;
    virtual void setMetronomeSolo (bool soloed) = 0;
    virtual void setGuideVolume (float db) = 0;
    virtual void setGuideMute (bool muted) = 0;
    virtual void setGuideSolo (bool soloed) = 0;
    virtual void batchMixState (const juce::var& message) = 0;

    virtual void setSectionAnnounceFullBar (bool enabled) = 0;
    virtual void armGainTrace (double seconds) = 0;
    virtual void dumpGainTrace() = 0;
};

/** TRANSPORT_CONTROL, LOAD_SONG, CANCEL_LOAD, GET_TRANSPORT_SNAPSHOT and the mixer actions. */
void registerSongCommandHandlers (ActionTable& table, SongCommandsHost& host);

/** The full-bar section announcement and the gain trace. */
void registerSongSettingsHandlers (ActionTable& table, SongCommandsHost& host);
