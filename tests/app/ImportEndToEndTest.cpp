#include "tests/app/MainComponentTestSupport.h"
#include "tests/app/OutsideTheLibrary.h"
#include "tests/support/NameFlipper.h"
#include "tests/support/RunTool.h"
#include "tests/support/SplicedFlac.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "media/ContenedorOpus.h"

#include <gtest/gtest.h>

namespace importendtoend
{

namespace
{
using maintest::message;

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

class ImportEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", 44100, 512));
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady(); }));
        work = corvantix::storage::getRoot().getChildFile ("import-sources");
        work.createDirectory();
    }

    void TearDown() override
    {
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        work.deleteRecursively();
        corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
        corvantix::storage::getRoot().getChildFile ("Pads").deleteRecursively();
    }

    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    /** The completion of one request id, waited for. */
    juce::var completeOf (const juce::String& id, int timeoutMs = 60000)
    {
        juce::var found;
        pumpUntil ([&] {
            for (const auto& e : events ("TRANSCODE_COMPLETE"))
                if (e["id"].toString() == id)
                    found = e;
            return ! found.isVoid();
        }, timeoutMs);
        return found;
    }

    std::vector<int> progressOf (const juce::String& id)
    {
        std::vector<int> p;
        for (const auto& e : events ("TRANSCODE_PROGRESS"))
            if (e["id"].toString() == id)
                p.push_back ((int) e["progress"]);
        return p;
    }

    /** Noise when asked: a sine compresses below the size a canonical copy is checked against. */
    juce::File sox (const juce::String& name, const juce::StringArray& options, double seconds = 2.0, bool noise = false)
    {
        const auto f = work.getChildFile (name);
        juce::StringArray args { "sox", "-n" };
        args.addArray (options);
        if (noise)
            args.addArray ({ f.getFullPathName(), "synth", juce::String (seconds), "whitenoise", "vol", "0.5" });
        else
            args.addArray ({ f.getFullPathName(), "synth", juce::String (seconds), "sine", "440", "sine", "660" });
        EXPECT_EQ (runTool (args).exitCode, 0) << args.joinIntoString (" ");
        return f;
    }

    juce::var fromPath (const juce::String& id, const juce::File& source, const juce::String& subfolder,
                        std::initializer_list<std::pair<const char*, juce::var>> extra = {})
    {
        auto m = message ("SAVE_AND_TRANSCODE_FROM_PATH", { { "id", id }, { "trackId", "t" + id }, { "subfolder", subfolder },
                                                            { "path", source.getFullPathName() }, { "filename", source.getFileName() } });
        for (const auto& [k, v] : extra)
            m.getDynamicObject()->setProperty (k, v);
        return m;
    }

    static juce::String metaflac (const juce::File& f, const char* what)
    {
        return runTool ({ "metaflac", juce::String ("--show-") + what, f.getFullPathName() }).output.trim();
    }

    std::unique_ptr<MainComponent> main;
    juce::File work;
};

struct SourceRow { const char* name; const char* file; std::vector<const char*> soxOptions; const char* rate; const char* channels; };

TEST_F (ImportEndToEnd, EveryImportFormatBecomesCanonicalFlac)
{
    const SourceRow rows[] = {
        { "48 kHz WAV", "a.wav", { "-r", "48000", "-c", "2", "-b", "24" }, "44100", "2" },
        { "mono AIFF", "b.aiff", { "-r", "44100", "-c", "1", "-b", "16" }, "44100", "1" },
        { "96 kHz FLAC", "c.flac", { "-r", "96000", "-c", "2", "-b", "24" }, "44100", "2" },
        { "Ogg Vorbis", "d.ogg", { "-r", "44100", "-c", "2" }, "44100", "2" },
        { "MP3", "e.mp3", { "-r", "44100", "-c", "2", "-C", "192" }, "44100", "2" },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        juce::StringArray options;
        for (auto* o : r.soxOptions)
            options.add (o);
        const auto source = sox (r.file, options);
        const auto id = juce::String ("imp") + juce::String (n++);
        send (fromPath (id, source, "Songs/song1"));
        const auto done = completeOf (id);
        ASSERT_FALSE (done.isVoid());
        EXPECT_TRUE ((bool) done["transcoded"]) << juce::JSON::toString (done);
        EXPECT_EQ (done["outputFormat"].toString(), "flac");
        const juce::File out (done["path"].toString());
        EXPECT_EQ (out.getParentDirectory(), corvantix::storage::getRoot().getChildFile ("Songs/song1"));
        EXPECT_EQ (out.getFileName(), source.getFileNameWithoutExtension() + "_t" + id + ".flac");
        EXPECT_EQ (runTool ({ "flac", "-t", "-s", out.getFullPathName() }).exitCode, 0);
        EXPECT_EQ (metaflac (out, "sample-rate"), r.rate);
        EXPECT_EQ (metaflac (out, "bps"), "16");
        EXPECT_EQ (metaflac (out, "channels"), r.channels);
        const auto samples = metaflac (out, "total-samples").getLargeIntValue();
        EXPECT_NEAR ((double) samples, 2.0 * 44100, 44100 * 0.06);
        EXPECT_EQ (done["contentHash"].toString(), runTool ({ "sha256sum", out.getFullPathName() }).output.upToFirstOccurrenceOf (" ", false, false));
        EXPECT_TRUE (source.existsAsFile()); // not asked to delete it
        const auto p = progressOf (id);
        ASSERT_FALSE (p.empty());
        EXPECT_EQ (p.front(), 10);
        EXPECT_EQ (p.back(), 95);
    }
}

TEST_F (ImportEndToEnd, AacInM4aIsDecodedThroughTheSystemDecoder)
{
    if (! toolExists ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const auto wav = sox ("src.wav", { "-r", "48000", "-c", "2", "-b", "16" }, 3.0);
    const auto m4a = work.getChildFile ("song.m4a");
    ASSERT_EQ (runTool ({ "ffmpeg", "-loglevel", "error", "-y", "-i", wav.getFullPathName(), "-c:a", "aac", "-b:a", "128k",
                          m4a.getFullPathName() }).exitCode, 0);
    send (fromPath ("m4a", m4a, "Songs/song2", { { "deleteSourceAfterRead", true } }));
    const auto done = completeOf ("m4a");
    ASSERT_FALSE (done.isVoid());
    EXPECT_TRUE ((bool) done["transcoded"]) << juce::JSON::toString (done);
    const juce::File out (done["path"].toString());
    EXPECT_EQ (runTool ({ "flac", "-t", "-s", out.getFullPathName() }).exitCode, 0);
    EXPECT_EQ (metaflac (out, "sample-rate"), "44100");
    EXPECT_NEAR ((double) metaflac (out, "total-samples").getLargeIntValue(), 3.0 * 44100, 44100 * 0.05);
    EXPECT_FALSE (m4a.existsAsFile()); // the job owned its source and succeeded
}

TEST_F (ImportEndToEnd, CanonicalFlacIsCopiedAndATrimReencodes)
{
    const auto source = sox ("canon.flac", { "-r", "44100", "-c", "2", "-b", "16" }, 3.0, true);
    send (fromPath ("copy", source, "Songs/s3"));
    const auto copied = completeOf ("copy");
    ASSERT_TRUE ((bool) copied["transcoded"]);
    EXPECT_EQ (bytesOf (juce::File (copied["path"].toString())), bytesOf (source));
    EXPECT_EQ (progressOf ("copy"), (std::vector<int> { 10, 25, 60, 95 }));

    send (fromPath ("trim", source, "Songs/s3", { { "trimStartSec", 1.0 }, { "filename", "other.flac" } }));
    const auto trimmed = completeOf ("trim");
    ASSERT_TRUE ((bool) trimmed["transcoded"]);
    const juce::File out (trimmed["path"].toString());
    EXPECT_EQ (metaflac (out, "total-samples"), "88200");
    EXPECT_EQ (runTool ({ "flac", "-t", "-s", out.getFullPathName() }).exitCode, 0);
}

TEST_F (ImportEndToEnd, UnreadableBytesAreKeptRawAndAGoodFileSurvivesAFailedReimport)
{
    const auto good = sox ("tune.wav", { "-r", "44100", "-c", "2", "-b", "16" });
    send (fromPath ("first", good, "Songs/s4"));
    const auto first = completeOf ("first");
    ASSERT_TRUE ((bool) first["transcoded"]);
    const juce::File canonical (first["path"].toString());
    const auto before = bytesOf (canonical);

    // The same name again, now with bytes nothing decodes: the raw copy is kept, the FLAC stays.
    const auto junk = work.getChildFile ("junk").getChildFile ("tune.wav");
    junk.getParentDirectory().createDirectory();
    junk.replaceWithText ("this is not audio at all, just text that no format reads");
    auto m = fromPath ("second", junk, "Songs/s4", { { "deleteSourceAfterRead", true } });
    m.getDynamicObject()->setProperty ("trackId", "tfirst");
    send (m);
    const auto second = completeOf ("second");
    ASSERT_FALSE (second.isVoid());
    EXPECT_FALSE ((bool) second["transcoded"]);
    EXPECT_EQ (second["outputFormat"].toString(), "wav");
    EXPECT_EQ (second["error"].toString(), "Transcode fallback: reader_null (formato no soportado o archivo corrupto)");
    EXPECT_EQ (juce::File (second["path"].toString()).getFileName(), "tfirst_tune.wav");
    EXPECT_EQ (bytesOf (canonical), before);
    EXPECT_FALSE (junk.existsAsFile()); // the raw copy exists, so the owned source could go
}

// A FLAC with a frame of fewer channels than its header is no canonical copy and decodes to
// nothing: its bytes are kept raw, as any file no format reads.
TEST_F (ImportEndToEnd, AFlacWhoseFramesDisagreeWithItsHeaderIsKeptRaw)
{
    const auto source = work.getChildFile ("disagree.flac");
    const auto bytes = flacWithAMonoFrame (48 * 1024, 3);
    ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
    send (fromPath ("d", source, "Songs/s5"));
    const auto done = completeOf ("d");
    ASSERT_FALSE (done.isVoid());
    EXPECT_FALSE ((bool) done["transcoded"]);
    EXPECT_EQ (done["error"].toString(), "Transcode fallback: reader_null (formato no soportado o archivo corrupto)");
    EXPECT_EQ (bytesOf (juce::File (done["path"].toString())), bytes);
}

TEST_F (ImportEndToEnd, Base64ImportAndPathErrors)
{
    const auto wav = sox ("b64.wav", { "-r", "22050", "-c", "1", "-b", "16" }, 1.0);
    const auto bytes = bytesOf (wav);
    send (message ("SAVE_AND_TRANSCODE", { { "id", "b64" }, { "trackId", "tb" }, { "subfolder", "../../Songs/./s5" },
                                           { "filename", "voice.take.wav" }, { "data", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) } }));
    const auto done = completeOf ("b64");
    ASSERT_TRUE ((bool) done["transcoded"]) << juce::JSON::toString (done);
    const juce::File out (done["path"].toString());
    EXPECT_EQ (out, corvantix::storage::getRoot().getChildFile ("Songs/s5/voice.take_tb.flac"));
    EXPECT_EQ (progressOf ("b64").front(), 5);
    EXPECT_EQ (metaflac (out, "total-samples"), "44100");

    send (message ("SAVE_AND_TRANSCODE", { { "id", "bad64" }, { "trackId", "x" }, { "filename", "x.wav" }, { "data", "@@@not base64@@@" } }));
    EXPECT_EQ (completeOf ("bad64")["error"].toString(), "Base64 decode failed");

    const auto missing = work.getChildFile ("nothing-here.wav");
    send (fromPath ("gone", missing, "Songs/s5", { { "deleteSourceAfterRead", true } }));
    const auto gone = completeOf ("gone", 5000);
    EXPECT_EQ (gone["error"].toString(), "Source file not found: " + missing.getFullPathName());
    EXPECT_FALSE ((bool) gone["transcoded"]);
}

TEST_F (ImportEndToEnd, AnIdThatIsNoTextIsRefusedAndNamesNoFile)
{
    const auto wav = sox ("ids.wav", { "-r", "44100", "-c", "1", "-b", "16" }, 0.5);
    const auto bytes = bytesOf (wav);
    const auto data = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    const juce::var object (new juce::DynamicObject());
    const juce::var array (juce::Array<juce::var> { 1, 2 });
    struct Row { const char* id; const char* key; juce::var value; };
    const Row rows[] = { { "obj-track", "trackId", object }, { "arr-track", "trackId", array }, { "obj-name", "filename", object },
                         { "obj-sub", "subfolder", object } };
    for (const auto& r : rows)
    {
        auto m = message ("SAVE_AND_TRANSCODE", { { "id", r.id }, { "trackId", "t" }, { "subfolder", "Songs/ids" }, { "filename", "x.wav" }, { "data", data } });
        m.getDynamicObject()->setProperty (r.key, r.value);
        send (m);
        const auto done = completeOf (r.id, 10000);
        EXPECT_FALSE ((bool) done["transcoded"]) << r.id;
        EXPECT_TRUE (done["error"].toString().startsWith ("invalid_id")) << r.id << " " << done["error"].toString();
    }
    auto m = fromPath ("obj-path", wav, "Songs/ids");
    m.getDynamicObject()->setProperty ("trackId", object);
    send (m);
    EXPECT_TRUE (completeOf ("obj-path", 10000)["error"].toString().startsWith ("invalid_id"));
    // A number is read as its text.
    send (message ("SAVE_AND_TRANSCODE", { { "id", "num" }, { "trackId", 42 }, { "subfolder", "Songs/ids" }, { "filename", "x.wav" }, { "data", data } }));
    const auto num = completeOf ("num");
    ASSERT_TRUE ((bool) num["transcoded"]) << juce::JSON::toString (num);
    EXPECT_EQ (juce::File (num["path"].toString()), corvantix::storage::getRoot().getChildFile ("Songs/ids/x_42.flac"));
    for (const auto& f : corvantix::storage::getRoot().findChildFiles (juce::File::findFiles, true, "*Object*"))
        ADD_FAILURE() << f.getFullPathName();

    // The library's own index is no folder an import may make.
    const auto index = corvantix::storage::getRoot().getChildFile ("library.json");
    send (message ("SAVE_AND_TRANSCODE", { { "id", "index" }, { "trackId", "t" }, { "subfolder", "library.json/x" }, { "filename", "x.wav" }, { "data", data } }));
    EXPECT_FALSE ((bool) completeOf ("index")["transcoded"]);
    EXPECT_FALSE (index.isDirectory());
}

TEST_F (ImportEndToEnd, ImportsIntoASongFolderSwappedWithALinkNeverWriteOutside)
{
    const auto outside = folderOutsideTheLibrary ("cx-import-elsewhere");
    ASSERT_NE (outside, juce::File());
    const auto songs = corvantix::storage::getRoot().getChildFile ("Songs");
    const auto folder = songs.getChildFile ("race"), spare = songs.getChildFile ("race.swap");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (outside.createSymbolicLink (spare, true));
    if (! NameFlipper::swapsHere (folder, spare))
        GTEST_SKIP() << "this file system cannot swap two names in one step";
    const auto wav = sox ("race.wav", { "-r", "44100", "-c", "1", "-b", "16" }, 0.05);
    const auto bytes = bytesOf (wav);
    const auto data = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());

    constexpr int imports = 300;
    int done = 0;
    {
        const NameFlipper flipper (folder, spare);
        for (int i = 0; i < imports; ++i)
            send (message ("SAVE_AND_TRANSCODE", { { "id", "race" + juce::String (i) }, { "trackId", "t" + juce::String (i % 3) },
                                                   { "subfolder", "Songs/race" }, { "filename", "x.wav" }, { "data", data } }));
        ASSERT_TRUE (pumpUntil ([&] { return (int) events ("TRANSCODE_COMPLETE").size() >= imports; }, 120000));
        for (const auto& e : events ("TRANSCODE_COMPLETE"))
            done += (bool) e["transcoded"] ? 1 : 0;
    }
    EXPECT_TRUE (outside.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).isEmpty());
    EXPECT_GT (done, 0);
    outside.deleteRecursively();
}

TEST_F (ImportEndToEnd, PadConversionsBesideAPadsFolderSwappedWithALinkNeverWriteOrDeleteOutside)
{
    // The saved FLAC becomes a container beside it and goes: the folder is opened once beneath
    // the library, so a link swapped in for "Pads" between the save and the conversion leads nowhere.
    const auto outside = folderOutsideTheLibrary ("cx-pads-elsewhere");
    ASSERT_NE (outside, juce::File());
    const auto kept = outside.getChildFile ("t0.flac");
    ASSERT_TRUE (kept.replaceWithText ("not the library's"));
    const auto root = corvantix::storage::getRoot();
    const auto folder = root.getChildFile ("Pads"), spare = root.getChildFile ("Pads.swap");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (outside.createSymbolicLink (spare, true));
    if (! NameFlipper::swapsHere (folder, spare))
        GTEST_SKIP() << "this file system cannot swap two names in one step";
    const auto wav = sox ("pad.wav", { "-r", "44100", "-c", "2", "-b", "16" }, 0.05);
    const auto bytes = bytesOf (wav);
    const auto data = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());

    constexpr int saves = 300;
    int converted = 0;
    {
        const NameFlipper flipper (folder, spare);
        for (int i = 0; i < saves; ++i)
            send (message ("SAVE_AND_TRANSCODE", { { "id", "pad" + juce::String (i) }, { "trackId", "t" + juce::String (i % 3) },
                                                   { "subfolder", "Pads" }, { "filename", "pad.wav" }, { "data", data } }));
        ASSERT_TRUE (pumpUntil ([&] { return (int) events ("TRANSCODE_COMPLETE").size() >= saves; }, 180000));
        for (const auto& e : events ("TRANSCODE_COMPLETE"))
            converted += e["path"].toString().endsWith (".cxop") ? 1 : 0;
        EXPECT_FALSE (flipper.everFailed());
    }
    EXPECT_EQ (kept.loadFileAsString(), "not the library's");
    const auto there = outside.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
    ASSERT_EQ (there.size(), 1) << there.getLast().getFullPathName();
    if (converted == 0)
    {
        // A slow machine can meet the link on every one of them: with the real folder back in
        // its place, a save still becomes a container.
        if (folder.isSymbolicLink())
        {
            const auto aside = root.getChildFile ("Pads.aside");
            ASSERT_TRUE (folder.moveFileTo (aside) && spare.moveFileTo (folder) && aside.moveFileTo (spare));
        }
        send (message ("SAVE_AND_TRANSCODE", { { "id", "pad-last" }, { "trackId", "t9" }, { "subfolder", "Pads" },
                                               { "filename", "pad.wav" }, { "data", data } }));
        ASSERT_TRUE (pumpUntil ([&] { return (int) events ("TRANSCODE_COMPLETE").size() > saves; }, 180000));
        converted += events ("TRANSCODE_COMPLETE").back()["path"].toString().endsWith (".cxop") ? 1 : 0;
    }
    EXPECT_GT (converted, 0);
    const auto real = folder.isSymbolicLink() ? spare : folder;
    EXPECT_TRUE (real.findChildFiles (juce::File::findFiles, true, ".*").isEmpty());
    EXPECT_TRUE (real.findChildFiles (juce::File::findFiles, true, "*.tmp").isEmpty());
    (folder.isSymbolicLink() ? folder : spare).deleteFile();
    real.deleteRecursively();
    outside.deleteRecursively();
}

TEST_F (ImportEndToEnd, CancelAnswersQueuedJobsAndStopsRunningOnes)
{
    send (message ("CANCEL_TRANSCODES")); // before any import: only its log line
    pumpFor (50);
    juce::StringArray ids;
    for (int i = 0; i < 6; ++i)
    {
        const auto src = sox ("long" + juce::String (i) + ".wav", { "-r", "48000", "-c", "2", "-b", "16" }, 60.0);
        ids.add ("c" + juce::String (i));
        send (fromPath (ids[i], src, "Songs/s6", { { "deleteSourceAfterRead", true } }));
    }
    send (message ("CANCEL_TRANSCODES"));
    for (const auto& id : ids)
    {
        const auto done = completeOf (id);
        ASSERT_FALSE (done.isVoid()) << id;
        if (! (bool) done["transcoded"])
        {
            EXPECT_EQ (done["error"].toString(), "Cancelled");
            EXPECT_EQ (done["path"].toString(), "");
        }
    }
    for (const auto& f : corvantix::storage::getRoot().getChildFile ("Songs/s6").findChildFiles (juce::File::findFiles, false, "*.part"))
        ADD_FAILURE() << "partial left: " << f.getFullPathName();
    // A job queued after the cancel carries the new generation and runs.
    const auto after = sox ("after.wav", { "-r", "44100", "-c", "2", "-b", "16" }, 1.0);
    send (fromPath ("after", after, "Songs/s6"));
    EXPECT_TRUE ((bool) completeOf ("after")["transcoded"]);
}

TEST_F (ImportEndToEnd, PadsBecomePadContainers)
{
    const auto source = sox ("pad.wav", { "-r", "44100", "-c", "2", "-b", "16" }, 10.0);
    send (fromPath ("pad", source, "pads/warm"));
    const auto done = completeOf ("pad");
    ASSERT_TRUE ((bool) done["transcoded"]) << juce::JSON::toString (done);
    EXPECT_EQ (done["outputFormat"].toString(), "cxop");
    const juce::File out (done["path"].toString());
    EXPECT_EQ (out.getFileExtension(), ".cxop");
    EXPECT_FALSE (out.withFileExtension ("flac").existsAsFile());
    const auto bytes = bytesOf (out);
    const auto head = corvantix::audio::leerEncabezado (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), (int64_t) bytes.getSize());
    ASSERT_TRUE (head.error.empty()) << head.error;
    EXPECT_EQ (head.encabezado.canales, 2);
    EXPECT_EQ (head.encabezado.frecuencia, 48000);
    EXPECT_EQ (head.encabezado.largo, 480000);
    EXPECT_EQ ((juce::int64) bytes.getSize(), 36 + (juce::int64) head.encabezado.paquetes * head.encabezado.bytesPorPaquete);
    EXPECT_EQ (juce::File (done["path"].toString()).getParentDirectory().getFileName(), "warm");
}
} // namespace

} // namespace importendtoend
