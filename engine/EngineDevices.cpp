// The audio output as a part of the engine: what it reads of the transport and how the engine
// follows the output's rate.
#include "engine/AudioEngine.h"
#include "engine/song/Song.h"
#include "engine/devices/DeviceListRescan.h"
#include "engine/devices/OutputDevices.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"

// Gives the output-device code its view of the engine: it answers both device interfaces straight
// from the transport, the counts and the sample rates, and passes commands and rate changes back.
// It keeps no state beyond a reference to the engine, so each answer reflects the moment of the
// call. buildDevices has to create it first, because OutputDevices takes it by reference, and the
// rescan in turn calls into OutputDevices.
class AudioEngine::DeviceAccess : public corvantix::devices::TransportForDevices, public corvantix::devices::OutputRate
{
public:
    explicit DeviceAccess (AudioEngine& e) : engine (e) {}

    bool plays() const override { return engine.graph.masterTransport.isPlaying(); }
    // State 1 counts as starting, and so does a count-in that runs ahead of the music; either one
    // is enough.
    bool starting() const override { return engine.transportState.load() == 1 || engine.transport->countingInFlag().load(); }
    bool countSounds() const override { return engine.counts->countSoundingFlag().load(); }
    double readSeconds() const override
    {
        // Loaded once, so the test and the division see the same rate. At 48000 Hz a read position
        // of 480000 gives 10.0 s; with no rate set yet the answer is 0.0 instead of a division by
        // zero.
        const double rate = engine.graph.sessionSampleRate.load();
        return rate > 0 ? (double) engine.graph.masterTransport.getNextReadPosition() / rate : 0.0;
    }
    // A song time below zero is reported as 0.0.
    double songSeconds() const override { return juce::jmax (0.0, engine.getTransport().musicSongTime()); }
    void stop() override { engine.getTransport().stop(); }
    void pause() override { engine.getTransport().pause(); }
    void resume() override { engine.getTransport().resume(); }
    void seek (double songSeconds) override { engine.getTransport().setPosition (songSeconds, false); }
    juce::String describe (bool withSong) const override { return engine.estadoDelTransporte (withSong); }
    juce::String songTag() const override
    {
        // The first eight characters are enough to tell songs apart in a log line.
        return engine.song->currentSongIdForStretch.isNotEmpty() ? engine.song->currentSongIdForStretch.substring (0, 8) : juce::String ("(none)");
    }
    double tempoRatio() const override { return engine.tick.tempoRatio; }

    bool take (double rate, const juce::String& origin) override { return engine.tomarLaFrecuenciaDeLaSalida (rate, origin); }
    void recalcResampler (const juce::String& origin) override { engine.recalcResamplerRatio (origin); }
    void resync (const juce::String& origin) override { engine.getTransport().resincronizarFrecuenciaDeSalida (origin); }
    double deviceRate() const override { return engine.graph.deviceSampleRate.load(); }
    double sessionRate() const override { return engine.graph.sessionSampleRate.load(); }

private:
    AudioEngine& engine;
};

// DeviceAccess is a complete type only in here, so the delete has to be compiled here for the
// owning pointer to work elsewhere.
void AudioEngine::DeviceAccessDeleter::operator() (DeviceAccess* a) const noexcept { delete a; }

void AudioEngine::buildDevices()
{
    deviceAccess.reset (new DeviceAccess (*this));
    auto log = [this] (const juce::String& t) { engineLog.sendDebugMessage (t); };
    // deviceAccess is passed twice because one object serves both interfaces, the transport and
    // the output rate.
    outputDevices = std::make_unique<corvantix::devices::OutputDevices> (corvantix::devices::OutputDevices::Needs {
        deviceManager, graph.outputCallback, graph.router, [this] (const juce::String& id) { return getGroupBus (id); },
        [this] (bool on)
        {
            // The split router may not exist; the request is then dropped.
            if (graph.splitRouter != nullptr)
                graph.splitRouter->setActive (on);
        },
        *deviceAccess, *deviceAccess, engineReady, tick.audioActive, exportRetieneLaSalida,
        [this] (const juce::var& m) { emit (m); }, log });
    // These lambdas look up outputDevices when they are called, so it must exist before the first
    // rescan runs.
    deviceListRescan = std::make_unique<corvantix::devices::DeviceListRescan> (corvantix::devices::DeviceListRescan::Needs {
        deviceManager, tick.audioActive,
        [this] { return outputDevices->isOutputLost(); },
        [this] { outputDevices->attemptDeviceReconnect(); },
        [this] { outputDevices->sendAudioDeviceList(); }, log });
}
