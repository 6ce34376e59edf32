// Run as an unprivileged user by UnprivilegedLibraryTest (setpriv), against folders root made:
// the failures a user meets and root never does (EACCES, a read-only storage root).
#include "tests/app/LibraryTestSupport.h"

#include "app/services/FileChoosers.h"

#include <unistd.h>

namespace
{
// An unset variable gives an empty File, which SetUp takes as the sign to skip.
juce::File fixture()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("CORVANTIX_FIXTURE", {});
    return path.isEmpty() ? juce::File() : juce::File (path);
}

class AsNobody : public LibraryPage
{
protected:
    void SetUp() override
    {
        // Root passes over permission bits, so the refusals expected below would not happen.
        // GTEST_SKIP returns from SetUp at once, and the test body is not run.
        if (fixture() == juce::File() || ::geteuid() == 0)
            GTEST_SKIP() << "only run by UnprivilegedLibraryTest, as an unprivileged user";
        LibraryPage::SetUp();
        fx = fixture();
        chooseFolderInTheDialog (fx);   // the person's own files, handed to the page from the dialog
    }

    // Changes the program's storage root and the inherited root member together, so that both name
    // the same folder.
    void useRoot (const juce::File& r)
    {
        ASSERT_TRUE (corvantix::storage::setRoot (r));
        root = r;
    }

    juce::File fx;
};
} // namespace

// Each request must answer with its own error and leave the old contents as they were: "old
// index", "take" and "mine" are what the fixture holds beforehand.
TEST_F (AsNobody, AReadOnlyRootLosesNothingAndAnswersNoOk)
{
    const auto ro = fx.getChildFile ("ro/Corvantix");
    useRoot (ro);

    send ("SAVE_LIBRARY", { { "data", "new index" } });
    // This request carries no id, so its reply is awaited by count and read as the latest one.
    ASSERT_FALSE (waitForCount ("LIBRARY_SAVED", 1).empty());
    EXPECT_EQ (ro.getChildFile ("library.json").loadFileAsString(), "old index");
    EXPECT_FALSE ((bool) events ("LIBRARY_SAVED").back()["ok"]);
    EXPECT_EQ (events ("LIBRARY_SAVED").back()["error"].toString(), "write_failed");

    send ("SAVE_FILE", { { "id", "s" }, { "filename", "drums.wav" }, { "subfolder", "Songs/s1" }, { "data", b64 (bytesOf ("overwrite")) } });
    auto r = waitFor ("FILE_SAVED", "s");
    EXPECT_FALSE ((bool) r["ok"]);
    EXPECT_EQ (r["error"].toString(), "write_failed");
    EXPECT_EQ (ro.getChildFile ("Songs/s1/drums.wav").loadFileAsString(), "take");

    // A refused move has two files to keep: the user's source must still read "mine" and the
    // existing destination "take".
    const auto users = fx.getChildFile ("user.wav");
    send ("SAVE_FILE_FROM_PATH", { { "id", "m" }, { "path", users.getFullPathName() }, { "filename", "drums.wav" }, { "subfolder", "Songs/s1" } });
    r = waitFor ("FILE_SAVED", "m");
    EXPECT_EQ (r["error"].toString(), "move_failed");
    EXPECT_EQ (users.loadFileAsString(), "mine");
    EXPECT_EQ (ro.getChildFile ("Songs/s1/drums.wav").loadFileAsString(), "take");

    send ("SAVE_AND_HASH_IMAGE", { { "id", "i" }, { "filename", "c.png" }, { "data", b64 (bytesOf ("png")) } });
    EXPECT_TRUE (waitFor ("IMAGE_SAVE_COMPLETE", "i")["error"].toString().startsWith ("file_write_failed: "));

    send ("DELETE_TRACK_FILE", { { "id", "d" }, { "songId", "s1" }, { "filename", "drums.wav" } });
    EXPECT_EQ (waitFor ("TRACK_FILE_DELETED", "d")["error"].toString(), "el sistema no dejo borrarlo");

    // Two different refusals: a folder that exists but cannot be written to, and a new one that
    // cannot be made inside it.
    send ("SET_STORAGE_ROOT", { { "id", "w" }, { "path", ro.getFullPathName() } });
    EXPECT_EQ (waitFor ("STORAGE_ROOT_RESULT", "w")["status"].toString(), "notWritable");
    send ("SET_STORAGE_ROOT", { { "id", "c" }, { "path", fx.getChildFile ("ro/new").getFullPathName() } });
    EXPECT_EQ (waitFor ("STORAGE_ROOT_RESULT", "c")["status"].toString(), "notCreatable");
    // Neither refusal may change the root; the migration below still works on the read-only one.
    EXPECT_EQ (corvantix::storage::getRoot(), ro);

    send ("MIGRATE_SONGS_FOLDER", { { "requestId", "g" }, { "songIds", juce::Array<juce::var> { "legacy" } } });
    // This reply carries its id under "requestId", so waitFor is told which property to match.
    r = waitFor ("MIGRATION_SONGS_FOLDER_RESULT", "g", "requestId");
    EXPECT_EQ (r["failed"][0]["error"].toString(), "move_failed");
    EXPECT_TRUE (ro.getChildFile ("legacy/t.wav").existsAsFile());
}

TEST_F (AsNobody, ThePickerSaysWhenTheSystemRefusesToRead)
{
    struct Row { juce::Array<juce::File> chosen; const char* mode; bool sinPermiso; int paths; };
    // One unreadable file spoils the whole choice: open.wav beside secret.wav gives 0 paths. A
    // missing file is not a refusal, so open.wav beside gone.wav gives both paths and no
    // sinPermiso.
    const Row rows[] = {
        { { fx.getChildFile ("open.wav"), fx.getChildFile ("secret.wav") }, "files", true, 0 },
        { { fx.getChildFile ("secretdir") }, "folder", true, 0 },
        { { fx.getChildFile ("open.wav"), fx.getChildFile ("gone.wav") }, "files", false, 2 },
    };
    std::vector<juce::Array<juce::File>> queue;
    for (const auto& r : rows)
        queue.push_back (r.chosen);
    // Stands in for the system dialog and hands out one prepared choice per request, in row order.
    // The answer is posted to the message loop, so it arrives after the opening call has returned,
    // and it holds its own copy because the queue entry is erased first.
    corvantix::selector::usarDialogoDePrueba ([&queue] (const auto&, std::function<void (juce::Array<juce::File>)> answer)
    {
        auto next = queue.front();
        queue.erase (queue.begin());
        juce::MessageManager::callAsync ([answer, next] { answer (next); });
    });
    int n = 0;
    for (const auto& r : rows)
    {
        const auto id = "p" + juce::String (++n);
        send ("OPEN_AUDIO_FILE_PICKER", { { "id", id }, { "mode", r.mode } });
        const auto reply = waitFor ("AUDIO_FILE_PICKER_RESULT", id);
        EXPECT_EQ ((bool) reply["sinPermiso"], r.sinPermiso) << id;
        EXPECT_EQ (reply["paths"].size(), r.paths) << id;
        // A refusal also reports itself as cancelled, since no path comes back.
        EXPECT_EQ ((bool) reply["cancelled"], r.paths == 0) << id;
    }
    corvantix::selector::usarDialogoDePrueba ({});

    send ("READ_FILE_BASE64", { { "id", "r" }, { "path", fx.getChildFile ("secret.wav").getFullPathName() } });
    EXPECT_EQ (waitFor ("READ_FILE_BASE64_RESULT", "r")["error"].toString(), "No se pudo leer el archivo.");
    send ("HASH_LOCAL_FILES", { { "id", "h" }, { "items", juce::Array<juce::var> { maintest::message ({}, { { "id", "x" }, { "path", fx.getChildFile ("secret.wav").getFullPathName() } }) } } });
    // An unreadable file keeps its place in the reply; only its hash is absent.
    EXPECT_FALSE (waitFor ("LOCAL_FILES_HASHED", "h")["items"][0].hasProperty ("contentHash"));
}

TEST_F (AsNobody, AMigrationThatFailsHalfWayLeavesEverySongWholeInOnePlace)
{
    const auto rw = fx.getChildFile ("rw/Corvantix");
    useRoot (rw);
    const auto songs = rw.getChildFile ("Songs");   // a link to another volume
    // The case depends on this link: across volumes a move cannot be a plain rename, so files must
    // be copied and can fail part of the way.
    ASSERT_TRUE (songs.isSymbolicLink());

    send ("MIGRATE_SONGS_FOLDER", { { "requestId", "h" }, { "songIds", juce::Array<juce::var> { "half", "fine" } } });
    const auto r = waitFor ("MIGRATION_SONGS_FOLDER_RESULT", "h", "requestId", 60000);
    ASSERT_TRUE (r.isObject());
    // "half" is asked for first and fails, yet "fine" is still moved: one failure does not end the
    // batch.
    EXPECT_EQ (juce::JSON::toString (r["moved"], true), R"(["fine"])");
    ASSERT_EQ (r["failed"].size(), 1);
    EXPECT_EQ (r["failed"][0]["error"].toString(), "move_failed");
    EXPECT_EQ (r["failed"][0]["source"].toString(), rw.getChildFile ("half").getFullPathName());

    // The full 4194304 bytes must still be at the source, so nothing was removed or cut short
    // before the move failed.
    EXPECT_EQ (rw.getChildFile ("half/a.wav").getSize(), 4 * 1048576);
    EXPECT_TRUE (rw.getChildFile ("half/z.wav").exists());
    EXPECT_FALSE (songs.getChildFile ("half").exists());
    // The pattern looks for names that begin with a dot, where an unfinished copy could remain
    // unnoticed beside the songs.
    EXPECT_EQ (songs.findChildFiles (juce::File::findFilesAndDirectories, false, ".*").size(), 0);   // no partial copy
    EXPECT_EQ (songs.getChildFile ("fine/b.wav").loadFileAsString(), "b");
    EXPECT_FALSE (rw.getChildFile ("fine").exists());
}
