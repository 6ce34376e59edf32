// The crew's diagnostics through the bridge: the state dump, the build facts, the health line,
// the message-thread gap probe, the metrics snapshot and the front end's metrics lines on disk.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/engine/loading/SongFixture.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

using corvantix::platform::VirtualAudioDevice;
using maintest::message;

namespace
{
// Runs the program on "Virtual Stereo" at 48000 Hz with blocks of 512, figures that the dump, the
// snapshot and the health line must all report back. Tests talk to it through page messages,
// except where they ask the metrics collector directly.
class Diagnostics : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", 48000, 512));
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        // Waits for the background loader as well as the engine, because the state dump expects no
        // worker thread to be running and loading would go on beside the measurements.
        ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady() && main->getAudioEngine().getBackgroundLoader().isDone(); }));
    }

    void TearDown() override
    {
        // Null when SetUp failed before building the program; otherwise the start is joined before
        // the program goes away.
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
    }

    /** One stereo stem of 2 s at the device's rate, held in memory or streamed from disk. */
    bool loadSong (const juce::String& songId, bool disk)
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (songId).getChildFile ("drums.flac");
        if (! fixture::writeFlac (file, 0, kFrames, 48000.0))
            return false;
        // An empty action: message serves here just to build the object that describes the track.
        juce::Array<juce::var> tracks { message ("", { { "id", songId + "_drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" } }) };
        auto m = message ("LOAD_SONG", { { "songId", songId }, { "tracks", tracks }, { "duration", (double) kFrames / 48000.0 } });
        if (disk)
            m.getDynamicObject()->setProperty ("backingStore", "disk");
        // Cleared before the request, so the SESSION_LOADED waited for below answers this song and
        // not an earlier one.
        main->getWebBrowser().clearEmittedEvents();
        send (m);
        if (! pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000))
            return false;
        // A track opened from its head gets its body after the song is loaded; a busy machine
        // brings it later, and the figures below count it.
        if (! pumpUntil ([&] { return main->getAudioEngine().getSong().cuerposComprimidosPresentes(); }, 20000))
            return false;
        // Stores the id of the thread running the test, and only once both waits have succeeded; a
        // failed load returns before it.
        main->getAudioEngine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        return true;
    }
    // Two seconds at 48000 Hz, which is also the duration sent with LOAD_SONG.
    static constexpr juce::int64 kFrames = 96000;

    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    bool hasLog (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }

    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (Diagnostics, TheStateDumpAndTheBuildFactsAnswerTheirRequest)
{
    // The events are read right after sending, with no pumping between, so both requests in this
    // test must be answered within the injected call itself.
    send (message ("DUMP_NATIVE_STATE", { { "id", 7 } }));
    const auto dumps = events ("NATIVE_STATE_DUMP");
    ASSERT_EQ (dumps.size(), 1u);
    // Sent as the number 7 and compared as text, so the check doesn't depend on the type the id
    // comes back with.
    EXPECT_EQ (dumps[0]["id"].toString(), "7");
    const auto& state = dumps[0]["state"];
    EXPECT_EQ (state["deviceName"].toString(), "Virtual Stereo");
    EXPECT_EQ (state["driverName"].toString(), "Virtual");
    EXPECT_EQ ((int) state["currentBufferSize"], 512);
    EXPECT_EQ ((double) state["deviceSampleRate"], 48000.0);
    EXPECT_EQ ((int) state["groupBusCount"], 16);
    EXPECT_EQ (state["groupBusIds"].size(), 16);
    EXPECT_EQ ((int) state["numTracksLoaded"], 0);
    EXPECT_GT ((int) state["numCpus"], 0);
    // The worker threads, each told as running or not: nothing runs on an idle engine.
    for (const char* key : { "readAheadThreadRunning", "padReadAheadThreadRunning", "transcoderRunning", "trackLoaderRunning",
                             "peakGeneratorRunning", "preloaderRunning", "hasPreloadedSession" })
    {
        // Presence and type are checked before the value, because a missing property would also
        // convert to false and pass the last check.
        ASSERT_TRUE (state.hasProperty (key)) << key;
        EXPECT_TRUE (state[key].isBool()) << key;
        EXPECT_FALSE ((bool) state[key]) << key;
    }

    send (message ("GET_NATIVE_BUILD_INFO", { { "id", "b" } }));
    const auto info = events ("NATIVE_BUILD_INFO");
    ASSERT_EQ (info.size(), 1u);
    // Only the presence of these facts is checked, as most of their values depend on the machine
    // and the build.
    for (const char* key : { "juceVersion", "compiler", "buildConfig", "buildDate", "exePath", "exePathB64", "exeSizeBytes", "exeModifiedIso",
                             "osName", "is64Bit", "computerName", "logonName", "displayLanguage" })
        EXPECT_TRUE (info[0].hasProperty (key)) << key;
    EXPECT_GT ((juce::int64) info[0]["exeSizeBytes"], 0);
}

TEST_F (Diagnostics, HealthLinesAndTheMessageThreadGap)
{
    send (message ("SET_VERBOSE_DIAG", { { "enabled", true } }));
    EXPECT_TRUE (hasLog ("[VERBOSE-DIAG] hot-path logs ON"));
    // A stopped, quiet engine says nothing each second unless asked to.
    main->getWebBrowser().clearEmittedEvents();
    // Longer than the one-second period, so a line that was going to be written would have shown
    // up by now. Verbose logging is already on at this point and must not bring the health line by
    // itself.
    pumpFor (1300);
    EXPECT_FALSE (hasLog ("[STREAM-HEALTH] play="));
    send (message ("SET_STREAM_HEALTH_ALWAYS", { { "enabled", true } }));
    EXPECT_TRUE (hasLog (juce::String::fromUTF8 ("[STREAM-HEALTH] emisi\xc3\xb3n continua ON")));
    // The prefix with play=N shows that the line comes from the stopped engine, which stayed
    // silent a moment ago.
    ASSERT_TRUE (pumpUntil ([&] { return hasLog ("[STREAM-HEALTH] play=N xruns=+"); }, 5000));
    // Becomes true if at least one health line names the block size, rate and driver; the others
    // don't have to.
    bool budget = false;
    for (const auto& e : events ("DEBUG_LOG"))
        budget = budget || (e["message"].toString().startsWith ("[STREAM-HEALTH]") && e["message"].toString().contains (" buf=512@48.0k drv=Virtual"));
    EXPECT_TRUE (budget);
    send (message ("SET_STREAM_HEALTH_ALWAYS", {}));

    // The message thread held for a quarter of a second: the next tick says so, with its verdict.
    pumpFor (50);
    // The test runs on the message thread, so sleeping here stops its timers. The 50 ms of pumping
    // before it lets the timer turn normally first, and the gap then measured is the sleep. A
    // sleeping thread uses no processor time, which is what the verdict checked below says: the
    // thread was not running.
    juce::Thread::sleep (250);
    ASSERT_TRUE (pumpUntil ([&] { return hasLog ("[MSG-GAP] hilo de mensajes sin vuelta del temporizador "); }, 3000));
    for (const auto& e : events ("DEBUG_LOG"))
        if (e["message"].toString().startsWith ("[MSG-GAP]"))
        {
            EXPECT_TRUE (e["message"].toString().contains (juce::String::fromUTF8 ("el hilo NO estuvo corriendo"))) << e["message"].toString();
            EXPECT_TRUE (e["message"].toString().contains (" | tareas medidas: "));
        }
}

TEST_F (Diagnostics, MetricsSnapshotsAndTheFrontEndsLinesOnDisk)
{
    // Snapshots are switched on by this message, and the first one may take a while, hence the
    // wait of up to 5 s.
    send (message ("METRICS_SET_ACTIVE", { { "active", true } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("METRICS_NATIVE_SNAPSHOT").empty(); }, 5000));
    const auto snapshot = events ("METRICS_NATIVE_SNAPSHOT").front();
    EXPECT_EQ ((double) snapshot["sampleRate"], 48000.0);
    EXPECT_EQ ((int) snapshot["bufferSize"], 512);
    EXPECT_EQ ((juce::int64) snapshot["majFaultDelta"], -1);
    EXPECT_EQ ((juce::int64) snapshot["memPadsBytes"], 0);
    // The memory load is optional in the snapshot; when it is there it has to be a percentage from
    // 0 to 100.
    if (snapshot.hasProperty ("memoryLoadPct"))
    {
        EXPECT_GE ((int) snapshot["memoryLoadPct"], 0);
        EXPECT_LE ((int) snapshot["memoryLoadPct"], 100);
    }

    auto& metrics = main->getMetricsCollector();
    // Lines already on disk would break the comparison of the whole file below.
    metrics.getMetricsFile().deleteFile();
    send (message ("WRITE_METRICS_JSONL", { { "line", "{\"a\":1}" } }));
    // An empty line and a message with no line at all sit between two good ones. Neither may leave
    // a blank line: the file must hold just the two good lines, in the order sent, each ended by a
    // newline.
    send (message ("WRITE_METRICS_JSONL", { { "line", "" } }));
    send (message ("WRITE_METRICS_JSONL", {}));
    send (message ("WRITE_METRICS_JSONL", { { "line", "{\"b\":2}" } }));
    // The file is read only after the collector says its pending lines are written; an earlier
    // read could find it missing or half full.
    ASSERT_TRUE (metrics.waitUntilWritten (3000));
    EXPECT_EQ (metrics.getMetricsFile().loadFileAsString(), "{\"a\":1}\n{\"b\":2}\n");
}

TEST_F (Diagnostics, TheSnapshotCountsTheSongsAudioByKindAndListsOnlyBusesOffTheirTempo)
{
    ASSERT_TRUE (loadSong ("mem", false));
    auto& metrics = main->getMetricsCollector();
    // Built directly, so this test needs neither METRICS_SET_ACTIVE nor a wait for an event.
    const auto snapshot = metrics.buildSnapshot();
    // every figure is there, in the snapshot's order
    const char* order[] = { "dlActivos", "dlBytes", "dlEventos", "dlLecturas", "dlLecturaProm", "dlLecturaMin", "uptimeMs",
                            "memTracksBytes", "memTracksOrigBytes", "memPadsBytes", "memPadRingBytes", "memPreloadBytes", "memTranscoderBytes",
                            "memCueBytes", "memOverlayBytes", "memTracksDecodedBytes", "memPreloadDecodedBytes", "memTracksCompressedBytes",
                            "memTracksResidentBytes", "memTracksRingBytes" };
    const auto& props = snapshot.getDynamicObject()->getProperties();
    // Each key must stand after the one before; other keys may lie between. A missing key has
    // index -1, which is never above last, so it fails too. Taking the maximum keeps one failure
    // from spoiling the next comparison: with indexes 3, -1, 4 only the middle key fails.
    int last = -1;
    for (const char* key : order)
    {
        const int at = props.indexOf (key);
        EXPECT_GT (at, last) << key;
        last = juce::jmax (last, at);
    }
    EXPECT_EQ ((int) snapshot["dlActivos"], 0);
    // The stem plays from its compressed body in memory: the body is the file's bytes, and the
    // track's total is the body, its decoded regions and its ring; "decoded" leaves the body out.
    const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile ("mem").getChildFile ("drums.flac");
    // The byte counts are read as 64-bit integers and compared exactly, since all of them come
    // from the same snapshot.
    const auto tracks = (juce::int64) snapshot["memTracksBytes"], body = (juce::int64) snapshot["memTracksCompressedBytes"];
    const auto resident = (juce::int64) snapshot["memTracksResidentBytes"], ring = (juce::int64) snapshot["memTracksRingBytes"];
    EXPECT_EQ (body, file.getSize());
    EXPECT_GT (ring, 0);
    EXPECT_EQ (tracks, body + resident + ring);
    EXPECT_EQ ((juce::int64) snapshot["memTracksDecodedBytes"], resident + ring);
    EXPECT_EQ ((juce::int64) snapshot["memPreloadBytes"], 0);
    // Zero is accepted here; only a negative figure fails.
    EXPECT_GT ((juce::int64) snapshot["memCueBytes"], -1);
    EXPECT_FALSE (snapshot.hasProperty ("bpmRatios"));

    // Off its tempo by 0.05% a bus is left out; by 0.2% it is listed, every bus with its ratio.
    auto& engine = main->getAudioEngine();
    // These are 120.06 and then 120.24 BPM. The expected ratio of 1.002 is the second tempo over
    // 120, and the snapshot's limit lies somewhere between the two deviations.
    engine.getTempoKey().setBpm (120.0 * 1.0005);
    EXPECT_FALSE (metrics.buildSnapshot().hasProperty ("bpmRatios"));
    engine.getTempoKey().setBpm (120.0 * 1.002);
    const auto ratios = metrics.buildSnapshot()["bpmRatios"];
    ASSERT_EQ (ratios.size(), 16);
    EXPECT_NEAR ((double) ratios[0]["ratio"], 1.002, 1.0e-6);
    EXPECT_TRUE (ratios[0].hasProperty ("busId"));
}

// Loads the same kind of stem with its backing store on disk and leaves it stopped, so the
// counters that measure growth are expected to read +0.
TEST_F (Diagnostics, TheHealthLineNamesTheBackingStoreOfAStreamedSong)
{
    ASSERT_TRUE (loadSong ("disk", true));
    send (message ("SET_STREAM_HEALTH_ALWAYS", { { "enabled", true } }));
    ASSERT_TRUE (pumpUntil ([&] { return hasLog ("[STREAM-HEALTH] play=N xruns=+"); }, 5000));
    send (message ("SET_STREAM_HEALTH_ALWAYS", {}));
    juce::String line;
    // There is no break, so the line kept is the latest one emitted, after the song has been
    // loaded.
    for (const auto& e : events ("DEBUG_LOG"))
        if (e["message"].toString().startsWith ("[STREAM-HEALTH] play="))
            line = e["message"].toString();
    EXPECT_TRUE (line.contains (" guiaSinCandado=+0 guiaSeekTarde=+0/0.0ms detector=")) << line;
    EXPECT_TRUE (line.contains ("us swXruns=+")) << line;
    EXPECT_TRUE (line.contains (" padUnderruns=+0(total=0, ultimaPos=-1) padArranque=+0(total=0) priorityDecodes=")) << line;
    EXPECT_TRUE (line.contains (" colchonSeccion=")) << line;
    EXPECT_TRUE (line.contains (" reSiembraLenta=+0 reSiembraSinPreparar=+0")) << line;
    EXPECT_TRUE (line.contains (" respaldo=disco(")) << line;
    EXPECT_TRUE (line.indexOf (" decod=") < line.indexOf (" respaldo=")) << line;
}

// Loops a short region, steps the device over its end more than once and reads the report on those
// seams. It then stops and checks that the report isn't repeated.
TEST_F (Diagnostics, ALoopsSeamsAreMeasuredAndReportedWithTheHealthLine)
{
    ASSERT_TRUE (loadSong ("seam", false));
    auto* device = VirtualAudioDevice::getOpened ("Virtual Stereo");
    ASSERT_NE (device, nullptr);
    // The region runs from 0.1 s to 0.3 s, 9600 samples at 48000 Hz. Counted from the song's
    // start, its end is reached after 0.3 s of playing and again after 0.5 s.
    maintest::transport (main->getWebBrowser(), "SET_LOOP_REGION", { { "start", 0.1 }, { "end", 0.3 }, { "active", true } });
    maintest::transport (main->getWebBrowser(), "PLAY");
    pumpFor (20);
    // Cleared once playback has been set up, so the report found below was emitted during or after
    // the stepping.
    main->getWebBrowser().clearEmittedEvents();
    // 60 blocks of 512 are 30720 samples. The pumping after each block lets the message thread's
    // timers run alongside the audio instead of seeing it all at once.
    for (int i = 0; i < 60; ++i)   // about 0.64 s: three turns of the region
    {
        device->step (1);
        pumpFor (5);
    }
    ASSERT_TRUE (pumpUntil ([&] { return hasLog ("[COSTURA] medidas="); }, 3000));
    for (const auto& e : events ("DEBUG_LOG"))
        if (const auto text = e["message"].toString(); text.startsWith ("[COSTURA]"))
        {
            // Takes the text after "medidas=" and reads its leading digits. One seam is enough, so
            // the check doesn't depend on how many of them fell into the first report.
            EXPECT_GE (text.fromFirstOccurrenceOf ("medidas=", false, false).getIntValue(), 1) << text;
            EXPECT_TRUE (text.contains (" tipo=loop | control=")) << text;
            EXPECT_TRUE (text.endsWith (" | play=Y")) << text;
            break;
        }
    // The record starts again: without new seams the next seconds say nothing.
    maintest::transport (main->getWebBrowser(), "STOP");
    // Lets a line that was already due come out before the events are cleared; the following 1200
    // ms then cover more than one whole second.
    pumpFor (50);
    main->getWebBrowser().clearEmittedEvents();
    pumpFor (1200);
    EXPECT_FALSE (hasLog ("[COSTURA]"));
}
