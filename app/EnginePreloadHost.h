/*
 * Passes the next-song commands on to the engine's parts: loading, cancelling and eviction go to
 * the preload object, activation and the plan to theirs. Each call looks its part up in the engine
 * at that moment, so nothing is cached here. Only post() takes another road, through the
 * dispatcher.
 */
#pragma once

#include "app/EngineCommandHosts.h"
#include "bridge/commands/PreloadCommands.h"
#include "engine/nextsong/Activation.h"
#include "engine/nextsong/NextPlan.h"
#include "engine/nextsong/Preload.h"

/** The next-song commands served by the engine. */
class EnginePreloadHost : public PreloadCommandsHost
{
public:
    EnginePreloadHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    void sendDebugMessage (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    void preloadSong (corvantix::loading::PreloadRequest r, double durationSec) override { engine.getPreload().preloadSong (std::move (r), durationSec); }
    void cancelPreload() override { engine.getPreload().cancelPreload(); }
    void cancelarSoloElFondo() override { engine.getPreload().cancelarSoloElFondo(); }
    void evictPreloaded (const juce::String& reason) override { engine.getPreload().evictPreloadedSession (reason); }
    void activatePreloaded (const juce::var& args) override { engine.getActivation().activatePreloadedFromArgs (args); }
    void setNextPlan (const juce::var& plan) override { engine.getNextPlan().setNextPlan (plan); }
    /* Keeping and releasing the current song also go through the preload object, not the song
       object. */
    void preserveSession() override { engine.getPreload().preserveActiveAsPreload(); }
    void releaseSong() override { engine.getPreload().releaseCurrentSong(); }

private:
    /* Held by reference: both must outlive this host. */
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
};
