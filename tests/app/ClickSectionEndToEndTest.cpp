// Click sections, the jump click and MIDI cues driven through the bridge as the front end drives
// them, proved from the virtual device's captured samples and the virtual MIDI port.
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/MusicFadeIn.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "engine/midi/VirtualMidiBackend.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include "tests/support/ClickFixtures.h"
#include <gtest/gtest.h>

namespace clicksectionendtoend
{

namespace
{
constexpr int kBlock = 256;
constexpr juce::int64 kFrames = 44100 * 5;
constexpr int kMusic = 2;   // the drums stem's pair; the click sounds on 0 and 1

using maintest::message;

float stemValue (juce::int64 frame, int channel) { return (float) fixture::sampleOf (0, frame, channel) / 32768.0f; }



class ClickSectionEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        assets = uniqueTempFolder ("cx-click-assets");
        writeImpulse (assets.getChildFile ("public/clicks/clic_high.wav"), 1.0f);
        writeImpulse (assets.getChildFile ("public/clicks/clic_low.wav"), 0.5f);
        ASSERT_TRUE (maintest::saveVirtual8Setup (44100, kBlock));
        corvantix::modo_recordado::guardar ("charts");
        main = std::make_unique<MainComponent>();
        engine().getAssets().setAssetSearchStart (assets);
        midi = std::make_shared<VirtualMidiBackend>();
        midi->plugOutput ("out-1", "Synth");
        engine().getMidiDevices().setMidiBackend (midi);
        send (message ("SET_APP_MODE", { { "mode", "player" } }));
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && engine().getBackgroundLoader().isDone() && engine().getTickCount() > 0; }, 20000));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        engine().getRouter().setBusRouting ("drums", kMusic, true);
        ASSERT_TRUE (engine().getMetronome().hasActiveBuffers());
    }

    void TearDown() override { maintest::closeProgramWithAssets (main, assets); }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    void sendJson (const char* json) { send (juce::JSON::parse (juce::String::fromUTF8 (json))); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    bool debugLine (const juce::String& start) const
    {
        for (const auto& e : events ("DEBUG_LOG"))
            if (e["message"].toString().startsWith (start))
                return true;
        return false;
    }

    bool loadSong (const juce::String& songId, const juce::var& midiCues = {})
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (songId).getChildFile ("drums.flac");
        if (! fixture::writeFlac (file, 0, kFrames))
            return false;
        auto* t = new juce::DynamicObject();
        t->setProperty ("id", songId + "_drums");
        t->setProperty ("name", "drums");
        t->setProperty ("url", file.getFullPathName());
        t->setProperty ("instrumentType", "DRUMS");
        juce::Array<juce::var> tracks;
        tracks.add (juce::var (t));
        auto m = message ("LOAD_SONG", { { "songId", songId }, { "name", songId }, { "tracks", tracks }, { "duration", (double) kFrames / 44100.0 } });
        if (! midiCues.isVoid())
            m.getDynamicObject()->setProperty ("midiCues", midiCues);
        main->getWebBrowser().clearEmittedEvents();
        send (m);
        if (! fixture::pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000))
            return false;
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
        pumpFor (40);
        return true;
    }

    /** A song playing with core automation on, then a click section of two bars of 4/4 at 240
        bpm with the given automation cues (a JSON array). */
    bool startAutomatedSection (const juce::String& songId, const juce::String& entryId, const char* cues)
    {
        if (! loadSong (songId))
            return false;
        sendJson (R"({"action":"SET_USE_CORE_AUTOMATION","enabled":true})");
        transport ("PLAY");
        device->step (40);
        send (juce::JSON::parse (R"({"action":"START_CLICK_SECTION","entryId":")" + entryId
                                 + R"(","mode":"fixed","bpm":240,"numerator":4,"denominator":4,"bars":2,"automationCues":)" + juce::String (cues) + "}"));
        pumpFor (20);
        return events ("CLICK_SECTION_STARTED").size() == 1;
    }

    void transport (const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        maintest::transport (main->getWebBrowser(), command, keys);
    }

    /** Steps the device block group by block group, letting the tick run between them, then
        gives the tick time to take in the last blocks. */
    void run (int blocks, int perTick = 4)
    {
        for (int done = 0; done < blocks; done += perTick)
        {
            device->step (juce::jmin (perTick, blocks - done));
            pumpFor (3);
        }
        pumpFor (40);
    }

    static std::vector<juce::int64> onsets (const std::vector<float>& channel, juce::int64 from, juce::int64 to)
    {
        std::vector<juce::int64> at;
        for (auto i = from; i < to && i < (juce::int64) channel.size(); ++i)
            if (channel[(size_t) i] != 0.0f)
                at.push_back (i);
        return at;
    }

    juce::File assets;
    std::unique_ptr<MainComponent> main;
    std::shared_ptr<VirtualMidiBackend> midi;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};
} // namespace

TEST_F (ClickSectionEndToEnd, ARepeatedSectionClicksItsGridTwiceThenTheMusicComesBackInPhaseAtItsTarget)
{
    ASSERT_TRUE (loadSong ("s1"));
    transport ("PLAY");
    device->step (40);   // the song's own click last sounded at 0: far enough for the grid's first beat
    // One bar of 4/4 at 240 bpm (44,100 samples), played twice, then the music at 1 s.
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"entry-one","mode":"fixed","bpm":240,"numerator":4,"denominator":4,
                 "bars":1,"repeatOnce":true,"nextSeekTarget":1.0})");
    pumpFor (20);
    ASSERT_EQ (events ("CLICK_SECTION_STARTED").size(), size_t (1));
    EXPECT_EQ ((int) events ("CLICK_SECTION_STARTED")[0]["samplesPerIteration"], 44100);
    EXPECT_TRUE (debugLine ("Native: START_CLICK_SECTION entryId=entry-one mode=fixed bpm=240.0 ts=4/4 bars=1"));
    device->clearCaptured();
    run (380);
    const auto out = device->getCaptured();

    // Every beat of both turns on its sample, the downbeats accented, and the outgoing grid's
    // boundary beat at 88,200.
    std::vector<juce::int64> expected;
    for (int k = 0; k <= 8; ++k)
        expected.push_back (k * 11025);
    EXPECT_EQ (onsets (out[0], 0, 88320), expected);
    EXPECT_GT (out[0][0], out[0][11025] * 1.2f);
    EXPECT_GT (out[0][44100], out[0][55125] * 1.2f);
    EXPECT_EQ (events ("CLICK_SECTION_REPEAT_FIRED").size(), size_t (1));

    // The music is silent through the section (after its 5 ms fade-out) and lands on 1 s plus
    // the 120 samples of the exit block past the boundary, faded in over 5 ms.
    for (juce::int64 i = 256; i < 88320; ++i)
        ASSERT_EQ (out[kMusic][(size_t) i], 0.0f) << i;
    for (juce::int64 i = 88320; i < 88320 + 4000; ++i)
        ASSERT_TRUE (fadein::matches (out[kMusic][(size_t) i], stemValue (44100 + (i - 88200), 0), i - 88320, 44100.0)) << i;

    const auto complete = events ("CLICK_SECTION_COMPLETE");
    ASSERT_EQ (complete.size(), size_t (1));
    EXPECT_EQ (complete[0]["entryId"].toString(), "entry-one");
    EXPECT_EQ ((double) complete[0]["seekTarget"], 1.0);
    EXPECT_TRUE (debugLine ("[CLICK-SECTION] salida ADELANTADA hacia audio: 120 muestras"));
    EXPECT_TRUE (debugLine (juce::String::fromUTF8 ("[CLICK-SECTION] COMPLETE entryId=entry-one seek\xe2\x86\x92" "1.000 [audio-thread-fired]")));
    EXPECT_FALSE (engine().getClickSections().runner().isActive());
    EXPECT_TRUE (engine().getMasterTransport().isPlaying());
}

TEST_F (ClickSectionEndToEnd, AReleasedLoopFinishesItsTurnAndHandsOverToTheNextGridOnTheBoundarySample)
{
    ASSERT_TRUE (loadSong ("s2"));
    transport ("PLAY");
    device->step (40);
    // A loop is two bars whatever "bars" says: 88,200 samples at 240 bpm.
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"loop-a","mode":"loop","bpm":240,"numerator":4,"denominator":4,"bars":7,
                 "nextEsClick":true})");
    sendJson (R"({"action":"SET_CLICK_NEXT_ES_CLICK","entryId":"loop-a","value":true,"nextBpm":120,"nextNumerator":3,"nextDenominator":4,"nextBars":1})");
    pumpFor (30);
    device->clearCaptured();
    run (700);   // two whole turns and into the third
    EXPECT_EQ (engine().getClickSections().runner().wrapCount(), 2);
    main->getWebBrowser().clearEmittedEvents();
    sendJson (R"({"action":"CLICK_SECTION_DEACTIVATE_LOOP"})");
    pumpFor (20);
    EXPECT_TRUE (debugLine (juce::String::fromUTF8 ("[CLICK-SECTION] DEACTIVATE_LOOP entryId=loop-a (Playing \xe2\x86\x92 ExitPending)")));
    // As the front end does: the next click section's start follows the completion; it adopts
    // the grid that kept running from the boundary.
    int blocks = 700;
    while (events ("CLICK_SECTION_COMPLETE").empty() && blocks < 1100)
    {
        device->step (4);
        pumpFor (3);
        blocks += 4;
    }
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"next-b","mode":"fixed","bpm":120,"numerator":3,"denominator":4,"bars":2})");
    pumpFor (10);
    ASSERT_EQ (events ("CLICK_SECTION_STARTED").size(), size_t (1));   // the events were cleared at the release
    run (1320 - blocks);
    const auto out = device->getCaptured();

    // The third turn ends at 264,600; from there the 3/4 grid at 120 bpm clicks every 22,050.
    const auto heard = onsets (out[0], 0, 264600 + 3 * 22050 + 10);
    std::vector<juce::int64> expected;
    for (juce::int64 t = 0; t < 264600; t += 11025)
        expected.push_back (t);
    for (int k = 0; k <= 3; ++k)
        expected.push_back (264600 + k * 22050);
    EXPECT_EQ (heard, expected);
    EXPECT_GT (out[0][264600 + 3 * 22050], out[0][264600 + 22050] * 1.2f);   // the next bar's downbeat

    const auto complete = events ("CLICK_SECTION_COMPLETE");
    ASSERT_EQ (complete.size(), size_t (1));
    EXPECT_EQ ((double) complete[0]["seekTarget"], -1.0);
    EXPECT_TRUE (debugLine ("[CLICK-SECTION] COMPLETE entryId=loop-a (no seek target) [audio-thread-fired]"));
    for (juce::int64 i = 256; i < (juce::int64) out[kMusic].size(); ++i)
        ASSERT_EQ (out[kMusic][(size_t) i], 0.0f) << i;   // the music waits for the next section
}

TEST_F (ClickSectionEndToEnd, BadStartsAreRefusedAndTheMusicPlaysOn)
{
    ASSERT_TRUE (loadSong ("s3"));
    transport ("PLAY");
    device->step (4);
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"x","bpm":120,"numerator":4,"denominator":4,"bars":0})");
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"y","bpm":0,"numerator":4,"denominator":4,"bars":2})");
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"z","bpm":120,"numerator":4,"denominator":1,"bars":2})");
    pumpFor (20);
    EXPECT_TRUE (events ("CLICK_SECTION_STARTED").empty());
    EXPECT_TRUE (debugLine ("[CLICK-SECTION] startClickSection: invalid args bpm=120 ts=4/4 bars=0 effSR=44100"));
    EXPECT_FALSE (engine().getClickSections().runner().isActive());

    // A target past the song's end is dropped with a line; the section still runs.
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"far","bpm":240,"numerator":4,"denominator":4,"bars":1,"nextSeekTarget":999})");
    pumpFor (20);
    EXPECT_TRUE (debugLine ("[CLICK-SECTION] seek target 999.000s lies past the song's end"));
    EXPECT_EQ (engine().getClickSections().runner().seekTargetSample(), -1);
    sendJson (R"({"action":"CANCEL_CLICK_SECTION"})");
    pumpFor (20);
    EXPECT_TRUE (debugLine ("[CLICK-SECTION] CANCEL entryId=far"));
    EXPECT_TRUE (engine().getMasterTransport().isPlaying());
    device->clearCaptured();
    device->step (8);
    const auto out = device->getCaptured();
    EXPECT_NE (out[kMusic][(size_t) (8 * kBlock - 1)], 0.0f);
}

namespace
{
std::vector<std::vector<int>> bytesOf (const std::vector<juce::MidiMessage>& sent, size_t from = 0)
{
    std::vector<std::vector<int>> out;
    for (size_t i = from; i < sent.size(); ++i)
        out.push_back (std::vector<int> (sent[i].getRawData(), sent[i].getRawData() + sent[i].getRawDataSize()));
    return out;
}
}

TEST_F (ClickSectionEndToEnd, SongMidiCuesGoOutOncePerPassOnTheirBusesAndASeekBackSendsThemAgain)
{
    sendJson (R"({"action":"SET_MIDI_BUSES","buses":{"lights":{"portId":"out-1","channel":2,"enabled":true},
                                                     "spare":{"portId":"","channel":1,"enabled":true}}})");
    sendJson (R"({"action":"SET_MIDI_MASTER","enabled":true})");
    const auto cues = juce::JSON::parse (R"([{"id":"a","time":0.5,"busId":"lights","messageType":"NOTE_ON","value":60,"velocity":100},
        {"id":"b","time":0.5,"busId":"lights","messageType":"PC","value":5},
        {"id":"c","time":1.0,"busId":"spare","messageType":"CC","value":7,"velocity":1},
        {"id":"d","time":0.2,"busId":"lights","messageType":"CC","value":1,"velocity":2,"disableOnLoop":true},
        {"id":"e","time":0.3,"busId":"nobody","messageType":"NOTE_ON","value":1,"velocity":1}])");
    ASSERT_TRUE (loadSong ("m1", cues));
    EXPECT_EQ (engine().getMidiDevices().getCues().numSongCues(), size_t (5));
    EXPECT_TRUE (engine().getMidiDevices().getOpenMidiOutputs().contains ("out-1"));

    transport ("PLAY");
    run (160);   // about 0.93 s
    EXPECT_EQ (bytesOf (midi->sentTo ("out-1")), (std::vector<std::vector<int>> { { 0xB1, 1, 2 }, { 0x91, 60, 100 }, { 0xC1, 5 } }));
    run (30);    // past 1 s: the spare bus has no port
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("MIDI_BUS_DISCONNECTED").empty(); }));
    EXPECT_EQ (events ("MIDI_BUS_DISCONNECTED")[0]["busId"].toString(), "spare");
    EXPECT_EQ (events ("MIDI_BUS_DISCONNECTED")[0]["reason"].toString(), "unassigned");
    EXPECT_EQ (events ("MIDI_BUS_DISCONNECTED").size(), size_t (1));

    // Back to 0.1 s: the cues at 0.5 s go out again, the one marked disableOnLoop does not.
    const auto before = midi->sentTo ("out-1").size();
    transport ("SEEK", { { "position", 0.1 } });
    run (100);
    EXPECT_EQ (bytesOf (midi->sentTo ("out-1"), before), (std::vector<std::vector<int>> { { 0x91, 60, 100 }, { 0xC1, 5 } }));

    // Immediate messages: only the exact lower-case types, and a cue on a bus.
    const auto mark = midi->sentTo ("out-1").size();
    sendJson (R"({"action":"SEND_MIDI_MESSAGE","channel":3,"type":"cc","value":11})");
    sendJson (R"({"action":"SEND_MIDI_MESSAGE","channel":3,"type":"PC","value":11})");
    sendJson (R"({"action":"SEND_MIDI_CUE_NOW","busId":"lights","messageType":"cc","value":4})");
    sendJson (R"({"action":"SEND_MIDI_CUE_NOW","busId":"lights","messageType":"NOTE_OFF","value":60})");
    pumpFor (20);
    EXPECT_EQ (bytesOf (midi->sentTo ("out-1"), mark), (std::vector<std::vector<int>> { { 0xB2, 11, 0 }, { 0x81, 60, 0 } }));

    // The master switch off silences every channel of every open output.
    const auto beforeOff = midi->sentTo ("out-1").size();
    sendJson (R"({"action":"SET_MIDI_MASTER"})");
    pumpFor (20);
    const auto off = bytesOf (midi->sentTo ("out-1"), beforeOff);
    ASSERT_EQ (off.size(), size_t (16));
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ (off[(size_t) ch], (std::vector<int> { 0xB0 + ch, 123, 0 }));

    // A song loaded without cues clears the last one's.
    transport ("STOP");
    ASSERT_TRUE (loadSong ("m2"));
    EXPECT_EQ (engine().getMidiDevices().getCues().numSongCues(), size_t (0));
}

TEST_F (ClickSectionEndToEnd, AClickSectionSendsItsMidiCuesEveryTurnAndHoldsTheSongCuesBack)
{
    sendJson (R"({"action":"SET_MIDI_BUSES","buses":{"lights":{"portId":"out-1","channel":1,"enabled":true}}})");
    sendJson (R"({"action":"SET_MIDI_MASTER","enabled":true})");
    ASSERT_TRUE (loadSong ("m3", juce::JSON::parse (R"([{"id":"song","time":1.0,"busId":"lights","messageType":"PC","value":9}])")));
    transport ("PLAY");
    device->step (4);
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"loop-m","mode":"loop","bpm":240,"numerator":4,"denominator":4,"bars":2,
                 "midiCues":[{"id":"k1","busId":"lights","messageType":"CC","value":20,"velocity":64,"offsetBars":1},
                             {"id":"k2","busId":"lights","messageType":"NOTE_ON","value":61,"velocity":90,"disableOnLoop":true},
                             {"id":"k3","busId":"lights","messageType":"CC","value":21,"velocity":1,"offsetBars":5}]})");
    pumpFor (20);
    EXPECT_TRUE (debugLine ("Native: START_CLICK_SECTION entryId=loop-m mode=loop bpm=240.0 ts=4/4 bars=2 indications=0 midiCues=3"));
    run (900);   // two and a half turns of 88,200 samples
    const std::vector<int> cc { 0xB0, 20, 64 }, note { 0x90, 61, 90 };
    EXPECT_EQ (bytesOf (midi->sentTo ("out-1")), (std::vector<std::vector<int>> { note, cc, cc, cc }));
    sendJson (R"({"action":"CANCEL_CLICK_SECTION"})");
    pumpFor (20);
    run (20);
    // The song cue at 1 s passed while the section ran: it is not sent later either.
    EXPECT_EQ (midi->sentTo ("out-1").size(), size_t (4));
}

TEST_F (ClickSectionEndToEnd, AStandbySendsNoMidiFromAnySourceAndATakeoverSendsFromWhereTheSongIs)
{
    sendJson (R"({"action":"SET_MIDI_BUSES","buses":{"lights":{"portId":"out-1","channel":1,"enabled":true}}})");
    sendJson (R"({"action":"SET_MIDI_MASTER","enabled":true})");
    ASSERT_TRUE (loadSong ("sb1", juce::JSON::parse (R"([{"id":"early","time":0.3,"busId":"lights","messageType":"PC","value":5},
                                                        {"id":"late","time":1.5,"busId":"lights","messageType":"PC","value":6}])")));
    // What the redundancy engine does when this machine becomes the standby (and again when it
    // takes over): the pairing itself runs between two machines in the namespace tests.
    const auto standby = [&] (bool on) { engine().setStandbySilence (on); };
    const auto immediate = [&]
    {
        sendJson (R"({"action":"SEND_MIDI_MESSAGE","channel":1,"type":"cc","value":11,"subValue":3})");
        sendJson (R"({"action":"SEND_MIDI_CUE_NOW","busId":"lights","messageType":"NOTE_ON","value":62,"velocity":80})");
        pumpFor (20);
    };

    standby (true);
    transport ("PLAY");
    run (100);   // about 0.58 s: the early cue's time has passed
    immediate();
    EXPECT_TRUE (midi->sentTo ("out-1").empty()) << "the song's cue and the front end's messages stay on a standby";

    // Taken over: the next cue goes out, the one passed while standing by never does.
    standby (false);
    immediate();
    run (200);   // past 1.5 s
    const std::vector<int> cc { 0xB0, 11, 3 }, note { 0x90, 62, 80 }, late { 0xC0, 6 };
    EXPECT_EQ (bytesOf (midi->sentTo ("out-1")), (std::vector<std::vector<int>> { cc, note, late }));

    // A click section's cues stay on a standby too, at every turn, and come back with the takeover.
    standby (true);
    const auto mark = midi->sentTo ("out-1").size();
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"loop-sb","mode":"loop","bpm":240,"numerator":4,"denominator":4,"bars":2,
                 "midiCues":[{"id":"k1","busId":"lights","messageType":"CC","value":20,"velocity":64,"offsetBars":1}]})");
    pumpFor (20);
    ASSERT_EQ (events ("CLICK_SECTION_STARTED").size(), size_t (1));
    run (400);   // more than one turn of 88,200 samples
    EXPECT_EQ (midi->sentTo ("out-1").size(), mark) << "no click-section cue from a standby";
    standby (false);
    run (400);
    const auto after = bytesOf (midi->sentTo ("out-1"), mark);
    ASSERT_FALSE (after.empty());
    for (const auto& m : after)
        EXPECT_EQ (m, (std::vector<int> { 0xB0, 20, 64 }));
    sendJson (R"({"action":"CANCEL_CLICK_SECTION"})");
    pumpFor (20);
}

TEST_F (ClickSectionEndToEnd, AJumpClickWaitsForTheForcedCountInAndStartsWithItsOwnGridOptions)
{
    ASSERT_TRUE (loadSong ("j1"));
    engine().getCounts().setCountVoices (impulseVoices());

    // Armed: nothing starts, and STOP drops it with its reason.
    sendJson (R"({"action":"START_CLICK_SECTION","trasLaCuentaDelSalto":true,"entryId":"jump-one-x","bpm":240,"numerator":4,
                 "denominator":4,"bars":1,"noAccent":true})");
    pumpFor (20);
    EXPECT_TRUE (engine().getClickSections().isJumpClickArmed());
    EXPECT_TRUE (events ("CLICK_SECTION_STARTED").empty());
    EXPECT_TRUE (debugLine ("[SALTO-CLIC] armada: la clic jump-one arranca con la cuenta del salto | 240.0 BPM 4/4"));
    transport ("STOP");
    EXPECT_FALSE (engine().getClickSections().isJumpClickArmed());
    EXPECT_TRUE (debugLine ("[SALTO-CLIC] descartada: Detener"));

    // Armed again: a play from the top with a forced count-in starts it with the count.
    sendJson (R"({"action":"START_CLICK_SECTION","trasLaCuentaDelSalto":true,"entryId":"jump-two","bpm":240,"numerator":4,
                 "denominator":4,"bars":1,"noAccent":true})");
    pumpFor (20);
    device->clearCaptured();
    transport ("PLAY", { { "fromStart", true }, { "forceCountIn", true }, { "countInBpm", 240.0 }, { "countInBars", 1 } });
    EXPECT_FALSE (engine().getClickSections().isJumpClickArmed());
    EXPECT_TRUE (debugLine ("[SALTO-CLIC] arranca con la cuenta del salto (play) | clic jump-two"));
    ASSERT_EQ (events ("CLICK_SECTION_STARTED").size(), size_t (1));
    const auto total = engine().getCounts().source().totalSamples.load();
    ASSERT_EQ (total, 44100);
    run (360);
    const auto out = device->getCaptured();
    // After the count the section's grid clicks every beat from the hand-off, with no accent.
    const auto heard = onsets (out[0], total, total + 44100);
    EXPECT_EQ (heard, (std::vector<juce::int64> { total, total + 11025, total + 22050, total + 33075 }));
    if (heard.size() == 4)
    {
        EXPECT_FLOAT_EQ (out[0][(size_t) heard[0]], out[0][(size_t) heard[1]]);
    }
    EXPECT_EQ (events ("CLICK_SECTION_COMPLETE").size(), size_t (1));
}

TEST_F (ClickSectionEndToEnd, APrimedCountJumpHoldsTheMusicAtItsLandingWhileTheCountSounds)
{
    ASSERT_TRUE (loadSong ("cj1"));
    engine().getCounts().setCountVoices (impulseVoices());
    sendJson (R"({"action":"SET_COUNT_JUMP_TEMPO","bpm":0,"numerator":4,"denominator":4})");
    pumpFor (20);
    EXPECT_TRUE (debugLine ("[COUNT-JUMP] prime ABORTED: invalid musical metadata bpm=0 ts=4/4"));
    EXPECT_FALSE (engine().getCountJumps().isCountJumpPrimed());
    sendJson (R"({"action":"SET_COUNT_JUMP_TEMPO","bpm":240,"numerator":4,"denominator":4,"countInBars":3,"sectionKeyB64":"Q29ybw=="})");
    pumpFor (20);
    EXPECT_TRUE (engine().getCountJumps().isCountJumpPrimed());
    EXPECT_EQ (engine().getCountJumps().getCountJumpTempo().bars, 2);
    EXPECT_EQ (engine().getCountJumps().getCountJumpTempo().sectionKey, "Coro");
    EXPECT_TRUE (debugLine ("[COUNT-JUMP] PRIMED (pre-built) | section=\"Coro\" (del aterrizaje) | bpm=240.0 ts=4/4"));
    const auto total = engine().getCounts().source().totalSamples.load();
    EXPECT_EQ (total, 88200);   // two bars of 4/4 at 240 bpm
    sendJson (R"({"action":"ARM_COUNT_END_JUMP","targetSec":1.0})");
    sendJson (R"({"action":"ARM_COUNT_END_JUMP","targetSec":-1})");
    sendJson (R"({"action":"UPDATE_COUNT_JUMP_SEEK_TARGET","timeSeconds":1.5})");
    sendJson (R"({"action":"SET_BOUNDARY_SEEK_CHAIN","saltos":[{"disparo":0.5,"destino":2.0,"cuenta":true}]})");
    pumpFor (20);
    EXPECT_TRUE (debugLine ("[COUNT-END-JUMP] ignorado: no hay cuenta sonando"));
    EXPECT_TRUE (debugLine ("[COUNT-END-JUMP] DESARMADO (cancel del usuario)"));
    EXPECT_FALSE (debugLine ("AudioEngine: updateCountJumpSeekTarget"));   // nothing sounds yet
    device->clearCaptured();
    transport ("PLAY");
    run (700);
    const auto out = device->getCaptured();
    // The song to 0.5 s; the count starts on the jump's own sample, inside its block, and the
    // music, faded out over 5 ms from the jump, waits silent at 2 s until the count hands over,
    // then goes on from there exactly.
    for (juce::int64 i = 0; i < 22050; ++i)
        ASSERT_TRUE (fadein::matches (out[kMusic][(size_t) i], stemValue (i, 0), i, 44100.0)) << i;
    const juce::int64 countStart = 22050, handoff = countStart + total;
    std::vector<juce::int64> beats;
    for (int k = 0; k < 8; ++k)
        beats.push_back (countStart + k * 11025);
    EXPECT_EQ (onsets (out[0], 22050, handoff), beats);
    for (juce::int64 i = countStart + 221; i < handoff; ++i)
        ASSERT_EQ (out[kMusic][(size_t) i], 0.0f) << i;
    for (juce::int64 i = handoff; i < handoff + 8000; ++i)
        ASSERT_TRUE (fadein::matches (out[kMusic][(size_t) i], stemValue (88200 + (i - handoff), 0), i - handoff, 44100.0)) << i;
    EXPECT_FALSE (engine().getCountJumps().soundingFlag().load());
}

TEST_F (ClickSectionEndToEnd, AJumpClickStartsWithTheJumpsCountAndKeepsTheMusicForItsOwnEnd)
{
    ASSERT_TRUE (loadSong ("cj2"));
    engine().getCounts().setCountVoices (impulseVoices());
    sendJson (R"({"action":"SET_COUNT_JUMP_TEMPO","bpm":240,"numerator":4,"denominator":4,"countInBars":1})");
    sendJson (R"({"action":"SET_BOUNDARY_SEEK_CHAIN","saltos":[{"disparo":0.5,"destino":2.0,"cuenta":true}]})");
    sendJson (R"({"action":"START_CLICK_SECTION","trasLaCuentaDelSalto":true,"entryId":"jc","bpm":240,"numerator":4,"denominator":4,"bars":1,
                 "nextSeekTarget":3.0})");
    pumpFor (30);
    EXPECT_TRUE (engine().getClickSections().isJumpClickArmed());
    device->clearCaptured();
    transport ("PLAY");
    run (520);
    EXPECT_TRUE (debugLine ("[SALTO-CLIC] arranca con la cuenta del salto (temporizador) | clic jc"));
    EXPECT_FALSE (engine().getClickSections().isJumpClickArmed());
    const auto out = device->getCaptured();
    ASSERT_EQ (out[kMusic].size(), size_t (520 * kBlock));
    // The count (one bar from the jump's sample, 22,050) hands over at 66,150; the section's bar
    // follows on the click while the music (faded out over 5 ms from the jump) stays silent, and
    // at its end the music comes back at 3 s.
    const juce::int64 handoff = 22050 + 44100;
    EXPECT_EQ (onsets (out[0], handoff, handoff + 44100),
               (std::vector<juce::int64> { handoff, handoff + 11025, handoff + 22050, handoff + 33075 }));
    for (juce::int64 i = 22050 + 221; i < handoff + 44100; ++i)
        ASSERT_LT (std::abs (out[kMusic][(size_t) i]), 1.0e-9f) << i;
    EXPECT_EQ (events ("CLICK_SECTION_COMPLETE").size(), size_t (1));
    juce::int64 back = -1;
    for (juce::int64 i = handoff + 44100; i < (juce::int64) out[kMusic].size(); ++i)
        if (std::abs (out[kMusic][(size_t) i]) > 1.0e-9f) { back = i; break; }
    ASSERT_GE (back, 0);
    EXPECT_LE (back - (handoff + 44100), kBlock);   // the block after the section's end
}

TEST_F (ClickSectionEndToEnd, AClickOnTheWaveformCutsTheJumpsCountAndTheMusicGoesOnWhereItWasClicked)
{
    ASSERT_TRUE (loadSong ("cut1"));
    engine().getCounts().setCountVoices (impulseVoices());
    sendJson (R"({"action":"CORTAR_CUENTA_DEL_SALTO","timeSeconds":1.0})");
    sendJson (R"({"action":"SET_COUNT_JUMP_TEMPO","bpm":120,"numerator":4,"denominator":4,"countInBars":1})");
    sendJson (R"({"action":"SET_BOUNDARY_SEEK_CHAIN","saltos":[{"disparo":0.5,"destino":2.0,"cuenta":true}]})");
    pumpFor (30);
    EXPECT_TRUE (debugLine ("[COUNT-JUMP] clic en la onda sin la cuenta de un salto ni la voz de la region sonando: nada que cortar"));
    device->clearCaptured();
    transport ("PLAY");
    run (120);   // the jump at 22,050, then a little of its two-second count
    ASSERT_TRUE (engine().getCountJumps().soundingFlag().load());
    sendJson (R"({"action":"CORTAR_CUENTA_DEL_SALTO","timeSeconds":3.0})");
    pumpFor (30);
    const auto cutBlock = (juce::int64) device->getCaptured()[kMusic].size();
    run (40);
    EXPECT_FALSE (engine().getCountJumps().soundingFlag().load());
    EXPECT_EQ (events ("COUNT_JUMP_CUT").size(), size_t (1));
    EXPECT_TRUE (debugLine ("[COUNT-JUMP] corte pedido por un clic en la onda: se corta el frente de la cuenta y la musica sigue en 3.000s"));
    const auto out = device->getCaptured();
    // Silent up to the block that took the cut, then the song from 3 s with its 5 ms fade-in.
    for (juce::int64 i = 22272; i < cutBlock; ++i)
        ASSERT_EQ (out[kMusic][(size_t) i], 0.0f) << i;
    for (juce::int64 i = cutBlock; i < cutBlock + 4000; ++i)
        ASSERT_TRUE (fadein::matches (out[kMusic][(size_t) i], stemValue (132300 + (i - cutBlock), 0), i - cutBlock, 44100.0)) << i;
}

TEST_F (ClickSectionEndToEnd, ASectionSpeaksItsIndicationAndWarnsWithTheNextSectionsNameAndTheCountOfItsLastBar)
{
    // Voices of constant levels, so each onset and length shows in the captured guide.
    auto voice = [&] (const char* key, float level, int samples) { writeConstantWav (assets.getChildFile ("public/cues").getChildFile (juce::String (key) + ".wav"), level, samples, 44100); };
    voice ("coro", 0.3f, 400);
    voice ("2", 0.02f, 200);
    voice ("3", 0.03f, 200);
    voice ("4", 0.04f, 200);
    writeConstantWav (corvantix::storage::getRoot().getChildFile ("indications/ind1.wav"), 0.25f, 300, 44100);
    ASSERT_TRUE (loadSong ("g1"));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().hasCountVoices(); }, 20000));
    send (message ("LOAD_INDICATION_TO_RAM", { { "indicationId", "ind1" }, { "filePath", "/elsewhere/ind1.wav" } }));
    pumpFor (20);
    ASSERT_NE (engine().getSpokenGuide().source().getIndicationBuffer ("ind1"), nullptr);
    constexpr int kGuide = 4;
    engine().getRouter().setBusRouting ("cueTap", kGuide, true);

    transport ("PLAY");
    device->step (40);
    // Two bars of 4/4 at 240 bpm: the indication a quarter in, the warning at the last bar (44,100).
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"warned","bpm":240,"numerator":4,"denominator":4,"bars":2,
                 "indications":[{"offsetSamples":11025,"indicationId":"ind1","markerId":"m1"}],
                 "warningSectionName":"Coro","warningCount":true,"nextSeekTarget":1.0})");
    pumpFor (20);
    ASSERT_EQ (events ("CLICK_SECTION_STARTED").size(), size_t (1));
    device->clearCaptured();
    run (360);
    const auto guide = device->getCaptured()[kGuide];

    // The guide renders its block before the click's step asks for a voice: each voice starts at
    // the beginning of the next block, and the count's numbers a beat apart from there, each in
    // the block that holds its beat.
    auto next = [] (juce::int64 s) { return (s / kBlock + 1) * kBlock; };
    struct Expected { juce::int64 at; float level; int length; };
    const juce::int64 warned = next (44100);
    const std::vector<Expected> expected { { next (11025), 0.25f, 300 }, { warned, 0.3f, 400 },
                                           { (warned + 11025) / kBlock * kBlock, 0.02f, 200 },
                                           { (warned + 22050) / kBlock * kBlock, 0.03f, 200 },
                                           { (warned + 33075) / kBlock * kBlock, 0.04f, 200 } };
    std::vector<float> want (88200, 0.0f);
    for (const auto& e : expected)
        for (int i = 0; i < e.length; ++i)
            want[(size_t) (e.at + i)] += e.level;
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR (guide[i], want[i], 1e-4f) << "sample " << i;
    EXPECT_TRUE (debugLine ("[CLICK-WARN] Fixed | path=next indId=\"\" tsFired=N sectionName=\"Coro\" conteoPorMarca=Y"));
    EXPECT_TRUE (debugLine ("[CLICK-WARN] conteo programado: 4 unidades, paso 1 (4/4)"));
    EXPECT_EQ (events ("CLICK_SECTION_COMPLETE").size(), size_t (1));
}

TEST_F (ClickSectionEndToEnd, ABoundaryClickMuteFadesTheMusicIntoTheJumpAndKeepsItSilentAtTheLanding)
{
    ASSERT_TRUE (loadSong ("m1"));
    send (message ("SET_BOUNDARY_CLICK_MUTE", { { "active", true }, { "targetSeconds", 2.0 } }));
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 1.0 }, { "targetPosition", 2.0 }, { "active", true } });
    pumpFor (20);
    ASSERT_TRUE (engine().getBoundaryClickMute().isArmed());
    device->clearCaptured();
    transport ("PLAY");
    run (280);   // past the jump at 1.0 s (44,100) to 2.0 s
    const auto music = device->getCaptured()[kMusic];

    // Full music until the fade's lead (50 ms, 2,205 samples) before the jump; nearly silent on
    // the jump; silent from the landing on.
    for (juce::int64 i = 4096; i < 44100 - 2205 - 2 * kBlock; ++i)
        ASSERT_EQ (music[(size_t) i], stemValue (i, 0)) << i;
    const auto before = 44100 - 2205 / 2;
    EXPECT_LT (std::abs (music[(size_t) before]), std::abs (stemValue (before, 0)) * 0.9f + 1e-6f) << "fading";
    for (juce::int64 i = 44100 + 2 * kBlock; i < 70000; ++i)
        ASSERT_EQ (music[(size_t) i], 0.0f) << i;
    EXPECT_FALSE (engine().getBoundaryClickMute().isArmed());
    EXPECT_NEAR (engine().getBoundaryClickMute().getLanding(), 2.0, 1e-6);
}

TEST_F (ClickSectionEndToEnd, ABoundaryClickMuteDisarmedAfterItsFadeBeganBringsTheMusicBack)
{
    ASSERT_TRUE (loadSong ("m2"));
    send (message ("SET_BOUNDARY_CLICK_MUTE", { { "active", true }, { "targetSeconds", 2.0 } }));
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 1.0 }, { "targetPosition", 2.0 }, { "active", true } });
    pumpFor (20);
    device->clearCaptured();
    transport ("PLAY");
    run ((44100 - 1024) / kBlock);   // inside the lead: the fade has begun
    send (message ("SET_BOUNDARY_CLICK_MUTE", { { "active", false } }));
    pumpFor (20);
    EXPECT_FALSE (engine().getBoundaryClickMute().isArmed());
    run (60);
    const auto music = device->getCaptured()[kMusic];
    // the jump lands at 2.0 s with the music back at full gain once the 50 ms ramp is done
    for (juce::int64 i = 44100 + 2205 + 4 * kBlock; i < 44100 + 10000; ++i)
        ASSERT_EQ (music[(size_t) i], stemValue (88200 + i - 44100, 0)) << i;
}

TEST_F (ClickSectionEndToEnd, AJumpBackWhileTheOwnTempoCountSoundsOverTheMusicStartsItsFrontAgainAndGoesOnOverTheRegion)
{
    ASSERT_TRUE (loadSong ("cr1"));
    engine().getCounts().setCountVoices (impulseVoices());
    constexpr int kCount = 6;
    engine().getRouter().setBusRouting ("countIn", kCount, true);
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 0.2 }, { "targetPosition", 0.1 }, { "active", true } });
    device->clearCaptured();
    // Two bars of its own 240 bpm over the music, its synthetic front the first half second.
    transport ("PLAY", { { "countTempoPropio", true }, { "countInBpm", 240.0 }, { "countInNumerator", 4 }, { "countInDenominator", 4 },
                         { "countInBars", 2 }, { "countInTruncateSec", 0.5 } });
    // The jump's count keeps that tempo over the region: it cannot be built while the count sounds.
    sendJson (R"({"action":"SET_COUNT_JUMP_TEMPO","bpm":240,"numerator":4,"denominator":4,"truncateSec":0.5,"countTempoPropio":true})");
    sendJson (R"({"action":"SET_BOUNDARY_COUNT_JUMP","active":true})");
    pumpFor (20);
    EXPECT_TRUE (debugLine ("[COUNT-JUMP] prime DEFERRED"));
    EXPECT_FALSE (engine().getCountJumps().isCountJumpPrimed());
    run (500);
    const auto out = device->getCaptured();
    // The count restarts with the block after the jump (8,820 is inside the block that ends at
    // 8,960) and plays its front (22,050 samples: two beats, the third cut); in the block after the
    // front ends the music lands at 0.1 s and the rest of the count goes on over it in phase.
    auto nextBlock = [] (juce::int64 s) { return (s / kBlock + 1) * kBlock; };
    const juce::int64 restart = nextBlock (8820), landed = nextBlock (restart + 22050);
    std::vector<juce::int64> want { 0, restart, restart + 11025 };
    for (int k = 0; k < 6; ++k)
        want.push_back (landed + k * 11025);
    EXPECT_EQ (onsets (out[kCount], 0, 120000), want);
    for (juce::int64 i = restart + 512; i < landed; ++i)
        ASSERT_EQ (out[kMusic][(size_t) i], 0.0f) << i;
    for (juce::int64 i = landed; i < landed + 20000; ++i)
        ASSERT_TRUE (fadein::matches (out[kMusic][(size_t) i], stemValue (4410 + (i - landed), 0), i - landed, 44100.0)) << i;
    // the own-tempo count's end step runs on a timer of its length (2 s) plus 200 ms: let it run
    pumpFor (2400);
    EXPECT_FALSE (debugLine ("[COUNT-JUMP] FALLBACK"));
    // The jump landed in the count region with its count sounding: marked so, until the stop.
    EXPECT_TRUE (engine().getCountJumps().hasLandedInCountRegion());
    EXPECT_FALSE (engine().getCounts().region().reEntered.load());
    transport ("STOP");
    pumpFor (20);
    EXPECT_FALSE (engine().getCountJumps().hasLandedInCountRegion());
}

// A plain jump back into the region while the own-tempo count sounds over the music: the region
// is marked as entered again (a stop clears it), and its voice is not rewound under the count.
TEST_F (ClickSectionEndToEnd, AJumpBackIntoTheRegionUnderTheOwnTempoCountMarksTheRegionEnteredAgain)
{
    ASSERT_TRUE (loadSong ("cr2"));
    engine().getCounts().setCountVoices (impulseVoices());
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 0.3 }, { "targetPosition", 0.1 }, { "active", true } });
    transport ("PLAY", { { "countTempoPropio", true }, { "countInBpm", 240.0 }, { "countInNumerator", 4 }, { "countInDenominator", 4 },
                         { "countInBars", 2 }, { "countInTruncateSec", 0.5 } });
    pumpFor (20);
    EXPECT_FALSE (engine().getCounts().region().reEntered.load());
    run (80);   // past the jump at 0.3 s, inside the count's two seconds
    EXPECT_TRUE (engine().getCounts().region().reEntered.load());
    EXPECT_FALSE (engine().getCountJumps().hasLandedInCountRegion());
    transport ("STOP");
    pumpFor (20);
    EXPECT_FALSE (engine().getCounts().region().reEntered.load());
}

TEST_F (ClickSectionEndToEnd, ASectionsOwnAutomationCueReachesTheClickLevelFromItsPlaceInTheBox)
{
    // Two bars of 4/4 at 240 bpm; the click is taken to -60 dB at the second bar.
    ASSERT_TRUE (startAutomatedSection ("s9", "auto-one", R"([{"id":"q1","offsetBars":1,"offsetBeats":0,"transitionBeats":0,
                                    "actions":[{"targetId":"click","control":"volume","value":-60}]}])"));
    device->clearCaptured();
    run (340, 1);
    const auto out = device->getCaptured();
    EXPECT_TRUE (debugLine ("[CLICK-AUTO] cruzado punto @44100smp (1.000s del recuadro)"));
    EXPECT_TRUE (debugLine ("[CLICK-AUTO] motor escribio @"));
    EXPECT_EQ (onsets (out[0], 0, 44100).size(), size_t (4));   // the first bar clicks
    // and the second bar, past the cue and its 6 ms ramp, is silent on the click's outputs
    EXPECT_EQ (onsets (out[0], 44100 + 2048, 88200), std::vector<juce::int64>());
    EXPECT_EQ (onsets (out[1], 44100 + 2048, 88200), std::vector<juce::int64>());
    // The cue reached the click's level: the count's click follows it down to silence.
    EXPECT_TRUE (debugLine (juce::String::fromUTF8 ("[COUNT-MIX] gains cuenta \xe2\x86\x92 click=0.000")));
}

TEST_F (ClickSectionEndToEnd, TheClickSectionThePlanEndsTheSongOnFiresThePlanWhenItEndsWithNowhereToGo)
{
    ASSERT_TRUE (loadSong ("e1"));
    sendJson (R"({"action":"SET_NEXT_PLAN","kind":"STOP","forSongId":"e1","finPorClic":"last-click"})");
    transport ("PLAY");
    device->step (40);
    // another click section first: its end does not end the song
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"other","bpm":240,"numerator":4,"denominator":4,"bars":1})");
    pumpFor (20);
    run (180);
    ASSERT_EQ (events ("CLICK_SECTION_COMPLETE").size(), size_t (1));
    EXPECT_FALSE (debugLine ("[NEXT-PLAN] FIRE"));
    EXPECT_TRUE (engine().getMasterTransport().isPlaying());
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"last-click","bpm":240,"numerator":4,"denominator":4,"bars":1})");
    pumpFor (20);
    run (180);
    ASSERT_EQ (events ("CLICK_SECTION_COMPLETE").size(), size_t (2));
    EXPECT_TRUE (debugLine ("[NEXT-PLAN] FIRE kind=STOP"));
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());
}

TEST_F (ClickSectionEndToEnd, TheBeatOnAMuteWindowsEndSoundsOnItsSampleBeforeTheTickUnmutesTheClick)
{
    // Two bars of 4/4 at 240 bpm: the click is muted for the first half of the second bar.
    ASSERT_TRUE (startAutomatedSection ("r1", "gate-one", R"([{"id":"m1","offsetBars":1,"offsetBeats":0,"actions":[{"targetId":"click","control":"mute","value":true}]},
                                   {"id":"m2","offsetBars":1,"offsetBeats":2,"actions":[{"targetId":"click","control":"mute","value":false}]}])"));
    EXPECT_TRUE (debugLine (juce::String::fromUTF8 ("[CLICK-GATE] recuadro gate-one: 1 tramo(s) mudo(s) por automatizaci\xc3\xb3n | 1\xc2\xba=[1.000s, 1.500s)")));
    device->clearCaptured();
    run (340, 1);
    const auto out = device->getCaptured();
    // The muted beats are silent on their samples and the first beat after the window sounds on
    // its own, at the level of its neighbour, though the tick writes the unmute some blocks later.
    const std::vector<juce::int64> want { 0, 11025, 22050, 33075, 66150, 77175 };
    EXPECT_EQ (onsets (out[0], 0, 88200), want);
    EXPECT_NEAR (out[0][66150], out[0][77175], 1.0e-4f);
    EXPECT_EQ (engine().getAutomation().getRestoreSeeds().first, 1.0f);
    transport ("STOP");
    pumpFor (40);
    bool closed = false;
    for (const auto& e : events ("DEBUG_LOG"))
        closed |= e["message"].toString().startsWith ("[CLICK-GATE] recuadro cerrado") && e["message"].toString().endsWith ("siembras de restauracion=1");
    EXPECT_TRUE (closed);
}

TEST_F (ClickSectionEndToEnd, ASectionsTransitionLastsItsBeatsAtTheSectionsOwnTempo)
{
    // The song runs at 120 bpm, the section at 240: from its second bar the click fades to
    // -60 dB over two of the section's beats (0.5 s).
    ASSERT_TRUE (startAutomatedSection ("r2", "fade-one", R"([{"id":"f1","offsetBars":1,"offsetBeats":0,"transitionBeats":2,
                                    "actions":[{"targetId":"click","control":"volume","value":-60}]}])"));
    device->clearCaptured();
    run (340, 1);
    const auto out = device->getCaptured();
    // Full level on the cue's own beat, lower on the next, and silent once the two beats are over.
    EXPECT_EQ (onsets (out[0], 0, 66150), (std::vector<juce::int64> { 0, 11025, 22050, 33075, 44100, 55125 }));
    EXPECT_LT (out[0][55125], out[0][11025] * 0.5f);
    EXPECT_EQ (onsets (out[0], 66150 + 1024, 88200), std::vector<juce::int64>());
}

TEST_F (ClickSectionEndToEnd, ASongTimeMuteWindowSilencesTheSongsClickOnItsSamplesAndGivesItBackAtItsEnd)
{
    ASSERT_TRUE (loadSong ("r3"));   // 120 bpm: the song's click sounds every 22,050 samples
    sendJson (R"({"action":"SET_AUTOMATION_CUES","payloadJson":"{\"cues\":[{\"id\":\"a\",\"time\":0.5,\"actions\":[{\"targetId\":\"click\",\"control\":\"mute\",\"value\":true}]},{\"id\":\"b\",\"time\":1.5,\"actions\":[{\"targetId\":\"click\",\"control\":\"mute\",\"value\":false}]}],\"baseState\":{\"click:mute\":false}}"})");
    sendJson (R"({"action":"SET_USE_CORE_AUTOMATION","enabled":true})");
    pumpFor (20);
    device->clearCaptured();
    transport ("PLAY");
    run (480, 1);
    const auto out = device->getCaptured();
    // The beats at 0.5 s and 1 s are gated on their samples; the one at 1.5 s sounds whole.
    auto heard = onsets (out[0], 0, (juce::int64) out[0].size());
    ASSERT_FALSE (heard.empty());
    const auto top = heard[0];   // the song's first sample
    heard.erase (std::remove_if (heard.begin(), heard.end(), [&] (juce::int64 i) { return i > top + 110250; }), heard.end());
    EXPECT_EQ (heard, (std::vector<juce::int64> { top, top + 66150, top + 88200, top + 110250 }));
    if (heard.size() == 4)
    {
        EXPECT_NEAR (out[0][(size_t) heard[1]], out[0][(size_t) heard[3]], 1.0e-4f);   // unaccented beats both
    }
    EXPECT_TRUE (debugLine ("[CLICK-GATE] click en mute desde 0.500s hasta 1.500s"));
    EXPECT_TRUE (debugLine ("[CLICK-GATE] ventana de mute apagada | golpes frenados en total=2 | siembras de restauracion=1"));
}

TEST_F (ClickSectionEndToEnd, TheBoxsMuteWindowsGoWhenTheControlIsTakenOverOrTheBoxsCuesChangeUnderIt)
{
    ASSERT_TRUE (startAutomatedSection ("r4", "gate-two", R"([{"id":"m1","offsetBars":1,"offsetBeats":0,"actions":[{"targetId":"click","control":"mute","value":true}]}])"));
    ASSERT_GT (engine().getMetronome().armedBoxWindows(), 0);
    // The same touched keys again leave the windows; the person taking the click's mute over
    // removes them, so the second bar clicks.
    send (message ("SET_AUTOMATION_TOUCHED", { { "keys", juce::Array<juce::var>() } }));
    EXPECT_GT (engine().getMetronome().armedBoxWindows(), 0);
    send (message ("SET_AUTOMATION_TOUCHED", { { "keys", juce::Array<juce::var> { "click:mute" } } }));
    EXPECT_EQ (engine().getMetronome().armedBoxWindows(), 0);
    device->clearCaptured();
    run (340, 1);
    const auto out = device->getCaptured();
    EXPECT_EQ (onsets (out[0], 0, 88200), (std::vector<juce::int64> { 0, 11025, 22050, 33075, 44100, 55125, 66150, 77175 }));
    EXPECT_FALSE (debugLine ("[CLICK-GATE] ventanas del recuadro DESARMADAS"));

    // New click cues while a section sounds: the line says its windows went.
    sendJson (R"({"action":"SET_AUTOMATION_CUES","payloadJson":"{\"clickCuesFingerprint\":\"v2\"}"})");
    EXPECT_TRUE (debugLine (juce::String::fromUTF8 ("[CLICK-GATE] ventanas del recuadro DESARMADAS \xe2\x80\x94 los puntos del recuadro cambiaron con la click sonando")));
}

// A running section reports when the sample it is at leaves the output, on its own clock; a song
// stopped right after a last section with nothing after it ends "FIN-DE-CLIC-FINAL".
TEST_F (ClickSectionEndToEnd, ASectionReportsWhatSoundsNowAndAStopAfterTheLastSectionSaysSo)
{
    ASSERT_TRUE (loadSong ("fin"));
    transport ("PLAY");
    device->step (40);
    sendJson (R"({"action":"START_CLICK_SECTION","entryId":"last","mode":"fixed","bpm":240,"numerator":4,"denominator":4,"bars":1})");
    pumpFor (20);
    ASSERT_EQ (events ("CLICK_SECTION_STARTED").size(), size_t (1));
    device->step (8);

    // A report right after a block: the section's seconds less the output's delay, plus the block's age.
    juce::var report;
    for (int tries = 0; tries < 50 && report.isVoid(); ++tries)
    {
        main->getWebBrowser().clearEmittedEvents();
        device->step (1);
        engine().getPlaybackReport().run();
        for (const auto& e : events ("PLAYBACK_UPDATE"))
            if (e.hasProperty ("clickSectionSuenaSec"))
                report = e;
    }
    ASSERT_FALSE (report.isVoid()) << "no report carried the section's sounding time";
    const double sectionSec = report["clickSectionSec"], sounding = report["clickSectionSuenaSec"];
    EXPECT_EQ (report["clickSectionEntryId"].toString(), "last");
    EXPECT_TRUE (report.hasProperty ("horaMotorMs"));
    EXPECT_GT (sectionSec, 0.0);
    EXPECT_LE (sounding, sectionSec + 0.07);   // never more than the block record's freshness limit ahead
    EXPECT_GE (sounding, sectionSec - 0.15);   // the output delay is at most 0.15 s

    main->getWebBrowser().clearEmittedEvents();
    for (int blocks = 0; events ("CLICK_SECTION_COMPLETE").empty() && blocks < 400; blocks += 4)
    {
        device->step (4);
        pumpFor (3);
    }
    ASSERT_EQ (events ("CLICK_SECTION_COMPLETE").size(), size_t (1));
    EXPECT_TRUE (debugLine ("[CLICK-SECTION] COMPLETE entryId=last (no seek target)"));
    transport ("STOP");
    ASSERT_TRUE (pumpUntil ([&] { return debugLine ("FIN-DE-CLIC-FINAL: tPos="); }, 5000));

    // The mark is spent: the next stop is an ordinary one.
    main->getWebBrowser().clearEmittedEvents();
    transport ("PLAY");
    device->step (8);
    pumpFor (40);
    transport ("STOP");
    ASSERT_TRUE (pumpUntil ([&] { return debugLine ("PLAY-STOPPED: tPos="); }, 5000));
    EXPECT_FALSE (debugLine ("FIN-DE-CLIC-FINAL"));
}
} // namespace clicksectionendtoend
