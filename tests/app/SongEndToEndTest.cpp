/*
 * Drives the whole program through its page bridge and checks what comes out of an 8-channel
 * virtual audio device, sample by sample. The fixture starts the program, writes stems whose
 * samples are a known function of stem, frame and channel, sends page messages and waits for the
 * events they cause. The tests then step the device block by block and compare the captured
 * channels with the same function, scaled by the expected gain and shifted to the expected song
 * position. The order matters: clear old events before a request, pump until the answer arrives,
 * and clear the capture right before the blocks to be judged, so that captured index 0 has a known
 * meaning.
 */
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/MusicFadeIn.h"
#include "tests/support/SplicedFlac.h"
#include "tests/support/TestFifo.h"
#include "tests/support/TestPump.h"
#include "tests/support/BuildKind.h"
#include "tests/support/LoopbackHttpServer.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "engine/loading/CompressedTrackSource.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace songendtoend
{

namespace
{
// The device must run at exactly this block size, because many expected positions are counted in
// blocks: 8 blocks are 2048 frames and 60 blocks are 15360.
constexpr int kBlock = 256;
constexpr juce::int64 kFrames = 44100 * 3;

// The form picks both the file type and the request: inMemory writes WAV stems, while compressed
// and disk both write FLAC and differ only in the "backingStore" key of LOAD_SONG.
enum class Form { inMemory, compressed, disk };

/** One stem per bus; each bus goes to its own pair of the 8 outputs. */
struct Stem { const char* name; const char* type; const char* bus; int firstChannel; float db; };
// The three levels differ, so a stem routed to another's pair or played at another's gain shows up
// as a mismatch. Channels 0 and 1 are left free for the spoken count, which lets a test separate
// count from music by channel alone.
const Stem kStems[] = {
    { "drums", "DRUMS", "drums", 2, 0.0f },
    { "bass", "BASS", "bass", 4, -6.0f },
    { "keys", "KEYS_2", "keys", 6, -12.0f },
};

float dbToGain (float db) { return db <= -60.0f ? 0.0f : std::pow (10.0f, db * 0.05f); }
// The expected value of a song frame. Dividing by a power of two adds no rounding error of its
// own, so the stem files and the expectations are built from the same number.
float stemValue (int stem, juce::int64 frame, int channel) { return (float) fixture::sampleOf (stem, frame, channel) / 32768.0f; }

// Writes a 16-bit stereo file at 44.1 kHz from the same values the checks expect. Returns false
// when no writer can be made or the samples cannot be written.
bool writeWav (const juce::File& f, int stem, juce::int64 frames)
{
    f.getParentDirectory().createDirectory();
    // A FileOutputStream opens an existing file at its end, so without the delete a second run
    // would append a new WAV after the old one and readers would still see the old header.
    f.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), 44100.0, 2, 16, {}, 0));
    if (w == nullptr) return false;
    juce::AudioBuffer<float> b (2, (int) frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) frames; ++i)
            b.setSample (c, i, stemValue (stem, i, c));
    return w->writeFromAudioSampleBuffer (b, 0, (int) frames);
}

using maintest::message;

// Each test gets its own MainComponent and shares nothing with others through the fixture's
// fields. Test bodies run on the thread that pumps messages and also steps the device, so nothing
// plays unless a test calls step.
class SongEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The device setup and the remembered mode are stored before MainComponent is built, since
        // the program opens its output while it starts.
        ASSERT_TRUE (maintest::saveVirtual8Setup (44100, kBlock));
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        // Both conditions are needed: the engine must be ready, and the page must have been told
        // so, before a test sends messages or looks up the opened device.
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && ! events ("BACKEND_READY").empty(); }));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        // A device opened at another block size would shift the frame arithmetic of the tests, so
        // the setup stops here instead of letting later comparisons fail in a confusing way.
        ASSERT_EQ (device->getCurrentBufferSizeSamples(), kBlock);
        for (const auto& s : kStems)
            engine().getRouter().setBusRouting (s.bus, s.firstChannel, true);
    }

    // Also runs after the tests that destroy the program themselves to time the quit. In those,
    // main is already empty when it is passed on.
    void TearDown() override { maintest::closeProgram (main); }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }

    // Gives the recorded events with this action, oldest first, so back() is the newest. The
    // record grows until clearEmittedEvents is called, and a wait for "not empty" ends at once if
    // an older event of the same name is still there.
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    /** The stems of a song in the library layout, plus a missing one, a corrupt one and one
        with a frame of fewer channels than its header when asked. */
    juce::var loadRequest (const juce::String& songId, Form form, bool broken, juce::int64 frames = kFrames)
    {
        // Writes the files and builds the matching LOAD_SONG message without sending it, so a
        // caller may still change the track list. Track ids are the song id, an underscore and the
        // stem name, such as "m1_bass", and the mix messages in the tests address tracks by those
        // ids.
        const auto dir = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (songId);
        juce::Array<juce::var> tracks;
        for (int k = 0; k < (int) std::size (kStems); ++k)
        {
            const auto file = dir.getChildFile (juce::String (kStems[k].name) + (form == Form::inMemory ? ".wav" : ".flac"));
            // EXPECT is used because the fatal ASSERT macros can only appear in functions
            // returning void. A failed write is reported, but the request is still built.
            EXPECT_TRUE (form == Form::inMemory ? writeWav (file, k, frames) : fixture::writeFlac (file, k, frames));
            auto* t = new juce::DynamicObject();
            t->setProperty ("id", songId + "_" + kStems[k].name);
            t->setProperty ("name", kStems[k].name);
            t->setProperty ("url", file.getFullPathName());
            t->setProperty ("instrumentType", kStems[k].type);
            t->setProperty ("volume", kStems[k].db);
            tracks.add (juce::var (t));
        }
        if (broken)
        {
            // The three broken stems fail in different ways: one has no file at all, one has a
            // FLAC marker followed by text, and one has a frame whose channel count disagrees with
            // its header. They go after the good stems, so the song's rate still comes from a good
            // one.
            auto* missing = new juce::DynamicObject();
            missing->setProperty ("id", songId + "_missing");
            missing->setProperty ("url", dir.getChildFile ("gone.flac").getFullPathName());
            tracks.add (juce::var (missing));
            const auto corrupt = dir.getChildFile ("corrupt.flac");
            corrupt.replaceWithText ("fLaC and then nothing that decodes");
            auto* bad = new juce::DynamicObject();
            bad->setProperty ("id", songId + "_corrupt");
            bad->setProperty ("url", corrupt.getFullPathName());
            tracks.add (juce::var (bad));
            const auto disagree = dir.getChildFile ("disagree.flac");
            const auto bytes = flacWithAMonoFrame ((int) frames, 3);
            disagree.replaceWithData (bytes.getData(), bytes.getSize());
            auto* mono = new juce::DynamicObject();
            mono->setProperty ("id", songId + "_disagree");
            mono->setProperty ("url", disagree.getFullPathName());
            tracks.add (juce::var (mono));
        }
        auto m = message ("LOAD_SONG", { { "songId", songId }, { "name", "Song " + songId }, { "tracks", tracks },
                                         { "duration", (double) frames / 44100.0 } });
        // Without this key a FLAC song is expected to report "compressed" as its store; with it,
        // "disk".
        if (form == Form::disk)
            m.getDynamicObject()->setProperty ("backingStore", "disk");
        return m;
    }

    /** The request with these stems put first (the song's rate is read from the first local
        stem), each as "<songId>_<file name>" at the URL given. */
    static void putFirst (juce::var& request, const juce::String& songId, const std::vector<std::pair<juce::String, juce::String>>& nameAndUrl)
    {
        juce::Array<juce::var> tracks;
        for (const auto& [name, url] : nameAndUrl)
        {
            auto* t = new juce::DynamicObject();
            t->setProperty ("id", songId + "_" + name);
            t->setProperty ("name", name);
            t->setProperty ("url", url);
            t->setProperty ("instrumentType", "KEYS_2");
            tracks.add (juce::var (t));
        }
        // The existing tracks are appended after the new ones, keeping their order, and the
        // combined list replaces the old one. The request is changed in place, because a var
        // holding an object refers to it rather than copying it.
        for (const auto& t : *request["tracks"].getArray())
            tracks.add (t);
        request.getDynamicObject()->setProperty ("tracks", tracks);
    }

    // Sends the song and waits up to 20 s for SESSION_LOADED, returning false on timeout. Old
    // events are dropped first, since an earlier song's SESSION_LOADED would end the wait before
    // this load is done.
    bool loadSong (const juce::String& songId, Form form, bool broken = false)
    {
        main->getWebBrowser().clearEmittedEvents();
        send (loadRequest (songId, form, broken));
        if (! pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000))
            return false;
        // The stepped device runs the callback on this thread: it may wait for a streamed ring.
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        return true;
    }

    void transport (const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        maintest::transport (main->getWebBrowser(), command, keys);
    }

    /** A 20 s streamed song playing from its start without a count, 40 blocks in. */
    bool playAStreamedSong (const juce::String& songId)
    {
        // Unlike loadSong, this does not name the test thread as one that may wait for a ring. The
        // 40 blocks are 10240 frames, about 0.23 s of music, so a later seek starts from a song
        // that is truly playing.
        main->getWebBrowser().clearEmittedEvents();
        send (loadRequest (songId, Form::compressed, false, 44100 * 20));
        if (! pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000))
            return false;
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
        transport ("PLAY");
        device->step (40);
        return true;
    }

    /** First frame (from 'from' on) where a bus's pair differs from stem k at gain g, -1 when none;
        fadeInAt is the captured frame where a plain start or resume opened the music (-1 none). */
    static juce::int64 firstMismatch (const std::vector<std::vector<float>>& out, int k, float g, juce::int64 from, juce::int64 to,
                                      juce::int64 songFrameAtZero = 0, juce::int64 fadeInAt = -1)
    {
        // Compares both channels of the pair, so stem 1 is looked for on channels 4 and 5.
        // Captured frame i is expected to hold song frame songFrameAtZero + i: after a seek to 2 s
        // the offset is 88200, and after a count of 44100 frames it is -44100. The range must lie
        // inside the capture, as the indexes are not checked. A gain of 0 turns the call into a
        // check for silence.
        const auto ch = (size_t) kStems[k].firstChannel;
        for (juce::int64 i = from; i < to; ++i)
            for (size_t c = 0; c < 2; ++c)
                if (! fadein::matches (out[ch + c][(size_t) i], stemValue (k, songFrameAtZero + i, (int) c) * g,
                                       fadeInAt >= 0 ? i - fadeInAt : -1, 44100.0))
                    return i;
        return -1;
    }

    // Two tests reset this pointer themselves to time the shutdown; they read no engine state
    // afterwards.
    std::unique_ptr<MainComponent> main;
    // Not owned here. It is looked up again for each test and is not used after a test has
    // destroyed main.
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};

class SongForms : public SongEndToEnd, public ::testing::WithParamInterface<Form> {};
} // namespace

// Runs once for each form and holds them to identical output. Only the backing store reported, the
// source type and, for the disk form, the absence of broken stems differ between the runs.
TEST_P (SongForms, ASongLoadsThroughTheBridgeAndEveryStemPlaysAtItsGainOnItsBus)
{
    // A stem that cannot be sized keeps the bodies in memory, so the disk form loads whole stems only.
    const bool broken = GetParam() != Form::disk;
    ASSERT_TRUE (loadSong ("s1", GetParam(), broken));

    const auto loaded = events ("SESSION_LOADED").back();
    // trackCount covers the stems that loaded, not those asked for: with the broken ones included
    // 6 are requested, 3 load and failedTracks is 3.
    EXPECT_EQ ((int) loaded["trackCount"], 3);
    EXPECT_EQ (loaded["songId"].toString(), "s1");
    EXPECT_EQ ((double) loaded["sampleRate"], 44100.0);
    EXPECT_NEAR ((double) loaded["audioDuration"], 3.0, 1e-9);
    EXPECT_EQ (loaded["largosDePistas"].size(), 3);
    // Progress is reported once per requested stem, failed ones included, which gives 6 events
    // with the broken stems and 3 without.
    EXPECT_EQ (events ("LOAD_PROGRESS").size(), size_t (broken ? 6 : 3));
    EXPECT_EQ ((int) loaded["failedTracks"], broken ? 3 : 0);
    juce::StringArray failed;
    for (const auto& e : events ("TRACK_LOAD_ERROR")) failed.add (e["trackId"].toString());
    // Sorted because the order in which stems fail is not part of what is checked; the comparison
    // then depends on the set of ids alone.
    failed.sort (false);
    EXPECT_EQ (failed.joinIntoString (","), broken ? "s1_corrupt,s1_disagree,s1_missing" : "");

    EXPECT_TRUE (engine().getSong().isSessionReady());
    for (const auto& [id, t] : engine().getSong().getTracks())
    {
        // The cast tells the forms apart: in-memory stems must not be a CompressedTrackSource, the
        // two FLAC forms must be, and the body's place on disk then separates these two.
        auto* compressed = dynamic_cast<CompressedTrackSource*> (t->source.get());
        EXPECT_EQ (compressed != nullptr, GetParam() != Form::inMemory) << id;
        if (compressed != nullptr)
        {
            EXPECT_EQ (compressed->esCuerpoEnDisco(), GetParam() == Form::disk) << id;
        }
    }
    send (message ("GET_TRANSPORT_SNAPSHOT", { { "id", "q1" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("TRANSPORT_SNAPSHOT").empty(); }));
    const auto snap = events ("TRANSPORT_SNAPSHOT").back();
    EXPECT_EQ (snap["id"].toString(), "q1");
    EXPECT_EQ (snap["activeSongId"].toString(), "s1");
    EXPECT_FALSE ((bool) snap["isPlaying"]);
    EXPECT_EQ (snap["backingStore"].toString(), GetParam() == Form::disk ? "disk" : GetParam() == Form::compressed ? "compressed" : "pcm");

    device->step (2);
    // Cleared immediately before PLAY so that captured frame 0 is song frame 0. The 60 blocks that
    // follow are 15360 frames, about 0.35 s, well inside the 3 s song.
    device->clearCaptured();
    transport ("PLAY");
    const int blocks = 60;
    device->step (blocks);
    const auto out = device->getCaptured();
    ASSERT_EQ (out[2].size(), size_t (blocks * kBlock));
    for (int k = 0; k < (int) std::size (kStems); ++k)
        EXPECT_EQ (firstMismatch (out, k, dbToGain (kStems[k].db), 0, blocks * kBlock, 0, 0), -1) << kStems[k].name;
    // The count's pair has no bus routed to it by this fixture, so a single non-zero sample here
    // means music leaked onto the wrong outputs.
    for (size_t c : { 0u, 1u })
        for (float v : out[c])
            ASSERT_EQ (v, 0.0f);
    // Every form matches the same exact expectation, so the three captures are equal.
}

// The function gives readable test names; gtest allows only letters, digits and underscores in
// them.
INSTANTIATE_TEST_SUITE_P (Forms, SongForms, ::testing::Values (Form::inMemory, Form::compressed, Form::disk),
                          [] (const auto& p) { return std::string (p.param == Form::inMemory ? "inMemory" : p.param == Form::compressed ? "compressed" : "disk"); });

// Opening a pipe for reading normally blocks until some writer opens it, so a loader that simply
// opened the stem would hang its thread. The test needs the file to be recognised as not regular
// and reported as a failed track while the other three load.
TEST_F (SongEndToEnd, AStemThatIsAPipeFailsAloneAndNeitherLoadNorQuitWaitsOnIt)
{
    const auto dir = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile ("pipes");
    const TestFifo flac (dir.getChildFile ("pipe.flac"));
    const TestFifo wav (dir.getChildFile ("pipe.wav"));
    ASSERT_TRUE (flac.ok() && wav.ok());

    // The pipes come first: the song's rate is read from the first local stem.
    auto request = loadRequest ("pipes", Form::compressed, false);
    std::vector<std::pair<juce::String, juce::String>> pipes;
    for (const auto* fifo : { &flac, &wav })
        pipes.emplace_back (fifo->getFile().getFileName(), "file://" + fifo->getFile().getFullPathName());
    putFirst (request, "pipes", pipes);

    main->getWebBrowser().clearEmittedEvents();
    send (request);
    const bool loaded = pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000);
    EXPECT_TRUE (loaded) << "the load waited on a pipe";
    if (! loaded)
    {
        // Set the stuck readers free so the run ends; the teardown check below would hang.
        while (events ("SESSION_LOADED").empty())
        {
            // Released again and again rather than once, because a reader that gets free of one
            // open may block on another. The loop ends when the load finally reports, and the test
            // then returns before the timed quit.
            flac.releaseReaders (1);
            wav.releaseReaders (1);
            pumpFor (10);
        }
        return;
    }
    const auto session = events ("SESSION_LOADED").back();
    EXPECT_EQ ((int) session["trackCount"], 3);
    EXPECT_EQ ((int) session["failedTracks"], 2);
    juce::StringArray failed;
    for (const auto& e : events ("TRACK_LOAD_ERROR"))
    {
        failed.add (e["trackId"].toString());
        EXPECT_EQ (e["songId"].toString(), "pipes");
        // The diagnosis must say that the file is not a regular one, which proves the stems were
        // refused for what they are and not for failing to decode.
        EXPECT_TRUE (e["diag"].toString().contains ("regular=NO")) << e["diag"].toString();
    }
    failed.sort (false);
    EXPECT_EQ (failed.joinIntoString (","), "pipes_pipe.flac,pipes_pipe.wav");

    // A second load of the same pipes while quitting: the teardown never waits on them.
    send (request);
    // A short pump lets the second load get under way, so the quit really happens with a load of
    // the pipes in progress. Pumping until it finished would test nothing about the teardown.
    pumpFor (20);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    main->joinEngineStart();
    main.reset();
    // The limit of 10 s is loose on purpose for slow machines; a teardown joined to a blocked
    // reader would not end at all.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0);
}

TEST_F (SongEndToEnd, AStemDeclaringThousandsOfChannelsFailsAloneAndTheProgramStillQuitsPromptly)
{
    // A 5.8 KB WAV of 2,881 channels and an AIFF of 25,697: the framework's readers would spin on
    // either for ever, and the quit would then wait on the loader.
    const auto dir = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile ("wide");
    auto request = loadRequest ("wide", Form::compressed, false);
    std::vector<std::pair<juce::String, juce::String>> wide;
    for (const char* name : { "wav-2881ch-1frame.wav", "aiff-25697ch-hang.aif" })
    {
        const auto file = dir.getChildFile (name);
        // The files are copied under the song's own folder, and their names become part of the
        // track ids, which is why the expected failures below spell out the whole file names.
        ASSERT_TRUE (juce::File (juce::String (CORVANTIX_AUDIO_CORPUS) + "/" + name).copyFileTo (file));
        wide.emplace_back (name, file.getFullPathName());
    }
    putFirst (request, "wide", wide);

    main->getWebBrowser().clearEmittedEvents();
    send (request);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000)) << "the load spun on a stem";
    const auto session = events ("SESSION_LOADED").back();
    EXPECT_EQ ((int) session["failedTracks"], 2);
    juce::StringArray failed;
    for (const auto& e : events ("TRACK_LOAD_ERROR"))
        failed.add (e["trackId"].toString());
    failed.sort (false);
    EXPECT_EQ (failed.joinIntoString (","), "wide_aiff-25697ch-hang.aif,wide_wav-2881ch-1frame.wav");

    // The quit is timed after the load has reported, so a reader thread still spinning on one of
    // these stems would show here even though SESSION_LOADED had arrived.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    main->joinEngineStart();
    main.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0);
}

TEST_F (SongEndToEnd, ASecondLoadDuringTheFirstDropsTheStaleOne)
{
    main->getWebBrowser().clearEmittedEvents();
    // Both in one burst: the second's posted load runs while the first's workers decode.
    send (loadRequest ("first", Form::compressed, false, 44100 * 20));
    send (loadRequest ("second", Form::compressed, false));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    // The first song is 20 s long and the second 3 s, so the first may well finish decoding later.
    // This extra time gives a stale result the chance to appear; without it the single-event check
    // could pass too early.
    pumpFor (400);
    const auto loaded = events ("SESSION_LOADED");
    ASSERT_EQ (loaded.size(), size_t (1));
    EXPECT_EQ (loaded[0]["songId"].toString(), "second");
    EXPECT_EQ (engine().getSong().getActiveSongId(), "second");
    // Checks ids as well as the active song, so tracks of the first load mixed into the second
    // song's list would be caught.
    for (const auto& [id, t] : engine().getSong().getTracks())
        EXPECT_TRUE (id.startsWith ("second_")) << id;
    EXPECT_EQ (engine().getSong().getTracks().size(), size_t (3));
}

// Goes through the mix messages in four stages: set while stopped, changed while playing, set as
// one batch, and pulled down to silence. What each stage leaves behind is the starting point of
// the next.
TEST_F (SongEndToEnd, MuteSoloLevelsAndBatchReachTheOutputRampingOnlyWhilePlaying)
{
    ASSERT_TRUE (loadSong ("m1", Form::compressed));
    const float drums = 1.0f, bass = dbToGain (-6.0f), keys = dbToGain (-12.0f);

    // Stopped: changes jump, so the first played sample already has the new level.
    send (message ("SET_TRACK_VOLUME", { { "id", "m1_bass" }, { "volume", -20.0 } }));
    send (message ("SET_TRACK_SOLO", { { "id", "m1_keys" }, { "soloed", true } }));
    send (message ("SET_TRACK_MUTE", { { "id", "m1_keys" }, { "muted", true } }));   // soloed plays though muted
    // An id that is not in the song must be ignored and leave the known tracks as they were.
    send (message ("SET_TRACK_VOLUME", { { "id", "unknown" }, { "volume", -60.0 } }));
    pumpFor (20);
    device->clearCaptured();
    transport ("PLAY");
    device->step (8);
    auto out = device->getCaptured();
    EXPECT_EQ (firstMismatch (out, 2, keys, 0, 8 * kBlock, 0, 0), -1);
    // Drums and bass were never muted; they are silent because another track is soloed.
    EXPECT_EQ (firstMismatch (out, 0, 0.0f, 0, 8 * kBlock), -1);
    EXPECT_EQ (firstMismatch (out, 1, 0.0f, 0, 8 * kBlock), -1);

    // Playing: the solo comes off with a 20 ms ramp (882 frames), not a jump.
    send (message ("SET_TRACK_SOLO", { { "id", "m1_keys" }, { "soloed", false } }));
    pumpFor (20);
    device->clearCaptured();
    device->step (8);
    out = device->getCaptured();
    // The 8 blocks already played put the next captured frame at song frame 2048, the offset used
    // for the comparisons that follow.
    const juce::int64 at = 8 * kBlock;
    const float quiet = dbToGain (-20.0f);
    EXPECT_LT (std::abs (out[2][0] / stemValue (0, at, 0)), 0.01f);   // the ramp starts at the old level
    // Dividing by the stem's own sample recovers the gain in force. Frame 400 of 882 would be
    // about 0.45 on a straight ramp; the bounds from 0.2 to 0.8 accept other curve shapes but
    // reject a jump at either end.
    const float mid = out[2][400] / stemValue (0, at + 400, 0);
    EXPECT_GT (mid, 0.2f);
    EXPECT_LT (mid, 0.8f);
    // Checked from frame 900, just past the 882 frames of the ramp, when the levels must have
    // settled at exactly 1, 0.1 and 0.
    EXPECT_EQ (firstMismatch (out, 0, drums, 900, 8 * kBlock, at), -1);
    EXPECT_EQ (firstMismatch (out, 1, quiet, 900, 8 * kBlock, at), -1);
    EXPECT_EQ (firstMismatch (out, 2, 0.0f, 900, 8 * kBlock, at), -1);   // still muted

    // Stopped again: one batch sets everything; levelling applies to the song's tracks.
    transport ("STOP");
    device->step (1);
    // The bass entry has no volume, and the check below expects gain 1: a missing volume in a
    // batch means 0 dB, not "keep the -20 dB set before". The keys are unmuted by the same batch.
    auto batch = juce::JSON::parse (R"({"action":"BATCH_MIX_STATE","master":{"volume":0},"tracks":[
        {"id":"m1_drums","volume":-6},{"id":"m1_bass"},{"id":"m1_keys","volume":-12,"muted":false}]})");
    const int before = engine().getSong().getMixer().getRecalculations();
    send (batch);
    // Read straight after send with no pumping, so the batch is applied inside that call. One
    // recalculation for three tracks and the master shows that the levels are worked out once at
    // the end rather than per track.
    EXPECT_EQ (engine().getSong().getMixer().getRecalculations(), before + 1);
    send (message ("SET_NIVELACION_DE_CANCION", { { "songId", "m1" }, { "db", -6.0 } }));
    pumpFor (20);
    device->clearCaptured();
    transport ("PLAY");
    device->step (8);
    out = device->getCaptured();
    const float lev = std::pow (10.0f, -6.0f * 0.05f);
    for (int k = 0; k < 3; ++k)
    {
        // The levelling multiplies the track gain: drums end at 0.501 x 0.501, about 0.251, bass
        // at 0.501 and keys at about 0.126.
        const float g = (k == 0 ? dbToGain (-6.0f) : k == 1 ? 1.0f : keys) * lev;
        const auto ch = (size_t) kStems[k].firstChannel;
        // Samples every seventh frame of the left channel, within a small tolerance because
        // several gains are multiplied. The opening fade is multiplied in here by hand, as this
        // comparison does not go through firstMismatch.
        for (juce::int64 i = 0; i < 8 * kBlock; i += 7)
            ASSERT_NEAR (out[ch][(size_t) i], stemValue (k, i, 0) * g * (float) fadein::gainAt (i, 44100.0), 1e-6f) << kStems[k].name << " " << i;
    }
    juce::ignoreUnused (bass);

    // The master level and the track below -60 dB.
    transport ("STOP");
    send (message ("SET_TRACK_VOLUME", { { "id", "m1_drums" }, { "volume", -60.0 } }));
    send (message ("SET_MASTER_VOLUME", { { "volume", -60.0 } }));
    pumpFor (20);
    device->clearCaptured();
    transport ("PLAY");
    device->step (4);
    out = device->getCaptured();
    // Covers the six stem channels. The comparison with 0 is exact, so a gain of 0.001 in place of
    // silence at -60 dB would fail.
    for (size_t c = 2; c < 8; ++c)
        for (float v : out[c])
            ASSERT_EQ (v, 0.0f) << c;
}

// Follows one play session through an instant fade, a snapshot and a gain trace. The later numbers
// depend on the blocks stepped before: 4 playing, 4 faded out and 2 faded back in.
TEST_F (SongEndToEnd, FadeSnapshotSettingsAndGainTraceThroughTheBridge)
{
    ASSERT_TRUE (loadSong ("f1", Form::compressed));
    send (message ("SET_GAIN_TRACE", { { "seconds", 10.0 } }));
    EXPECT_TRUE (engine().getGainTrace().ring().isArmed());
    // 44100 / 256 x (max(3, 4) + 4) = 1378 a second: 13781 asked, 16384 held.
    EXPECT_EQ (engine().getGainTrace().ring().capacity(), size_t (16384));

    device->clearCaptured();
    transport ("PLAY");
    device->step (4);
    transport ("FADE_OUT", { { "duration", 0.0 } });
    device->step (4);
    auto out = device->getCaptured();
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 0, 4 * kBlock, 0, 0), -1);
    // A fade of zero length takes effect at the next block's first sample, and although the fade
    // is reported as going to -72 dB, the output must be exactly 0.
    for (juce::int64 i = 4 * kBlock; i < 8 * kBlock; ++i)
        ASSERT_EQ (out[2][(size_t) i], 0.0f) << i;
    const auto diag = events ("FADE_DIAG").back();
    EXPECT_EQ (diag["kind"].toString(), "fadeOut");
    EXPECT_EQ ((int) diag["toDb"], -72);
    transport ("FADE_IN", { { "duration", 0.0 } });
    device->clearCaptured();
    device->step (2);
    out = device->getCaptured();
    // The offset of 8 blocks shows that the song kept moving while it was faded out: the sound
    // returns at frame 2048, not where it fell silent.
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 0, 2 * kBlock, 8 * kBlock), -1);

    send (message ("GET_TRANSPORT_SNAPSHOT"));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("TRANSPORT_SNAPSHOT").empty(); }));
    const auto snap = events ("TRANSPORT_SNAPSHOT").back();
    // A snapshot asked for without an id is still answered, with an empty id.
    EXPECT_EQ (snap["id"].toString(), "");
    EXPECT_TRUE ((bool) snap["isPlaying"]);
    // Ten blocks have been played since PLAY, so the position is 2560 / 44100, about 0.058 s.
    EXPECT_NEAR ((double) snap["positionSec"], 10.0 * kBlock / 44100.0, 1e-9);
    EXPECT_TRUE ((bool) snap["bodyReady"]);

    send (message ("DUMP_GAIN_TRACE"));
    ASSERT_FALSE (events ("GAIN_TRACE_WRITTEN").empty());
    const auto written = events ("GAIN_TRACE_WRITTEN").back();
    EXPECT_TRUE ((bool) written["ok"]);
    // Writing the dump also ends the recording, so a new trace has to be armed again.
    EXPECT_FALSE (engine().getGainTrace().ring().isArmed());
    // At least one entry per track and block is expected: 3 tracks over the 10 blocks stepped
    // since arming.
    EXPECT_GE ((int) written["entries"], 3 * 10);
    const juce::File file (written["path"].toString());
    EXPECT_EQ (file.getParentDirectory(), corvantix::storage::getRoot().getChildFile ("logs"));
    const auto json = juce::JSON::parse (file);
    EXPECT_EQ (json["schema"].toString(), "corvantix.gain-trace.v2");
    EXPECT_EQ ((int) json["capacity"], 16384);
    const auto legend = json["legend"].getDynamicObject();
    ASSERT_NE (legend, nullptr);
    // Three of the names are the song's tracks and four belong to other places in the gain chain.
    EXPECT_EQ (legend->getProperties().size(), 3 + 4);
    juce::StringArray names;
    for (const auto& p : legend->getProperties()) names.add (p.value.toString());
    EXPECT_TRUE (names.contains ("track:f1_drums"));
    // Entries belong to the track stages, each naming a legend id.
    const auto entries = json["entries"];
    ASSERT_GT (entries.size(), 0);
    // The third column of an entry is the id that the legend turns into a name.
    EXPECT_TRUE (legend->hasProperty (entries[0][2].toString()));
    file.deleteFile();

    // Without a number of seconds the message must leave the trace unarmed.
    send (message ("SET_GAIN_TRACE"));
    EXPECT_FALSE (engine().getGainTrace().ring().isArmed());

    send (message ("SET_TIME_SIGNATURE", { { "numerator", 7 }, { "denominator", 8 } }));
    EXPECT_EQ (engine().getSong().getTimeSignatureNumerator(), 7);
    EXPECT_EQ (engine().getSong().getTimeSignatureDenominator(), 8);
    send (message ("SET_COUNT_IN", { { "enabled", false } }));
    EXPECT_FALSE (engine().getSong().isCountInEnabled());
    // The default passed is true, so false can come back only if the setting was really stored.
    EXPECT_FALSE (engine().getOutputDevices().getSettingsFile()->getBoolValue ("countInEnabled", true));
}

TEST_F (SongEndToEnd, ASongAtAnotherRateThanTheDevicePlaysAtItsOwnSpeed)
{
    // One second of 48 kHz stems on the 44.1 kHz device lasts 44100 device samples.
    const auto dir = corvantix::storage::getRoot().getChildFile ("Songs/r1");
    juce::Array<juce::var> tracks;
    for (int k = 0; k < 2; ++k)
    {
        const auto file = dir.getChildFile ("stem" + juce::String (k) + ".flac");
        ASSERT_TRUE (fixture::writeFlac (file, k, 48000, 48000.0));
        // message with an empty action is used here as a quick way to build a plain object with
        // properties.
        tracks.add (message ("", { { "id", "r1_" + juce::String (k) }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" } }));
    }
    main->getWebBrowser().clearEmittedEvents();
    send (message ("LOAD_SONG", { { "songId", "r1" }, { "tracks", tracks }, { "duration", 1.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    EXPECT_EQ ((double) events ("SESSION_LOADED").back()["sampleRate"], 48000.0);

    device->clearCaptured();
    transport ("PLAY");
    // 200 blocks are 51200 frames, more than the 44100 the song should last, so the end falls
    // inside the capture and the stream can report that it has finished.
    device->step (200);
    EXPECT_TRUE (engine().getMasterTransport().hasStreamFinished());
    const auto out = device->getCaptured();
    juce::int64 lastSound = -1;
    for (size_t i = 0; i < out[2].size(); ++i)
        if (out[2][i] != 0.0f) lastSound = (juce::int64) i;
    // The tolerance is two blocks, 512 samples. Playing the 48000 frames one for one would put the
    // last sound about 3900 samples late, far outside it.
    EXPECT_NEAR ((double) lastSound, 44100.0, 2.0 * kBlock);
}

namespace
{
/** Short spoken numbers: each a 64-sample block of its own level, so every onset is one sample. */
CountVoiceTable shortVoices()
{
    // The table is keyed by the spoken number as text, "1" to "8". The levels run from 0.05 to
    // 0.40 and are constant within a voice, so the first sample is already non-zero and an onset
    // can be found exactly.
    CountVoiceTable voices;
    for (int k = 1; k <= 8; ++k)
    {
        juce::AudioBuffer<float> b (1, 64);
        for (int i = 0; i < 64; ++i) b.setSample (0, i, 0.05f * (float) k);
        voices[juce::String (k)] = b;
    }
    return voices;
}

/** First non-silent frame of the count's pair (channels 0 and 1) at or after 'from'. */
juce::int64 nextCountOnset (const std::vector<std::vector<float>>& out, juce::int64 from)
{
    // It finds any non-zero sample, so a caller looking for the next voice must restart 64 frames
    // after the last onset, the length of one voice; starting one frame later would find the same
    // voice again. Returns -1 when the rest is silent.
    for (auto i = from; i < (juce::int64) out[0].size(); ++i)
        if (out[0][(size_t) i] != 0.0f || out[1][(size_t) i] != 0.0f)
            return i;
    return -1;
}
} // namespace

TEST_F (SongEndToEnd, ACountInStartedByPlayClicksOnItsScheduleAndHandsOverOnTheExactSample)
{
    ASSERT_TRUE (loadSong ("c1", Form::inMemory));
    // Set after the load and before PLAY, so the count is built with these voices and the onsets
    // can be read from the output.
    engine().getCounts().setCountVoices (shortVoices());
    ASSERT_TRUE (engine().getSong().isCountInEnabled());
    device->step (2);
    device->clearCaptured();
    transport ("PLAY", { { "fromStart", true }, { "countInBpm", 240.0 }, { "countInBars", 1 } });
    // The state is 1 while the count runs and 2 once the music plays.
    ASSERT_EQ (engine().getTransportState(), 1);
    const auto total = engine().getCounts().source().totalSamples.load();
    ASSERT_EQ (total, 44100);   // one bar of 4/4 at 240 bpm
    // 44100 / 256 is 172 whole blocks, and the 8 extra ones reach past the hand-off. That hand-off
    // falls 68 frames into a block (44100 - 172 x 256), so the change from count to music is
    // tested in the middle of a block and not at an edge.
    const int blocks = (int) (total / kBlock) + 8;
    device->step (blocks);
    const auto out = device->getCaptured();

    // Every beat speaks on its trigger sample and nowhere between.
    std::vector<juce::int64> onsets;
    for (auto i = nextCountOnset (out, 0); i >= 0 && i < total; i = nextCountOnset (out, i + 64))
        onsets.push_back (i);
    std::vector<juce::int64> triggers;
    // The beats kept here are the ones with a negative level; with these voices they are the four
    // whose trigger frames must match the sounds heard.
    for (const auto& b : engine().getCounts().source().getBeats())
        if (b.level < 0) triggers.push_back (b.trigger);
    EXPECT_EQ (onsets, triggers);
    // One beat at 240 bpm is 0.25 s, which is 11025 frames.
    EXPECT_EQ (triggers, (std::vector<juce::int64> { 0, 11025, 22050, 33075 }));

    // The music is silent for the count and its first sample is the hand-off sample.
    for (int k = 0; k < (int) std::size (kStems); ++k)
    {
        EXPECT_EQ (firstMismatch (out, k, 0.0f, 0, total), -1) << kStems[k].name;
        // The offset of -total maps captured frame 44100 to song frame 0. No fade-in frame is
        // given, as the music enters at full level after a count, unlike after a plain PLAY.
        EXPECT_EQ (firstMismatch (out, k, dbToGain (kStems[k].db), total, blocks * kBlock, -total), -1) << kStems[k].name;
    }
    // The new state is read after pumping messages, not straight after the blocks were stepped.
    pumpFor (30);
    EXPECT_EQ (engine().getTransportState(), 2);
}

TEST_F (SongEndToEnd, APreRollCountsTwoBarsAndAnOwnTempoCountSoundsOverTheRunningMusic)
{
    ASSERT_TRUE (loadSong ("p1", Form::inMemory));
    engine().getCounts().setCountVoices (shortVoices());
    send (message ("SET_COUNT_IN", { { "enabled", false } }));

    // A pre-roll from 1 s: one bar whatever countInBars says, then the song from 1 s.
    device->clearCaptured();
    transport ("PLAY", { { "sectionPreRoll", true }, { "startPosition", 1.0 }, { "countInBpm", 240.0 }, { "countInBars", 1 } });
    ASSERT_EQ (engine().getTransportState(), 1);
    EXPECT_TRUE (engine().getCounts().source().isPreRoll());
    const auto total = engine().getCounts().source().totalSamples.load();
    EXPECT_EQ (total, 44100);
    EXPECT_EQ (engine().getCounts().source().bars, 2);
    int blocks = (int) (total / kBlock) + 6;
    device->step (blocks);
    auto out = device->getCaptured();
    EXPECT_EQ (firstMismatch (out, 0, 0.0f, 0, total), -1);
    // The start at 1 s is song frame 44100 and the count lasted 44100 captured frames, so the two
    // cancel and the offset is 0.
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, total, blocks * kBlock, 44100 - total), -1);
    transport ("STOP");

    // The own tempo count: the music starts at once, the count speaks over it at 120 bpm in 3/4.
    device->step (1);
    device->clearCaptured();
    transport ("PLAY", { { "countTempoPropio", true }, { "countInBpm", 120.0 }, { "countInNumerator", 3 }, { "countInDenominator", 4 },
                         { "countInBars", 1 }, { "countInTruncateSec", 1.0 } });
    // The state goes straight to 2, with no counting state between, because the music does not
    // wait for this kind of count.
    EXPECT_EQ (engine().getTransportState(), 2);
    EXPECT_TRUE (engine().getCounts().isCountOverAudioActive());
    EXPECT_EQ (engine().getCounts().getCountRegion(), std::make_pair (0.0, 1.0));
    // Three beats at 120 bpm would last 1.5 s, 66150 frames; the limit of 1 s cuts that to 44100.
    // The third beat would start exactly at 44100, which is outside the count.
    EXPECT_EQ (engine().getCounts().source().totalSamples.load(), 44100);   // truncated to 1 s
    blocks = 44100 / kBlock + 4;
    device->step (blocks);
    out = device->getCaptured();
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 0, blocks * kBlock, 0, 0), -1);
    std::vector<juce::int64> onsets;
    for (auto i = nextCountOnset (out, 0); i >= 0 && i < 44100; i = nextCountOnset (out, i + 64))
        onsets.push_back (i);
    EXPECT_EQ (onsets, (std::vector<juce::int64> { 0, 22050 }));   // beats at 0.5 s; the third is cut off
    transport ("STOP");
    EXPECT_FALSE (engine().getCounts().isCountOverAudioActive());
    // The pair of -1 values stands for "no region"; STOP must clear it along with the count
    // itself.
    EXPECT_EQ (engine().getCounts().getCountRegion(), std::make_pair (-1.0, -1.0));
}

TEST_F (SongEndToEnd, ASeekWhilePlayingCrossfadesIntoTheTargetAndAStoppedSeekLandsClean)
{
    ASSERT_TRUE (loadSong ("k1", Form::inMemory));
    send (message ("SET_COUNT_IN", { { "enabled", false } }));

    // Stopped: no crossfade, the first sample played is the target's.
    transport ("SEEK", { { "position", 1.0 } });
    EXPECT_EQ (engine().getTransport().getLastSeekTarget(), 1.0);
    device->clearCaptured();
    transport ("RESUME");
    device->step (8);
    auto out = device->getCaptured();
    // The target of 1 s is song frame 44100. The start still has its opening fade at captured
    // frame 0, as with any plain resume.
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 0, 8 * kBlock, 44100, 0), -1) << out[2][0] << " " << stemValue (0, 44100, 0) << " " << stemValue (0, 0, 0);

    // Playing: the jump flag makes the crossfader blend the last 50 ms into the target.
    transport ("SEEK", { { "position", 2.0 } });
    device->clearCaptured();
    device->step (16);
    out = device->getCaptured();
    // This one is expected to differ: inside the first 2205 frames (50 ms) the output still
    // contains some of the old position. A clean match here would mean the seek cut over without a
    // blend.
    EXPECT_NE (firstMismatch (out, 0, 1.0f, 0, 2205, 88200), -1);   // the blend
    const auto at = firstMismatch (out, 0, 1.0f, 2205, 16 * kBlock, 88200);
    EXPECT_EQ (at, -1) << (at >= 0 ? out[2][(size_t) at] : 0.0f) << " vs " << stemValue (0, 88200 + at, 0) << " / " << stemValue (0, 44100 + 8 * kBlock + at, 0);
    // The old position is 44100 plus the 8 blocks played, frame 46148. The first output sample
    // must stay close to it, otherwise the jump would be heard as a click.
    EXPECT_NEAR (out[2][0], stemValue (0, 44100 + 8 * kBlock, 0), 0.05f);   // no step at the seam
}

TEST_F (SongEndToEnd, ALoopSeekAskedDuringAnotherIsQueuedAndTheLatestLandsOnItsSample)
{
    ASSERT_TRUE (loadSong ("q1", Form::inMemory));
    // The callback is swapped below: the waveform thread must have said its last word first.
    ASSERT_TRUE (pumpUntil ([&] { return maintest::hasLogStartingWith (main->getWebBrowser(), "[TRANSITION] peakGen::run DONE"); }, 20000));
    send (message ("SET_COUNT_IN", { { "enabled", false } }));
    transport ("PLAY");
    device->step (4);

    // Two seeks asked while the first is being applied: only the latest is applied, in iteration 1.
    auto previous = engine().eventCallback;
    bool asked = false;
    std::vector<juce::String> lines;
    engine().eventCallback = [&] (const juce::String& id, const juce::var& m)
    {
        previous (id, m);
        const auto text = m.getProperty ("message", "").toString();
        if (text.startsWith ("[LOOP-AUDIT]")) lines.push_back (text);
        if (! asked && text.contains ("APPLY iter=0"))
        {
            // Set before the two calls on purpose: each loopSeek logs through this same callback,
            // and the flag keeps those nested calls from asking for more seeks.
            asked = true;
            engine().getTransport().loopSeek (0.5);
            engine().getTransport().loopSeek (1.5);
        }
    };
    transport ("LOOP_SEEK", { { "position", 2.0 } });
    pumpFor (30);
    // Put back before the test ends, because the replacement refers to local variables that are
    // gone after it.
    engine().eventCallback = previous;
    ASSERT_EQ (lines.size(), size_t (4));
    EXPECT_TRUE (lines[0].startsWith ("[LOOP-AUDIT] loopSeek APPLY iter=0 | src=2.0000s"));
    EXPECT_EQ (lines[1], "[LOOP-AUDIT] loopSeek QUEUED (in-flight) target=0.5000s (latest wins)");
    EXPECT_EQ (lines[2], "[LOOP-AUDIT] loopSeek QUEUED (in-flight) target=1.5000s (latest wins)");
    // The queue holds a single target. 0.5 s was overwritten by 1.5 s before the first seek
    // finished, so just one more pass runs and no jump to 0.5 s appears.
    EXPECT_TRUE (lines[3].startsWith ("[LOOP-AUDIT] loopSeek APPLY iter=1 | src=1.5000s")) << lines[3];

    device->clearCaptured();
    device->step (16);
    const auto out = device->getCaptured();
    // 1.5 s is song frame 66150; the first 2205 frames are left out because they hold the blend.
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 2205, 16 * kBlock, 66150), -1);
}

TEST_F (SongEndToEnd, ABoundaryJumpToAnotherAppearanceLandsOnItsSampleAndTakesTheSongMapIndex)
{
    ASSERT_TRUE (loadSong ("a1", Form::inMemory));
    send (message ("SET_COUNT_IN", { { "enabled", false } }));
    pumpFor (40);   // a tick publishes the mapping
    // The index is armed with its own expected time, 0.54 s, while the jump lands at 0.5 s. The
    // difference of 0.04 s is close enough for the index to be taken.
    engine().getAutomation().armSongMapIndexForJump (3, 0.54);
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 0.25 }, { "targetPosition", 0.5 }, { "active", true } });
    pumpFor (20);
    device->clearCaptured();
    transport ("PLAY");
    device->step (80);
    const auto out = device->getCaptured();
    // The song runs to 0.25 s (sample 11025) and goes on from 0.5 s (sample 22050).
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 0, 11025, 0, 0), -1);
    // Offset 11025 puts song frame 22050 at captured frame 11025, and the match is exact from that
    // frame on, with no blend. The trigger lies 17 frames into a block, since 43 x 256 is 11008,
    // so the jump has to split a block.
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 11025, 80 * kBlock, 22050 - 11025), -1);
    // the engine's tick takes the executed jump; under load it may come late
    EXPECT_TRUE (pumpUntil ([&] { return engine().getCurrentSongMapIndex() == 3; }, 5000)) << engine().getCurrentSongMapIndex();
}

TEST_F (SongEndToEnd, AJumpLandingTooFarFromThePendingIndexTimeLeavesIt)
{
    ASSERT_TRUE (loadSong ("a2", Form::inMemory));
    struct Row { int index; double landing; bool applied; };
    // Landings 0.04 s away on either side of 1.0 are taken, those 0.06 s and 0.1 s away are not.
    // Each row uses a new index, so a value left by the row before cannot pass for a success.
    for (const auto& row : { Row { 5, 1.04, true }, Row { 6, 1.06, false }, Row { 7, 0.96, true }, Row { 8, 0.9, false } })
    {
        engine().getAutomation().armSongMapIndexForJump (row.index, 1.0);
        engine().getAutomation().aplicarSaltoAOtraAparicion (row.landing);
        EXPECT_EQ (engine().getCurrentSongMapIndex() == row.index, row.applied) << row.landing;
    }
}

TEST_F (SongEndToEnd, ASeekOnAStreamedSongWakesItsReadersAndNamesTheClicksNextBeat)
{
    ASSERT_TRUE (loadSong ("w1", Form::disk));
    juce::Array<juce::var> beatmap;
    // Beats at 0, 0.5, 1, 1.5 and 2 s, numbered 1, 2, 3, 4, 1. The seek to 1.25 s falls between
    // two beats, so the next beat has to be looked up instead of coinciding with the target.
    for (int i = 0; i < 5; ++i)
        beatmap.add (message ("", { { "time", 0.5 * i }, { "beatNum", i % 4 + 1 } }));
    send (message ("UPDATE_LIVE_BEATMAP", { { "beatmap", beatmap } }));
    pumpFor (20);
    main->getWebBrowser().clearEmittedEvents();
    const int before = engine().getTransport().getReadersWoken();
    transport ("SEEK", { { "position", 1.25 } });
    // Checked right after the command: the readers are woken within the seek itself, so they can
    // refill before the music resumes.
    EXPECT_EQ (engine().getTransport().getReadersWoken(), before + 3);   // every streamed stem goes first
    bool named = false;
    for (const auto& e : events ("DEBUG_LOG"))
        named |= e["message"].toString().startsWith ("[METRO-SEEK] srcTime=1.250000");
    EXPECT_TRUE (named);

    device->clearCaptured();
    transport ("RESUME");
    device->step (8);
    const auto out = device->getCaptured();
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 0, 8 * kBlock, (juce::int64) (1.25 * 44100), 0), -1);
}

TEST_F (SongEndToEnd, AReopenedOutputPutsAStoppedSongBackOnlyWhenItFellBehindByHalfASecond)
{
    ASSERT_TRUE (loadSong ("o1", Form::inMemory));
    auto debugLine = [&] (const juce::String& start)
    {
        // Returns the first matching line in full, or an empty string when there is none. The
        // events are cleared before each call under test, so an earlier line cannot be returned.
        for (const auto& e : events ("DEBUG_LOG"))
            if (e["message"].toString().startsWith (start)) return e["message"].toString();
        return juce::String();
    };
    main->getWebBrowser().clearEmittedEvents();
    // The two arguments describe the same moment, in seconds and in frames: 0.3 s is 13230 and 2 s
    // is 88200 at 44.1 kHz. The song was just loaded and stands at 0, so they also tell how far it
    // fell behind.
    engine().getTransport().volverAlMomentoDeAntesDeReabrir (0.3, 13230);   // 0.3 s behind: left alone
    EXPECT_EQ (debugLine ("[CLOCK-RESYNC]"), "[CLOCK-RESYNC] salida reabierta con la cancion detenida, sin reparar: el reloj ya no esta caido"
                                             " | transporte antes=13230 muestras | ahora=0");
    main->getWebBrowser().clearEmittedEvents();
    engine().getTransport().volverAlMomentoDeAntesDeReabrir (2.0, 88200);
    EXPECT_EQ (debugLine ("[CLOCK-RESYNC]"), "[CLOCK-RESYNC] salida reabierta con la cancion detenida: relojes devueltos al momento de antes"
                                             " | fuente=2.000s | transporte antes=2.000s");
    device->clearCaptured();
    transport ("RESUME");
    device->step (4);
    const auto out = device->getCaptured();
    // The repair must move the real read position and not just the reported clocks: the resumed
    // music begins at song frame 88200.
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 0, 4 * kBlock, 88200, 0), -1);
}

TEST_F (SongEndToEnd, ASeekWhileAStreamedSongPlaysLandsOnTheTargetsFirstFrameOnEveryBus)
{
    ASSERT_TRUE (playAStreamedSong ("z1"));

    // The real-time audio thread never waits for a ring: the callback runs as soon as the seek is in.
    engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (nullptr);
    // Cleared before the seek is sent, so captured frame 0 is the first one after it and the
    // target, 12 s, is song frame 529200.
    device->clearCaptured();
    main->getWebBrowser().clearEmittedEvents();
    send (message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", 12.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getTransport().getLastSeekTarget() == 12.0; }, 5000));
    device->step (16);
    // then as fast as the rings allow, past the frames decoded ahead of the jump
    engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    // The first 16 blocks run without waiting and the remaining 103 may wait: 119 blocks in total,
    // 30464 frames or about 0.69 s after the jump.
    const int blocks = 16 + (int) (0.6 * 44100 / kBlock);
    device->step (blocks - 16);
    const auto out = device->getCaptured();
    for (int k = 0; k < (int) std::size (kStems); ++k)
    {
        // after the 50 ms blend every bus plays the target's frames, its first ones included
        const auto at = firstMismatch (out, k, dbToGain (kStems[k].db), 2205, blocks * kBlock, 44100 * 12);
        EXPECT_EQ (at, -1) << kStems[k].bus << ": " << (at >= 0 ? out[(size_t) kStems[k].firstChannel][(size_t) at] : 0.0f) << " vs "
                           << (at >= 0 ? stemValue (k, 44100 * 12 + at, 0) * dbToGain (kStems[k].db) : 0.0f);
    }

    // and no track reports a seek served by an empty ring
    send (message ("SET_STREAM_HEALTH_ALWAYS", { { "enabled", true } }));
    ASSERT_TRUE (pumpUntil ([&] { return maintest::hasLogStartingWith (main->getWebBrowser(), "[STREAM-HEALTH] play="); }, 5000));
    send (message ("SET_STREAM_HEALTH_ALWAYS", {}));
    juce::String line;
    for (const auto& e : events ("DEBUG_LOG"))
        if (e["message"].toString().startsWith ("[STREAM-HEALTH] play="))
            line = e["message"].toString();
    // The counter in the log line must have gone up by 0, so a jump that sounded right but was
    // served by an empty ring would still be caught.
    EXPECT_TRUE (line.contains (" reSiembraSinPreparar=+0")) << line;
    EXPECT_FALSE (maintest::hasLogStartingWith (main->getWebBrowser(), "[SEEK] the target was not decoded in time"));
}
} // namespace songendtoend

namespace songendtoend
{
namespace
{
// Reads the process's resident memory from the Linux status file. The line gives kilobytes after
// the six characters of its label; stod skips the blanks and stops at the unit. Returns 0 if the
// line is not found.
double residentMb()
{
    std::ifstream f ("/proc/self/status");
    for (std::string line; std::getline (f, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0;
}
} // namespace

// A set played for hours loads the same songs again and again, with a tempo change now and then:
// after the first rounds, the memory the program holds once the third song plays stays where it
// was, whatever the allocator did with the freed song buffers.
TEST_F (SongEndToEnd, ManyLoadsOfTheSameThreeSongsHoldSteadyMemory)
{
    // The requests and files are made once before the rounds, so the work of writing stems is not
    // repeated inside the measured part. Two songs are held in memory and the middle one
    // compressed, with different lengths so that freed buffers do not simply fit the next song.
    const juce::int64 lengths[] = { 44100 * 20, 44100 * 30, 44100 * 45 };
    std::vector<juce::var> requests;
    for (int s = 0; s < 3; ++s)
        requests.push_back (loadRequest ("set" + juce::String (s), s == 1 ? Form::compressed : Form::inMemory, false, lengths[s]));
    std::vector<double> afterRound;
    const int rounds = corvantix::testing::underSanitizer ? 6 : 30;
    for (int r = 0; r < rounds; ++r)
    {
        for (const auto& request : requests)
        {
            main->getWebBrowser().clearEmittedEvents();
            send (request);
            ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 30000));
            send (message ("SET_BPM", { { "bpm", r % 2 == 0 ? 129.6 : 110.4 } }));
            transport ("PLAY");
            ASSERT_EQ (device->step (40), 40);
            transport ("STOP");
            device->clearCaptured();   // what the test keeps is not the program's
        }
        // Measured with the third song still loaded, so the rounds are comparable: each reading
        // includes exactly the same song.
        afterRound.push_back (residentMb());
    }
    // Three rounds fill what the songs need; from then on a round may only wobble.
    const double settled = afterRound[std::min<size_t> (2, afterRound.size() - 1)];
    // The search starts at round 3, the one taken as settled, so the difference cannot be
    // negative. The 45 s song's three WAV files alone come to about 24 MB (45 x 44100 x 4 bytes x
    // 3); keeping one such body each round would pass the 48 MB limit within three more rounds.
    const double last = afterRound.back(), most = *std::max_element (afterRound.begin() + 2, afterRound.end());
    EXPECT_LT (most - settled, 48.0) << "MB after round 3: " << settled << ", most later: " << most << ", last: " << last;
}

// A jump armed on a trigger the music passed more than 2 s before is dropped by the audio thread:
// the page is told where it was and where the music is, the music plays on and nothing stays armed.
TEST_F (SongEndToEnd, ABoundaryJumpArmedTooLateIsDiscardedAndTheMusicPlaysOn)
{
    ASSERT_TRUE (loadSong ("late", Form::inMemory));
    send (message ("SET_COUNT_IN", { { "enabled", false } }));
    pumpFor (40);
    transport ("PLAY");
    const int blocks = (int) (2.5 * 44100 / kBlock);
    // 430 blocks are asked for in steps of 8, so 432 are played: 110592 frames, about 2.51 s. That
    // is 2.26 s past the trigger and still inside the 3 s song. The short pumps let the message
    // thread keep up with the music.
    for (int done = 0; done < blocks; done += 8)
    {
        device->step (8);
        pumpFor (2);
    }
    main->getWebBrowser().clearEmittedEvents();
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 0.25 }, { "targetPosition", 0.5 }, { "active", true } });
    pumpFor (20);
    // Taken before the 4 blocks are stepped. The same value then serves twice: as the position the
    // page must be told, and as the song frame expected at captured frame 0.
    const auto armedAt = engine().getMasterTransport().getNextReadPosition();
    device->clearCaptured();
    device->step (4);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("BOUNDARY_SEEK_DISCARDED").empty(); }, 5000));

    const auto discarded = events ("BOUNDARY_SEEK_DISCARDED");
    ASSERT_EQ (discarded.size(), size_t (1));
    EXPECT_NEAR ((double) discarded[0]["triggerSeconds"], 0.25, 1.0 / 44100);
    const double position = discarded[0]["positionSeconds"];
    EXPECT_NEAR (position, (double) armedAt / 44100.0, 1.0 / 44100);
    // The lateness must be over the 2 s limit, otherwise the jump would not be the case this test
    // is about.
    EXPECT_GT (position - 0.25, 2.0);
    bool audit = false;
    for (const auto& e : events ("DEBUG_LOG"))
    {
        const auto line = e["message"].toString();
        if (line.startsWith ("[LOOP-AUDIT] BOUNDARY-SEEK DISCARDED (stale) | src trigger=0.2500s pos="))
            audit = line.contains ("s > cap 2.0s") && line.contains ("seek NO ejecutado (boundary armado sobre estado de secciones inconsistente)");
    }
    EXPECT_TRUE (audit);
    // The jump must be reported as dropped and not also as done, and the metronome's cut-off must
    // be back at -1, or the click would still be held to a jump that will not come.
    EXPECT_TRUE (events ("BOUNDARY_SEEK_TRIGGERED").empty());
    EXPECT_FALSE (engine().getTransportJumps().isBoundarySeekActive());
    EXPECT_EQ (engine().getMetronome().jumpCutoffTime.load(), -1.0);
    // The music went on from where it was, and goes on.
    const auto out = device->getCaptured();
    // No fade and no offset change are expected: dropping the jump must not touch a single sample
    // of the running music.
    EXPECT_EQ (firstMismatch (out, 0, 1.0f, 0, 4 * kBlock, armedAt), -1);
    device->clearCaptured();
    device->step (4);
    EXPECT_EQ (firstMismatch (device->getCaptured(), 0, 1.0f, 0, 4 * kBlock, armedAt + 4 * kBlock), -1);
    pumpFor (40);
    // After more blocks and more pumping there is still one event, so the discard is reported once
    // and not on each following block.
    EXPECT_EQ (events ("BOUNDARY_SEEK_DISCARDED").size(), size_t (1));
}

// Stems served on this machine are downloaded and played like local ones (a relative path from
// the development front end's address); the waveform takes the downloaded bodies rather than
// asking again. Another host's address is refused without a connection.
TEST_F (SongEndToEnd, StemsServedOnThisMachineAreDownloadedAndAnotherHostsAreRefused)
{
    LoopbackHttpServer server;
    auto request = loadRequest ("dl", Form::inMemory, false);
    // A reference into the request itself, so the URLs replaced and the tracks added below end up
    // in the message that is sent.
    auto& tracks = *request["tracks"].getArray();
    juce::MemoryBlock drums, bass;
    // The bytes served are those of the local files just written, so the downloaded stems can be
    // compared with the same expected samples. The third stem keeps its local path, which mixes
    // both kinds in one song.
    ASSERT_TRUE (juce::File (tracks[0]["url"].toString()).loadFileAsData (drums));
    ASSERT_TRUE (juce::File (tracks[1]["url"].toString()).loadFileAsData (bass));
    server.set ("/stems/drums.wav", { 200, drums, 65536, 0 });
    server.set ("/songs/dl/bass.wav", { 200, bass, 65536, 0 });
    engine().getSong().getSongLoader().developmentBaseUrl = server.url ("");
    tracks[0].getDynamicObject()->setProperty ("url", server.url ("/stems/drums.wav"));
    tracks[1].getDynamicObject()->setProperty ("url", "songs/dl/bass.wav");
    struct Refused { const char* id; const char* url; };
    // One address belongs to another host; the other is on this machine but uses https. Both must
    // fail like an ordinary unreadable stem, leaving the three good ones to load.
    for (const auto& r : { Refused { "dl_far", "http://192.0.2.7/stems/far.wav" }, Refused { "dl_tls", "https://127.0.0.1:1/stems/x.wav" } })
        tracks.add (message ("", { { "id", r.id }, { "url", r.url }, { "instrumentType", "KEYS_2" } }));

    main->getWebBrowser().clearEmittedEvents();
    send (request);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    const auto loaded = events ("SESSION_LOADED").back();
    EXPECT_EQ ((int) loaded["trackCount"], 3);
    EXPECT_EQ ((int) loaded["failedTracks"], 2);
    juce::StringArray failed;
    for (const auto& e : events ("TRACK_LOAD_ERROR"))
        failed.add (e["trackId"].toString() + "=" + e["diag"].toString());
    failed.sort (false);
    EXPECT_EQ (failed.joinIntoString (","), "dl_far=reader=null,dl_tls=reader=null");
    // Two requests for two served stems: each body was fetched once. The same number is checked
    // again after playing and pumping, when the waveform has had time to ask for its data.
    EXPECT_EQ (server.requests(), 2);

    // The downloaded stems play on their buses like the local one.
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step (60);
    const auto out = device->getCaptured();
    for (int k = 0; k < (int) std::size (kStems); ++k)
        EXPECT_EQ (firstMismatch (out, k, dbToGain (kStems[k].db), 0, 60 * kBlock, 0, 0), -1) << kStems[k].name;
    transport ("STOP");
    pumpFor (100);
    EXPECT_EQ (server.requests(), 2) << "the waveform asked for a body the load had already downloaded";
}
} // namespace songendtoend
