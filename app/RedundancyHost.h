#pragma once

#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/RedundancyCommands.h"
#include "engine/AudioEngine.h"
#include "engine/song/PlaybackReport.h"
#include "engine/song/Song.h"
#include "engine/transport/Transport.h"
#include "net/redundancy/RedundancyAudio.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>

/** The audio engine as the backup link sees it. The engine's transport fields belong to the
    message thread, so a 10 ms timer there publishes a copy the link's threads read; a copy
    taken while the song plays is carried forward by the time since it was published.

    The place is also told by the output's clock: the transport's position after the device's
    last block is what the next block starts with, and that block leaves the output one block
    and the device's latency after the last one began. So both machines of a pair tell their
    place the same way, to the sample, whenever their ticks and timers happen to run. */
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
        const double nowMs = juce::Time::getMillisecondCounterHiRes();
        if (copy.playing && ! copy.countingIn)
        {
            const double elapsed = juce::jlimit (0.0, 0.05, (nowMs - at) / 1000.0);
            copy.positionSec = copy.heardAtSec > 0 ? copy.heardSec + (nowMs / 1000.0 - copy.heardAtSec) * copy.speed
                                                   : copy.positionSec + elapsed * ratio;
            copy.transportSec += elapsed;
        }
        return copy;
    }

    double landingAtSec() const override
    {
        double start = 0;
        int samples = 0;
        const double rate = outputRate.load(), latency = outputLatencySec.load();
        const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        if (rate <= 0 || ! engine.getOutputCallback().registro.leer (start, samples) || samples <= 0)
            return now;
        // The first block that starts after the move is made; one due within a millisecond may
        // already be rendering.
        const double period = samples / rate;
        double next = start + period;
        for (int i = 0; i < 64 && next < now + 0.001; ++i)
            next += period;
        return next + latency;
    }

    void seek (double seconds) override { engine.getTransport().setPosition (seconds, true); }
    void nudgeTo (double seconds) override { engine.getTransport().setPositionQuietly (seconds); }
    void playFrom (double seconds) override
    {
        // Already under way (a start posted again before the copy showed it): a second start
        // would stop and restart the music from an older place.
        if (engine.getMasterTransport().isPlaying() || engine.getTransportState() == 1 || engine.getTransport().isStartHeld())
            return;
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
        const auto& report = engine.getPlaybackReport();
        now.positionSec = report.getAudioPosition();
        now.transportSec = report.getTransportTime();
        now.songId = engine.getSong().getActiveSongId().toStdString();
        now.bpm = engine.getCurrentBpm();
        now.playing = engine.getMasterTransport().isPlaying();
        now.countingIn = engine.getTransportState() == 1;
        now.songLengthSec = engine.getTransport().songLengthSec();
        const double ratio = engine.getTempoRatio() > 0 ? engine.getTempoRatio() : 1.0;
        now.ratio = ratio;
        placeByTheOutputClock (now, ratio);
        const std::lock_guard<std::mutex> l (lock);
        published = std::move (now);
        publishedAtMs = juce::Time::getMillisecondCounterHiRes();
        publishedRatio = ratio;
    }

    /** heardSec and heardAtSec from the device's last block and the transport's position after it. */
    void placeByTheOutputClock (Estado& now, double ratio)
    {
        const double rate = engine.getDeviceSampleRate(), session = engine.getSessionSampleRate();
        // The device belongs to the engine-start thread until the engine is ready.
        auto* device = engine.isEngineReady() ? engine.getDeviceManager().getCurrentAudioDevice() : nullptr;
        const double latency = device != nullptr && rate > 0 ? juce::jmax (0, device->getOutputLatencyInSamples()) / rate : 0.0;
        outputRate.store (rate);
        outputLatencySec.store (latency);
        if (rate <= 0 || session <= 0)
            return;
        // The song place less the transport's, as the last tick saw both: what the stretch
        // delay and the tempo make of the transport's seconds. The middle of the last three
        // ticks, so a tick that read one of them a block after the other counts for nothing.
        if (const auto tick = engine.getTickCount(); tick != lastTick)
        {
            lastTick = tick;
            offsets[offsetCount++ % offsets.size()] = now.positionSec - now.transportSec * ratio;
        }
        if (offsetCount == 0)
            return;
        auto sorted = offsets;
        const size_t n = juce::jmin (offsetCount, offsets.size());
        std::sort (sorted.begin(), sorted.begin() + (long) n);
        const double songLessTransport = sorted[n / 2];

        const auto& block = engine.getOutputCallback().registro;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            double start = 0, again = 0;
            int samples = 0, samplesAgain = 0;
            if (! block.leer (start, samples) || samples <= 0)
                continue;
            const auto position = engine.getMasterTransport().getNextReadPosition();
            if (! block.leer (again, samplesAgain) || again != start)
                continue;   // a block ran between the two reads
            now.heardAtSec = start + samples / rate + latency;
            now.heardSec = juce::jmax (0.0, (double) position / session * ratio + songLessTransport);
            now.speed = now.playing && ! now.countingIn ? ratio : 0.0;
            if (! now.playing || now.countingIn)
                now.heardSec = juce::jmax (0.0, now.positionSec);
            return;
        }
    }

    AudioEngine& engine;
    mutable std::mutex lock;
    Estado published;
    double publishedAtMs = 0, publishedRatio = 1;
    std::atomic<double> outputRate { 0 }, outputLatencySec { 0 };
    juce::int64 lastTick = -1;            // message thread only, as the three below
    std::array<double, 3> offsets {};
    size_t offsetCount = 0;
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
