/*
 * Sends bridge messages through the action table to a host that joins the real loader and mixer,
 * then checks the sound, the track flags and the order of destruction. A message goes from send to
 * its handler and on to LoaderHost, which calls the loader or the mixer. Loaded tracks come back
 * through the finalizer, which puts them in the map and on the bus and then records
 * SESSION_LOADED. That result arrives by the message loop, so a test has to pump it before it
 * looks at the tracks. The songs are FLAC files written to a temporary folder for each test.
 */
#include "tests/support/TempFolder.h"
#include "SongFixture.h"

#include "bridge/commands/SongCommands.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/output/MixerSources.h"

#include <gtest/gtest.h>

using namespace corvantix::loading;

namespace
{
    /** The loader and the mixer behind the bridge actions, as the engine puts them together. */
    struct LoaderHost : SongCommandsHost
    {
        // Members are destroyed in reverse order, so the loader, being first, outlives the tracks
        // it loaded.
        SongLoader loader;
        MezcladorDePistas::TrackMap tracks;
        // The mixer is built on the map above and sees tracks added later, so the map must be
        // declared first and must not be replaced by another object.
        MezcladorDePistas mix { tracks };
        PositionableMixerSource bus;
        std::vector<juce::var> events;
        bool playing = false;

        LoaderHost()
        {
            loader.eventSink = [this] (const juce::var& m) { events.push_back (m); };
            // Takes over a finished load: the streams move from the result into the map, which
            // owns them from then on.
            loader.finalizer = [this] (std::shared_ptr<TrackLoadResult> r)
            {
                for (auto& t : r->loadedTracks)
                {
                    // The tap is taken before the stream is moved on the next line; afterwards
                    // t.stream is null and could not be followed.
                    bus.addInputSource (t.stream->tap.get());
                    tracks[t.id] = std::move (t.stream);
                }
                // Runs once the map is complete, so the volumes sent with the song reach each new
                // track before the first block.
                mix.updateGains();
                // Recorded last, so a test that has seen SESSION_LOADED can count on the map, the
                // bus and the gains being ready.
                juce::DynamicObject::Ptr o = new juce::DynamicObject();
                o->setProperty ("action", "SESSION_LOADED");
                o->setProperty ("trackCount", (int) tracks.size());
                o->setProperty ("songId", r->songId);
                events.push_back (juce::var (o.get()));
            };
            // Lets the mixer ask whether sound is running, which decides whether a gain change is
            // ramped.
            mix.rampsApply = [this] { return playing; };
            bus.prepareToPlay (256, 44100.0);
        }
        // Takes the taps off the bus while the streams still exist; the map frees them only after
        // this body has run.
        ~LoaderHost() override { for (auto& [id, t] : tracks) bus.removeInputSource (t->tap.get()); }

        void sendDebugMessage (const juce::String&) override {}
        // Handlers that post work get it done before they return, so nothing has to be pumped
        // after a send except a load.
        void post (std::function<void()> task) override { task(); }
        void sendEvent (const juce::var& m) override { events.push_back (m); }
        void resume() override { playing = true; }
        void musicFade (bool, float, bool) override {}
        juce::var buildTransportSnapshot() override { return juce::var (new juce::DynamicObject()); }
        void setTrackFilters (const juce::String& id, float hp, float lp) override { mix.setTrackFilters (id, hp, lp); }
        void setTrackReverb (const juce::String& id, float m, float s) override { mix.setTrackReverb (id, m, s); }
        void setMasterVolume (float) override {}
        void setBusVolume (const juce::String&, float) override {}
        void loopSeek (double) override {}
        void setLoopRegion (double, double, bool) override {}
        void setBoundarySeek (double, double, bool) override {}
        void setBoundarySeekSampleAccurate (double, double, bool) override {}
        void setSectionAnnounceFullBar (bool) override {}
        void armGainTrace (double) override {}
        void dumpGainTrace() override {}
        void loadSong (const juce::var& m) override { loader.loadSession (SolicitudDeCarga::desdeMensaje (m)); }
        // Starts no device: it sets the flag that rampsApply reads, and the test pulls the blocks
        // from the bus itself.
        void play (const juce::var&) override { playing = true; }
        void stop() override { playing = false; bus.setNextReadPosition (0); }
        void pause() override { playing = false; }
        // Uses the rate given to prepareToPlay, so 0.5 s becomes frame 22,050; the two must change
        // together.
        void seek (double s) override { bus.setNextReadPosition ((juce::int64) (s * 44100.0)); }
        void cancelLoad() override { loader.cancel(); }
        void setTrackVolume (const juce::String& id, float db) override { mix.setTrackVolume (id, db); }
        void setTrackMute (const juce::String& id, bool m) override { mix.setTrackMute (id, m); }
        void setTrackSolo (const juce::String& id, bool s) override { mix.setTrackSolo (id, s); }
        void setNivelacionDeCancion (const juce::String& id, float db) override { mix.setNivelacionDeCancion (id, db); }
        void setMetronomeMute (bool m) override { mix.setMetronomeMute (m); }
        void setMetronomeSolo (bool s) override { mix.setMetronomeSolo (s); }
        void setGuideVolume (float db) override { mix.setGuideVolumeDb (db); }
        void setGuideMute (bool m) override { mix.setCueMute (m); }
        void setGuideSolo (bool s) override { mix.setCueSolo (s); }
        void batchMixState (const juce::var& m) override
        {
            // Lives until the method returns, so the whole batch is applied under one guard.
            MezcladorDePistas::GainsBatchGuard guard (mix);
            mix.applyBatchMixState (m);
        }

        // Events are never cleared, so this answers for the host's whole life: a second load on
        // the same host would find the first one's SESSION_LOADED.
        bool saw (const juce::String& action) const
        {
            for (const auto& e : events) if (e["action"].toString() == action) return true;
            return false;
        }
    };

    juce::var parse (const juce::String& json) { return juce::JSON::parse (json); }

    void send (const ActionTable& table, const juce::String& action, const juce::var& message)
    {
        // A failed ASSERT_NE returns from this helper but not from the calling test, which goes on
        // to its next check. The test below also passes over an entry that holds an empty
        // function.
        const auto* handler = table.find (action);
        ASSERT_NE (handler, nullptr);
        if (handler != nullptr && *handler) (*handler) (message);
    }
}

TEST (BridgeToLoader, LoadSongThenPlayRendersEveryStemAtItsGain)
{
    // Declared first so that it is destroyed last: the message loop has to be there for as long as
    // the host and its loader.
    juce::ScopedJuceInitialiser_GUI gui;
    const auto root = uniqueTempFolder ("cx-bridge");
    const auto dir = root.getChildFile ("Songs/s1");
    ASSERT_TRUE (fixture::writeFlac (dir.getChildFile ("a.flac"), 0, 44100));
    ASSERT_TRUE (fixture::writeFlac (dir.getChildFile ("b.flac"), 1, 44100));

    LoaderHost host;
    ActionTable table;
    registerSongCommandHandlers (table, host);
    // Track a carries its level in the load message, while b has none and gets its own from the
    // later batch, so the final mix shows both routes.
    const auto load = parse ("{\"action\":\"LOAD_SONG\",\"songId\":\"s1\",\"bpm\":0,\"duration\":1.0,\"tracks\":["
                             "{\"id\":\"s1_a\",\"url\":\"" + dir.getChildFile ("a.flac").getFullPathName() + "\",\"volume\":-6},"
                             "{\"id\":\"s1_b\",\"url\":\"" + dir.getChildFile ("b.flac").getFullPathName() + "\"}]}");
    send (table, "LOAD_SONG", load);
    ASSERT_TRUE (fixture::pumpUntil ([&] { return host.saw ("SESSION_LOADED"); }));
    EXPECT_TRUE (host.saw ("LOAD_PROGRESS"));
    // This thread is about to pull the audio itself, so it gives the loader its own id before the
    // first block.
    host.loader.getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());

    // PLAY comes before the batch so that the new level arrives while playing is true and takes
    // the ramped path.
    send (table, "TRANSPORT_CONTROL", parse ("{\"command\":\"PLAY\"}"));
    send (table, "BATCH_MIX_STATE", parse ("{\"tracks\":[{\"id\":\"s1_b\",\"volume\":-12}]}"));
    juce::AudioBuffer<float> buf (2, 256);
    buf.clear();
    juce::AudioSourceChannelInfo info (&buf, 0, 256);
    host.bus.getNextAudioBlock (info);   // the ramp to -12 dB runs while playing
    host.bus.getNextAudioBlock (info);
    // Eight more blocks leave the ramp well behind, so the last buffer holds a steady level that
    // can be compared exactly.
    for (int k = 0; k < 8; ++k) host.bus.getNextAudioBlock (info);
    const int i = 100;
    // Ten blocks were pulled and the buffer holds the tenth, which starts at frame 2304; sample
    // 100 in it is frame 2404 of the song.
    const juce::int64 frame = 256 * 9 + i;
    // -6 dB is 10^(-6/20), or 10^-0.3, about 0.501, and -12 dB is about 0.251. Dividing by 32768
    // turns 16-bit samples into floats.
    const float want = (fixture::sampleOf (0, frame, 0) * std::pow (10.0f, -0.3f) + fixture::sampleOf (1, frame, 0) * std::pow (10.0f, -0.6f)) / 32768.0f;
    EXPECT_NEAR (buf.getSample (0, i), want, 1e-6f);
    root.deleteRecursively();
}

TEST (BridgeToLoader, ALoadThatFinishesAsTheLoaderGoesIsFreedBeforeItsReadAheadThread)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto root = uniqueTempFolder ("cx-bridge-gone");
    const auto file = root.getChildFile ("Songs/s2/a.flac");
    ASSERT_TRUE (fixture::writeFlac (file, 0, 44100));

    auto host = std::make_unique<LoaderHost>();
    ActionTable table;
    registerSongCommandHandlers (table, *host);
    send (table, "LOAD_SONG", parse ("{\"action\":\"LOAD_SONG\",\"songId\":\"s2\",\"bpm\":0,\"duration\":1.0,\"tracks\":["
                                     "{\"id\":\"s2_a\",\"url\":\"" + file.getFullPathName() + "\"}]}"));
    // The result is posted but the message thread never runs it before the loader goes (a quit).
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    // Sleeps instead of pumping: pumpUntil would deliver the posted result to the finalizer, and
    // the case under test would not arise.
    while (host->loader.isLoading() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);
    ASSERT_FALSE (host->loader.isLoading());
    // The table still holds handlers registered for this host, so nothing may be sent through it
    // from here on.
    host.reset();
    // The queued message finds no loader; its tracks went with the loader, not after it.
    fixture::pumpUntil ([] { return false; }, 100);
    root.deleteRecursively();
}

TEST (BridgeToLoader, UnpitchedTracksByTypeOrNameKeepTheirKeyUnlessAskedToTranspose)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto root = uniqueTempFolder ("cx-bridge-pitch");
    const auto file = root.getChildFile ("Songs/s3/a.flac");
    ASSERT_TRUE (fixture::writeFlac (file, 0, 4410));

    struct Case { const char* id; const char* type; const char* name; bool transpose; bool percussive; bool keepsKey; };
    // A track counts as percussive by its type, or by its name, as with the untyped guide and the
    // KEYS track named SFX. In these rows it keeps its key when it is percussive and
    // transposeWithSong is false, which is why the drums lose it.
    const Case cases[] = {
        { "loop", "LOOP", "Ritmo", false, true, true },        { "fx", "FX", "Riser", false, true, true },
        { "shaker", "SHAKER", "Shaker", false, true, true },   { "cues", "CUES", "Voz", false, true, true },
        { "guia", "", "Gu\xC3\xAD" "a", false, true, true },   { "sfx", "KEYS", "SFX", false, true, true },
        { "drums", "DRUMS", "Kit", true, true, false },        { "strings", "", "Cuerdas", false, false, false },
        { "bass", "BASS", "Bajo", false, false, false },
    };
    juce::String tracks;
    // The tracks share one audio file, so they differ only in the fields that decide the flags.
    for (const auto& c : cases)
        tracks << (tracks.isEmpty() ? "" : ",") << "{\"id\":\"" << c.id << "\",\"instrumentType\":\"" << c.type << "\",\"name\":\""
               << juce::String::fromUTF8 (c.name) << "\",\"transposeWithSong\":" << (c.transpose ? "true" : "false")
               << ",\"url\":\"" << file.getFullPathName() << "\"}";
    LoaderHost host;
    ActionTable table;
    registerSongCommandHandlers (table, host);
    send (table, "LOAD_SONG", parse ("{\"action\":\"LOAD_SONG\",\"songId\":\"s3\",\"bpm\":0,\"duration\":0.1,\"tracks\":[" + tracks + "]}"));
    ASSERT_TRUE (fixture::pumpUntil ([&] { return host.saw ("SESSION_LOADED"); }));
    for (const auto& c : cases)
    {
        // Checked first because operator[] on a missing id would insert an empty stream, and the
        // next line would dereference null.
        ASSERT_EQ (host.tracks.count (c.id), 1u) << c.id;
        EXPECT_EQ (host.tracks[c.id]->isPercussive, c.percussive) << c.id;
        EXPECT_EQ (host.tracks[c.id]->skipTranspose, c.keepsKey) << c.id;
    }
    root.deleteRecursively();
}
