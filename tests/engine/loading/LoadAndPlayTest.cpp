/*
 * Loads generated FLAC songs through a SongLoader and checks the rendered mix against sums of the
 * generator's own sample values. Song writes the stems to a temporary folder and builds the
 * LOAD_SONG message; Loaded passes it to a loader, pumps until the finalizer delivers a result,
 * then moves the streams into a map and plugs their taps into a mixer. One parameterised test
 * covers playback, seeks, loops and jumps in three storage forms; the others cover broken stems,
 * overlapping loads, memory admission, a second sample rate and gains. Callbacks are set before
 * loadSession, and a Song must outlive the loaders that read its files.
 */
#include "tests/support/TempFolder.h"
#include "SongFixture.h"

#include "engine/loading/LoopRegionSource.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/output/MixerSources.h"

#include <gtest/gtest.h>

using namespace corvantix::loading;

namespace
{
    constexpr juce::int64 kFrames = 44100 * 12;

    // The tests declare a Song before whatever loads it, so the streams and loaders are destroyed
    // first and the folder is deleted last.
    struct Song
    {
        juce::File root = uniqueTempFolder ("cx-lib");
        juce::String songId = "cancion1";
        int stems = 4;

        Song()
        {
            for (int k = 0; k < stems; ++k)
                EXPECT_TRUE (fixture::writeFlac (stemFile (k), k, kFrames));
        }
        ~Song() { root.deleteRecursively(); }

        // The path follows songId as it is now, so changing the id after construction points at a
        // folder where no stems have been written yet.
        juce::File stemFile (int k) const { return root.getChildFile ("Songs").getChildFile (songId).getChildFile ("stem" + juce::String (k) + ".flac"); }

        // With extraBroken the message ends in two more tracks that cannot load, after the good
        // ones.
        juce::var request (bool extraBroken = false) const
        {
            juce::Array<juce::var> tracks;
            for (int k = 0; k < stems; ++k)
            {
                // The Ptr keeps the new object alive until the var added to the array holds a
                // reference of its own.
                juce::DynamicObject::Ptr t = new juce::DynamicObject();
                t->setProperty ("id", songId + "_t" + juce::String (k));
                t->setProperty ("name", "stem " + juce::String (k));
                t->setProperty ("url", stemFile (k).getFullPathName());
                t->setProperty ("instrumentType", k == 0 ? "DRUMS" : "BASS");
                tracks.add (juce::var (t.get()));
            }
            if (extraBroken)
            {
                juce::DynamicObject::Ptr missing = new juce::DynamicObject();
                missing->setProperty ("id", "missing");
                missing->setProperty ("url", root.getChildFile ("Songs/cancion1/nope.flac").getFullPathName());
                tracks.add (juce::var (missing.get()));
                const auto corrupt = root.getChildFile ("Songs/cancion1/corrupt.flac");
                // Unlike the missing file this one exists and opens with FLAC's four-byte marker,
                // so it fails on its content and not on its absence.
                corrupt.replaceWithText ("fLaC this is not audio at all");
                juce::DynamicObject::Ptr bad = new juce::DynamicObject();
                bad->setProperty ("id", "corrupt");
                bad->setProperty ("url", corrupt.getFullPathName());
                tracks.add (juce::var (bad.get()));
            }
            juce::Array<juce::var> sections;
            // At 44100 Hz the sections start at frames 0, 220500 and 396900; the seek and jump
            // positions in the tests are chosen around them.
            for (double s : { 0.0, 5.0, 9.0 })
            {
                juce::DynamicObject::Ptr o = new juce::DynamicObject();
                o->setProperty ("startTime", s);
                sections.add (juce::var (o.get()));
            }
            juce::DynamicObject::Ptr m = new juce::DynamicObject();
            m->setProperty ("action", "LOAD_SONG");
            m->setProperty ("songId", songId);
            m->setProperty ("tracks", tracks);
            m->setProperty ("sections", sections);
            m->setProperty ("duration", (double) kFrames / 44100.0);
            return juce::var (m.get());
        }
    };

    // Adds the stems as integers and divides once. Four 16-bit values stay within 131072, far
    // below the 2^24 a float holds exactly, and 32768 is a power of two, so tests at unity gain
    // can compare with == instead of a tolerance.
    float expected (int stems, juce::int64 frame, int channel)
    {
        int sum = 0;
        for (int k = 0; k < stems; ++k) sum += fixture::sampleOf (k, frame, channel);
        return (float) sum / 32768.0f;
    }

    // Loaded turns these into two switches: decoded sets holdDecodedInMemory on the loader, disk
    // sets backingDisk on the request, and compressedRam leaves both false.
    enum class Form { decoded, compressedRam, disk };

    struct Loaded
    {
        SongLoader loader;
        std::shared_ptr<TrackLoadResult> result;
        std::vector<juce::var> events;
        MezcladorDePistas::TrackMap tracks;
        PositionableMixerSource mixer;

        // The callbacks capture this, so a Loaded must stay where it was built. A constructor
        // cannot use ASSERT, so when no result arrives it returns early with an empty track map
        // and the tests check result themselves.
        Loaded (const Song& song, Form form, bool broken = false)
        {
            loader.eventSink = [this] (const juce::var& m) { events.push_back (m); };
            loader.finalizer = [this] (std::shared_ptr<TrackLoadResult> r) { result = std::move (r); };
            loader.holdDecodedInMemory = form == Form::decoded;
            auto req = SolicitudDeCarga::desdeMensaje (song.request (broken));
            req.backingDisk = form == Form::disk;
            loader.loadSession (req);
            EXPECT_TRUE (fixture::pumpUntil ([this] { return result != nullptr; }));
            if (result == nullptr) return;
            for (auto& t : result->loadedTracks)
            {
                mixer.addInputSource (t.stream->tap.get());
                // The stream leaves the result here: afterwards loadedTracks still has its entries
                // but tracks owns the audio. The tap keeps its address through the move, so the
                // pointer given to the mixer stays good.
                tracks[t.id] = std::move (t.stream);
            }
            mixer.prepareToPlay (512, 44100.0);
            // The tests render on the thread that builds this object, so that is the thread id
            // stored; rendering from another thread would need its own id here.
            loader.getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        }

        // The mixer was given raw tap pointers, so they are taken out while tracks still owns the
        // taps. The members then go in reverse order, mixer first and loader last, which ends the
        // streams before the loader that made them.
        ~Loaded() { for (auto& [id, t] : tracks) mixer.removeInputSource (t->tap.get()); }

        int count (const juce::String& action) const
        {
            int n = 0;
            for (const auto& e : events) if (e["action"].toString() == action) ++n;
            return n;
        }
    };

    /** Renders n frames in blocks through src and returns the left and right channels. */
    juce::AudioBuffer<float> render (juce::AudioSource& src, int n, int block = 512)
    {
        juce::AudioBuffer<float> out (2, n), buf (2, block);
        for (int at = 0; at < n; at += block)
        {
            // The last block is cut to what is left: 264600 frames in blocks of 512 are 516 full
            // blocks and one of 408.
            const int m = juce::jmin (block, n - at);
            buf.clear();
            juce::AudioSourceChannelInfo info (&buf, 0, m);
            src.getNextAudioBlock (info);
            for (int c = 0; c < 2; ++c) out.copyFrom (c, at, buf, c, 0, m);
        }
        return out;
    }

    /** First frame where out differs from the song starting at frame 'from' (-1 when none). */
    int firstMismatch (const juce::AudioBuffer<float>& out, int stems, const std::function<juce::int64 (int)>& frameAt)
    {
        // frameAt maps an output index to the song frame that should sound there, which lets one
        // exact comparison serve straight playback, loops and jumps.
        for (int i = 0; i < out.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                if (out.getSample (c, i) != expected (stems, frameAt (i), c))
                    return i;
        return -1;
    }
}

class LoadAndPlay : public ::testing::TestWithParam<Form>
{
protected:
    // As a fixture member it is built before the test body and destroyed after it, so JUCE's
    // message loop outlives the loader and streams local to the test.
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_P (LoadAndPlay, EveryFormPlaysTheExactSamplesThroughSeeksLoopsAndJumps)
{
    Song song;
    Loaded l (song, GetParam());
    ASSERT_NE (l.result, nullptr);
    ASSERT_EQ (l.tracks.size(), (size_t) song.stems);
    EXPECT_EQ (l.count ("LOAD_PROGRESS"), song.stems);

    auto straight = render (l.mixer, 44100 * 6);   // across the head region into the ring
    EXPECT_EQ (firstMismatch (straight, song.stems, [] (int i) { return (juce::int64) i; }), -1);

    for (const auto& [id, t] : l.tracks)
    {
        auto* compressed = dynamic_cast<CompressedTrackSource*> (t->source.get());
        // The type of the source shows which form was really loaded; matching samples alone could
        // not tell the three apart.
        EXPECT_EQ (compressed != nullptr, GetParam() != Form::decoded);
        if (compressed != nullptr)
        {
            EXPECT_EQ (compressed->esCuerpoEnDisco(), GetParam() == Form::disk);
        }
    }

    l.mixer.setNextReadPosition (180001);          // between the head and the next section: from the ring
    // Blocks of 480 differ from the 512 the mixer was prepared with, and the 60000 frames run on
    // to 240001, across the section start at 220500.
    auto afterSeek = render (l.mixer, 60000, 480);
    EXPECT_EQ (firstMismatch (afterSeek, song.stems, [] (int i) { return 180001 + (juce::int64) i; }), -1);

    LoopRegionSource loop (&l.mixer);
    loop.prepareToPlay (512, 44100.0);
    loop.setNextReadPosition (100000);
    // The region is 3333 frames, not a multiple of 512, so the wraps fall inside blocks. In 10000
    // frames it wraps at outputs 3333, 6666 and 9999, the last leaving a single frame of the next
    // pass.
    loop.setPendingLoopRegion (100000, 103333, true);
    auto looped = render (loop, 10000, 512);
    EXPECT_EQ (firstMismatch (looped, song.stems, [] (int i) { return 100000 + (juce::int64) (i % 3333); }), -1);
    EXPECT_TRUE (loop.loopWrapped.load());

    // The loop is switched off first so that only the jump chain moves the position in what
    // follows.
    loop.setPendingLoopRegion (0, 0, false);
    const juce::int64 triggers[] = { 200100, 400050 }, targets[] = { 400000, 50000 };
    loop.setBoundarySeekChain (triggers, targets, nullptr, nullptr, nullptr, 2, false);
    loop.setNextReadPosition (199000);
    auto jumped = render (loop, 6000, 512);
    EXPECT_EQ (firstMismatch (jumped, song.stems, [] (int i) -> juce::int64
    {
        // Output 1100 reaches 200100 and must sound frame 400000; 50 frames later output 1150
        // reaches 400050 and must sound frame 50000. Both jumps land in the block covering outputs
        // 1024 to 1535, so a chain that managed one jump per block would fail here.
        const juce::int64 p = 199000 + i;
        if (p < 200100) return p;
        const juce::int64 q = 400000 + (p - 200100);
        return q < 400050 ? q : 50000 + (q - 400050);
    }), -1);
    // The count covers the whole test, so the seek, the loop and both jumps must also have passed
    // without adding to it.
    EXPECT_EQ (l.loader.counters.faltas.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Forms, LoadAndPlay, ::testing::Values (Form::decoded, Form::compressedRam, Form::disk),
                          [] (const auto& p) { return std::string (p.param == Form::decoded ? "decoded" : p.param == Form::compressedRam ? "compressedRam" : "disk"); });

TEST (LoadSong, BrokenStemsAreReportedAndTheOthersLoad)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Song song;
    Loaded l (song, Form::compressedRam, true);
    ASSERT_NE (l.result, nullptr);
    EXPECT_EQ (l.tracks.size(), (size_t) song.stems);
    EXPECT_EQ (l.count ("TRACK_LOAD_ERROR"), 2);
    // Progress counts the stems that fail as well: four good and two broken give six events, so a
    // listener can still reach the total.
    EXPECT_EQ (l.count ("LOAD_PROGRESS"), song.stems + 2);
    bool sawMissing = false;
    for (const auto& e : l.events)
        if (e["action"].toString() == "TRACK_LOAD_ERROR" && e["trackId"].toString() == "missing")
            sawMissing = e["diag"].toString().startsWith ("exists=NO path=");
    EXPECT_TRUE (sawMissing);
    auto out = render (l.mixer, 44100);
    // The expected sum has the four good stems only, so a broken one must add nothing to the mix.
    EXPECT_EQ (firstMismatch (out, song.stems, [] (int i) { return (juce::int64) i; }), -1);
}

TEST (LoadSong, ASecondLoadDropsTheStaleOneByItsTicket)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Song first;
    Song second;
    second.songId = "cancion2";
    // The constructor wrote its files under cancion1, so the stems are written again now that the
    // id, and with it the path, has changed.
    for (int k = 0; k < second.stems; ++k) fixture::writeFlac (second.stemFile (k), k, 44100);

    SongLoader loader;
    std::vector<juce::String> finalized;
    loader.finalizer = [&] (std::shared_ptr<TrackLoadResult> r) { finalized.push_back (r->songId); };
    loader.loadSession (SolicitudDeCarga::desdeMensaje (first.request()));
    // Nothing is pumped between the two calls, so the second request arrives before the first has
    // been seen to finish.
    loader.loadSession (SolicitudDeCarga::desdeMensaje (second.request()));
    fixture::pumpUntil ([&] { return ! finalized.empty() && ! loader.isLoading(); });
    // This condition never holds, so it pumps for the full timeout and gives a late result of the
    // first load the chance to show up in finalized.
    fixture::pumpUntil ([] { return false; }, 300);
    ASSERT_EQ (finalized.size(), 1u);
    EXPECT_EQ (finalized[0], "cancion2");
}

TEST (LoadSong, AdmissionMovesBodiesToDiskWhenTheyDoNotFit)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Song song;
    SongLoader loader;
    loader.availableMemoryProbe = [] { return (juce::int64) 700 * 1048576; };   // below the reserve
    loader.totalMemoryProbe = [] { return (juce::int64) 8 * 1024 * 1048576LL; };
    std::shared_ptr<TrackLoadResult> result;
    loader.finalizer = [&] (std::shared_ptr<TrackLoadResult> r) { result = r; };
    loader.loadSession (SolicitudDeCarga::desdeMensaje (song.request()));
    // Read straight after loadSession with no pumping between, so the decision has to be made
    // before that call returns.
    EXPECT_TRUE (loader.getUltimaAdmision().disco);
    EXPECT_EQ (loader.getUltimaAdmision().modo, "disk");
    ASSERT_TRUE (fixture::pumpUntil ([&] { return result != nullptr; }));
    EXPECT_EQ (result->loadedTracks.size(), (size_t) song.stems);
    for (auto& t : result->loadedTracks)
    {
        auto* src = dynamic_cast<CompressedTrackSource*> (t.stream->source.get());
        ASSERT_NE (src, nullptr);
        EXPECT_TRUE (src->esCuerpoEnDisco());
    }

    SongLoader roomy;   // the figures of this machine, read from /proc
    roomy.loadSession (SolicitudDeCarga::desdeMensaje (song.request()));
    // Without probes the figure depends on the machine, so only its being positive can be checked.
    EXPECT_GT (roomy.getUltimaAdmision().disponible, 0);
}

TEST (LoadSong, AStemAtAnotherRatePlaysAtTheSongsSpeed)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Song song;
    const auto other = song.root.getChildFile ("Songs/cancion1/fast.flac");
    // 96000 frames at 48000 Hz last two seconds, which at the song's 44100 Hz is 88200 frames. The
    // length check allows two frames for rounding in the conversion.
    ASSERT_TRUE (fixture::writeFlac (other, 9, 48000 * 2, 48000.0));
    auto req = song.request();
    juce::DynamicObject::Ptr t = new juce::DynamicObject();
    t->setProperty ("id", "fast");
    t->setProperty ("url", other.getFullPathName());
    // getArray gives the array held inside the message, so the extra track is added in place and
    // req needs no rebuilding.
    req["tracks"].getArray()->add (juce::var (t.get()));

    SongLoader loader;
    std::shared_ptr<TrackLoadResult> result;
    loader.finalizer = [&] (std::shared_ptr<TrackLoadResult> r) { result = r; };
    loader.loadSession (SolicitudDeCarga::desdeMensaje (req));
    ASSERT_TRUE (fixture::pumpUntil ([&] { return result != nullptr; }));
    EXPECT_EQ (result->sampleRate, 44100.0);
    for (auto& lt : result->loadedTracks)
        if (lt.id == "fast")
        {
            EXPECT_NEAR ((double) lt.stream->source->getTotalLength(), 44100.0 * 2, 2.0);
        }
}

TEST (Mixer, MuteSoloLevelsAndBatchReachTheOutput)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Song song;
    Loaded l (song, Form::decoded);
    ASSERT_EQ (l.tracks.size(), 4u);
    MezcladorDePistas mix (l.tracks);
    bool playing = false;
    // Holds playing by reference, so flipping the variable later changes the answer. While it is
    // false gains take effect at once, which is why the solo check can be exact from frame 0.
    mix.rampsApply = [&] { return playing; };

    mix.setTrackSolo ("cancion1_t2", true);
    mix.setTrackMute ("cancion1_t2", true);   // a soloed track plays even when muted
    auto solo = render (l.mixer, 1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (solo.getSample (0, i), (float) fixture::sampleOf (2, i, 0) / 32768.0f) << i;

    {
        // The inner guard ends first and must not trigger the recalculation; that waits for the
        // outer one. The solo and the mute above cost one each and this batch of four changes
        // costs one, which makes the 3 expected below.
        MezcladorDePistas::GainsBatchGuard outer (mix);
        MezcladorDePistas::GainsBatchGuard inner (mix);
        mix.setTrackSolo ("cancion1_t2", false);
        mix.setTrackMute ("cancion1_t2", false);
        mix.setTrackVolume ("cancion1_t1", -6.0f);
        mix.setTrackVolume ("cancion1_t3", -60.0f);
    }
    EXPECT_EQ (mix.getRecalculations(), 3);
    l.mixer.setNextReadPosition (0);
    auto mixed = render (l.mixer, 1024);
    // -6 dB is 10^(-6/20), about 0.501. Track 3 at -60 dB is missing from the sum because it must
    // be fully silent: a gain of 0.001 could add up to 0.001, far over the tolerance of 1e-6.
    const float g = std::pow (10.0f, -0.3f);
    for (int i = 0; i < 1024; i += 97)
    {
        const float want = (fixture::sampleOf (0, i, 0) + fixture::sampleOf (1, i, 0) * g + fixture::sampleOf (2, i, 0)) / 32768.0f;
        EXPECT_NEAR (mixed.getSample (0, i), want, 1e-6f) << i;
    }

    EXPECT_EQ (mix.setNivelacionDeCancion ("cancion1", 6.0f), 4);
    // The track ids begin with "cancion" too, so a result of 0 shows that the song id must match
    // whole and not as a prefix.
    EXPECT_EQ (mix.setNivelacionDeCancion ("cancion", 0.0f), 0);

    // While playing a change ramps over 20 ms instead of jumping.
    playing = true;
    mix.setNivelacionDeCancion ("", 0.0f);
    mix.setTrackMute ("cancion1_t0", true);
    l.mixer.setNextReadPosition (0);
    auto ramp = render (l.mixer, 2048, 256);
    const float first = ramp.getSample (0, 0);
    // Stem 0 is still in this sum although it has just been muted, because the ramp starts from
    // the old gain. The wider tolerance leaves room for the first step of the ramp.
    const float wantFull = (fixture::sampleOf (0, 0, 0) + fixture::sampleOf (1, 0, 0) * g + fixture::sampleOf (2, 0, 0)) / 32768.0f;
    EXPECT_NEAR (first, wantFull, 1e-3f);                         // still the old level at the start
    const int late = 1000;                                        // past 20 ms (882 frames): stem 0 gone
    const float wantMuted = (fixture::sampleOf (1, late, 0) * g + fixture::sampleOf (2, late, 0)) / 32768.0f;
    EXPECT_NEAR (ramp.getSample (0, late), wantMuted, 1e-6f);
}
