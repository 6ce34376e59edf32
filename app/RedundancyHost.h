#pragma once

#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/RedundancyCommands.h"
#include "engine/AudioEngine.h"
#include "engine/song/PlaybackReport.h"
#include "engine/song/Song.h"
#include "engine/transport/Transport.h"
#include "net/redundancy/RedundancyAudio.h"

#include <functional>
#include <mutex>

/** The audio engine as the backup link sees it. The engine's transport fields belong to the
    message thread, so a 10 ms timer there publishes a copy the link's threads read; a copy
    taken while the song plays is carried forward by the time since it was published. */
class EngineRedundancyAudio : public RedundancyAudio, private juce::Timer
{
public:
    explicit EngineRedundancyAudio (AudioEngine& e) : engine (e) { startTimer (10); }
    ~EngineRedundancyAudio() override { stopTimer(); }

    Estado estado() const override
    {
        Estado copy;
        double at = 0, ratio = 1;
        {
            const std::lock_guard<std::mutex> l (lock);
            copy = published;
            at = publishedAtMs;
            ratio = publishedRatio;
        }
        if (copy.playing && ! copy.countingIn)
        {
            const double elapsed = juce::jlimit (0.0, 0.05, (juce::Time::getMillisecondCounterHiRes() - at) / 1000.0);
            copy.positionSec += elapsed * ratio;
            copy.transportSec += elapsed;
        }
        return copy;
    }

    void seek (double seconds) override { engine.getTransport().setPosition (seconds, true); }
    void playFrom (double seconds) override
    {
        corvantix::transport::PlayRequest r;
        r.startPosition = seconds;
        engine.getTransport().play (r);
    }
    void pause() override { engine.getTransport().pause(); }
    void setStandbySilence (bool silenced) override { engine.setStandbySilence (silenced); }

private:
    void timerCallback() override
    {
        Estado now;
        now.positionSec = engine.getPlaybackReport().getAudioPosition();
        now.transportSec = engine.getPlaybackReport().getTransportTime();
        now.songId = engine.getSong().getActiveSongId().toStdString();
        now.bpm = engine.getCurrentBpm();
        now.playing = engine.getMasterTransport().isPlaying();
        now.countingIn = engine.getTransportState() == 1;
        now.songLengthSec = engine.getTransport().songLengthSec();
        const double ratio = engine.getTempoRatio() > 0 ? engine.getTempoRatio() : 1.0;
        const std::lock_guard<std::mutex> l (lock);
        published = std::move (now);
        publishedAtMs = juce::Time::getMillisecondCounterHiRes();
        publishedRatio = ratio;
    }

    AudioEngine& engine;
    mutable std::mutex lock;
    Estado published;
    double publishedAtMs = 0, publishedRatio = 1;
};

/** The redundancy commands served by the main component's engine. */
class MainRedundancyHost : public RedundancyCommandsHost
{
public:
    MainRedundancyHost (RedundancyEngine& e, BridgeDispatcher& d, std::function<void (const juce::var&)> jsonOnly)
        : engine (e), dispatcher (d), replyJsonOnly (std::move (jsonOnly)) {}

    RedundancyEngine& redundancyEngine() override { return engine; }
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    void replyJson (const juce::var& message) override { replyJsonOnly (message); }
    /** Kept for the download worker, which fetches from the peer before the cloud. */
    void setLanSource (const RedundancyEngine::FuenteLan& source) override
    {
        lanSource = source;
        if (alCambiarLaFuente)
            alCambiarLaFuente (source);
    }
    /** Hands each new source to the download worker. */
    std::function<void (const RedundancyEngine::FuenteLan&)> alCambiarLaFuente;
    const RedundancyEngine::FuenteLan& getLanSource() const noexcept { return lanSource; }

private:
    RedundancyEngine& engine;
    BridgeDispatcher& dispatcher;
    std::function<void (const juce::var&)> replyJsonOnly;
    RedundancyEngine::FuenteLan lanSource;
};
