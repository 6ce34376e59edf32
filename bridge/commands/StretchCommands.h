#pragma once

#include "bridge/ActionTable.h"

#include <functional>

/** What the tempo, key and stretch-cache commands need of the engine. */
struct StretchCommandsHost
{
    virtual ~StretchCommandsHost() = default;
    virtual void setBpm (double bpm) = 0;
    virtual double getCurrentBpm() const = 0;
    /** The loaded song's own tempo (a live tempo is a ratio of it). */
    virtual double getOriginalBpm() const = 0;
    virtual void setPitch (float semitones) = 0;
    virtual void startOfflineStretch (double bpm, float semitones, juce::uint32 jobNumber) = 0;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    virtual void setPracticeStretch (const juce::String& songId, double speed, float semitones) = 0;
    virtual void setTrackTransposeOverride (const juce::String& trackId, bool force) = 0;
    /** Runs task later on the message thread, not once the host is gone. */
    virtual void post (std::function<void()> task) = 0;
    /** These three run off the message thread; their log lines come back as debug lines. */
    virtual void collectStretchGarbage (juce::StringArray keepSongIds, juce::int64 maxTotalBytes, juce::StringArray protectedSongIds) = 0;
    virtual void clearStretchCache() = 0;
    virtual void clearSongStretchCache (const juce::String& songId) = 0;
};

/** SET_BPM, SET_PITCH, APPLY_STRETCH, ESTIRAR_EN_VIVO, SET_TRACK_TRANSPOSE_OVERRIDE,
    GC_STRETCH_CACHE, CLEAR_STRETCH_CACHE and CLEAR_SONG_STRETCH_CACHE. */
void registerStretchCommandHandlers (ActionTable& table, StretchCommandsHost& host);
