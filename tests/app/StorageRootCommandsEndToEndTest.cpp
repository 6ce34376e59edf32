// Choosing, adopting and looking after the storage root, the audio file picker and whole-file
// reads, driven as the page drives them; the system dialogs answer through their test seam.
#include "tests/app/LibraryTestSupport.h"
#include "tests/support/BuildKind.h"

#include "app/services/FileChoosers.h"
#include "app/services/FileManager.h"

#include <sys/stat.h>

namespace
{
/** The dialogs the program opened, each answered by the next queued choice. */
struct ScriptedDialogs
{
    // Takes over the dialog seam for as long as this object lives. A request is noted in `opened`,
    // then answered with the front entry of `choices`, so a test queues its answers before it
    // sends the commands that open dialogs.
    ScriptedDialogs()
    {
        corvantix::selector::usarDialogoDePrueba ([this] (const corvantix::selector::PedidoDeDialogo& p, std::function<void (juce::Array<juce::File>)> answer)
        {
            opened.push_back (p);
            // An empty queue answers with an empty list, the same as a user who cancels, so a test
            // that queues too little gets a reply rather than a wait without end.
            auto next = choices.empty() ? juce::Array<juce::File>() : choices.front();
            if (! choices.empty())
                choices.erase (choices.begin());
            // The answer is posted to the message loop instead of given here: the code that opened
            // the dialog returns first and hears the choice on a later turn, as with a dialog that
            // does not block. Both captures are copies, since this call is over by then.
            juce::MessageManager::callAsync ([answer, next] { answer (next); });
        });
    }
    // The installed handler holds `this`, so it has to be taken out before the two vectors go
    // away.
    ~ScriptedDialogs() { corvantix::selector::usarDialogoDePrueba ({}); }

    // In order of opening: `opened[1]` is the second dialog of the test, whichever command asked
    // for it.
    std::vector<corvantix::selector::PedidoDeDialogo> opened;
    // One inner list per dialog, used up from the front. `{ { folder }, {} }` picks a folder in
    // the first dialog and cancels the second.
    std::vector<juce::Array<juce::File>> choices;
};

class StorageRootCommands : public LibraryPage
{
protected:
    // Sends the command and blocks until the reply with the same `id` arrives, so the caller can
    // look at the root straight away. Each call needs its own `id`, or the wait could match an
    // earlier reply; `messageId` goes up by one per call.
    juce::var setStorageRoot (const juce::String& id, std::initializer_list<std::pair<const char*, juce::var>> keys)
    {
        auto m = maintest::message ("SET_STORAGE_ROOT", keys);
        m.getDynamicObject()->setProperty ("id", id);
        m.getDynamicObject()->setProperty ("messageId", ++messageId);
        main->getWebBrowser().injectPageEvent ("toNative", m);
        return waitFor ("STORAGE_ROOT_RESULT", id);
    }

    // Built with the fixture, before `SetUp` runs, and destroyed after `TearDown`, so the seam
    // covers the whole life of the program under test.
    ScriptedDialogs dialogs;
};

// The same commands with the program started in "player" mode, for the test that needs an audio
// settings file in the root.
class StorageRootWithEngine : public StorageRootCommands
{
protected:
    juce::String startMode() const override { return "player"; }
};
} // namespace

TEST_F (StorageRootCommands, TheFolderDialogAnswersWithTheComposedPath)
{
    // An "o" followed by the combining accent U+0301 (bytes cc 81). The reply must hold the single
    // character U+00F3 (bytes c3 b3): both look alike on screen but differ as bytes, so a path
    // compared or stored in the two spellings would not match.
    const auto decomposed = base.getChildFile (juce::String::fromUTF8 ("Cancio\xcc\x81n"));
    decomposed.createDirectory();
    dialogs.choices = { { decomposed }, {} };

    send ("CHOOSE_STORAGE_DIRECTORY", { { "id", "d1" }, { "title", "" } });
    auto chosen = waitFor ("STORAGE_DIRECTORY_CHOSEN", "d1");
    ASSERT_EQ (dialogs.opened.size(), 1u);
    // An empty title in the command is replaced by the default one; "Otra" below goes through
    // unchanged.
    EXPECT_EQ (dialogs.opened[0].title, juce::String::fromUTF8 ("Elegir la carpeta para tu m\xc3\xbasica de Corvantix"));
    EXPECT_EQ (dialogs.opened[0].flags, 9);
    const auto composed = base.getFullPathName() + juce::String::fromUTF8 ("/Canci\xc3\xb3n");
    EXPECT_EQ (chosen["path"].toString(), composed);
    EXPECT_EQ (chosen["pathB64"].toString(), b64 (composed));
    EXPECT_FALSE ((bool) chosen["cancelled"]);

    send ("CHOOSE_STORAGE_DIRECTORY", { { "id", "d2" }, { "title", "Otra" } });
    chosen = waitFor ("STORAGE_DIRECTORY_CHOSEN", "d2");
    EXPECT_EQ (dialogs.opened[1].title, "Otra");
    EXPECT_EQ (chosen["path"].toString(), "");
    EXPECT_TRUE ((bool) chosen["cancelled"]);
    EXPECT_EQ (corvantix::storage::getRoot(), root);   // choosing changes nothing by itself
}

TEST_F (StorageRootCommands, ARootIsValidatedThenAdopted)
{
    // A relative path and a command with no path at all get the same status, and `root` stays
    // empty because nothing was adopted.
    auto r = setStorageRoot ("rel", { { "path", "Music/Corvantix" } });
    EXPECT_EQ (r["status"].toString(), "notAbsolute");
    EXPECT_EQ (r["root"].toString(), "");
    r = setStorageRoot ("none", {});
    EXPECT_EQ (r["status"].toString(), "notAbsolute");

    const auto music = base.getChildFile ("Music");
    music.createDirectory();
    // `pathB64` wins over `path`. Had "ignored" been used, the answer would have been
    // "notAbsolute", as for the relative path above.
    r = setStorageRoot ("music", { { "pathB64", b64 (music.getFullPathName()) }, { "path", "ignored" } });
    EXPECT_TRUE ((bool) r["ok"]);
    EXPECT_EQ (r["status"].toString(), "ok");
    // The chosen folder is called "Music", so the root becomes a "Corvantix" folder inside it. The
    // paths further down already end in that name and are adopted as they are.
    EXPECT_EQ (r["root"].toString(), music.getChildFile ("Corvantix").getFullPathName());
    EXPECT_EQ (r["rootB64"].toString(), b64 (music.getChildFile ("Corvantix").getFullPathName()));
    EXPECT_EQ (corvantix::storage::getRoot(), music.getChildFile ("Corvantix"));
    // The choice is kept as the bare path, with no line end, in a file outside the root, where it
    // can be read before the root is known.
    EXPECT_EQ (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("storage-root").loadFileAsString(), music.getChildFile ("Corvantix").getFullPathName());

    const auto synced = base.getChildFile ("Dropbox/Corvantix");
    // A "Dropbox" folder in the path is enough for the warning. The first call leaves the earlier
    // root in place; the same path is adopted once `acceptWarning` comes with it.
    r = setStorageRoot ("sync1", { { "path", synced.getFullPathName() } });
    EXPECT_EQ (r["status"].toString(), "syncedFolderWarning");
    EXPECT_FALSE ((bool) r["ok"]);
    EXPECT_EQ (corvantix::storage::getRoot(), music.getChildFile ("Corvantix"));
    r = setStorageRoot ("sync2", { { "path", synced.getFullPathName() }, { "acceptWarning", true } });
    EXPECT_EQ (r["status"].toString(), "ok");
    EXPECT_EQ (corvantix::storage::getRoot(), synced);

    // `useDefault` beats a path sent in the same command, even one that would be accepted.
    r = setStorageRoot ("default", { { "useDefault", true }, { "path", music.getFullPathName() } });
    EXPECT_EQ (r["root"].toString(), corvantix::storage::getDefaultRoot().getFullPathName());
    EXPECT_EQ (corvantix::storage::getRoot(), corvantix::storage::getDefaultRoot());
}

TEST_F (StorageRootWithEngine, AdoptingARootMovesTheAudioSettingsAlong)
{
    // Neither "Elsewhere" nor the folder in it exists yet; adopting the root has to create them
    // before the settings can be written there.
    const auto next = base.getChildFile ("Elsewhere/Corvantix");
    const auto r = setStorageRoot ("move", { { "path", next.getFullPathName() } });
    ASSERT_EQ (r["status"].toString(), "ok");
    EXPECT_TRUE (next.getChildFile ("audio-settings.xml").existsAsFile());
    EXPECT_TRUE (next.getChildFile ("audio-settings.xml").loadFileAsString().contains ("Virtual 8"));
    EXPECT_TRUE (root.getChildFile ("audio-settings.xml").existsAsFile());   // the old one stays
}

TEST_F (StorageRootCommands, OlderSongFoldersMoveIntoSongs)
{
    // `create` also makes the parent folders, so each id becomes a song folder directly in the
    // root, the older layout.
    for (auto* id : { "inRoot", "both" })
        root.getChildFile (id).getChildFile ("t.wav").create();
    root.getChildFile ("Songs/both").createDirectory();
    root.getChildFile ("Songs/already").createDirectory();

    // One id per case: "inRoot" is moved, "already" is in Songs, "nowhere" has no folder at all,
    // and "both" exists in the two places. The first three are reported as moved, so asking again
    // does no harm. "a/b" and the empty id are not plain folder names and show up in neither list.
    send ("MIGRATE_SONGS_FOLDER", { { "requestId", "m1" }, { "songIds", juce::Array<juce::var> { "inRoot", "already", "nowhere", "both", "a/b", "" } } });
    const auto r = waitFor ("MIGRATION_SONGS_FOLDER_RESULT", "m1", "requestId");
    ASSERT_TRUE (r.isObject());
    EXPECT_EQ (juce::JSON::toString (r["moved"], true), R"(["inRoot", "already", "nowhere"])");
    ASSERT_EQ (r["failed"].size(), 1);
    EXPECT_EQ (r["failed"][0]["songId"].toString(), "both");
    EXPECT_EQ (r["failed"][0]["error"].toString(), "both_locations_exist");
    EXPECT_TRUE (root.getChildFile ("Songs/inRoot/t.wav").existsAsFile());
    EXPECT_FALSE (root.getChildFile ("inRoot").exists());
    // With a folder in both places neither is merged nor overwritten: the one in the root keeps
    // its file.
    EXPECT_TRUE (root.getChildFile ("both/t.wav").existsAsFile());
    // A song that fails is listed under `failed`; the top-level `error` is for a request that
    // can't be read, such as the string sent as `songIds` next.
    EXPECT_FALSE (r.hasProperty ("error"));

    send ("MIGRATE_SONGS_FOLDER", { { "requestId", "m2" }, { "songIds", "nope" } });
    EXPECT_EQ (waitFor ("MIGRATION_SONGS_FOLDER_RESULT", "m2", "requestId")["error"].toString(), "songIds_array_missing");
}

TEST_F (StorageRootCommands, MigrationToAnotherDiskCopiesWithProgressOffTheMessageThread)
{
    // "Songs" is a link to another volume: the folders must be copied, not renamed.
    const auto shm = juce::File ("/dev/shm").getNonexistentChildFile ("corvantix-songs", {}, false);
    // /dev/shm is a memory file system, and a rename can't cross from one file system to another.
    // The link makes "Songs" lead there while the song folder stays on the disk of the root.
    ASSERT_TRUE (shm.createDirectory().wasOk());
    ASSERT_TRUE (shm.createSymbolicLink (root.getChildFile ("Songs"), true));
    const auto song = root.getChildFile ("big");
    song.getChildFile ("stems").createDirectory();
    {
        // The inner braces close the stream, which writes out its buffer, before the digest is
        // taken.
        juce::FileOutputStream out (song.getChildFile ("stems/drums.wav"));
        juce::HeapBlock<char> block (1 << 20);
        // 96 blocks of 1 MiB, each filled with its own number, so a block that is lost, repeated
        // or out of place changes the digest.
        for (int i = 0; i < 96; ++i)
        {
            std::memset (block.get(), i, 1 << 20);
            out.write (block.get(), 1 << 20);
        }
    }
    song.getChildFile ("song.json").replaceWithText ("{}");
    // Taken before the command, because the source folder is gone once the migration has
    // succeeded.
    const auto digest = sha256sum (song.getChildFile ("stems/drums.wav"));

    send ("MIGRATE_SONGS_FOLDER", { { "requestId", "x" }, { "songIds", juce::Array<juce::var> { "big" } } });
    send ("LOAD_LIBRARY");   // answered while the copy runs
    const auto r = waitFor ("MIGRATION_SONGS_FOLDER_RESULT", "x", "requestId", 60000);
    ASSERT_TRUE (r.isObject());
    EXPECT_EQ (r["moved"].size(), 1);

    // One counter runs over the whole event log, so the two positions can be compared to tell
    // which reply came first.
    int libraryAt = -1, resultAt = -1, i = 0;
    std::vector<juce::var> progress;
    for (const auto& e : main->getWebBrowser().getEmittedEvents())
    {
        const auto action = e.payload["action"].toString();
        if (action == "LIBRARY_DATA") libraryAt = i;
        if (action == "MIGRATION_SONGS_FOLDER_RESULT") resultAt = i;
        if (action == "MIGRATE_SONGS_FOLDER_PROGRESS") progress.push_back (e.payload);
        ++i;
    }
    EXPECT_LT (libraryAt, resultAt);
    ASSERT_GE (progress.size(), 2u);
    // The total covers the whole folder: 96 MiB of drums plus the two bytes of "{}" in song.json,
    // 100663298 in all. The last progress event must have reached it.
    EXPECT_EQ ((juce::int64) progress.back()["bytesTotal"], 96 * 1048576 + 2);
    EXPECT_EQ ((juce::int64) progress.back()["bytesCopied"], 96 * 1048576 + 2);

    EXPECT_FALSE (song.exists());
    EXPECT_EQ (sha256sum (shm.getChildFile ("big/stems/drums.wav")), digest);
    EXPECT_EQ (shm.getChildFile ("big/song.json").loadFileAsString(), "{}");
    EXPECT_EQ (shm.findChildFiles (juce::File::findDirectories, false, ".*").size(), 0);   // no partial copy left
    // The target lies outside the test's own folder, so it is removed here.
    shm.deleteRecursively();
}

TEST_F (StorageRootCommands, FreeSpaceAgreesWithDfAndReportsAreCounted)
{
    send ("GET_DISK_FREE", { { "id", "f1" } });
    auto r = waitFor ("DISK_FREE_INFO", "f1");
    EXPECT_EQ (r["path"].toString(), root.getFullPathName());
    const auto df = juce::StringArray::fromTokens (shell ("df -B1 --output=avail,size " + quoted (root) + " | tail -1").trim(), true);
    ASSERT_EQ (df.size(), 2) << df.joinIntoString ("|");
    EXPECT_EQ ((juce::int64) r["bytesTotal"], df[1].getLargeIntValue());
    // Free space moves between the two measurements, hence the 256 MiB of slack; the size of the
    // volume does not, and is compared exactly.
    EXPECT_NEAR ((double) (juce::int64) r["bytesFree"], (double) df[0].getLargeIntValue(), 256.0 * 1048576.0);   // others write meanwhile
    // Without a bug-reports folder the count is left out of the reply, not sent as 0.
    EXPECT_FALSE (r.hasProperty ("bugReportCount"));

    const auto reports = root.getChildFile ("bug-reports");
    reports.getChildFile ("old").createDirectory();
    reports.getChildFile ("a.json").replaceWithText ("12345");
    reports.getChildFile ("b.json").replaceWithText ("12");
    reports.getChildFile ("c.txt").replaceWithText ("ignored");
    reports.getChildFile ("old/d.json").replaceWithText ("ignored");
    send ("GET_DISK_FREE", { { "id", "f2" } });
    r = waitFor ("DISK_FREE_INFO", "f2");
    // Just a.json and b.json count: 5 + 2 = 7 bytes. The text file has another extension, and
    // d.json lies in a subfolder, which is not searched.
    EXPECT_EQ ((int) r["bugReportCount"], 2);
    EXPECT_EQ ((int) r["bugReportBytes"], 7);

    // A root not made yet: its parent is measured.
    root.deleteRecursively();
    send ("GET_DISK_FREE", { { "id", "f3" } });
    EXPECT_EQ (waitFor ("DISK_FREE_INFO", "f3")["path"].toString(), base.getFullPathName());
}

TEST_F (StorageRootCommands, RevealNeverLeavesTheRoot)
{
    std::vector<juce::File> revealed;
    // The test's handler stands in for the system file manager and writes to a local vector by
    // reference, so it is taken out again before the test ends.
    corvantix::selector::usarGestorDePrueba ([&] (const juce::File& f) { revealed.push_back (f); });
    root.getChildFile ("Songs/s1").createDirectory();
    send ("REVEAL_FOLDER", { { "subfolder", "../../.." } });
    send ("REVEAL_FOLDER", { { "subfolder", "Songs/s1" } });
    send ("REVEAL_FOLDER", { { "subfolder", "Songs/missing" } });
    send ("REVEAL_FOLDER", { { "subfolder", "nothing/here" } });
    corvantix::selector::usarGestorDePrueba ({});
    // Four commands, three folders shown. The climb out of the root falls back to the root, and
    // "Songs/missing" to its parent. For "nothing/here" the parent does not exist either, and
    // nothing is opened.
    ASSERT_EQ (revealed.size(), 3u);
    EXPECT_EQ (revealed[0], root);
    EXPECT_EQ (revealed[1], root.getChildFile ("Songs/s1"));
    EXPECT_EQ (revealed[2], root.getChildFile ("Songs"));
}

TEST_F (StorageRootCommands, ThePickerListsTheAudioOfAChosenFolder)
{
    const auto folder = base.getChildFile ("Import");
    for (auto* name : { "a.WAV", ".hidden.wav", "b.txt", "sub/c.flac" })
    {
        folder.getChildFile (name).getParentDirectory().createDirectory();
        folder.getChildFile (name).create();
    }
    // Answers for p0 to p3 in turn: cancel, the folder twice, then two files.
    dialogs.choices = { {}, { folder }, { folder }, { folder.getChildFile ("b.txt"), folder.getChildFile ("gone.wav") } };

    send ("OPEN_AUDIO_FILE_PICKER", { { "id", "p0" } });
    auto r = waitFor ("AUDIO_FILE_PICKER_RESULT", "p0");
    EXPECT_EQ (dialogs.opened[0].title, "Seleccionar archivos");
    EXPECT_EQ (dialogs.opened[0].patterns, "*.wav;*.flac;*.mp3;*.aac;*.m4a;*.ogg;*.wma;*.aiff");
    EXPECT_EQ (dialogs.opened[0].flags, 21);
    EXPECT_TRUE ((bool) r["cancelled"]);
    EXPECT_FALSE ((bool) r["sinPermiso"]);

    send ("OPEN_AUDIO_FILE_PICKER", { { "id", "p1" }, { "mode", "folder" } });
    r = waitFor ("AUDIO_FILE_PICKER_RESULT", "p1");
    EXPECT_EQ (dialogs.opened[1].flags, 9);
    auto paths = juce::StringArray();
    for (const auto& p : *r["paths"].getArray())
        paths.add (p.toString());
    // The order of a folder scan is not fixed, so the paths are sorted before they are compared.
    paths.sort (false);
    // The search goes into subfolders and ignores the case of the extension; the hidden file and
    // the text file are left out.
    EXPECT_EQ (paths, juce::StringArray (folder.getChildFile ("a.WAV").getFullPathName(), folder.getChildFile ("sub/c.flac").getFullPathName()));
    EXPECT_EQ (r["pathsB64"].size(), 2);

    // An empty filter is taken at its word and matches no file; the default patterns apply when
    // the key is absent.
    send ("OPEN_AUDIO_FILE_PICKER", { { "id", "p2" }, { "mode", "folder" }, { "filters", "" } });
    EXPECT_EQ (waitFor ("AUDIO_FILE_PICKER_RESULT", "p2")["paths"].size(), 0);

    // "Folder" is not "folder": the file dialog, single selection; a vanished file is still a path.
    send ("OPEN_AUDIO_FILE_PICKER", { { "id", "p3" }, { "mode", "Folder" }, { "multiple", false }, { "title", "" } });
    r = waitFor ("AUDIO_FILE_PICKER_RESULT", "p3");
    // 21 for the default file dialog less 16 for multiple selection.
    EXPECT_EQ (dialogs.opened[3].flags, 5);
    EXPECT_EQ (dialogs.opened[3].title, "");
    // `multiple` changes the dialog, not its answer: both queued files come back, even b.txt,
    // whose extension is not among the patterns.
    EXPECT_EQ (r["paths"].size(), 2);
    // Five patterns give two extensions: spaces are trimmed, case is lowered, repeats are dropped,
    // and a lone "*" has no extension to give.
    EXPECT_EQ (corvantix::selector::extensionesDelFiltro (" *.WAV ;*.mp3;*.wav;*.Mp3;*"), juce::StringArray (".wav", ".mp3"));
}

TEST_F (StorageRootCommands, WholeFilesAreReadUpToThirtyTwoMebibytes)
{
    // The whole limit is read in the plain build; a sanitizer build, many times slower at
    // encoding it, reads a smaller file whole and still meets the limit on the file over it.
    constexpr int readMebibytes = (int) corvantix::testing::sizedForBuild (32, 2);
    chooseFolderInTheDialog (base);
    const auto exact = base.getChildFile ("exact.bin");
    const auto over = base.getChildFile ("over.bin");
    const auto empty = base.getChildFile ("empty.bin");
    empty.create();
    // The stream is closed when the lambda returns, so the file has its full size before a read is
    // asked for.
    const auto writeZeros = [] (const juce::File& file, int mebibytes)
    {
        juce::FileOutputStream out (file);
        juce::HeapBlock<char> block (1 << 20, true);
        for (int i = 0; i < mebibytes; ++i)
            out.write (block.get(), 1 << 20);
    };
    writeZeros (exact, readMebibytes);
    writeZeros (over, 32);
    // One byte over the limit, 33554433 in all. Together with the 32 MiB file of the plain build
    // it shows that the limit itself is still allowed.
    over.appendText ("x");

    send ("READ_FILE_BASE64", { { "id", "r1" }, { "pathB64", b64 (exact.getFullPathName()) } });
    send ("READ_FILE_BASE64", { { "id", "r2" }, { "path", over.getFullPathName() } });
    // r3 to r5 settle which key counts. `path` wins over `filePath` whenever it is present: r3
    // reads the empty file, not the oversized one, and r4 fails on its empty `path` though
    // `filePath` names a good file. r5 has `filePath` alone, which is used, but a folder is not a
    // file.
    send ("READ_FILE_BASE64", { { "id", "r3" }, { "path", empty.getFullPathName() }, { "filePath", over.getFullPathName() } });
    send ("READ_FILE_BASE64", { { "id", "r4" }, { "path", "" }, { "filePath", exact.getFullPathName() } });
    send ("READ_FILE_BASE64", { { "id", "r5" }, { "filePath", base.getFullPathName() } });

    auto r = waitFor ("READ_FILE_BASE64_RESULT", "r1");
    ASSERT_TRUE ((bool) r["success"]);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, r["base64"].toString()));
    EXPECT_EQ (decoded.getDataSize(), (size_t) readMebibytes << 20);
    EXPECT_EQ (waitFor ("READ_FILE_BASE64_RESULT", "r2")["error"].toString(), juce::String::fromUTF8 ("El archivo excede el l\xc3\xadmite m\xc3\xa1ximo de lectura."));
    r = waitFor ("READ_FILE_BASE64_RESULT", "r3");
    EXPECT_TRUE ((bool) r["success"]);
    // An empty file is a success with empty text, so the page has to look at `success`, not at the
    // length of the data.
    EXPECT_EQ (r["base64"].toString(), "");
    EXPECT_EQ (waitFor ("READ_FILE_BASE64_RESULT", "r4")["error"].toString(), "Archivo no encontrado: ");
    EXPECT_EQ (waitFor ("READ_FILE_BASE64_RESULT", "r5")["error"].toString(), "Archivo no encontrado: " + base.getFullPathName());
}
