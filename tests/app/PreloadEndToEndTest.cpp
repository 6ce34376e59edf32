/*
 * Runs the whole program against a virtual sound card: page messages go in through the embedded
 * browser, and the tests check the events that come back and the samples that reach the outputs.
 * Time moves in two separate ways, since pumping turns the message thread while stepping the
 * device renders audio blocks, so work that crosses both needs both. Stems are FLAC files whose
 * samples can be computed again from stem, frame and channel, which lets a capture be compared
 * with a song frame by frame. Emitted events pile up until they are cleared, so a count or an
 * index into them depends on where the last clear was.
 */
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/MusicFadeIn.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "engine/loading/CompressedTrackSource.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

namespace preloadendtoend
{

// The next song through the bridge: it is read in the background while the current one plays,
// under memory admission, and parked, evicted or cancelled as the page asks.
namespace
{
// One device step renders one block of this size, about 5.8 ms at 44100 Hz. Step counts below
// convert with it: 40 blocks are 10,240 frames or 232 ms.
constexpr int kBlock = 256;
// Song frames and captured frames both count at this rate, so captured frame i maps to one song
// frame by adding a constant. The sample comparisons depend on that.
constexpr int kRate = 44100;
using maintest::message;

// Scales a 16-bit sample to the float range the device captures: 16384 gives 0.5 and -32768 gives
// -1.0. Pass the stem number that was encoded in the file, not the track's index in the song.
float stemValue (int stem, juce::int64 frame, int channel) { return (float) fixture::sampleOf (stem, frame, channel) / 32768.0f; }

// GoogleTest builds a new fixture for each test, so the program, its engine and the list of
// emitted events start afresh. The song files and the stretch cache are on disk and do not belong
// to the fixture.
class PreloadEndToEnd : public ::testing::Test
{
protected:
    // The order matters: the output setup and the remembered mode are stored before MainComponent
    // is built, so its start finds them, and the device is looked up after the engine has opened
    // it.
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtual8Setup (kRate, kBlock));
        // With this mode remembered the engine comes up by itself: no start message is sent, and
        // the wait below relies on that.
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        // Two conditions, because the engine becoming ready and the page being told of it are
        // separate moments. A test that began between them could find a late BACKEND_READY among
        // its own events.
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && ! events ("BACKEND_READY").empty(); }));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        // Puts the drums on the pair that begins at zero-based channel 2, so the stems land in
        // captured channels 2 and 3. Channels 0 and 1 stay free for the count overlay, which can
        // then be checked apart from the music.
        engine().getRouter().setBusRouting ("drums", 2, true);
    }

    // One test has already destroyed the program in its body, so closeProgram can be handed an
    // empty pointer here.
    void TearDown() override { maintest::closeProgram (main); }

    AudioEngine& engine() { return main->getAudioEngine(); }
    // Hands the message in as the page would, on the event name "toNative". The effect may come
    // later, so callers pump the message thread before they look for it.
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    // Returns a vector by value: it is a picture of the moment and does not grow. Ask again after
    // pumping or stepping.
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    /** count FLAC stems of the song (its k-th encodes firstStem + k; only the first is heard), all
        drums, plus a missing one when asked. */
    static juce::var trackList (const juce::String& songId, int count, juce::int64 frames, bool missing, int firstStem = 0)
    {
        // The songs lie under the storage root, one folder per song id. A second call with the
        // same id writes the same paths again, also when the stems differ.
        const auto dir = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (songId);
        juce::Array<juce::var> tracks;
        for (int k = 0; k < count; ++k)
        {
            const auto file = dir.getChildFile ("stem" + juce::String (k) + ".flac");
            // Writing the file again renews it on disk, so the stretch tests build their list once
            // and reuse it to keep the cached render valid. The check is an EXPECT because an
            // ASSERT needs a function that returns void.
            EXPECT_TRUE (fixture::writeFlac (file, firstStem + k, frames));
            // The raw object has no owner until juce::var wraps it a few lines down; from there on
            // its reference count keeps it alive.
            auto* t = new juce::DynamicObject();
            t->setProperty ("id", songId + "_" + juce::String (k));
            t->setProperty ("name", "stem " + juce::String (k));
            t->setProperty ("url", file.getFullPathName());
            t->setProperty ("instrumentType", "DRUMS");
            // Levels are in dB. The comparisons expect stem 0 alone to within 0.0001, so a track
            // at -60 has to add less than that to the output.
            t->setProperty ("volume", k == 0 ? 0.0 : -60.0);
            tracks.add (juce::var (t));
        }
        // This track names a file that is not written. It still counts as a track object in the
        // progress figures, but it ends in TRACK_LOAD_ERROR and is not among the parked stems.
        if (missing)
        {
            auto* t = new juce::DynamicObject();
            t->setProperty ("id", songId + "_missing");
            t->setProperty ("name", "gone");
            t->setProperty ("url", dir.getChildFile ("gone.flac").getFullPathName());
            tracks.add (juce::var (t));
        }
        return tracks;
    }

    // Building the request already writes the stem files, which takes time; build it early when
    // the moment of sending matters. durationSec is independent of the real length, and the memory
    // test uses that to announce 240 s for files of 3 s.
    juce::var preloadRequest (const juce::String& songId, int count, juce::int64 frames, bool missing, double durationSec, int firstStem = 0)
    {
        return message ("PRELOAD_SONG", { { "songId", songId }, { "bpm", 120.0 }, { "tracks", trackList (songId, count, frames, missing, firstStem) },
                                          { "durationSec", durationSec } });
    }

    // Loads two stems, encoded 0 and 1, of which stem 0 is heard, then presses Play. It waits for
    // a non-empty SESSION_LOADED list, so it needs a list without an earlier load in it. False
    // means that the load did not finish within 20 s.
    bool loadAndPlay (const juce::String& songId, juce::int64 frames)
    {
        send (message ("LOAD_SONG", { { "songId", songId }, { "tracks", trackList (songId, 2, frames, false) }, { "duration", (double) frames / kRate } }));
        if (! pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000)) return false;
        // The calling thread is the one that will step the device. Its id is stored after the load
        // and before the first block of the song; the first test and the head-only activation
        // test, which load without this helper, store it themselves.
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        transport ("PLAY");
        return true;
    }

    // Parks a song of two stems and waits for it. The heard stem encodes firstStem, so a song
    // preloaded with 5 cannot be mistaken for song A, which sounds as stem 0. A refused or failed
    // preload gives no PRELOAD_COMPLETE and shows up here as false after the timeout.
    bool preload (const juce::String& songId, juce::int64 frames, int firstStem, std::initializer_list<std::pair<const char*, juce::var>> extra = {})
    {
        auto m = preloadRequest (songId, 2, frames, false, (double) frames / kRate, firstStem);
        // Setting a property that is already there replaces it, so extra can override a default of
        // the request as well as add keys.
        for (const auto& [k, v] : extra) m.getDynamicObject()->setProperty (k, v);
        // The count is taken before sending, so a PRELOAD_COMPLETE left by an earlier song does
        // not end the wait.
        const auto before = events ("PRELOAD_COMPLETE").size();
        send (m);
        return pumpUntil ([&] { return events ("PRELOAD_COMPLETE").size() > before; }, 20000);
    }

    void transport (const juce::String& command)
    {
        send (message ("TRANSPORT_CONTROL", { { "command", command } }));
        // A fixed pump and not a wait for a result: it gives the command time to be handled before
        // the caller renders the next block.
        pumpFor (30);
    }

    // maxBlocks bounds the wait in audio time, not in seconds on the clock: 400 blocks are 102,400
    // frames, about 2.3 s of song.
    bool stepUntil (const std::function<bool()>& condition, int maxBlocks) { return maintest::stepUntil (*device, condition, maxBlocks); }

    std::unique_ptr<MainComponent> main;
    // Borrowed, not owned. It must not be used once the program that opened the device has been
    // closed.
    corvantix::platform::VirtualAudioDevice* device = nullptr;

public:
    /** SEQ: B's count region [1.0, 1.5) s plays over A's end after 0.1 s; B starts at 1.5 s on
        the sample after the overlay's last one. The drums bus is on outputs 3-4, the overlay on
        1-2. handoff is the captured frame where B started (0 when a check failed). */
    void runOverlap (std::initializer_list<std::pair<const char*, juce::var>> preloadKeys, juce::int64& handoff);
protected:
};

/** The first captured frame of the drums pair, from 'from' on, that differs from the stem at
    songFrameAtZero + i; fadeInAt is the captured frame where a plain start opened the music. */
CountVoiceTable shortVoices()
{
    // Stand-alone voices for a synthetic count, keyed "1" to "8". Voice k holds 64 samples at the
    // constant level 0.05 * k, so "1" is 0.05 and "8" is 0.40. At 1.5 ms they end long before the
    // next beat, which at 240 bpm comes after 250 ms.
    CountVoiceTable voices;
    for (int k = 1; k <= 8; ++k)
    {
        juce::AudioBuffer<float> b (1, 64);
        for (int i = 0; i < 64; ++i) b.setSample (0, i, 0.05f * (float) k);
        voices[juce::String (k)] = b;
    }
    return voices;
}

// Returns an index into the capture, not a song frame, or -1 when all compared frames agree; a
// capture with nothing to compare gives -1 too. songFrameAtZero may be negative for a song that
// begins inside the capture, provided 'from' skips to where its frames reach 0: with -1000 and
// from 1000, the first frame compared is song frame 0.
juce::int64 firstMismatch (const std::vector<std::vector<float>>& out, juce::int64 songFrameAtZero, int stem = 0, juce::int64 fadeInAt = -1,
                           size_t from = 0)
{
    for (size_t i = from; i < out[2].size(); ++i)
        for (size_t c = 0; c < 2; ++c)
        {
            const float want = stemValue (stem, songFrameAtZero + (juce::int64) i, (int) c);
            // j is the distance into the opening fade. Without a fade it stays at -1, and it is
            // also negative for frames before the fade starts; both cases take the plain
            // comparison.
            const auto j = fadeInAt >= 0 ? (juce::int64) i - fadeInAt : -1;
            // Inside the ramp the sample is judged against the fade's curve, elsewhere against the
            // stem itself. The tolerance of 0.0001 is about three steps of a 16-bit sample, enough
            // for rounding but not for a frame of another stem or position.
            if (j >= 0 && j < fadein::rampFrames (kRate) ? ! fadein::matches (out[2 + c][i], want, j, kRate)
                                                         : std::abs (out[2 + c][i] - want) > 1.0e-4f)
                return (juce::int64) i;
        }
    return -1;
}
} // namespace

// Steps the device by hand while the preload decodes on its own, then compares the whole capture
// with song A. One lost or repeated frame would shift the rest of the capture and show as a
// mismatch.
TEST_F (PreloadEndToEnd, TheNextSongIsReadWhileAStreamedSixteenStemSongPlaysWithoutAGap)
{
    // Song A: 16 streamed stems, of which only the first is heard.
    main->getWebBrowser().clearEmittedEvents();
    // Twelve seconds leave room for the test: 40 blocks to open, at most 1200 while song B is read
    // and 20 after it make 322,560 frames, or 7.3 s, so song A cannot run out during the
    // comparison.
    send (message ("LOAD_SONG", { { "songId", "songA" }, { "tracks", trackList ("songA", 16, kRate * 12, false) }, { "duration", 12.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    // Play opens the music with a short fade: compare after it, from a known song frame.
    auto play = message ("TRANSPORT_CONTROL", { { "command", "PLAY" } });
    send (play);
    pumpFor (30);
    device->step (40);
    // Read and cleared with no block rendered in between, so captured frame 0 is exactly this song
    // frame. The 40 blocks before it, 232 ms, carry the song past its opening fade.
    const auto frameAtCapture = engine().getMasterTransport().getNextReadPosition();

    device->clearCaptured();
    // The true adds a track whose file is missing, which makes 17 track objects with 16 readable
    // ones.
    send (preloadRequest ("songB", 16, kRate * 8, true, 8.0));
    // The device runs while the preload decodes, block by block as the message thread turns.
    int blocks = 0;
    // The block limit ends the loop if the preload does not finish; the ASSERT on PRELOAD_COMPLETE
    // after it then fails, not the loop.
    while (events ("PRELOAD_COMPLETE").empty() && blocks < 1200)
    {
        device->step (4);
        blocks += 4;
        pumpFor (1);
    }
    ASSERT_EQ (events ("PRELOAD_COMPLETE").size(), 1u);
    // Renders a little past the end of the preload, so the moment at which the finished song is
    // parked lies inside the compared audio too.
    device->step (20);
    const auto out = device->getCaptured();
    // Without this an empty capture would pass, since firstMismatch finds nothing wrong in it.
    ASSERT_GT (out[2].size(), 0u);
    EXPECT_EQ (firstMismatch (out, frameAtCapture), -1) << "song A lost or shifted samples while song B was read";

    const auto complete = events ("PRELOAD_COMPLETE").front();
    EXPECT_EQ (complete["songId"].toString(), "songB");
    EXPECT_EQ ((int) complete["trackCount"], 16);
    EXPECT_EQ ((double) complete["sampleRate"], 44100.0);
    // A missing file costs its own track and no more: the preload completes with the other 16. A
    // file that exists but cannot be read fails the whole preload, as the cancel test shows with
    // an empty stem.
    const auto errors = events ("TRACK_LOAD_ERROR");
    ASSERT_EQ (errors.size(), 1u);
    EXPECT_EQ (errors[0]["trackId"].toString(), "songB_missing");
    EXPECT_EQ (errors[0]["diag"].toString(), "preload: reader=null (archivo faltante o ilegible)");
    const auto progress = events ("PRELOAD_PROGRESS");
    ASSERT_EQ (progress.size(), 16u);
    int highest = 0;
    // Takes the highest figure and not the last one, so the order in which the stems finish does
    // not matter. 16 of 17 is 94.1 percent, reported as 94.
    for (const auto& p : progress) highest = juce::jmax (highest, (int) p["progress"]);
    EXPECT_EQ (highest, 94) << "17 track objects, 16 read: progress never reaches 100";

    // Every parked stem holds its own samples, whole, in 16 bits.
    const auto session = engine().getPreload().getPreloadedSession();
    ASSERT_NE (session, nullptr);
    ASSERT_EQ (session->tracks.size(), 16u);
    for (int k = 0; k < 16; ++k)
    {
        const auto& t = session->tracks[(size_t) k];
        EXPECT_EQ (t.id, "songB_" + juce::String (k));
        ASSERT_NE (t.int16Audio, nullptr);
        // Two channels per stem. The checks below read index 1, the right one, so a stem parked as
        // two copies of its left channel would be noticed wherever the channels differ.
        ASSERT_EQ (t.int16Audio->size(), 2u);
        ASSERT_EQ ((*t.int16Audio)[1].largo, kRate * 8);
        // Samples the start, an inner frame and the very last one, 352,799. The integer values
        // must match exactly: nothing on the way into memory may scale or dither them.
        for (juce::int64 f : { (juce::int64) 0, (juce::int64) 131071, (juce::int64) kRate * 8 - 1 })
            EXPECT_EQ ((*t.int16Audio)[1].datos[(size_t) f], fixture::sampleOf (k, f, 1)) << k << " @" << f;
    }
    // The playing song is untouched by the preload.
    EXPECT_EQ (engine().getSong().getActiveSongId(), "songA");
}

// A cancel concerns work in progress and an evict concerns the parked result, so the two messages
// are checked against the same parked song.
TEST_F (PreloadEndToEnd, EvictFreesTheParkedSongAndCancelWithNothingRunningKeepsIt)
{
    send (preloadRequest ("songB", 2, kRate * 2, false, 2.0));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    ASSERT_NE (engine().getPreload().getPreloadedSession(), nullptr);

    send (message ("CANCEL_PRELOAD"));
    // An event that must not come cannot be waited for. The message thread is turned for a fixed
    // time instead, and the state is read after it.
    pumpFor (20);
    EXPECT_NE (engine().getPreload().getPreloadedSession(), nullptr) << "nothing was running: the parked song stays";
    // The flag narrows the cancel to cache-only work. With nothing running it has to leave the
    // parked song alone, just as the plain cancel does.
    send (message ("CANCEL_PRELOAD", { { "soloSiEsCacheOnly", true } }));
    pumpFor (20);
    EXPECT_NE (engine().getPreload().getPreloadedSession(), nullptr);

    send (message ("EVICT_PRELOADED"));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_EVICTED").empty(); }));
    EXPECT_EQ (events ("PRELOAD_EVICTED")[0]["songId"].toString(), "songB");
    // The message carried no reason, so this is the one the program fills in by itself.
    EXPECT_EQ (events ("PRELOAD_EVICTED")[0]["reason"].toString(), "ts-request");
    EXPECT_EQ (engine().getPreload().getPreloadedSession(), nullptr);

    send (message ("EVICT_PRELOADED", { { "reason", "again" } }));
    pumpFor (30);
    EXPECT_EQ (events ("PRELOAD_EVICTED").size(), 1u) << "nothing parked: nothing to report";
}

// Whether the cancel arrives in time depends on the machine's speed, so the first half accepts two
// outcomes and checks that the one that came is consistent. The second half does not depend on
// timing.
TEST_F (PreloadEndToEnd, ACancelledPreloadParksNothingAndAReadFailureReportsIt)
{
    // Long stems, so the cancel nearly always finds the preload decoding; either way the
    // outcome is consistent: aborted and nothing parked, or complete and parked.
    send (preloadRequest ("songC", 8, kRate * 40, false, 40.0));
    // Sending the cancel before the preload has begun would test nothing, so the wait ends once it
    // is running, or has already finished on a fast machine.
    ASSERT_TRUE (pumpUntil ([&] { return engine().getPreload().isPreloading() || ! events ("PRELOAD_COMPLETE").empty(); }));
    send (message ("CANCEL_PRELOAD"));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_ABORTED").empty() || ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    // Leaves time for a late second event, so that an abort followed by a completion would be
    // caught below.
    pumpFor (50);
    if (! events ("PRELOAD_ABORTED").empty())
    {
        EXPECT_TRUE (events ("PRELOAD_COMPLETE").empty());
        EXPECT_EQ (engine().getPreload().getPreloadedSession(), nullptr);
        // The phase tells at which point the work noticed the cancel. That point varies from run
        // to run, so the four possible names are accepted.
        const auto phase = events ("PRELOAD_ABORTED")[0]["phase"].toString();
        EXPECT_TRUE (phase == "decode" || phase == "inicio" || phase == "post-decode" || phase == "pre-finalize") << phase;
        EXPECT_EQ (events ("PRELOAD_ABORTED")[0]["songId"].toString(), "songC");
    }

    // A 16-bit stem of length 0 cannot be read: the whole preload fails and parks nothing.
    main->getWebBrowser().clearEmittedEvents();
    auto tracks = trackList ("songD", 2, kRate, false);
    const auto empty = corvantix::storage::getRoot().getChildFile ("Songs/songD/empty.flac");
    // Writes a real file with zero frames. It exists, so it takes the path of a failed read and
    // not that of a missing track.
    ASSERT_TRUE (fixture::writeFlac (empty, 3, 0));
    auto* t = new juce::DynamicObject();
    t->setProperty ("id", "songD_empty");
    t->setProperty ("url", empty.getFullPathName());
    // Adds the empty stem after two good ones of one second each: a single bad file is enough to
    // fail the song.
    tracks.append (juce::var (t));
    send (message ("PRELOAD_SONG", { { "songId", "songD" }, { "tracks", tracks } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_FAILED").empty(); }, 20000));
    EXPECT_EQ (events ("PRELOAD_FAILED")[0]["reason"].toString(), "read-failed");

}

// Walks down the admission steps with a made-up amount of free memory: a head in place of the
// whole song, then a refusal with a warning, then the report that memory is back. The stems on
// disk are short; the estimate comes from the announced 240 s.
TEST_F (PreloadEndToEnd, MemoryAdmissionDegradesToAHeadSkipsAndReportsTheRecovery)
{
    const juce::int64 mib = 1048576;
    // Atomic because the program may ask for it on another thread while the test changes it.
    std::atomic<juce::int64> available { 1000 * mib };
    engine().getAvailableMemory().setSource ([&] { return available.load(); });
    // 8 stems of 4 minutes need 322 MiB: with 1000 MiB free and the 800 MiB reserve only a 30 s head fits.
    send (preloadRequest ("songE", 8, kRate * 3, false, 240.0));
    // The sum behind this case: 8 stems * 240 s * 44100 frames * 4 bytes is 338,688,000 bytes, and
    // with the 800 MiB reserve that passes 1000 MiB. Heads of 30 s take 42,336,000 bytes, about 40
    // MiB, and 840 fits.
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    const auto session = engine().getPreload().getPreloadedSession();
    ASSERT_NE (session, nullptr);
    ASSERT_EQ (session->tracks.size(), 8u);
    for (const auto& t : session->tracks)
    {
        // The track keeps the head-only layout although its head reaches the end of the file: the
        // choice was made from the announced length, not from what was found on disk.
        EXPECT_TRUE (t.headOnlyLayout);
        EXPECT_TRUE (t.headValid);
        EXPECT_EQ (t.headStartFrame, 0);
        EXPECT_EQ (t.headEndFrame, kRate * 3) << "a 30 s head covers the whole 3 s stem";
        EXPECT_TRUE (t.filledRegions.isMarked (0));
        EXPECT_TRUE (t.filledRegions.isMarked (1));
    }
    // Falling back to a head counts as a preload that succeeded, so the page hears of no skip.
    EXPECT_TRUE (events ("PRELOAD_SKIPPED").empty());

    // With 380 MiB free even the head does not fit: warned, skipped, and a watch armed.
    available = 380 * mib;
    // 380 MiB is already less than the 800 MiB reserve, so no head length could be admitted.
    send (preloadRequest ("songF", 8, kRate, false, 240.0));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_SKIPPED").empty(); }));
    const auto skipped = events ("PRELOAD_SKIPPED")[0];
    EXPECT_EQ (skipped["songId"].toString(), "songF");
    EXPECT_EQ ((int) skipped["estimatedMb"], 322);   // 338,688,000 bytes, truncated
    EXPECT_EQ ((int) skipped["availableMb"], 380);
    EXPECT_EQ ((int) skipped["reserveMb"], 800);
    ASSERT_EQ (events ("MEMORY_PRESSURE_WARNING").size(), 1u);
    EXPECT_EQ (events ("MEMORY_PRESSURE_WARNING")[0]["origin"].toString(), "admission-floor");
    EXPECT_EQ (engine().getPreload().getPreloadedSession()->songId, "songE") << "a skipped request leaves the parked song";

    // Gives the watch more than a second with memory still low, to show that it does not report a
    // recovery too early.
    pumpFor (1200);
    EXPECT_TRUE (events ("PRELOAD_MEMORY_RECOVERED").empty());
    // The threshold is the estimate plus the reserve plus a margin, about 1250 MiB. 1300 passes
    // it, while an amount just above estimate and reserve would not.
    available = 1300 * mib;   // 322 + 800 + 128 MiB wanted
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_MEMORY_RECOVERED").empty(); }, 5000));
    EXPECT_EQ ((int) events ("PRELOAD_MEMORY_RECOVERED")[0]["availableMb"], 1300);

    // A second skip within ten minutes sends no second warning.
    available = 380 * mib;
    send (preloadRequest ("songF", 8, kRate, false, 240.0));
    // Compares with 2 because the first skip is still in the list; no clear happens in this test.
    ASSERT_TRUE (pumpUntil ([&] { return events ("PRELOAD_SKIPPED").size() == 2; }));
    EXPECT_EQ (events ("MEMORY_PRESSURE_WARNING").size(), 1u);
    // The source function refers to a local variable of this test, so it is taken out before that
    // variable goes. The program outlives the test body and is closed in TearDown.
    engine().getAvailableMemory().setSource ({});
}

// Destroys the program at its busiest: one song playing, its fill running and another song
// decoding. The test passes if the destructor returns and the callbacks still queued do no harm.
TEST_F (PreloadEndToEnd, TheProgramEndsCleanlyWithASongPlayingItsFillRunningAndAPreloadDecoding)
{
    // A head-only song is activated and plays while its fill decodes the rest; the next song decodes.
    const auto next = preloadRequest ("songG", 12, kRate * 30, false, 30.0);   // its files written first
    // A head of 1 s on stems of 120 s leaves the fill phase a long way to go, so that it is still
    // at work when the program ends.
    auto head = preloadRequest ("songF", 8, kRate * 120, false, 120.0);
    head.getDynamicObject()->setProperty ("headOnly", true);
    head.getDynamicObject()->setProperty ("headLengthSec", 1.0);
    send (head);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    send (message ("ACTIVATE_PRELOADED", { { "songId", "songF" }, { "autoPlay", true } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }));
    // Renders a few blocks, so that the song is really being played when the shutdown comes.
    device->step (4);
    send (next);
    ASSERT_TRUE (pumpUntil ([&] { return engine().getPreload().isPreloading() || ! events ("PRELOAD_COMPLETE").empty(); }));
    // Lets the thread that starts the engine finish first, so that the destruction that follows
    // does not meet it.
    main->joinEngineStart();
    main.reset();   // joins the preloader and its workers; their posted results find no owner
    // Runs the messages that were posted before the end. They must notice that their target is
    // gone; the fixture's device pointer must not be used from here on.
    pumpFor (50);
}

// Replaces a playing song by the parked one and then asks for the same song again. The second
// request has to fail without disturbing what plays, because an activation uses up the parked
// session.
TEST_F (PreloadEndToEnd, ActivationSwapsToTheParkedSongWhichPlaysFromItsFirstSample)
{
    ASSERT_TRUE (loadAndPlay ("songA", kRate * 4));
    device->step (20);
    ASSERT_TRUE (preload ("songB", kRate * 3, 5));

    // loadAndPlay left a SESSION_LOADED of song A behind. Without the clear, the wait below would
    // end at once and index 0 would be the wrong song.
    main->getWebBrowser().clearEmittedEvents();
    send (message ("ACTIVATE_PRELOADED", { { "songId", "songB" }, { "autoPlay", true } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }));
    pumpFor (20);
    const auto loaded = events ("SESSION_LOADED")[0];
    EXPECT_EQ (loaded["songId"].toString(), "songB");
    EXPECT_TRUE ((bool) loaded["wasPreloaded"]);
    EXPECT_TRUE ((bool) loaded["bodyReady"]) << "whole in memory, nothing is left to load";
    EXPECT_EQ ((int) loaded["trackCount"], 2);
    EXPECT_EQ (engine().getSong().getActiveSongId(), "songB");
    EXPECT_EQ (engine().getPreload().getPreloadedSession(), nullptr) << "a parked song is used once";

    // The device has not been stepped since the activation, so the capture begins with the first
    // frame the new song renders. No fade is passed to the comparison: frame 0 must come at full
    // level.
    device->clearCaptured();
    device->step (40);
    EXPECT_EQ (firstMismatch (device->getCaptured(), 0, 5), -1) << "song B opens whole on its own frame 0";

    send (message ("ACTIVATE_PRELOADED", { { "songId", "songB" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("ACTIVATE_PRELOADED_FAILED").empty(); }));
    EXPECT_EQ (events ("ACTIVATE_PRELOADED_FAILED")[0]["songId"].toString(), "songB");
    EXPECT_EQ (engine().getSong().getActiveSongId(), "songB") << "a refused activation changes nothing";
}

TEST_F (PreloadEndToEnd, ATrackWithoutAVolumePlaysAtTheLevelANormalLoadGivesIt)
{
    // The page leaves "volume" out of a track at 0 dB: preloaded or loaded, the song sounds the same.
    ASSERT_TRUE (loadAndPlay ("songA", kRate * 4));
    device->step (20);
    auto m = preloadRequest ("songB", 2, kRate * 3, false, 3.0, 5);
    // The indexing reaches the same track object that the message holds, so removing the key here
    // changes what is sent.
    m["tracks"][0].getDynamicObject()->removeProperty ("volume");
    send (m);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    send (message ("ACTIVATE_PRELOADED", { { "songId", "songB" }, { "autoPlay", true } }));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getSong().getActiveSongId() == "songB"; }));
    pumpFor (20);
    device->clearCaptured();
    device->step (40);
    // The stem is compared at gain 1. If a missing volume were read as silence or as some other
    // level, the comparison would fail.
    EXPECT_EQ (firstMismatch (device->getCaptured(), 0, 5), -1) << "song B's stem at unity gain";
}

// Follows a song preloaded as a head through its activation: at first the bodies are missing, then
// they are loaded in compressed form, and playback far beyond the head shows that they are really
// used.
TEST_F (PreloadEndToEnd, AHeadOnlyPreloadIsHeldCompressedAfterActivationAndPlaysPastItsHead)
{
    // Two stems of 60 s: decoded whole they would hold 21 MB.
    ASSERT_TRUE (preload ("songH", kRate * 60, 3, { { "headOnly", true }, { "headLengthSec", 1.0 } }));
    {
        // The pointer lives in a block of its own, so the test holds no reference to the parked
        // session when the activation takes it over.
        const auto parked = engine().getPreload().getPreloadedSession();
        ASSERT_NE (parked, nullptr);
        ASSERT_TRUE (parked->tracks[0].headOnlyLayout);
        ASSERT_LT (parked->tracks[0].headEndFrame, kRate * 60) << "the head stops short of the stem";
    }
    engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    send (message ("ACTIVATE_PRELOADED", { { "songId", "songH" }, { "startPosition", 12.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }));
    EXPECT_FALSE ((bool) events ("SESSION_LOADED")[0]["bodyReady"]) << "the bodies are still to be loaded";
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_BODY_READY").empty(); }, 20000)) << "the body phase loads the compressed bodies";
    EXPECT_EQ ((int) events ("SESSION_BODY_READY")[0]["tracks"], 2);
    ASSERT_EQ (engine().getSong().getTracks().size(), 2u);
    for (const auto& [id, t] : engine().getSong().getTracks())
    {
        // Checks the two ways of holding a stem: no fully decoded 16-bit channels, and a source of
        // the compressed kind. Audio alone could not tell them apart, as both would play the same
        // samples.
        EXPECT_EQ (t->int16Channels, nullptr) << id << ": the head did not become the whole stem decoded";
        EXPECT_NE (dynamic_cast<const CompressedTrackSource*> (t->source.get()), nullptr) << id;
    }
    // The limit of 8 MiB lies well under the 21 MB that both stems take when decoded whole, and
    // still leaves room for the heads.
    EXPECT_LT (engine().getFigures().memoryBreakdown().tracksDecoded, 8 * 1048576) << "held as a normal load holds the same stems";

    send (message ("GET_TRANSPORT_SNAPSHOT", { { "id", "q" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("TRANSPORT_SNAPSHOT").empty(); }));
    EXPECT_NEAR ((double) events ("TRANSPORT_SNAPSHOT")[0]["positionSec"], 12.0, 1.0e-6) << "the activation's start position";

    device->step (10);   // the song's own level opens over 20 ms after an activation from silence
    // Cleared after those ten blocks, 58 ms, so the 20 ms level ramp is over and the fade of Play
    // is the single ramp left in the capture.
    device->clearCaptured();
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" }, { "startPosition", 12.0 } }));
    pumpFor (30);
    device->step (40);
    // 12 s lies past the head: what plays there was decoded by the fill phase.
    EXPECT_EQ (firstMismatch (device->getCaptured(), (juce::int64) kRate * 12, 3, 0), -1);
}

// Goes through the ends a plan can have: advance to the parked song, refuse because the parked
// song is not the one named, do nothing for an unknown kind, and stop. The results are indexed 0,
// 1 and 2 in one event list that is not cleared on the way.
TEST_F (PreloadEndToEnd, NextSongPlansStopAdvanceOrReportAMissingPreload)
{
    // AUTOLINK: at 1 s of song A the engine activates song B, which plays from A's next sample.
    ASSERT_TRUE (loadAndPlay ("songA", kRate * 4));
    ASSERT_TRUE (preload ("songB", kRate * 3, 5));
    device->step (40);   // past the opening fade: A from a known frame
    const auto aFrameAtCapture = engine().getMasterTransport().getNextReadPosition();
    device->clearCaptured();
    // Held by a counted pointer because the same object serves two plans: it travels inside the
    // first message and is changed before the second.
    juce::DynamicObject::Ptr activate = new juce::DynamicObject();
    activate->setProperty ("songId", "songB");
    activate->setProperty ("autoPlay", true);
    send (message ("SET_NEXT_PLAN", { { "kind", "AUTOLINK" }, { "forSongId", "songA" }, { "nextSongId", "songB" }, { "endSec", 1.0 },
                                      { "activate", juce::var (activate.get()) } }));
    pumpFor (20);
    // Stepping is needed here, since the plan fires on the position of the song and that moves
    // with the rendered blocks. 800 blocks are 4.6 s, far more than the plan's 1 s.
    ASSERT_TRUE (stepUntil ([&] { return ! events ("ENGINE_ADVANCE_RESULT").empty(); }, 800));
    auto result = events ("ENGINE_ADVANCE_RESULT")[0];
    EXPECT_EQ (result["result"].toString(), "advanced-playing");
    EXPECT_EQ (result["songId"].toString(), "songB");
    // The reported time may lie after the planned one, as it can be noticed a little later. The
    // exact join is checked on the samples below.
    EXPECT_GE ((double) result["atSec"], 1.0);
    EXPECT_LT ((double) result["atSec"], 1.2);
    ASSERT_TRUE (pumpUntil ([&] { return engine().getSong().getActiveSongId() == "songB"; }));
    device->step (40);
    // Converts the plan's end into a capture index. If the capture began at frame 15,360 of song
    // A, then aEnd is 44,100 - 15,360 = 28,740.
    const auto aEnd = (juce::int64) kRate - aFrameAtCapture;   // A's 1 s on the capture
    // The first frame that does not belong to song A must be exactly the planned end: a smaller
    // index means that A was cut, a larger one that it ran on.
    EXPECT_EQ (firstMismatch (device->getCaptured(), aFrameAtCapture), aEnd) << "A plays whole to the plan's end";
    // Passing -aEnd with 'from' at aEnd makes captured frame aEnd stand for song B's frame 0, with
    // no silent frame in between.
    EXPECT_EQ (firstMismatch (device->getCaptured(), -aEnd, 5, -1, (size_t) aEnd), -1) << "song B opens whole on its own frame 0, on A's next sample";

    // A plan whose activation names another song than the parked one advances nowhere.
    ASSERT_TRUE (preload ("songC", kRate * 3, 6));
    // The parked song is songC and the plan's next song is songC, but the activation asks for
    // songX. The engine must find the conflict before it announces an advance.
    activate->setProperty ("songId", "songX");
    send (message ("SET_NEXT_PLAN", { { "kind", "AUTO" }, { "forSongId", "songB" }, { "nextSongId", "songC" }, { "endSec", 1.5 },
                                      { "activate", juce::var (activate.get()) } }));
    pumpFor (20);
    ASSERT_TRUE (stepUntil ([&] { return events ("ENGINE_ADVANCE_RESULT").size() == 2; }, 800));
    result = events ("ENGINE_ADVANCE_RESULT")[1];
    EXPECT_EQ (result["result"].toString(), "failed-preload");
    // The result names the plan's next song and not the one in the activation.
    EXPECT_EQ (result["songId"].toString(), "songC");
    pumpFor (30);
    EXPECT_TRUE (events ("ACTIVATE_PRELOADED_FAILED").empty()) << "no advance is announced that then refuses";
    // With nowhere to go the song ends at its planned end: the transport stops and song B stays
    // installed.
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());
    EXPECT_EQ (engine().getSong().getActiveSongId(), "songB");

    // STOP: the transport stops and goes back to 0; a lower-case kind disarms instead.
    send (message ("SET_NEXT_PLAN", { { "kind", "auto" }, { "forSongId", "songB" }, { "endSec", 0.5 } }));
    transport ("PLAY");
    // 120 blocks are 0.70 s, longer than the plan's 0.5 s. "auto" in lower case is not a known
    // kind, so no third result may come in that time.
    ASSERT_FALSE (stepUntil ([&] { return events ("ENGINE_ADVANCE_RESULT").size() == 3; }, 120));
    transport ("STOP");
    send (message ("SET_NEXT_PLAN", { { "kind", "STOP" }, { "forSongId", "songB" }, { "endSec", 0.5 } }));
    transport ("PLAY");
    ASSERT_TRUE (stepUntil ([&] { return events ("ENGINE_ADVANCE_RESULT").size() == 3; }, 400));
    result = events ("ENGINE_ADVANCE_RESULT")[2];
    EXPECT_EQ (result["result"].toString(), "stopped");
    EXPECT_EQ (result["songId"].toString(), "songB");
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());
    send (message ("GET_TRANSPORT_SNAPSHOT", { { "id", "q" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("TRANSPORT_SNAPSHOT").empty(); }));
    // The snapshot keeps the plan's outcome after the stop, so a page that missed the event can
    // still read that the plan fired and how it ended.
    const auto snap = events ("TRANSPORT_SNAPSHOT").back();
    EXPECT_TRUE ((bool) snap["planFired"]);
    EXPECT_EQ (snap["planKind"].toString(), "STOP");
    EXPECT_EQ (snap["lastAdvanceResult"].toString(), "stopped");
}

// Follows the ownership of audio that is shared between the installed song and its parked copy:
// dropping one must not take the samples away from the other. At the end the release empties the
// session.
TEST_F (PreloadEndToEnd, APreservedSongKeepsPlayingSurvivesTheNextLoadAndComesBackWhenReleasedAllGoes)
{
    ASSERT_TRUE (loadAndPlay ("songA", kRate * 6));
    device->step (20);
    send (message ("PRESERVE_SESSION"));
    pumpFor (20);
    auto parked = engine().getPreload().getPreloadedSession();
    ASSERT_NE (parked, nullptr);
    EXPECT_EQ (parked->songId, "songA");
    EXPECT_EQ (parked->tracks.size(), 2u);
    // Lets go of the test's own reference. Otherwise the test itself could keep the audio alive
    // and hide a premature release in the part that follows.
    parked.reset();

    // The parked copy is dropped by a cancel while the installed song still reads its audio.
    send (preloadRequest ("songC", 8, kRate * 20, false, 20.0));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getPreload().isPreloading() || ! events ("PRELOAD_COMPLETE").empty(); }));
    send (message ("CANCEL_PRELOAD"));
    pumpFor (20);
    // Song A is still playing here, so its current frame is the reference for the capture. The 60
    // blocks are rendered after its parked copy has gone.
    const auto frameAtCapture = engine().getMasterTransport().getNextReadPosition();
    device->clearCaptured();
    device->step (60);
    EXPECT_EQ (firstMismatch (device->getCaptured(), frameAtCapture), -1) << "song A plays on from audio the session owned";

    // Preserve again, load another song the ordinary way: the reset keeps the parked song A.
    ASSERT_TRUE (pumpUntil ([&] { return ! engine().getPreload().isPreloading(); }, 20000));
    send (message ("PRESERVE_SESSION"));
    pumpFor (20);
    main->getWebBrowser().clearEmittedEvents();
    // Song B sounds as stem 4, different from song A's 0, so the later comparison proves which of
    // the two came back.
    send (message ("LOAD_SONG", { { "songId", "songB" }, { "tracks", trackList ("songB", 1, kRate * 2, false, 4) }, { "duration", 2.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    // An ordinary load would be expected to drop what is parked; the preserve has to carry song A
    // across it once.
    ASSERT_NE (engine().getPreload().getPreloadedSession(), nullptr);
    EXPECT_EQ (engine().getPreload().getPreloadedSession()->songId, "songA");
    send (message ("EVICT_PRELOADED"));
    pumpFor (30);
    EXPECT_EQ (events ("PRELOAD_EVICTED").size(), 1u) << "the preserve flag went with the reset; evict now frees it";
    EXPECT_EQ (engine().getPreload().getPreloadedSession(), nullptr);

    // Preserve song B, switch to A by a load, and come back to B from the parked copy.
    send (message ("PRESERVE_SESSION"));
    pumpFor (20);
    // Song B is the installed song at this point, and its parked copy is installed over it. This
    // gives the second SESSION_LOADED since the last clear.
    send (message ("ACTIVATE_PRELOADED", { { "songId", "songB" }, { "autoPlay", true } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("SESSION_LOADED").size() == 2; }));
    pumpFor (20);
    device->clearCaptured();
    device->step (40);
    EXPECT_EQ (firstMismatch (device->getCaptured(), 0, 4), -1) << "song B again, whole from its frame 0";

    send (message ("RELEASE_SONG"));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SONG_RELEASED").empty(); }));
    EXPECT_EQ (events ("SONG_RELEASED")[0]["songId"].toString(), "songB");
    // The activation used up the parked copy, so the release finds a song to let go but no
    // preload.
    EXPECT_FALSE ((bool) events ("SONG_RELEASED")[0]["hadPreload"]);
    EXPECT_TRUE (engine().getSong().getTracks().empty());
    EXPECT_FALSE (engine().getSong().isSessionReady());
}

// Shared by the two overlap tests. It returns void because the ASSERT macros need that, and an
// ASSERT leaves this function alone, not the calling test; callers therefore look at handoffOut,
// which stays 0 unless the end was reached. A failed EXPECT is recorded but still lets the value
// be set.
void PreloadEndToEnd::runOverlap (std::initializer_list<std::pair<const char*, juce::var>> preloadKeys, juce::int64& handoffOut)
{
    handoffOut = 0;
    ASSERT_TRUE (loadAndPlay ("songA", kRate * 8));
    device->step (20);
    auto* overlay = new juce::DynamicObject();
    overlay->setProperty ("startSec", 1.0);
    overlay->setProperty ("endSec", 1.5);
    // The count region comes first and the caller's keys after it, so a caller could replace it
    // with a region of its own.
    std::vector<std::pair<const char*, juce::var>> keys { { "countOverlay", juce::var (overlay) } };
    keys.insert (keys.end(), preloadKeys.begin(), preloadKeys.end());
    auto m = preloadRequest ("songB", 2, kRate * 6, false, 6.0, 5);
    for (const auto& [k, v] : keys) m.getDynamicObject()->setProperty (k, v);
    send (m);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    ASSERT_NE (engine().getPreload().getPreloadedSession()->countOverlayBuffer, nullptr) << "the count region was mixed while B was read";
    // The region from 1.0 to 1.5 s is half a second, 22,050 samples at the device's rate.
    EXPECT_EQ (engine().getPreload().getPreloadedSession()->countOverlayBuffer->getNumSamples(), kRate / 2);

    pumpFor (20);
    device->clearCaptured();
    const auto a0 = engine().getMasterTransport().getNextReadPosition();
    main->getWebBrowser().clearEmittedEvents();
    // The times fit together: the overlay starts 0.1 s from now and lasts 0.5 s, which gives the
    // 0.6 s after which song A ends, and startPosition is the end of the count region in song B.
    // With overlayDrivesHandoff the end of the overlay gives the moment of the change.
    send (message ("SCHEDULE_OVERLAP_TRANSITION", { { "songId", "songB" }, { "startPosition", 1.5 }, { "songEndTime", (double) a0 / kRate + 0.6 },
                                                   { "playCountOverlay", true }, { "countOverlayStartSec", 1.0 }, { "countOverlayEndSec", 1.5 },
                                                   { "overlayDrivesHandoff", true }, { "countOverlayDelaySec", 0.1 } }));
    // No block has been rendered since the capture was cleared, so the overlay's delay counts from
    // captured frame 0. Stepping before the overlay is armed would move the expected indexes.
    ASSERT_TRUE (pumpUntil ([&] { return engine().getOverlap().getCountOverlaySource().isPlaying(); }));
    // In frames the delay is 4,410 and the hand-off 4,410 + 22,050 = 26,460.
    const juce::int64 delay = kRate / 10, handoff = delay + kRate / 2;
    // Goes on for a quarter of a second after the hand-off, so that there are 11,025 frames of
    // song B to compare.
    ASSERT_TRUE (stepUntil ([&] { return engine().getMasterTransport().isPlaying() && engine().getSong().getActiveSongId() == "songB"
                                         && (juce::int64) device->getCaptured()[2].size() > handoff + kRate / 4; }, 400));
    ASSERT_TRUE (pumpUntil ([&] { return ! engine().getOverlap().isTransitionInProgress(); })) << "the tick cleans up after B started";

    const auto out = device->getCaptured();
    const auto cut = firstMismatch (out, a0);
    EXPECT_EQ (cut, handoff) << "A plays to its end under the overlay, and B follows its last sample";
    // The start value is 66,150 - 26,460 = 39,690, so that captured frame 26,460 stands for song
    // B's frame 66,150, which is 1.5 s.
    EXPECT_EQ (firstMismatch (out, (juce::int64) (kRate * 1.5) - handoff, 5, -1, (size_t) handoff), -1)
        << "B's frame 1.5 s lands on the sample after the overlay";
    int overlayWrong = 0;
    // Captured frame 4,410 stands for song B's frame 44,100, the start of its count region. 300
    // frames at either end are left out, and the tolerance is ten times wider than for the music.
    for (juce::int64 i = delay + 300; i < handoff - 300; ++i)
        if (std::abs (out[0][(size_t) i] - stemValue (5, kRate + i - delay, 0)) > 1.0e-3f) ++overlayWrong;
    EXPECT_EQ (overlayWrong, 0) << "the overlay is B's own count region";
    bool done = false;
    for (const auto& e : events ("DEBUG_LOG"))
        done = done || e["message"].toString().contains ("overlap auto-start DONE");
    EXPECT_TRUE (done);
    handoffOut = handoff;
}

// Preloads the same song twice, first with diagnostics quiet and then verbose, and reads the file
// from the second run back to compare it with the stem's formula.
TEST_F (PreloadEndToEnd, WithVerboseDiagnosticsTheMixedCountOverlayIsWrittenAsAWavFile)
{
    const auto file = corvantix::storage::getRoot().getChildFile ("_debug").getChildFile ("countoverlay_songB.wav");
    // A file left by an earlier run would make the quiet half fail.
    file.deleteFile();
    // Builds a new object for each request, so the two messages do not share one.
    auto withOverlay = []
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("startSec", 1.0);
        o->setProperty ("endSec", 1.5);
        return juce::var (o);
    };
    ASSERT_TRUE (preload ("songB", kRate * 3, 5, { { "countOverlay", withOverlay() } }));
    EXPECT_FALSE (file.exists()) << "quiet diagnostics write nothing";

    send (message ("SET_VERBOSE_DIAG", { { "enabled", true } }));
    pumpFor (10);
    // The result is kept and not asserted at once, because a failing ASSERT would leave the test
    // with verbose diagnostics still on.
    const bool written = preload ("songB", kRate * 3, 5, { { "countOverlay", withOverlay() } });
    send (message ("SET_VERBOSE_DIAG", { { "enabled", false } }));
    pumpFor (10);
    ASSERT_TRUE (written);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (maintest::hasLogStartingWith (main->getWebBrowser(), juce::String::fromUTF8 ("[COUNT-OVERLAY] dumped WAV \xe2\x86\x92 ") + file.getFullPathName()));
    const auto parked = engine().getPreload().getPreloadedSession();
    ASSERT_NE (parked, nullptr);
    ASSERT_NE (parked->countOverlayBuffer, nullptr);
    // The reader takes over the stream, which is why it is released here. The true has the stream
    // deleted as well when no reader can be made for it.
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->numChannels, 2u);
    EXPECT_EQ (r->bitsPerSample, 16u);
    EXPECT_EQ (r->sampleRate, (double) kRate);
    ASSERT_EQ (r->lengthInSamples, parked->countOverlayBuffer->getNumSamples());
    juce::AudioBuffer<float> back (2, (int) r->lengthInSamples);
    ASSERT_TRUE (r->read (&back, 0, back.getNumSamples(), 0, true, true));
    int wrong = 0;
    // The dump begins with the count region, so its sample i is song frame 44,100 + i.
    for (int i = 0; i < back.getNumSamples(); ++i)
        if (std::abs (back.getSample (0, i) - stemValue (5, kRate + i, 0)) > 1.0e-4f) ++wrong;
    EXPECT_EQ (wrong, 0) << "B's own count region, as it was mixed";
    // Removes the debug folder with all it holds, so the quiet half of a later run starts without
    // it.
    file.getParentDirectory().deleteRecursively();
}

// The plain case: song B is wholly in memory. The checks are in the helper, and a hand-off above 0
// shows that it got to its end.
TEST_F (PreloadEndToEnd, AnOverlappingChangeStartsSongBOnTheSampleWhereItsCountOverlayEnds)
{
    juce::int64 handoff = 0;
    runOverlap ({}, handoff);
    EXPECT_GT (handoff, 0);
}

// The same change with song B held as a head. It adds two checks of the debug log, that the tracks
// were opened before the change and that the body phase took over those very sources, and then
// plays on nearly to the end of the song.
TEST_F (PreloadEndToEnd, AHeadOnlyNextSongIsOpenedAheadOfTheChangeAndPlaysOnPastItsHead)
{
    juce::int64 handoff = 0;
    runOverlap ({ { "headOnly", true }, { "headLengthSec", 1.0 } }, handoff);
    ASSERT_GT (handoff, 0);
    bool armed = false;
    for (const auto& e : events ("DEBUG_LOG"))
        armed = armed || e["message"].toString().contains ("TRN-15 siguiente armada al empezar la cuenta | song=songB | pistas=2/2");
    EXPECT_TRUE (armed) << "B's tracks were opened from their heads while the overlay sounded";
    // The change must install sources of the compressed kind; a track decoded whole would pass the
    // sample checks too.
    for (const auto& [id, tr] : engine().getSong().getTracks())
        EXPECT_NE (dynamic_cast<CompressedTrackSource*> (tr->source.get()), nullptr) << id;
    bool bodies = false;
    for (const auto& e : events ("DEBUG_LOG"))
        bodies = bodies || e["message"].toString().contains ("cuerpos comprimidos=2");
    EXPECT_TRUE (bodies) << "the body phase takes over the promoted sources";
    // On to the end of the 6 s stems, far past the head: the body phase has filled the rest.
    pumpFor (200);
    device->clearCaptured();
    const auto at = engine().getMasterTransport().getNextReadPosition();
    // Stops two blocks short of the end, so the comparison does not run into the silence after the
    // last frame. From frame 77,175, for example, it is 187,425 / 256 = 732 blocks less 2, ending
    // at 264,055 of 264,600.
    device->step ((int) ((kRate * 6 - at) / kBlock) - 2);
    EXPECT_GT (engine().getMasterTransport().getNextReadPosition(), kRate * 5);
    EXPECT_EQ (firstMismatch (device->getCaptured(), at, 5), -1);
}

// Checks that finPorClic takes the place of the end time. Passing endSec, or the end of a section
// with another id, must not advance; the section that the plan names must.
TEST_F (PreloadEndToEnd, APlanThatEndsWithAClickSectionAdvancesOnlyWhenThatSectionCompletes)
{
    ASSERT_TRUE (loadAndPlay ("songA", kRate * 8));
    ASSERT_TRUE (preload ("songB", kRate * 3, 5));
    juce::DynamicObject::Ptr activate = new juce::DynamicObject();
    activate->setProperty ("songId", "songB");
    activate->setProperty ("autoPlay", true);
    send (message ("SET_NEXT_PLAN", { { "kind", "AUTOLINK" }, { "forSongId", "songA" }, { "nextSongId", "songB" }, { "endSec", 0.5 },
                                      { "finPorClic", "last-bars" }, { "activate", juce::var (activate.get()) } }));
    pumpFor (20);
    // Past "endSec" the song goes on: it ends with its click section, not by time.
    ASSERT_TRUE (stepUntil ([&] { return engine().getTransport().musicSongTime() > 0.8; }, 400));
    EXPECT_TRUE (events ("ENGINE_ADVANCE_RESULT").empty());

    // Another section completing does not end the song.
    send (message ("START_CLICK_SECTION", { { "entryId", "other" }, { "bpm", 240.0 }, { "numerator", 4 }, { "denominator", 4 }, { "bars", 1 } }));
    // One bar of 4/4 at 240 bpm lasts 1 s, about 173 blocks, so 800 is a generous limit.
    ASSERT_TRUE (stepUntil ([&] { return ! events ("CLICK_SECTION_COMPLETE").empty(); }, 800));
    // The advance would follow the completion closely, so some more blocks and a pump are given
    // before its absence counts.
    device->step (20);
    pumpFor (30);
    EXPECT_TRUE (events ("ENGINE_ADVANCE_RESULT").empty());

    send (message ("START_CLICK_SECTION", { { "entryId", "last-bars" }, { "bpm", 240.0 }, { "numerator", 4 }, { "denominator", 4 }, { "bars", 1 } }));
    // The list still holds the first section's completion, so the second one is told by the count.
    ASSERT_TRUE (stepUntil ([&] { return events ("CLICK_SECTION_COMPLETE").size() == 2; }, 800));
    ASSERT_TRUE (stepUntil ([&] { return ! events ("ENGINE_ADVANCE_RESULT").empty(); }, 100));
    const auto result = events ("ENGINE_ADVANCE_RESULT")[0];
    EXPECT_EQ (result["result"].toString(), "advanced-playing");
    EXPECT_EQ (result["songId"].toString(), "songB");
    EXPECT_TRUE (pumpUntil ([&] { return engine().getSong().getActiveSongId() == "songB"; }));
}

// Follows one render through its life: made and published, parked and played, read back from the
// cache, and left unopened by a cache-only request. The last part shows that a drum is not
// rendered for a change of key alone.
TEST_F (PreloadEndToEnd, AStretchedPreloadIsRenderedIntoTheCacheAndPlaysAtItsTempoOnceActivated)
{
    // 120 -> 132 bpm: the render is made once, published in the stretch cache and parked.
    const auto tracks = trackList ("songS", 1, kRate * 2, false, 3);   // written once: its stamp must hold
    send (message ("PRELOAD_SONG", { { "songId", "songS" }, { "bpm", 120.0 }, { "stretchBpm", 132.0 }, { "tracks", tracks } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 30000));
    ASSERT_FALSE (events ("PRELOAD_STRETCH_PROGRESS").empty());
    EXPECT_EQ ((int) events ("PRELOAD_STRETCH_PROGRESS").back()["percent"], 100);
    const auto parked = engine().getPreload().getPreloadedSession();
    ASSERT_NE (parked, nullptr);
    EXPECT_TRUE (parked->wasPreStretched);
    ASSERT_NE (parked->tracks[0].int16Audio, nullptr);
    const auto frames = parked->tracks[0].int16Audio->front().largo;
    // 132 / 120 is a ratio of 1.1, so 88,200 frames become about 80,182. The margin is 441 frames,
    // a hundredth of a second.
    EXPECT_NEAR ((double) frames, kRate * 2 / 1.1, 0.01 * kRate) << "the render is the stem at the new tempo";
    const auto cacheFile = corvantix::stretch::OfflineStretchProcessor::getCacheFile ("songS", "songS_0", 1.1, 0.0f, kRate, false);
    // The cached file counts as current for this very source file; writing the stem again would
    // end that, and the second request below would render anew.
    EXPECT_TRUE (corvantix::stretch::OfflineStretchProcessor::cacheVigente (cacheFile, parked->tracks[0].url));

    // Activated, it plays the render as it is, with the buses not stretching it a second time.
    std::vector<float> render;
    // Copied out while the session is at hand: the copy is the reference for the captured audio
    // and later for the render that comes back from the cache.
    for (juce::int64 i = 0; i < frames; ++i)
        render.push_back ((float) parked->tracks[0].int16Audio->front().datos[(size_t) i] / 32768.0f);
    main->getWebBrowser().clearEmittedEvents();
    send (message ("ACTIVATE_PRELOADED", { { "songId", "songS" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }));
    EXPECT_TRUE ((bool) events ("SESSION_LOADED")[0]["wasPreloaded"]);
    EXPECT_TRUE ((bool) events ("SESSION_LOADED")[0]["wasPreStretched"]);
    EXPECT_TRUE (engine().getTempoKey().isPreStretched());
    // The engine reports the new tempo, while the samples below match the untouched render. A
    // second stretch on the buses would break that match.
    EXPECT_NEAR (engine().getCurrentBpm(), 132.0, 1e-9);
    device->step (10);
    device->clearCaptured();
    transport ("PLAY");
    device->step (100);
    const auto out = device->getCaptured();
    int wrong = 0;
    // Starts behind the opening fade, where the output must equal the render sample for sample,
    // and ends with the shorter of the two. 100 blocks give 25,600 frames.
    for (size_t i = (size_t) fadein::rampFrames (kRate); i < out[2].size() && i < render.size(); ++i)
        if (std::abs (out[2][i] - render[i]) > 1.0e-4f) ++wrong;
    EXPECT_EQ (wrong, 0);

    // Asked for again, the render is taken from the cache, nothing is rendered and the original
    // is not decoded for nothing.
    main->getWebBrowser().clearEmittedEvents();
    send (message ("PRELOAD_SONG", { { "songId", "songS" }, { "bpm", 120.0 }, { "stretchBpm", 132.0 }, { "tracks", tracks } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 30000));
    const auto logs = events ("DEBUG_LOG");
    const auto logged = [&] (const char* text)
    { return std::any_of (logs.begin(), logs.end(), [&] (const juce::var& e) { return e["message"].toString().contains (text); }); };
    // The counters say that the one track was found in the cache, none was passed over as needing
    // no render, and none was rendered.
    EXPECT_TRUE (logged ("hits=1 noop=0 procesados=0"));
    EXPECT_TRUE (logged ("fmt=float32 (diferido al render, por worker)"));
    EXPECT_FALSE (logged ("MB fmt=int16")) << "the original was decoded though its render was in the cache";
    const auto again = engine().getPreload().getPreloadedSession();
    ASSERT_NE (again, nullptr);
    ASSERT_NE (again->tracks[0].int16Audio, nullptr);
    ASSERT_EQ (again->tracks[0].int16Audio->front().largo, frames) << "the render read back";
    // Multiplying by 32768 undoes the earlier division exactly, so the original 16-bit value is
    // compared without a tolerance.
    EXPECT_EQ (again->tracks[0].int16Audio->front().datos[(size_t) frames / 2], (int16_t) std::lround (render[(size_t) frames / 2] * 32768.0f));

    // Cache-only, with every render already there (or none needed), nothing is opened at all.
    struct CacheOnly { double stretchBpm, semitones; };
    // Two reasons for having nothing to do: in the first case the render is already cached, in the
    // second a drum is only transposed and needs none.
    for (const auto& c : { CacheOnly { 132.0, 0.0 }, CacheOnly { 0.0, 2.0 } })
    {
        SCOPED_TRACE (c.stretchBpm);
        main->getWebBrowser().clearEmittedEvents();
        send (message ("PRELOAD_SONG", { { "songId", "songS" }, { "bpm", 120.0 }, { "stretchBpm", c.stretchBpm }, { "stretchSemitones", c.semitones },
                                         { "cacheOnly", true }, { "tracks", tracks } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 30000));
        pumpFor (20);
        const auto cacheLogs = events ("DEBUG_LOG");
        const auto has = [&] (const char* text)
        { return std::any_of (cacheLogs.begin(), cacheLogs.end(), [&] (const juce::var& e) { return e["message"].toString().contains (text); }); };
        EXPECT_TRUE (has ("[OFFLINE-STRETCH] preload SKIP (cache complete) song=songS tracks=1"));
        EXPECT_FALSE (has ("[PRELOAD-TIMING] stem")) << "no stem was opened";
        // A request with nothing to do ends as a completion, not as an abort, so the page can
        // treat it like any finished preload.
        EXPECT_TRUE (events ("PRELOAD_ABORTED").empty());
    }

    // Transposed only, a drum that does not follow the key keeps its original, decoded as such.
    main->getWebBrowser().clearEmittedEvents();
    send (message ("PRELOAD_SONG", { { "songId", "songS" }, { "bpm", 120.0 }, { "stretchSemitones", 2.0 }, { "tracks", tracks } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 30000));
    const auto kept = engine().getPreload().getPreloadedSession();
    ASSERT_NE (kept, nullptr);
    ASSERT_NE (kept->tracks[0].int16Audio, nullptr);
    // Length and sample are those of the source file: 88,200 frames, where a stretched render
    // would be shorter.
    EXPECT_EQ (kept->tracks[0].int16Audio->front().largo, kRate * 2);
    EXPECT_EQ (kept->tracks[0].int16Audio->front().datos[1000], fixture::sampleOf (3, 1000, 0));
}

// A render that cannot be stored must still be usable from memory. The head-only case is the
// harder one, because a head is later filled from the cache file, and here there is none.
TEST_F (PreloadEndToEnd, AStretchedPreloadTheCacheCannotTakeStillPlaysItsRenderWhole)
{
    // A folder where the render's file should go: the rename that publishes it fails.
    struct Case { const char* songId; bool headOnly; };
    for (const auto& c : { Case { "songW", false }, Case { "songV", true } })
    {
        SCOPED_TRACE (c.songId);
        const juce::String id (c.songId);
        const auto tracks = trackList (id, 1, kRate * 4, false, 3);
        const auto cacheFile = corvantix::stretch::OfflineStretchProcessor::getCacheFile (id, id + "_0", 1.1, 0.0f, kRate, false);
        // Creating a file inside turns the cache path into a folder that is not empty, so a
        // finished render cannot be moved onto that name.
        ASSERT_TRUE (cacheFile.getChildFile ("keep").create());
        main->getWebBrowser().clearEmittedEvents();
        auto request = message ("PRELOAD_SONG", { { "songId", id }, { "bpm", 120.0 }, { "stretchBpm", 132.0 }, { "tracks", tracks } });
        if (c.headOnly)
        {
            request.getDynamicObject()->setProperty ("headOnly", true);
            request.getDynamicObject()->setProperty ("headLengthSec", 1.0);
            request.getDynamicObject()->setProperty ("durationSec", 4.0);
        }
        send (request);
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 30000));
        bool refused = false;
        for (const auto& e : events ("DEBUG_LOG"))
            refused = refused || e["message"].toString().contains ("WRITE FAILED (moveFileTo)");
        EXPECT_TRUE (refused);
        EXPECT_TRUE (cacheFile.isDirectory()) << "nothing was put in the folder's place";

        const auto parked = engine().getPreload().getPreloadedSession();
        ASSERT_NE (parked, nullptr);
        const auto& t = parked->tracks[0];
        ASSERT_NE (t.int16Audio, nullptr) << "the track keeps its render";
        // The request asked for a head of 1 s, but the track falls back to the whole render. Were
        // it cut down to the head, the rest would be lost.
        EXPECT_FALSE (t.headOnlyLayout) << "whole, there is no cache file to fill a head from";
        const auto frames = t.int16Audio->front().largo;
        EXPECT_NEAR ((double) frames, kRate * 4 / 1.1, 0.01 * kRate);
        EXPECT_EQ (t.totalFrames, frames);
        std::vector<float> render;
        for (juce::int64 i = 0; i < frames; ++i)
            render.push_back ((float) t.int16Audio->front().datos[(size_t) i] / 32768.0f);

        main->getWebBrowser().clearEmittedEvents();
        send (message ("ACTIVATE_PRELOADED", { { "songId", id } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }));
        device->step (10);
        device->clearCaptured();
        transport ("PLAY");
        // Plays almost all of it: about 160,364 frames make 626 blocks, less 8 gives 618, or
        // 158,208 frames. That is above the 3 s demanded below and still short of the end.
        device->step ((int) (frames / kBlock) - 8);
        const auto out = device->getCaptured();
        ASSERT_GT (out[2].size(), (size_t) kRate * 3);
        int wrong = 0;
        for (size_t i = (size_t) fadein::rampFrames (kRate); i < out[2].size() && i < render.size(); ++i)
            if (std::abs (out[2][i] - render[i]) > 1.0e-4f) ++wrong;
        EXPECT_EQ (wrong, 0) << "the render plays whole";
        // Stops the transport before the next case loads its song, so it too starts from a
        // standing transport and opens with its own Play.
        transport ("STOP");
        // Takes the obstacle away, so that a later render can be published under this name.
        cacheFile.deleteRecursively();
    }
}

// The reference here is the cache file itself, read back with a separate FLAC reader, since the
// parked tracks hold just the beginning of each render. The log line with workers=3 is the
// evidence for the parallel work.
TEST_F (PreloadEndToEnd, AHeadOnlyStretchedPreloadRendersItsTracksSideBySideKeepsOnlyTheRendersHeadsAndPlaysOnPastThem)
{
    // Three stems at 132 bpm, head-only: rendered by parallel workers into the cache, only the
    // head window of each render kept in memory; after activation the rest is read from the render.
    const auto tracks = trackList ("songH", 3, kRate * 8, false, 3);
    send (message ("PRELOAD_SONG", { { "songId", "songH" }, { "bpm", 120.0 }, { "stretchBpm", 132.0 }, { "tracks", tracks }, { "headOnly", true },
                                     { "headLengthSec", 1.0 }, { "durationSec", 8.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 60000));
    bool parallel = false;
    for (const auto& e : events ("DEBUG_LOG"))
        parallel = parallel || (e["message"].toString().startsWith ("[PRELOAD-PERF] stretch phase DONE | song=songH tracks=3 (hits=0 noop=0 procesados=3)")
                                && e["message"].toString().endsWith ("| workers=3"));
    EXPECT_TRUE (parallel) << "one worker per track";
    const auto parked = engine().getPreload().getPreloadedSession();
    ASSERT_NE (parked, nullptr);
    ASSERT_EQ (parked->tracks.size(), 3u);
    const auto& t = parked->tracks[0];
    const auto cacheFile = corvantix::stretch::OfflineStretchProcessor::getCacheFile ("songH", "songH_0", 1.1, 0.0f, kRate, false);
    // The head must be marked as coming from the stretch cache, with the render as its source
    // path. Filled from the original file, the song would change tempo where the head ends.
    EXPECT_TRUE (t.headOnlyLayout && t.headValid && t.headFromStretchCache);
    EXPECT_EQ (t.headSourcePath, cacheFile.getFullPathName());
    // 352,800 frames at a ratio of 1.1 are about 320,727; total length and head are both counted
    // in the render's frames, not in those of the original.
    EXPECT_NEAR ((double) t.totalFrames, kRate * 8 / 1.1, 0.01 * kRate) << "the render's length, on its own time line";
    ASSERT_NE (t.int16Audio, nullptr);
    EXPECT_LT (t.int16Audio->front().largo, t.totalFrames) << "only the head is held";

    std::unique_ptr<juce::AudioFormatReader> r (juce::FlacAudioFormat().createReaderFor (new juce::FileInputStream (cacheFile), true));
    ASSERT_NE (r, nullptr);
    juce::AudioBuffer<float> render (2, (int) r->lengthInSamples);
    ASSERT_TRUE (r->read (&render, 0, (int) r->lengthInSamples, 0, true, true));
    send (message ("ACTIVATE_PRELOADED", { { "songId", "songH" } }));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getSong().getActiveSongId() == "songH"; }));
    pumpFor (300);   // the fill reads the rest of each render
    device->step (4);
    device->clearCaptured();
    transport ("PLAY");
    device->step ((int) (render.getNumSamples() / kBlock) - 8);
    const auto out = device->getCaptured();
    // Makes sure that the capture reaches at least a second beyond the head. Without it the
    // comparison could pass on the head alone.
    ASSERT_GT ((int) out[2].size(), (int) (t.int16Audio->front().largo + kRate));
    int wrong = 0;
    for (int i = fadein::rampFrames (kRate); i < (int) out[2].size() && i < render.getNumSamples(); ++i)
        if (std::abs (out[2][(size_t) i] - render.getSample (0, i)) > 1.0e-4f) ++wrong;
    EXPECT_EQ (wrong, 0) << "the render plays whole, its head and its rest";
}

// Here the moment of the change comes from a count that the engine makes itself. Song A's planned
// end is deliberately earlier than the count's hand-off, so the samples show which of the two
// decides.
TEST_F (PreloadEndToEnd, ASyntheticCountOverTheCurrentSongStartsSongBOnItsHandOffSample)
{
    // INT: the page starts a count of its own over A's end and schedules the change; the count's
    // hand-off, not A's end, starts B at 1.0 s of its own time.
    ASSERT_TRUE (loadAndPlay ("songA", kRate * 8));
    engine().getCounts().setCountVoices (shortVoices());
    device->step (20);
    ASSERT_TRUE (preload ("songB", kRate * 4, 5));
    pumpFor (20);
    device->clearCaptured();
    const auto a0 = engine().getMasterTransport().getNextReadPosition();
    main->getWebBrowser().clearEmittedEvents();
    // One bar of 4/4 at 240 bpm, about a second, against an end of song A after half a second.
    send (message ("START_COUNT_IN", { { "bpm", 240.0 }, { "numerator", 4 }, { "denominator", 4 }, { "countInBars", 1 } }));
    send (message ("SCHEDULE_OVERLAP_TRANSITION", { { "songId", "songB" }, { "startPosition", 1.0 }, { "songEndTime", (double) a0 / kRate + 0.5 } }));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().source().active.load(); }));
    // The hand-off is taken from the armed count and not computed here: its total length less the
    // lead it gives the music.
    const auto handoff = engine().getCounts().source().totalSamples.load() - engine().getCounts().source().getMusicLeadSamples();
    ASSERT_GT (handoff, kRate / 2);
    ASSERT_TRUE (stepUntil ([&] { return engine().getMasterTransport().isPlaying() && engine().getSong().getActiveSongId() == "songB"
                                         && (juce::int64) device->getCaptured()[2].size() > handoff + kRate / 4; }, 800));
    ASSERT_TRUE (pumpUntil ([&] { return ! engine().getOverlap().isTransitionInProgress(); }));

    const auto out = device->getCaptured();
    const auto cut = firstMismatch (out, a0);
    EXPECT_GT (cut, kBlock * 4) << "A sounds under the count until B is activated";
    EXPECT_LT (cut, handoff);
    // Song A may take up to a block to vanish after the first difference. From there to the
    // hand-off the drums pair must be exactly zero, which also shows that the count does not sound
    // on it.
    for (juce::int64 i = cut + kBlock; i < handoff; ++i)
        ASSERT_EQ (out[2][(size_t) i], 0.0f) << "B waits for the hand-off, at " << i;
    // Whatever the hand-off is, captured frame 'handoff' stands for song frame 44,100, which is
    // song B at 1.0 s.
    EXPECT_EQ (firstMismatch (out, kRate - handoff, 5, -1, (size_t) handoff), -1) << "B's frame 1.0 s lands on the count's hand-off sample";
}

// Cancels after the overlay has begun and the next song's tracks have been opened. What was
// prepared must be undone, while song A and the parked song stay as they were.
TEST_F (PreloadEndToEnd, ACancelledOverlapStopsTheOverlayAndTheCurrentSongPlaysOnPastItsEnd)
{
    ASSERT_TRUE (loadAndPlay ("songA", kRate * 8));
    device->step (20);
    ASSERT_TRUE (preload ("songB", kRate * 4, 5, { { "headOnly", true }, { "headLengthSec", 1.0 } }));
    pumpFor (20);
    const auto a0 = engine().getMasterTransport().getNextReadPosition();
    main->getWebBrowser().clearEmittedEvents();
    send (message ("SCHEDULE_OVERLAP_TRANSITION", { { "songId", "songB" }, { "startPosition", 1.0 }, { "songEndTime", (double) a0 / kRate + 1.0 },
                                                   { "playCountOverlay", true }, { "countOverlayStartSec", 0.5 }, { "countOverlayEndSec", 1.0 },
                                                   { "overlayDrivesHandoff", true }, { "countOverlayDelaySec", 0.2 } }));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getOverlap().getCountOverlaySource().isPlaying(); }));
    EXPECT_EQ (engine().getOverlap().getScheduledTransitionSongId(), "songB");
    // Gives the program time to open the next song's tracks from their heads, so that the cancel
    // has something to release.
    pumpFor (30);
    send (message ("CANCEL_OVERLAP_TRANSITION"));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getOverlap().getScheduledTransitionSongId().isEmpty(); }));
    EXPECT_FALSE (engine().getOverlap().getCountOverlaySource().isPlaying());
    bool released = false;
    for (const auto& e : events ("DEBUG_LOG"))
        released = released || e["message"].toString().contains ("TRN-15 se suelta lo armado antes | song=songB | pistas=2 | motivo=transicion cancelada");
    EXPECT_TRUE (released) << "the tracks opened ahead are let go; the parked song stays";
    ASSERT_NE (engine().getPreload().getPreloadedSession(), nullptr);
    // The tracks of the parked song must hold no opened source any more; the song itself is still
    // there and can be activated or scheduled again.
    for (const auto& t : engine().getPreload().getPreloadedSession()->tracks)
        EXPECT_EQ (t.promotedSource, nullptr);

    // Past the end the plan named, A still plays its own audio and nothing was activated.
    device->clearCaptured();
    const auto at = engine().getMasterTransport().getNextReadPosition();
    // The cancelled plan ended song A 1 s after a0. Playing to 1.5 s after it crosses that point,
    // where a plan still alive would have shown itself.
    ASSERT_TRUE (stepUntil ([&] { return engine().getMasterTransport().getNextReadPosition() > a0 + kRate * 3 / 2; }, 800));
    EXPECT_EQ (engine().getSong().getActiveSongId(), "songA");
    EXPECT_EQ (firstMismatch (device->getCaptured(), at), -1);
    EXPECT_FALSE (engine().getOverlap().isTransitionInProgress());
}

} // namespace preloadendtoend
