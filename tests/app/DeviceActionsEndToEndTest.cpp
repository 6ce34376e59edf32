// The audio settings screen as the front end drives it: device, driver, rate and buffer
// changes, the bus routing and the instrument overrides, and the return to the chosen output
// when the interface is pulled out mid-song, all proved from the virtual devices' captures.
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMachine.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/QuietJack.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualFaultScript.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace deviceactionsendtoend
{

using corvantix::platform::VirtualAudioDevice;
using corvantix::platform::VirtualFaultScript;
using maintest::message;

namespace
{
constexpr int kBlock = 256;
constexpr juce::int64 kFrames = 44100 * 6;
constexpr float kSilent = 1.0e-4f;

void writeClick (const juce::File& file, float level)
{
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (file), 44100, 1, 16, {}, 0));
    juce::AudioBuffer<float> b (1, 48);
    for (int i = 0; i < 48; ++i)
        b.setSample (0, i, level);
    w->writeFromAudioSampleBuffer (b, 0, 48);
}

juce::var route (const char* mode, std::initializer_list<int> channels)
{
    juce::Array<juce::var> list;
    for (int c : channels)
        list.add (c);
    return message ("", { { "mode", juce::String (mode) }, { "channels", list } });
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> keys)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : keys)
        o->setProperty (k, v);
    return juce::var (o);
}

/** The stem frame the drum stem's channel plays at `at` of a captured channel: 64 samples are
    matched against the stem's own (its frame index repeats every 60000 frames); -1 when none. */
juce::int64 stemFrameAt (const std::vector<float>& channel, size_t at, int stemChannel)
{
    for (juce::int64 f = 0; f < 60000 && at + 64 <= channel.size(); ++f)
    {
        bool all = true;
        for (size_t i = 0; i < 64 && all; ++i)
            all = std::abs (channel[at + i] - fixture::sampleOf (0, f + (juce::int64) i, stemChannel) / 32768.0f) < 1.0e-5f;
        if (all)
            return f - (juce::int64) at;
    }
    return -1;
}

/** The first index from `at` on whose sample `from` + index of the stem's channel differs (the
    size when the whole rest matches), skipping the samples `skip` says carry something else. */
size_t firstStemMismatch (const std::vector<float>& channel, size_t at, juce::int64 frameAtZero, int stemChannel,
                          const std::function<bool (size_t)>& skip = {})
{
    for (size_t i = at; i < channel.size(); ++i)
        if (! (skip && skip (i))
            && std::abs (channel[i] - fixture::sampleOf (0, frameAtZero + (juce::int64) i, stemChannel) / 32768.0f) >= 1.0e-5f)
            return i;
    return channel.size();
}

/** Where each click of a channel starts: a sample 0.2 away from what else the channel carries
    (nothing, or the drum stem's channel when `frameAtZero` gives its frame at index 0). */
std::vector<size_t> clickOnsets (const std::vector<float>& channel, juce::int64 frameAtZero = -1, int stemChannel = 0)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < channel.size(); ++i)
    {
        const float music = frameAtZero >= 0 ? fixture::sampleOf (0, frameAtZero + (juce::int64) i, stemChannel) / 32768.0f : 0.0f;
        if (std::abs (channel[i] - music) > 0.2f && (out.empty() || i > out.back() + 1000))
            out.push_back (i);
    }
    return out;
}

float peakOf (const std::vector<float>& channel)
{
    float p = 0;
    for (auto v : channel)
        p = juce::jmax (p, std::abs (v));
    return p;
}

class DeviceActions : public ::testing::Test
{
protected:
    void start (const juce::String& device, const juce::String& outputs)
    {
        // The JACK these tests refuse is one with no server, whatever runs on this machine.
        jackWithNoServer();
        assets = uniqueTempFolder ("cx-device-actions");
        writeClick (assets.getChildFile ("frontend/clicks/clic_high.wav"), 0.5f);
        writeClick (assets.getChildFile ("frontend/clicks/clic_low.wav"), 0.5f);
        ASSERT_TRUE (maintest::saveVirtualSetup (device, outputs, 44100, kBlock));
        corvantix::modo_recordado::guardar ("charts");
        main = std::make_unique<MainComponent>();
        engine().getAssets().setFrontEndFolder (assets.getChildFile ("frontend"));
        engine().getAssets().setAssetSearchStart (assets);
        send (message ("SET_APP_MODE", { { "mode", "player" } }));
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && engine().getBackgroundLoader().isDone() && ! events ("BACKEND_READY").empty(); }));
        ASSERT_NE (VirtualAudioDevice::getOpened (device), nullptr);
    }

    void TearDown() override
    {
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        VirtualFaultScript::reset();
        corvantix::modo_recordado::guardar ("player");
        corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
        assets.deleteRecursively();
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    bool hasLog (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }
    juce::var lastList() const
    {
        const auto list = events ("AUDIO_DEVICES_LIST");
        return list.empty() ? juce::var() : list.back();
    }
    juce::String savedValue (const char* key) const
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings (corvantix::storage::getRoot().getChildFile ("audio-settings.xml"), o);
        return settings.getValue (key);
    }

    /** Sends an action and turns the message loop until the device list that ends it arrives. */
    bool sendAndWaitForList (const juce::var& m)
    {
        const auto before = events ("AUDIO_DEVICES_LIST").size();
        send (m);
        return pumpUntil ([&] { return events ("AUDIO_DEVICES_LIST").size() > before; }, 5000);
    }

    bool loadDrumSong()
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile ("dev").getChildFile ("drums.flac");
        if (! fixture::writeFlac (file, 0, kFrames))
            return false;
        juce::Array<juce::var> tracks { message ("", { { "id", "dev_drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" } }) };
        juce::Array<juce::var> beatmap;
        for (int i = 0; i < 12; ++i)
            beatmap.add (message ("", { { "time", i * 0.5 }, { "beatNum", i % 4 + 1 } }));
        juce::Array<juce::var> ts { 4, 4 };
        send (message ("LOAD_SONG", { { "songId", "dev" }, { "tracks", tracks }, { "bpm", 120.0 }, { "beatmap", beatmap },
                                      { "timeSignature", ts }, { "numBars", 3 }, { "duration", (double) kFrames / 44100.0 } }));
        if (! pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000))
            return false;
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        return true;
    }

    void transport (const juce::String& command) { maintest::transport (main->getWebBrowser(), command); }

    /** Keeps whichever virtual device is open calling back while the loop turns. */
    bool stepWhilePumping (const std::function<bool()>& done, int timeoutMs)
    {
        return pumpUntil ([&]
        {
            if (auto* d = VirtualAudioDevice::getOpened())
                d->step (1);
            return done();
        }, timeoutMs);
    }

    juce::File assets;
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (DeviceActions, DeviceRateAndBufferChangesReopenTheOutputAndAreSaved)
{
    start ("Virtual 8", "11111111");
    ASSERT_TRUE (sendAndWaitForList (message ("SET_AUDIO_DEVICE", { { "device", "Virtual 64" } })));
    EXPECT_EQ (lastList()["currentDevice"].toString(), "Virtual 64");
    EXPECT_NE (VirtualAudioDevice::getOpened ("Virtual 64"), nullptr);
    EXPECT_EQ (engine().getOutputDevices().getSalidaElegida(), "Virtual 64");
    EXPECT_EQ (savedValue ("deviceName"), "Virtual 64");
    EXPECT_TRUE (hasLog ("[SR-DEBUG] setAudioDevice: requestedSR="));
    ASSERT_TRUE (pumpUntil ([&] { return hasLog ("[DEVICE-REBUILD] salida cerrada->abierta en "); }, 2000));
    EXPECT_TRUE (hasLog ("[AUDIO-DEV] salida reabierta | ACTIVO: Virtual / \"Virtual 64\""));

    ASSERT_TRUE (sendAndWaitForList (message ("SET_SAMPLE_RATE", { { "sampleRate", 48000 } })));
    EXPECT_EQ ((double) lastList()["currentSampleRate"], 48000.0);
    EXPECT_EQ (engine().getDeviceSampleRate(), 48000.0);
    EXPECT_EQ (VirtualAudioDevice::getOpened()->getCurrentSampleRate(), 48000.0);
    EXPECT_TRUE (hasLog ("[SR-DEBUG] setDeviceSampleRate: requestedSR=48000 actualSR=48000"));
    EXPECT_EQ (savedValue ("sampleRate").getDoubleValue(), 48000.0);

    ASSERT_TRUE (sendAndWaitForList (message ("SET_BUFFER_SIZE", { { "bufferSize", 512.9 } })));
    EXPECT_EQ ((int) lastList()["currentBufferSize"], 512);
    EXPECT_EQ (VirtualAudioDevice::getOpened()->getCurrentBufferSizeSamples(), 512);

    // Out of range: only the log line, nothing reaches the engine.
    struct Refused { const char* action; const char* key; double value; const char* line; };
    for (const auto& r : { Refused { "SET_SAMPLE_RATE", "sampleRate", 0, "[CFG-FIX] SET_SAMPLE_RATE ignorado: rate invalido=0" },
                           Refused { "SET_SAMPLE_RATE", "sampleRate", 768001, "[CFG-FIX] SET_SAMPLE_RATE ignorado: rate invalido=768001" },
                           Refused { "SET_BUFFER_SIZE", "bufferSize", 65537, "[CFG-FIX] SET_BUFFER_SIZE ignorado: size invalido=65537" },
                           Refused { "SET_BUFFER_SIZE", "bufferSize", 0, "[CFG-FIX] SET_BUFFER_SIZE ignorado: size invalido=0" } })
    {
        const auto lists = events ("AUDIO_DEVICES_LIST").size();
        send (message (r.action, { { r.key, r.value } }));
        pumpFor (60);
        EXPECT_TRUE (hasLog (r.line)) << r.line;
        EXPECT_EQ (events ("AUDIO_DEVICES_LIST").size(), lists) << r.action;
    }
}

TEST_F (DeviceActions, TheBufferStaysWhileASongSoundsAndARestartReopensTheSameOutput)
{
    start ("Virtual 8", "11111111");
    ASSERT_TRUE (loadDrumSong());
    transport ("PLAY");
    ASSERT_TRUE (sendAndWaitForList (message ("SET_BUFFER_SIZE", { { "bufferSize", 1024 } })));
    ASSERT_EQ (events ("AUDIO_CONFIG_ERROR").size(), 1u);
    EXPECT_EQ (events ("AUDIO_CONFIG_ERROR")[0]["operation"].toString(), "setDeviceBufferSize");
    EXPECT_EQ (events ("AUDIO_CONFIG_ERROR")[0]["error"].toString(), "audio-sonando");
    EXPECT_EQ (VirtualAudioDevice::getOpened ("Virtual 8")->getCurrentBufferSizeSamples(), 256);

    // A restart while playing pauses first, reopens the same output and answers once it sounds.
    ASSERT_TRUE (sendAndWaitForList (message ("REINICIAR_EL_AUDIO")));
    EXPECT_TRUE (hasLog ("[CFG-FIX] reiniciar el audio: pedido ('Virtual 8') -> pausar-y-reiniciar"));
    EXPECT_TRUE (hasLog ("[CFG-FIX] reiniciar el audio: 'Virtual 8' reabierta (44100 Hz, buffer 256), esperando que suene"));
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());
    ASSERT_TRUE (stepWhilePumping ([&] { return ! events ("REINICIO_DEL_AUDIO").empty(); }, 4000));
    EXPECT_EQ (events ("REINICIO_DEL_AUDIO").back()["resultado"].toString(), "suena");
}

TEST_F (DeviceActions, ARefusedDeviceRollsBackAndReportsTheFrameworksError)
{
    start ("Virtual 8", "11111111");
    VirtualFaultScript::setOpenFailure ("Virtual 64", "busy elsewhere");
    ASSERT_TRUE (sendAndWaitForList (message ("SET_AUDIO_DEVICE", { { "device", "Virtual 64" } })));
    const auto errors = events ("AUDIO_CONFIG_ERROR");
    ASSERT_EQ (errors.size(), 1u);
    EXPECT_EQ (errors[0]["operation"].toString(), "setAudioDevice");
    EXPECT_TRUE (errors[0]["error"].toString().contains ("busy elsewhere"));
    EXPECT_TRUE (hasLog ("[CFG-FIX] setAudioDevice ROLLBACK -> OK"));
    EXPECT_EQ (lastList()["currentDevice"].toString(), "Virtual 8");
    EXPECT_EQ (engine().getOutputDevices().getSalidaElegida(), "Virtual 8");
}

TEST_F (DeviceActions, ADriverWithoutAnyOutputIsAnErrorAndTheOldDriverComesBack)
{
    start ("Virtual 8", "11111111");
    // The same type again only logs and resends the list.
    ASSERT_TRUE (sendAndWaitForList (message ("SET_AUDIO_DRIVER", { { "driver", "Virtual" } })));
    EXPECT_TRUE (hasLog ("[AUDIO-DEV] sin cambio: ya estaba en 'Virtual'"));

    // JACK with no server lists no device: the framework calls that a success.
    bool hasJack = false;
    for (const auto& d : lastList()["drivers"].getArray() != nullptr ? *lastList()["drivers"].getArray() : juce::Array<juce::var>())
        hasJack = hasJack || d.toString() == "JACK";
    if (! hasJack)
        GTEST_SKIP() << "no JACK type in this build";
    auto* before = VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_TRUE (sendAndWaitForList (message ("SET_AUDIO_DRIVER", { { "driver", "JACK" } })));
    const auto errors = events ("AUDIO_CONFIG_ERROR");
    ASSERT_EQ (errors.size(), 1u);
    EXPECT_EQ (errors[0]["operation"].toString(), "setAudioDriver");
    EXPECT_EQ (errors[0]["error"].toString(), "'JACK' no tiene ninguna salida");
    // Refused before the old driver's output was closed: nothing to roll back.
    EXPECT_TRUE (hasLog ("[CFG-FIX] setAudioDriver: 'JACK' rechazado antes de cerrar 'Virtual'; nada cambia"));
    EXPECT_FALSE (hasLog ("[CFG-FIX] setAudioDriver ROLLBACK"));
    EXPECT_EQ (lastList()["currentDriver"].toString(), "Virtual");
    EXPECT_EQ (lastList()["currentDevice"].toString(), "Virtual 8");
    EXPECT_EQ (VirtualAudioDevice::getOpened ("Virtual 8"), before);
    // The library's complaints about the missing server went to our handler, not the terminal.
    if (void* jack = dlopen ("libjack.so.0", RTLD_LAZY))
    {
        EXPECT_GT (corvantix::platform::droppedJackMessages(), 0);
        dlclose (jack);
    }
}

TEST_F (DeviceActions, AnOutputRefusedWhileASongPlaysLeavesTheSongPlayingOnTheOutputItWasOn)
{
    start ("Virtual 8", "11111111");
    ASSERT_TRUE (loadDrumSong());
    send (message ("SET_BUS_ROUTING", { { "routing", object ({ { "drums", route ("STEREO", { 2, 3 }) } }) } }));
    pumpFor (60);
    VirtualFaultScript::setOpenFailure ("Virtual 64", "busy elsewhere");
    auto* device = VirtualAudioDevice::getOpened ("Virtual 8");
    device->step (2);
    transport ("PLAY");
    device->step (40);
    device->clearCaptured();
    device->step (10);

    bool hasJack = false;
    for (const auto& d : lastList()["drivers"].getArray() != nullptr ? *lastList()["drivers"].getArray() : juce::Array<juce::var>())
        hasJack = hasJack || d.toString() == "JACK";
    struct Refusal { const char* action; const char* key; const char* value; const char* operation; const char* error; };
    int refused = 0;
    for (const auto& r : { Refusal { "SET_AUDIO_DEVICE", "device", "Virtual 64", "setAudioDevice", "busy elsewhere" },
                           Refusal { "SET_AUDIO_DEVICE", "device", "Virtual Mic", "setAudioDevice", "'Virtual Mic' no tiene ninguna salida" },
                           Refusal { "SET_AUDIO_DRIVER", "driver", "JACK", "setAudioDriver", "'JACK' no tiene ninguna salida" } })
    {
        if (juce::String (r.value) == "JACK" && ! hasJack)
            continue;
        ASSERT_TRUE (sendAndWaitForList (message (r.action, { { r.key, juce::String (r.value) } }))) << r.value;
        const auto errors = events ("AUDIO_CONFIG_ERROR");
        ASSERT_EQ (errors.size(), (size_t) ++refused) << r.value;
        EXPECT_EQ (errors.back()["operation"].toString(), r.operation);
        EXPECT_EQ (errors.back()["error"].toString(), r.error);
        // The output that plays was never closed: same device, same driver, still the chosen one.
        EXPECT_EQ (VirtualAudioDevice::getOpened ("Virtual 8"), device) << r.value;
        EXPECT_EQ (lastList()["currentDriver"].toString(), "Virtual");
        EXPECT_EQ (lastList()["currentDevice"].toString(), "Virtual 8");
        EXPECT_EQ (engine().getOutputDevices().getSalidaElegida(), "Virtual 8");
        device->step (10);
    }
    EXPECT_GE (refused, 2);

    // The captured song runs on from where it was, sample for sample, across every refusal.
    const auto out = device->getCaptured();
    const auto start = stemFrameAt (out[2], 0, 0);
    EXPECT_GE (start, 40 * kBlock);
    EXPECT_EQ (out[2].size(), (size_t) (10 + 10 * refused) * kBlock);
    EXPECT_EQ (firstStemMismatch (out[2], 0, start, 0), out[2].size());
    EXPECT_EQ (firstStemMismatch (out[3], 0, start, 1), out[3].size());
}

TEST_F (DeviceActions, EachBusAndTheClickLeaveOnTheirChosenChannelsOfTheEightChannelDevice)
{
    start ("Virtual 8", "11111111");
    ASSERT_TRUE (loadDrumSong());
    send (message ("SET_BUS_ROUTING", { { "routing", object ({ { "drums", route ("STEREO", { 4, 5 }) }, { "click", route ("MONO", { 7 }) } }) } }));
    pumpFor (60);
    EXPECT_TRUE (hasLog ("[BUS-ROUTING] maxChannelNeeded=8 | availableChannels=8 | abiertas=8"));
    auto* device = VirtualAudioDevice::getOpened ("Virtual 8");
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step (44100 / kBlock);
    const auto out = device->getCaptured();
    ASSERT_EQ (out.size(), 8u);
    for (size_t c : { 0u, 1u, 2u, 3u, 6u })
        EXPECT_LT (peakOf (out[c]), kSilent) << "channel " << c;
    EXPECT_GT (peakOf (out[4]), 0.05f);
    EXPECT_GT (peakOf (out[5]), 0.05f);
    EXPECT_GT (peakOf (out[7]), 0.3f);   // the click, alone on its channel
    // The pair keeps its order: the right channel runs three frames ahead of the left in the stem.
    int checked = 0;
    for (size_t i = 4410; i + 3 < out[4].size(); i += 97, ++checked)
        ASSERT_NEAR (out[5][i], out[4][i + 3], 1.0e-6f) << i;
    EXPECT_GT (checked, 100);

    // A pair whose second channel does not exist is refused whole.
    send (message ("SET_BUS_ROUTING", { { "routing", object ({ { "drums", route ("STEREO", { 2, 8 }) } }) } }));
    pumpFor (60);
    const auto errors = events ("AUDIO_CONFIG_ERROR");
    ASSERT_EQ (errors.size(), 1u);
    EXPECT_EQ (errors[0]["operation"].toString(), "setBusRouting");
    EXPECT_EQ (errors[0]["error"].toString(), "Routing requiere 9 canales pero el dispositivo solo tiene 8");
    device->clearCaptured();
    device->step (20);
    EXPECT_GT (peakOf (device->getCaptured()[4]), 0.05f);   // the old routing stands

    // An override moves the drum track to the bass bus while it plays, with no gap.
    send (message ("SET_BUS_ROUTING", { { "routing", object ({ { "drums", route ("STEREO", { 4, 5 }) }, { "bass", route ("STEREO", { 2, 3 }) } }) } }));
    send (message ("SET_CHANNEL_OVERRIDES", { { "overrides", object ({ { "DRUMS", "bass" } }) } }));
    pumpFor (60);
    device->clearCaptured();
    device->step (20);
    const auto moved = device->getCaptured();
    EXPECT_LT (peakOf (moved[4]), kSilent);
    EXPECT_GT (peakOf (moved[2]), 0.05f);
    for (size_t at = 0; at + kBlock <= moved[2].size(); at += kBlock)
        ASSERT_GT (peakOf ({ moved[2].begin() + (long) at, moved[2].begin() + (long) (at + kBlock) }), 0.01f) << "a silent block at " << at;
}

TEST_F (DeviceActions, ClickRoutedPastTheOutputsOfTheNewDeviceSoundsOnItsFirstPairAndComesBack)
{
    start ("Virtual 8", "11111111");
    ASSERT_TRUE (loadDrumSong());
    send (message ("SET_BUS_ROUTING", { { "routing", object ({ { "drums", route ("STEREO", { 4, 5 }) }, { "click", route ("STEREO", { 2, 3 }) } }) } }));
    pumpFor (60);
    auto routingEvents = [&] { return events ("BUS_ROUTING_CHANGED"); };
    auto channelsOf = [] (const juce::var& event, const char* name)
    {
        juce::String text;
        for (const auto& c : *event["routing"][name]["channels"].getArray())
            text << (text.isEmpty() ? "" : ",") << c.toString();
        return event["routing"][name]["mode"].toString() + " " + text;
    };
    ASSERT_EQ (routingEvents().size(), 1u);
    EXPECT_EQ (routingEvents()[0]["reason"].toString(), "routing");
    EXPECT_EQ (channelsOf (routingEvents()[0], "click"), "STEREO 2,3");
    EXPECT_EQ (channelsOf (routingEvents()[0], "drums"), "STEREO 4,5");
    EXPECT_EQ (channelsOf (routingEvents()[0], "bass"), "STEREO 0,1");
    EXPECT_EQ (routingEvents()[0]["moved"].size(), 0);

    auto* eight = VirtualAudioDevice::getOpened ("Virtual 8");
    eight->step (2);
    eight->clearCaptured();
    transport ("PLAY");
    eight->step (100);
    const auto before = eight->getCaptured();
    const auto clicksBefore = clickOnsets (before[2]);
    ASSERT_GE (clicksBefore.size(), 2u);
    EXPECT_LT (peakOf (before[0]), kSilent);
    const auto songAtZero = stemFrameAt (before[4], 4000, 0);
    ASSERT_GE (songAtZero, 0);
    // Where the click sits against the music, from the song's beats every 22050 frames.
    const auto clickLead = [] (size_t onset, juce::int64 frameAtZero)
    {
        const auto frame = frameAtZero + (juce::int64) onset;
        return frame - (frame + 11025) / 22050 * 22050;
    };
    const auto lead = clickLead (clicksBefore[1], songAtZero);

    // A stereo interface: the click's pair is not there, so the click (and the count with it) and
    // the drums go to 1-2, and the song goes on from the same frame.
    ASSERT_TRUE (sendAndWaitForList (message ("SET_AUDIO_DEVICE", { { "device", "Virtual Stereo" } })));
    auto* stereo = VirtualAudioDevice::getOpened ("Virtual Stereo");
    ASSERT_NE (stereo, nullptr);
    ASSERT_EQ (routingEvents().size(), 2u);
    const auto moved = routingEvents()[1];
    EXPECT_EQ (moved["reason"].toString(), "output");
    EXPECT_EQ (moved["device"].toString(), "Virtual Stereo");
    EXPECT_EQ ((int) moved["outputs"], 2);
    EXPECT_EQ (channelsOf (moved, "click"), "STEREO 0,1");
    EXPECT_EQ (channelsOf (moved, "drums"), "STEREO 0,1");
    EXPECT_TRUE (moved["moved"].getArray()->contains ("click"));
    EXPECT_TRUE (moved["moved"].getArray()->contains ("drums"));
    EXPECT_TRUE (hasLog (juce::String::fromUTF8 ("[BUS-ROUTING] 'metronomeTap' ped\xc3\xad" "a la salida 3 y hay 2 abiertas: sale por 1-2")));
    EXPECT_TRUE (hasLog (juce::String::fromUTF8 ("[BUS-ROUTING] 'countIn' ped\xc3\xad" "a la salida 3 y hay 2 abiertas: sale por 1-2")));

    // About a second of the new output, the message thread turning as it does beside the audio.
    const auto playFor = [] (VirtualAudioDevice& d, int blocks)
    {
        for (int b = 0; b < blocks; b += 4)
        {
            d.step (4);
            pumpFor (1);
        }
    };
    playFor (*stereo, 172);
    const auto after = stereo->getCaptured();
    ASSERT_EQ (after.size(), 2u);
    const auto next = songAtZero + (juce::int64) before[4].size();
    const auto clicksAfter = clickOnsets (after[0], next, 0);
    ASSERT_GE (clicksAfter.size(), 2u);
    EXPECT_EQ (clickOnsets (after[1], next, 1), clicksAfter);
    const auto onAClick = [&] (size_t i)
    {
        for (auto c : clicksAfter)
            if (i + 8 >= c && i < c + 64)
                return true;
        return false;
    };
    // After the 5 ms the music opens with, the drums are the song's next frames.
    EXPECT_EQ (firstStemMismatch (after[0], 256, next, 0, onAClick), after[0].size());
    EXPECT_EQ (firstStemMismatch (after[1], 256, next, 1, onAClick), after[1].size());
    for (auto c : clicksAfter)
        EXPECT_EQ (clickLead (c, next), lead) << c;

    // Back on the eight outputs, the click has its own pair again.
    ASSERT_TRUE (sendAndWaitForList (message ("SET_AUDIO_DEVICE", { { "device", "Virtual 8" } })));
    ASSERT_EQ (routingEvents().size(), 3u);
    EXPECT_EQ (channelsOf (routingEvents()[2], "click"), "STEREO 2,3");
    EXPECT_EQ (routingEvents()[2]["moved"].size(), 0);
    auto* back = VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (back, nullptr);
    back->clearCaptured();
    playFor (*back, 172);
    const auto again = back->getCaptured();
    EXPECT_GE (clickOnsets (again[2]).size(), 2u);
    EXPECT_LT (peakOf (again[0]), kSilent);
    EXPECT_GT (peakOf (again[4]), 0.05f);

    // A new rate reopens the same output: the song pauses for it and goes on from the same moment.
    const auto reportedTime = [&]
    {
        const auto updates = events ("PLAYBACK_UPDATE");
        return updates.empty() ? -1.0 : (double) updates.back()["time"];
    };
    pumpFor (40);
    const double heard = reportedTime();
    EXPECT_GT (heard, 2.0);
    ASSERT_TRUE (sendAndWaitForList (message ("SET_SAMPLE_RATE", { { "sampleRate", 48000 } })));
    auto* faster = VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (faster, nullptr);
    EXPECT_EQ (faster->getCurrentSampleRate(), 48000.0);
    faster->clearCaptured();
    playFor (*faster, 48);
    pumpFor (40);
    const auto updates = events ("PLAYBACK_UPDATE");
    ASSERT_FALSE (updates.empty());
    EXPECT_TRUE ((bool) updates.back()["isPlaying"]);
    EXPECT_NEAR (reportedTime(), heard + 48.0 * faster->getCurrentBufferSizeSamples() / 48000.0, 0.05);
    EXPECT_GT (peakOf (faster->getCaptured()[4]), 0.05f);
}

TEST_F (DeviceActions, TheSixtyFourChannelDeviceOpensTheOutputsARouteNeeds)
{
    start ("Virtual 64", "11");
    ASSERT_TRUE (loadDrumSong());
    send (message ("SET_BUS_ROUTING", { { "routing", object ({ { "drums", route ("STEREO", { 28, 29 }) } }) } }));
    pumpFor (100);
    EXPECT_TRUE (hasLog ("[BUS-ROUTING] maxChannelNeeded=30 | availableChannels=30 | abiertas=2"));
    auto* device = VirtualAudioDevice::getOpened ("Virtual 64");
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 30);
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step (40);
    const auto out = device->getCaptured();
    ASSERT_GE (out.size(), 30u);
    for (size_t c = 2; c < 28; ++c)
        EXPECT_LT (peakOf (out[c]), kSilent) << "channel " << c;
    EXPECT_NEAR (peakOf (out[0]), 0.5f, 1.0e-4f);   // only the click, on its default pair
    EXPECT_GT (peakOf (out[28]), 0.05f);
    EXPECT_GT (peakOf (out[29]), 0.05f);

    // Beyond the thirty channels the routing can use: refused.
    send (message ("SET_BUS_ROUTING", { { "routing", object ({ { "drums", route ("MONO", { 40 }) } }) } }));
    pumpFor (60);
    ASSERT_EQ (events ("AUDIO_CONFIG_ERROR").size(), 1u);
    EXPECT_TRUE (hasLog ("[CFG-FIX] setBusRouting REJECTED: needs 41 channels, device has 30"));
}

//==============================================================================
// The return to the chosen output: "Virtual 8" is pulled out mid-song, the system falls back to
// "Virtual Stereo" and the engine goes back to "Virtual 8" once it is listed again.

TEST_F (DeviceActions, TheChosenInterfacePulledOutMidSongIsChosenAgainAtTheSameSongPosition)
{
    start ("Virtual 8", "11111111");
    ASSERT_TRUE (loadDrumSong());
    send (message ("SET_BUS_ROUTING", { { "routing", object ({ { "drums", route ("STEREO", { 2, 3 }) } }) } }));
    pumpFor (60);
    transport ("PLAY");
    VirtualAudioDevice::getOpened ("Virtual 8")->step (200);   // over a second into the song
    ASSERT_TRUE (engine().getMasterTransport().isPlaying());
    pumpFor (40);
    const auto beforeUnplug = engine().getMasterTransport().getNextReadPosition();
    EXPECT_EQ (beforeUnplug, 200 * kBlock);

    VirtualFaultScript::unplug ("Virtual 8");
    ASSERT_TRUE (stepWhilePumping ([&] { return ! events ("AUDIO_OUTPUT_SWITCHED").empty(); }, 3000));
    const auto switched = events ("AUDIO_OUTPUT_SWITCHED").front();
    EXPECT_EQ (switched["from"].toString(), "Virtual 8");
    EXPECT_EQ (switched["to"].toString(), "Virtual Stereo");
    EXPECT_TRUE ((bool) switched["vuelveSola"]);
    EXPECT_TRUE (engine().getMasterTransport().isPlaying());   // it keeps playing on the fallback
    EXPECT_FALSE (engine().getOutputDevices().isOutputLost());
    EXPECT_EQ (engine().getOutputDevices().getSalidaElegida(), "Virtual 8");

    // The fallback restarted the clocks: the song goes on from where it was, not from the top.
    ASSERT_TRUE (stepWhilePumping ([&] { return hasLog ("[CLOCK-RESYNC] cambio de salida: relojes reiniciados | transporte antes="); }, 2000));
    pumpFor (40);
    const auto before = engine().getMasterTransport().getNextReadPosition();
    EXPECT_GE (before, beforeUnplug);
    EXPECT_TRUE (hasLog ("[CLOCK-RESYNC] cambio de salida: relojes reiniciados | transporte antes="));
    // Plugged back in: no block runs from here on, so the song stands where it was.
    VirtualFaultScript::replug ("Virtual 8");
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("AUDIO_OUTPUT_RESTORED").empty(); }, 4000));
    EXPECT_EQ (events ("AUDIO_OUTPUT_RESTORED").front()["device"].toString(), "Virtual 8");
    auto* device = VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (engine().getMasterTransport().isPlaying());
    EXPECT_EQ (engine().getMasterTransport().getNextReadPosition(), before);
    EXPECT_TRUE (hasLog (juce::String::fromUTF8 ("[CFG-FIX] volvi\xc3\xb3 a la salida elegida: 'Virtual Stereo' -> 'Virtual 8' (sonando, sigue en ")));
    device->clearCaptured();
    device->step (20);
    const auto out = device->getCaptured();
    EXPECT_GT (peakOf (out[2]), 0.05f);   // its routing is kept
    EXPECT_LT (peakOf (out[0]), kSilent);
    EXPECT_EQ (engine().getMasterTransport().getNextReadPosition(), before + 20 * device->getCurrentBufferSizeSamples());
}

TEST_F (DeviceActions, ThreeFailedReturnsInARowStopTheReturnUntilTheOutputComesAndGoes)
{
    start ("Virtual 8", "11111111");
    VirtualFaultScript::unplug ("Virtual 8");
    ASSERT_TRUE (stepWhilePumping ([&] { return ! events ("AUDIO_OUTPUT_SWITCHED").empty(); }, 3000));
    VirtualFaultScript::setOpenFailure ("Virtual 8", "busy");
    VirtualFaultScript::replug ("Virtual 8");
    // Tries after 1, 2 and 4 s; the third failure gives up.
    ASSERT_TRUE (stepWhilePumping ([&] { return ! events ("AUDIO_OUTPUT_NOT_RESTORED").empty(); }, 10000));
    const auto notRestored = events ("AUDIO_OUTPUT_NOT_RESTORED").front();
    EXPECT_EQ (notRestored["reason"].toString(), "fallos");
    EXPECT_EQ (notRestored["device"].toString(), "Virtual 8");
    EXPECT_EQ (notRestored["to"].toString(), "Virtual Stereo");
    EXPECT_TRUE (hasLog ("[CFG-FIX] no se pudo volver a la salida elegida 'Virtual 8' ("));
    EXPECT_NE (VirtualAudioDevice::getOpened ("Virtual Stereo"), nullptr);   // audio goes on there
    EXPECT_TRUE (events ("AUDIO_OUTPUT_RESTORED").empty());

    // Gone and back again (and able to open now): the return is tried once more.
    VirtualFaultScript::reset();
    VirtualFaultScript::unplug ("Virtual 8");
    pumpFor (100);
    VirtualFaultScript::replug ("Virtual 8");
    ASSERT_TRUE (stepWhilePumping ([&] { return ! events ("AUDIO_OUTPUT_RESTORED").empty(); }, 4000));
    EXPECT_NE (VirtualAudioDevice::getOpened ("Virtual 8"), nullptr);
}

TEST_F (DeviceActions, AChosenOutputThatKeepsComingAndGoingIsNoLongerFollowedUntilThePersonChooses)
{
    start ("Virtual 8", "11111111");
    for (int round = 0; round < 3; ++round)
    {
        const auto restored = events ("AUDIO_OUTPUT_RESTORED").size();
        VirtualFaultScript::unplug ("Virtual 8");
        ASSERT_TRUE (stepWhilePumping ([&] { return VirtualAudioDevice::getOpened ("Virtual Stereo") != nullptr && events ("AUDIO_OUTPUT_SWITCHED").size() > (size_t) round; }, 3000)) << round;
        VirtualFaultScript::replug ("Virtual 8");
        ASSERT_TRUE (stepWhilePumping ([&] { return events ("AUDIO_OUTPUT_RESTORED").size() > restored; }, 4000)) << round;
    }
    // The third departure shortly after an automatic return: no more returns.
    VirtualFaultScript::unplug ("Virtual 8");
    ASSERT_TRUE (stepWhilePumping ([&] { return ! events ("AUDIO_OUTPUT_NOT_RESTORED").empty(); }, 3000));
    EXPECT_EQ (events ("AUDIO_OUTPUT_NOT_RESTORED").front()["reason"].toString(), "vaYViene");
    EXPECT_EQ (events ("AUDIO_OUTPUT_SWITCHED").size(), 3u);   // the last departure is not a switch
    VirtualFaultScript::replug ("Virtual 8");
    stepWhilePumping ([] { return false; }, 1800);
    EXPECT_EQ (events ("AUDIO_OUTPUT_RESTORED").size(), 3u);
    EXPECT_EQ (VirtualAudioDevice::getOpened ("Virtual 8"), nullptr);

    // The person picks it: chosen and open again, and the memory of comings and goings is gone.
    ASSERT_TRUE (sendAndWaitForList (message ("SET_AUDIO_DEVICE", { { "device", "Virtual 8" } })));
    EXPECT_EQ (lastList()["currentDevice"].toString(), "Virtual 8");
    EXPECT_FALSE (engine().getOutputDevices().isWaitingForChosenOutput());
}
} // namespace deviceactionsendtoend
