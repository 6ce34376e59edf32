/*
 * Runs the fill phase and the body notice inside a real AudioEngine, where results leave as
 * events, debug lines and a small estimate file in the app data folder. LoadedSong brings tracks
 * in through loadSession, and its jobs then decode them again by way of startFillOnly. Events and
 * lines reach the log while the message loop is pumped, so the tests wait for them with pumpUntil.
 * The estimate file has one fixed place, hence AppDataFolder clears it before and after a test.
 */
#include "tests/engine/EngineTestSupport.h"
#include "engine/song/Song.h"
#include "engine/nextsong/BodyAndFillPhases.h"
#include "tests/support/TempFolder.h"
#include "SongFixture.h"

#include "storage/StorageRoot.h"

#include <gtest/gtest.h>

using namespace corvantix::loading;

namespace
{
    juce::File estimateFile() { return corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("relleno-cabecita"); }

    // Keeps the raw bytes, so the line ending is compared too; a missing file reads as an empty
    // string.
    juce::String bytesOf (const juce::File& f)
    {
        juce::MemoryBlock m;
        f.loadFileAsData (m);
        return m.toString();
    }

    struct AppDataFolder
    {
        // Deletes an estimate left from before, so a file found later was written during this
        // test.
        AppDataFolder() { corvantix::datos::carpetaDeDatosDeLaApp().createDirectory(); estimateFile().deleteFile(); }
        ~AppDataFolder() { estimateFile().deleteFile(); }
    };

    /** One song loaded into an engine with its stems decoded in memory as 16-bit channels. */
    struct LoadedSong
    {
        juce::File folder = uniqueTempFolder ("cx-fill-engine");
        EventLog log;   // outlives the engine: its threads may still report while it stops
        AudioEngine engine { engineParts() };

        LoadedSong (int stems, juce::int64 frames)
        {
            log.attach (engine);
            // Set before loadSession, because the refill jobs need tracks that hold 16-bit
            // channels to write into.
            engine.getSong().getSongLoader().holdDecodedInMemory = true;
            juce::Array<juce::var> tracks;
            for (int k = 0; k < stems; ++k)
            {
                const auto f = folder.getChildFile ("stem" + juce::String (k) + ".flac");
                EXPECT_TRUE (fixture::writeFlac (f, k, frames));
                juce::DynamicObject::Ptr t = new juce::DynamicObject();
                t->setProperty ("id", "t" + juce::String (k));
                t->setProperty ("url", f.getFullPathName());
                t->setProperty ("instrumentType", "BASS");
                tracks.add (juce::var (t.get()));
            }
            juce::DynamicObject::Ptr m = new juce::DynamicObject();
            m->setProperty ("action", "LOAD_SONG");
            m->setProperty ("songId", "cancion");
            m->setProperty ("tracks", tracks);
            m->setProperty ("duration", (double) frames / 44100.0);
            engine.getSong().loadSession (juce::var (m.get()));
            // Tests use the tracks straight after construction, so the constructor waits, up to 20
            // s, for the load to be reported.
            EXPECT_TRUE (pumpUntil ([this] { return ! log.of ("SESSION_LOADED").empty(); }, 20000));
        }
        ~LoadedSong() { folder.deleteRecursively(); }

        /** A job that decodes every installed track again from frame `from` to its end. */
        std::vector<FillJob> refillJobs (juce::int64 from)
        {
            // Each job borrows a raw track pointer, so the tracks must stay alive while the fill
            // runs.
            std::vector<FillJob> jobs;
            for (const auto& [id, t] : engine.getSong().getTracks())
            {
                // Cleared here so that a true value afterwards comes from the new fill and not
                // from the load.
                t->int16Complete = false;
                jobs.push_back ({ t.get(), "file://" + t->url, from, t->source->getTotalLength(), true, false });
            }
            return jobs;
        }
    };
}

TEST (FillEstimate, PersistsFourDecimalsWithCrLfAndSkipsAnUnchangedEstimate)
{
    AppDataFolder appData;
    AudioEngine engine { engineParts() };
    engine.getBodyAndFillPhases().rellenoEstimadoSec = 2.0;

    engine.getBodyAndFillPhases().registrarRellenoDeCabecita (3.25);   // larger: taken at once
    EXPECT_DOUBLE_EQ (engine.getBodyAndFillPhases().rellenoEstimadoSec, 3.25);
    EXPECT_EQ (bytesOf (estimateFile()), "3.2500\r\n");

    // Equal to the estimate: the file is left alone (a marker shows it was not rewritten).
    estimateFile().replaceWithText ("marca", false, false, nullptr);
    engine.getBodyAndFillPhases().registrarRellenoDeCabecita (3.25);
    EXPECT_EQ (bytesOf (estimateFile()), "marca");
    engine.getBodyAndFillPhases().registrarRellenoDeCabecita (0.0);   // no measurement
    EXPECT_EQ (bytesOf (estimateFile()), "marca");

    engine.getBodyAndFillPhases().registrarRellenoDeCabecita (1.25);   // smaller: a fifth of the way
    // 3.25 + (1.25 - 3.25) / 5 = 2.85.
    EXPECT_DOUBLE_EQ (engine.getBodyAndFillPhases().rellenoEstimadoSec, 2.85);
    EXPECT_EQ (bytesOf (estimateFile()), "2.8500\r\n");
    EXPECT_TRUE (estimateFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*relleno*").size() == 1)
        << "no temporary file is left beside it";

    // Read back as the next start-up does.
    AudioEngine next { engineParts() };
    next.getBackgroundLoader().cargarRellenoDeCabecitaPersistido();
    EXPECT_DOUBLE_EQ (next.getBodyAndFillPhases().rellenoEstimadoSec, 2.85);
}

TEST (BodyReadyNotice, ArrivesOnTheMessageThreadAndIsDroppedOnceTheEngineIsGone)
{
    EventLog log;
    {
        AudioEngine engine { engineParts() };
        log.attach (engine);
        // Called from another thread and joined at once; the event is then delivered by the
        // message loop that pumpUntil runs.
        std::thread ([&engine] { engine.getBodyAndFillPhases().emitirCuerpoListo ("cancion", 3, 4, 812.5); }).join();
        ASSERT_TRUE (pumpUntil ([&] { return ! log.of ("SESSION_BODY_READY").empty(); }));
        const auto e = log.of ("SESSION_BODY_READY").front();
        EXPECT_EQ (e["songId"].toString(), "cancion");
        EXPECT_EQ ((int) e["tracks"], 3);
        EXPECT_EQ ((int) e["requested"], 4);
        EXPECT_DOUBLE_EQ ((double) e["wallMs"], 812.5);

        engine.getBodyAndFillPhases().emitirCuerpoListo ("otra", 1, 1, 1.0);   // posted, then the engine goes
    }
    // Gives the pending notice its chance to be delivered; the count must stay at the one from
    // before. The log is still alive here, so a late event would be seen.
    pumpFor (100);
    EXPECT_EQ (log.of ("SESSION_BODY_READY").size(), size_t (1));
}

TEST (FillPhasesInTheEngine, FillOfInstalledTracksLogsAndPersistsTheMeasuredEstimate)
{
    AppDataFolder appData;
    LoadedSong song (2, 300000);
    ASSERT_EQ (song.engine.getSong().getTracks().size(), size_t (2));
    song.engine.getBodyAndFillPhases().rellenoEstimadoSec = 2.0;

    // 131,072 is where the second block starts, so the jobs refill the rest of each track and
    // leave its first block alone.
    song.engine.getBodyAndFillPhases().startFillOnly (song.refillJobs (131072), {}, "cancion", 0.0);
    ASSERT_TRUE (pumpUntil ([&] { return song.log.hasDebugLine ("[F5-FILL] complemento rellenado | jobs=2 | wall="); }));
    ASSERT_TRUE (pumpUntil ([&] { return estimateFile().existsAsFile(); }));
    for (const auto& [id, t] : song.engine.getSong().getTracks())
        EXPECT_TRUE (t->int16Complete.load()) << id;
    // A fill of well under a second pulls the 2 s estimate a fifth of the way down.
    EXPECT_LT (song.engine.getBodyAndFillPhases().rellenoEstimadoSec, 2.0);
    // With a measurement near zero the result nears 2.0 - 2.0 / 5 = 1.6, so 1.59 is a floor that
    // no positive time can reach.
    EXPECT_GT (song.engine.getBodyAndFillPhases().rellenoEstimadoSec, 1.59);
    EXPECT_EQ (bytesOf (estimateFile()), juce::String (song.engine.getBodyAndFillPhases().rellenoEstimadoSec, 4) + "\r\n");
    EXPECT_TRUE (song.log.of ("SESSION_BODY_READY").empty());
}

TEST (FillPhasesInTheEngine, ResetDuringAFillStopsItBeforeTheTracksGo)
{
    AppDataFolder appData;
    // Three stems of 2,500,000 frames give the workers enough to do for reset to arrive in the
    // middle of the fill.
    LoadedSong song (3, 2500000);
    ASSERT_EQ (song.engine.getSong().getTracks().size(), size_t (3));
    song.engine.getBodyAndFillPhases().startFillOnly (song.refillJobs (0), {}, "cancion", 0.0);
    song.engine.getSong().reset();   // the workers write into these tracks until they see the request
    EXPECT_TRUE (song.engine.getSong().getTracks().empty());
    EXPECT_TRUE (pumpUntil ([&] { return ! song.engine.getSong().getSongLoader().arePhasesRunning(); }));
    // Lines already posted get time to arrive before their absence is checked.
    pumpFor (100);
    EXPECT_FALSE (song.log.hasDebugLine ("[F5-FILL]"));
    EXPECT_FALSE (estimateFile().existsAsFile()) << "an interrupted fill is no measurement";
}
