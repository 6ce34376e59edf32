// The page's reads and saves beside a local attacker who swaps a name in the library between
// the real thing and a link leading out of it, as fast as the system lets them: what the page
// names is opened beneath the root's handle, so the link leads nowhere, however the swaps fall.
#include "tests/app/LibraryTestSupport.h"
#include "tests/app/OutsideTheLibrary.h"
#include "tests/support/BuildKind.h"
#include "tests/support/NameFlipper.h"

#include "storage/FileHash.h"

namespace
{
// A sanitized build swaps and answers many times slower: a quarter of the tries still races
// thousands of swaps against the reads, and the plain build keeps them all.
constexpr int tries = corvantix::testing::underSanitizer ? 2500 : 10000;
constexpr int batch = 250;

class LibraryPathRaces : public LibraryPage
{
protected:
    void TearDown() override
    {
        if (outside != juce::File())
            outside.deleteRecursively();
        LibraryPage::TearDown();
    }

    /** A secret in a folder of the person's outside the library, a take in a song's folder, and
        beside the take a link to the secret that a flipper can swap with it. */
    bool plantASecretBesideATake()
    {
        outside = folderOutsideTheLibrary ("cx-secret");
        const auto secret = outside.getChildFile ("id_rsa");
        const auto folder = root.getChildFile ("Songs/race");
        take = folder.getChildFile ("take.wav");
        spare = folder.getChildFile ("take.swap");
        return outside != juce::File() && secret.replaceWithText ("SECRET KEY") && folder.createDirectory().wasOk()
               && take.replaceWithText ("library bytes") && secret.createSymbolicLink (spare, true);
    }

    juce::File outside, take, spare;

    /** Sends `tries` messages built by make in batches, and hands each answer of the action
        to check; every message is answered. */
    template <typename Make, typename Check>
    void inBatches (const juce::String& answerAction, Make&& make, Check&& check)
    {
        for (int done = 0; done < tries; done += batch)
        {
            main->getWebBrowser().clearEmittedEvents();
            for (int i = 0; i < batch; ++i)
                make (done + i);
            ASSERT_TRUE (pumpUntil ([&] { return (int) events (answerAction).size() >= batch; }, 60000))
                << events (answerAction).size() << " of " << batch << " answered";
            for (const auto& e : events (answerAction))
                check (e);
        }
    }
};
} // namespace

TEST_F (LibraryPathRaces, AReadOfANameSwappedWithALinkToASecretNeverReturnsTheSecret)
{
    ASSERT_TRUE (plantASecretBesideATake());
    if (! NameFlipper::swapsHere (take, spare))
        GTEST_SKIP() << "this file system cannot swap two names in one step";

    int leaks = 0, read = 0;
    {
        const NameFlipper flipper (take, spare);
        inBatches ("READ_FILE_BASE64_RESULT", [&] (int i)
        {
            send ("READ_FILE_BASE64", { { "id", "r" + juce::String (i) }, { "path", take.getFullPathName() } });
        }, [&] (const juce::var& e)
        {
            if (! (bool) e["success"])
                return;
            ++read;
            juce::MemoryOutputStream bytes;
            juce::Base64::convertFromBase64 (bytes, e["base64"].toString());
            if (bytes.toString() != "library bytes")
                ++leaks;
        });
        EXPECT_FALSE (flipper.everFailed());
        EXPECT_GT (flipper.count(), 1000);
    }
    EXPECT_EQ (leaks, 0);
    EXPECT_GT (read, 0);   // the real file was read whenever it stood there
}

TEST_F (LibraryPathRaces, AHashOfANameSwappedWithALinkToASecretIsNeverTheSecretsHash)
{
    ASSERT_TRUE (plantASecretBesideATake());
    if (! NameFlipper::swapsHere (take, spare))
        GTEST_SKIP() << "this file system cannot swap two names in one step";
    const auto secretsHash = juce::String (corvantix::storage::huellaDeLosBytes ("SECRET KEY", 10));

    constexpr int perMessage = 100;
    int leaks = 0, hashed = 0;
    {
        const NameFlipper flipper (take, spare);
        for (int done = 0; done < tries; done += perMessage)
        {
            main->getWebBrowser().clearEmittedEvents();
            juce::Array<juce::var> items;
            for (int i = 0; i < perMessage; ++i)
            {
                auto* item = new juce::DynamicObject();
                item->setProperty ("id", "h" + juce::String (done + i));
                item->setProperty ("path", take.getFullPathName());
                items.add (juce::var (item));
            }
            send ("HASH_LOCAL_FILES", { { "id", "batch" }, { "items", items } });
            const auto answer = waitFor ("LOCAL_FILES_HASHED", "batch");
            ASSERT_TRUE (answer.isObject());
            for (const auto& item : *answer["items"].getArray())
            {
                if (item.hasProperty ("contentHash"))
                    ++hashed;
                if (item["contentHash"].toString() == secretsHash || (int) item["sizeBytes"] == 10)
                    ++leaks;
            }
        }
        EXPECT_FALSE (flipper.everFailed());
    }
    EXPECT_EQ (leaks, 0);
    EXPECT_GT (hashed, 0);
}

TEST_F (LibraryPathRaces, SavesIntoAFolderSwappedWithALinkToAFolderOutsideNeverWriteOutside)
{
    outside = folderOutsideTheLibrary ("cx-elsewhere");
    ASSERT_NE (outside, juce::File());
    const auto songs = root.getChildFile ("Songs");
    const auto folder = songs.getChildFile ("s1");
    spare = songs.getChildFile ("s1.swap");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (outside.createSymbolicLink (spare, true));
    if (! NameFlipper::swapsHere (folder, spare))
        GTEST_SKIP() << "this file system cannot swap two names in one step";
    const auto data = b64 (juce::String ("a stem"));

    int saved = 0;
    {
        const NameFlipper flipper (folder, spare);
        inBatches ("FILE_SAVED", [&] (int i)
        {
            // A few names over and over, and a deeper folder that the save makes.
            const auto sub = i % 2 == 0 ? juce::String ("Songs/s1") : juce::String ("Songs/s1/deeper");
            send ("SAVE_FILE", { { "id", "s" + juce::String (i) }, { "filename", "stem" + juce::String (i % 4) + ".wav" }, { "subfolder", sub }, { "data", data } });
        }, [&] (const juce::var& e)
        {
            if ((bool) e["ok"])
                ++saved;
            else
                EXPECT_EQ (e["error"].toString(), "write_failed");
        });
        EXPECT_FALSE (flipper.everFailed());
        EXPECT_GT (flipper.count(), 1000);
    }
    // Whichever name the real folder ended under, everything saved is in it, and nothing outside.
    const auto real = folder.isSymbolicLink() ? spare : folder;
    EXPECT_TRUE (outside.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).isEmpty());
    EXPECT_GT (saved, 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (real.getChildFile ((k % 2 == 0 ? "" : "deeper/") + juce::String ("stem") + juce::String (k) + ".wav").loadFileAsString(), "a stem") << k;
    // No temporary stays behind in either folder.
    EXPECT_TRUE (real.findChildFiles (juce::File::findFiles, true, ".*").isEmpty());
}

TEST_F (LibraryPathRaces, DeletingASongWhoseFolderIsSwappedWithALinkNeverDeletesOutside)
{
    outside = folderOutsideTheLibrary ("cx-keep");
    ASSERT_NE (outside, juce::File());
    for (int k = 0; k < 20; ++k)
        ASSERT_TRUE (outside.getChildFile ("doc" + juce::String (k) + ".txt").replaceWithText ("keep"));
    const auto song = root.getChildFile ("Songs/s9");
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round)
    {
        const auto inner = song.getChildFile ("stems"), swap = song.getChildFile ("stems.swap");
        ASSERT_TRUE (inner.createDirectory().wasOk());
        for (int k = 0; k < 20; ++k)
            ASSERT_TRUE (inner.getChildFile ("doc" + juce::String (k) + ".txt").replaceWithText ("stem"));
        ASSERT_TRUE (outside.createSymbolicLink (swap, true));
        if (! NameFlipper::swapsHere (inner, swap))
            GTEST_SKIP() << "this file system cannot swap two names in one step";
        {
            // A removal that meets the link midway leaves the rest for the next ask; the flipper
            // swaps in vain once the song's folder is gone.
            const NameFlipper flipper (inner, swap);
            for (int ask = 0; ask < 400 && song.exists(); ++ask)
            {
                send ("DELETE_SONG_FILES", { { "songId", "s9" } });
                pumpUntil ([&] { return ! song.exists(); }, 50);
            }
            ASSERT_FALSE (song.exists()) << round;
        }
    }
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFiles), 20);
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ (outside.getChildFile ("doc" + juce::String (k) + ".txt").loadFileAsString(), "keep") << k;
}

TEST_F (LibraryPathRaces, TheLibrarysOwnFileNamesAreNoFolderOrFileThePageMayMake)
{
    send ("SAVE_LIBRARY", { { "data", "{\"songs\":[]}" }, { "id", "first" } });
    ASSERT_TRUE ((bool) waitFor ("LIBRARY_SAVED", "first")["ok"]);
    struct Row { const char* subfolder; const char* filename; };
    const Row rows[] = { { "library.json", "x.wav" }, { "library.json/deeper", "x.wav" }, { "", "library.json" }, { "/", "library.json" } };
    int n = 0;
    for (const auto& r : rows)
    {
        const auto id = "reserved-" + juce::String (++n);
        send ("SAVE_FILE", { { "id", id }, { "filename", r.filename }, { "subfolder", r.subfolder }, { "data", b64 (juce::String ("page bytes")) } });
        const auto answer = waitFor ("FILE_SAVED", id);
        EXPECT_FALSE ((bool) answer["ok"]) << r.subfolder << " " << r.filename;
        EXPECT_EQ (answer["error"].toString(), "write_failed") << r.subfolder << " " << r.filename;
    }
    // The index is still a file, and the next save of it goes through.
    EXPECT_TRUE (root.getChildFile ("library.json").existsAsFile());
    EXPECT_EQ (root.getChildFile ("library.json").loadFileAsString(), "{\"songs\":[]}");
    send ("SAVE_LIBRARY", { { "data", "{\"songs\":[1]}" }, { "id", "after" } });
    const auto saved = waitFor ("LIBRARY_SAVED", "after");
    EXPECT_TRUE ((bool) saved["ok"]) << saved["error"].toString();
    EXPECT_EQ (root.getChildFile ("library.json").loadFileAsString(), "{\"songs\":[1]}");
}
