/*
 * Tests the helpers around analysis jobs: reading stem paths and gains from page messages,
 * deciding which files may be written, naming and deleting the detector's work folders, and the
 * bounded job queue. The file tests work on real folders and symbolic links below the system's
 * temporary folder, with the process number in their names so that parallel runs do not meet. The
 * queue test uses an event to hold its jobs back while it overfills the queue.
 */
#include "analysis/DetectorGroups.h"
#include "analysis/JobQueue.h"
#include "media/PcmLength.h"
#include "analysis/DetectorFolder.h"
#include "analysis/StemPaths.h"
#include "storage/ChosenPaths.h"
#include "storage/StorageRoot.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

namespace
{
juce::var json (const char* text) { return juce::JSON::parse (text); }
// Encodes the UTF-8 bytes of the text, with the length counted in bytes and not in characters.
juce::String b64 (const juce::String& s) { return juce::Base64::toBase64 (s.toRawUTF8(), s.getNumBytesAsUTF8()); }
}

TEST (StemPaths, GainsStayWithTheirStemsAfterEmptyPathsAreDropped)
{
    const auto m = json (R"({"stemPaths":["a.wav","","c.wav"],"stemGains":[0.2,0.3,0.4]})");
    const auto paths = corvantix::stems::rutasDelJson (m, "stemPaths", "T.stemPathsB64");
    ASSERT_EQ (paths.size(), 2u);
    EXPECT_EQ (paths[1].ruta, "c.wav");
    // The index is the place in the original array. After the empty path is dropped, "c.wav" keeps
    // index 2 and so gets gain 0.4; its new place, 1, would give it 0.3.
    EXPECT_EQ (paths[1].indice, 2);
    EXPECT_EQ (corvantix::stems::gananciasDeLasRutas (m, "stemGains", paths), (std::vector<float> { 0.2f, 0.4f }));

    // Zero and negative gains become 1. Three gains are asked for, so the text and the 2 after
    // them play no part.
    EXPECT_EQ (corvantix::stems::gananciasDelJson (json (R"({"g":[0.5,0,-1,"x",2]})"), "g", 3), (std::vector<float> { 0.5f, 1.0f, 1.0f }));
    // A value that is not an array gives 1 for each requested gain.
    EXPECT_EQ (corvantix::stems::gananciasDelJson (json (R"({"g":5})"), "g", 2), (std::vector<float> { 1.0f, 1.0f }));

    auto twins = json (R"({"stemPaths":["x","y"]})");
    // The encoded twin wins where it decodes; "%%%" does not, so the second path falls back to the
    // plain "y" at the same index.
    twins.getDynamicObject()->setProperty ("stemPathsB64", juce::Array<juce::var> { b64 ("/d/decoded.wav"), "%%%" });
    const auto mixed = corvantix::stems::rutasDelJson (twins, "stemPaths", "T");
    ASSERT_EQ (mixed.size(), 2u);
    EXPECT_EQ (mixed[0].ruta, "/d/decoded.wav");
    EXPECT_EQ (mixed[1].ruta, "y");

    auto big = json (R"({"originalPath":"/plain.wav"})");
    // An encoded text of 8193 characters is not accepted, and the plain property is used in its
    // place.
    big.getDynamicObject()->setProperty ("originalPathB64", juce::String::repeatedString ("A", 8193));
    EXPECT_EQ (corvantix::stems::rutaDelJson (big, "originalPath", "T.originalPathB64"), "/plain.wav");
    EXPECT_EQ (corvantix::stems::rutaDesdeB64 (b64 ("/Users/a.mp3"), "T"), "/Users/a.mp3");
    EXPECT_TRUE (corvantix::stems::rutaDesdeB64 ("%%%", "T").isEmpty());
}

TEST (StemPaths, PageTextsResolveToAbsoluteFilesOnly)
{
    EXPECT_EQ (corvantix::stems::resolverArchivo ("file:///tmp/a.wav"), juce::File ("/tmp/a.wav"));
    EXPECT_EQ (corvantix::stems::resolverArchivo ("/tmp/a.wav"), juce::File ("/tmp/a.wav"));
    // A relative text would resolve against the working folder: it names no file.
    EXPECT_TRUE (corvantix::stems::resolverArchivo ("file://x").getFullPathName().isEmpty());
    EXPECT_TRUE (corvantix::stems::resolverArchivo ("a.wav").getFullPathName().isEmpty());

    const juce::File root ("/r/Corvantix");
    // The folder name keeps the ASCII letters and digits of the song's name in lower case: the
    // accented letter, the blank and the hyphen go, which leaves "cancin12b".
    EXPECT_EQ (corvantix::carpetaDeLosGruposDelDetector (root, juce::String::fromUTF8 ("Canci\xc3\xb3n 12-B")),
               juce::File ("/r/Corvantix/tmp/detectar-por-la-musica-cancin12b"));
    // The fixed prefix "detectar-por-la-musica-" has 23 characters, and the 100 letters are cut to
    // 64.
    EXPECT_EQ (corvantix::carpetaDeLosGruposDelDetector (root, juce::String::repeatedString ("a", 100)).getFileName().length(), 23 + 64);
    // Nothing of "--" survives the filter, so there is no folder at all instead of one made of the
    // bare prefix.
    EXPECT_TRUE (corvantix::carpetaDeLosGruposDelDetector (root, "--").getFullPathName().isEmpty());

    // Of the system's temporary folder only what the program itself wrote there: other programs
    // keep their own files in it.
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("x/y.wav");
    EXPECT_FALSE (corvantix::stems::sePuedeEscribir (temporary));
    corvantix::storage::recordarEscritaPorElPrograma (temporary);
    EXPECT_TRUE (corvantix::stems::sePuedeEscribir (temporary));
    corvantix::storage::olvidarElecciones();
    // Below the storage root's "tmp" no recorded write is needed, while the root itself may not be
    // written.
    EXPECT_TRUE (corvantix::stems::sePuedeEscribir (corvantix::storage::getRoot().getChildFile ("tmp/bpm.wav")));
    EXPECT_FALSE (corvantix::stems::sePuedeEscribir (corvantix::storage::getRoot()));
    EXPECT_FALSE (corvantix::stems::sePuedeEscribir (juce::File ("/etc/passwd")));
    // A link inside the temporary folder that points outside it does not count as inside.
    const auto link = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-link-" + juce::String (getpid()));
    // A link left behind by an earlier run would make symlink fail, because the name would be
    // taken.
    link.deleteFile();
    ASSERT_EQ (::symlink ("/etc", link.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (corvantix::stems::sePuedeEscribir (link.getChildFile ("passwd")));
    link.deleteFile();
}

TEST (DetectorGroups, FamiliesByExactType)
{
    using corvantix::audio::GrupoDelDetector;
    EXPECT_EQ (corvantix::audio::grupoDeLaPista ("DRUMS"), GrupoDelDetector::bateria);
    EXPECT_EQ (corvantix::audio::grupoDeLaPista ("PERC"), GrupoDelDetector::bateria);
    // The type is matched by exact case: "drums" is not "DRUMS" and lands in armonia, as the empty
    // text does.
    EXPECT_EQ (corvantix::audio::grupoDeLaPista ("drums"), GrupoDelDetector::armonia);
    EXPECT_EQ (corvantix::audio::grupoDeLaPista (""), GrupoDelDetector::armonia);
    EXPECT_EQ (corvantix::audio::grupoDeLaPista ("VOCAL_LOOP"), GrupoDelDetector::coros);
    EXPECT_EQ (corvantix::audio::nombreDelGrupo (GrupoDelDetector::voz), "voz");
    // A value outside the enumeration still gets a name, that of armonia.
    EXPECT_EQ (corvantix::audio::nombreDelGrupo ((GrupoDelDetector) 9), "armonia");
}

TEST (DetectorGroups, ReleaseDeletesOnlyTheRealWorkFolderOfAValidRoot)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-groups-" + juce::String (getpid()));
    base.deleteRecursively();
    const auto root = base.getChildFile ("Corvantix");
    const auto folder = corvantix::carpetaDeLosGruposDelDetector (root, "song1");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("voz.opus").replaceWithText ("x"));
    const auto keep = base.getChildFile ("keep");
    ASSERT_TRUE (keep.createDirectory());
    ASSERT_TRUE (keep.getChildFile ("precious.txt").replaceWithText ("x"));

    // A work folder that is a link is left alone, and so is what it points to.
    const auto linked = corvantix::carpetaDeLosGruposDelDetector (root, "song2");
    // The link can be made because creating the song1 folder has already made their common parent,
    // "tmp" in the root.
    ASSERT_EQ (::symlink (keep.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (corvantix::soltarGruposDelDetector (root, "song2"));
    EXPECT_TRUE (keep.getChildFile ("precious.txt").existsAsFile());

    // A root not named "Corvantix" deletes nothing.
    const auto other = base.getChildFile ("Other");
    ASSERT_TRUE (corvantix::carpetaDeLosGruposDelDetector (other, "song1").createDirectory());
    EXPECT_FALSE (corvantix::soltarGruposDelDetector (other, "song1"));
    EXPECT_TRUE (corvantix::carpetaDeLosGruposDelDetector (other, "song1").isDirectory());

    // "SONG-1" is reduced to "song1", so it names the folder made at the start of the test.
    EXPECT_TRUE (corvantix::soltarGruposDelDetector (root, "SONG-1"));
    EXPECT_FALSE (folder.exists());
    base.deleteRecursively();
}

// Fills a queue of three with ten jobs that cannot finish yet, then lets them go and checks that
// each accepted job answers, in the order of arrival.
TEST (AnalysisJobQueue, ABurstBeyondTheCapacityIsRefusedAndTheRestAnswerInOrder)
{
    std::vector<int> answered;
    // A manual-reset event: one signal lets through the waiting jobs and those that start later.
    juce::WaitableEvent release (true);
    {
        corvantix::analysis::ColaDeAnalisis queue ([] (std::function<void()> answer) { answer(); }, 3);
        int accepted = 0;
        for (int i = 0; i < 10; ++i)
            accepted += queue.encolar ("job", [&, i] (const std::function<bool()>&) -> std::function<void()> {
                // Holding the job here keeps places in the queue from coming free during the
                // burst. The time limit stops a failed test from hanging.
                release.wait (5000);
                // The job returns its answer as a second function, which the queue passes to the
                // callback given to its constructor.
                return [&answered, i] { answered.push_back (i); };
            }) ? 1 : 0;
        // One may already run; at most three wait.
        EXPECT_GE (accepted, 3);
        EXPECT_LE (accepted, 4);
        release.signal();
        // The wait for the answers has a deadline, so a lost answer shows as a wrong count and not
        // as an endless loop.
        const auto until = juce::Time::getMillisecondCounter() + 5000;
        while ((int) answered.size() < accepted && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ ((int) answered.size(), accepted);
    }
    // Neighbours are compared, not numbers with their places, because refused jobs may leave gaps.
    // The strict order also rules out a job answering twice.
    for (size_t i = 1; i < answered.size(); ++i)
        EXPECT_LT (answered[i - 1], answered[i]);
}
