#pragma once

#include "bridge/ActionTable.h"
#include "engine/loading/Preloader.h"

#include <functional>

/** What the next-song commands need of the engine. */
struct PreloadCommandsHost
{
    virtual ~PreloadCommandsHost() = default;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    /** Runs the task on the message thread after the dispatcher has returned, unless the host is gone. */
    virtual void post (std::function<void()> task) = 0;
    virtual void preloadSong (corvantix::loading::PreloadRequest request, double durationSec) = 0;
    virtual void cancelPreload() = 0;
    virtual void cancelarSoloElFondo() = 0;
    virtual void evictPreloaded (const juce::String& reason) = 0;
    /** "ACTIVATE_PRELOADED" and "SET_NEXT_PLAN" with their keys as the page sent them. */
    virtual void activatePreloaded (const juce::var& args) = 0;
    virtual void setNextPlan (const juce::var& plan) = 0;
    virtual void preserveSession() = 0;
    virtual void releaseSong() = 0;
};

/** The keys of "PRELOAD_SONG" as a preload request (absent keys take their defaults). */
corvantix::loading::PreloadRequest preloadRequestFromMessage (const juce::var& message, double& durationSec);

/** PRELOAD_SONG, CANCEL_PRELOAD, EVICT_PRELOADED, ACTIVATE_PRELOADED, SET_NEXT_PLAN, PRESERVE_SESSION
    and RELEASE_SONG. */
void registerPreloadCommandHandlers (ActionTable& table, PreloadCommandsHost& host);
