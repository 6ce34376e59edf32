// A band's library of thousands of songs, driven as the page drives it: the index read and
// saved and every stem checked, each answered from the file jobs while the message loop goes on
// turning, also when the disk under the library stops answering.
#include "tests/app/LibraryTestSupport.h"
#include "tests/app/StuckDisk.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
constexpr int kSongs = 3000, kStems = 6;

/** Counts the message loop's turns: a timer of the loop's own fires only between turns. */
struct LoopTurns : juce::Timer
{
    int turns = 0;
    LoopTurns() { startTimer (1); }
    ~LoopTurns() override { stopTimer(); }
    void timerCallback() override { ++turns; }
};

/** Answers the disk after a minute whatever happens, so a handler that waits on it on the
    message thread fails the test instead of hanging it. */
struct DiskReleased
{
    explicit DiskReleased (const stuckdisk::StuckDisk& disk)
        : releaser ([this, &disk] {
              for (int i = 0; i < 6000 && ! done.load(); ++i)
                  std::this_thread::sleep_for (std::chrono::milliseconds (10));
              disk.answer();
          }) {}
    ~DiskReleased() { done = true; releaser.join(); }
    std::atomic<bool> done { false };
    std::thread releaser;
};

/** The index as the page writes it: songs with their stems under "Songs/<id>". */
std::string indexOf (int songs)
{
    auto all = nlohmann::json::array();
    for (int s = 0; s < songs; ++s)
    {
        auto tracks = nlohmann::json::array();
        for (int t = 0; t < kStems; ++t)
            tracks.push_back ({ { "id", "t" + std::to_string (t) }, { "name", "Stem " + std::to_string (t) },
                                { "file", "Songs/s" + std::to_string (s) + "/stem" + std::to_string (t) + ".flac" } });
        all.push_back ({ { "id", "s" + std::to_string (s) }, { "name", "Canci\xc3\xb3n " + std::to_string (s) }, { "bpm", 96 + s % 40 }, { "tracks", tracks } });
    }
    return nlohmann::json ({ { "songs", all } }).dump (1);
}

class BigLibrary : public LibraryPage
{
protected:
    /** Waits for the answer while counting the loop's turns, with the disk held until the loop
        has turned this many times: a handler that waited on the disk would turn it none. */
    juce::var answerWhileTheDiskIsHeld (stuckdisk::StuckDisk& disk, const juce::String& action, const juce::String& id, int heldTurns)
    {
        LoopTurns loop;
        pumpUntil ([&] { return loop.turns >= heldTurns; }, 60000);
        EXPECT_GE (loop.turns, heldTurns) << "the message loop turned while " << action << " waited on the disk";
        EXPECT_FALSE (waitFor (action, id, "id", 0).isObject()) << action << " answered before its disk did";
        disk.answer();
        return waitFor (action, id, "id", 60000);
    }

    /** The page's fetch of an address of its own origin made with the disk stopped: the loop turns
        on meanwhile and, when `waitsForTheDisk`, nothing is served before the disk answers. */
    std::optional<corvantix::web::HeadlessWebView::Response> fetchWhileTheDiskIsHeld (stuckdisk::StuckDisk& disk, const juce::String& url, bool waitsForTheDisk)
    {
        std::optional<corvantix::web::HeadlessWebView::Response> late;
        const DiskReleased released (disk);
        disk.stopAnswering();
        main->getWebBrowser().getHeadless()->fetchLater (url, [&] (corvantix::web::HeadlessWebView::Response r) { late = std::move (r); });
        LoopTurns loop;
        pumpUntil ([&] { return loop.turns >= 100; }, 60000);
        EXPECT_GE (loop.turns, 100) << "the message loop turned while the disk was stuck";
        if (waitsForTheDisk)
        {
            EXPECT_FALSE (late.has_value()) << url << " was served before its disk answered";
        }
        disk.answer();
        pumpUntil ([&] { return late.has_value(); }, 60000);
        return late;
    }
};
} // namespace

TEST_F (BigLibrary, TheIndexAndEveryStemAreReadOffTheMessageThreadWhileTheDiskHangs)
{
    std::optional<stuckdisk::StuckDisk> disk;
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "a library of thousands of songs is the plain build's";
    disk.emplace (base.getChildFile ("slow"));
    if (! disk->ready)
        GTEST_SKIP() << "this machine lets the test mount no FUSE folder";

    // The library on the slow disk: its index, and a file for every stem.
    const auto text = indexOf (kSongs);
    const auto onDisk = disk->backing.getChildFile ("Corvantix");
    ASSERT_TRUE (onDisk.getChildFile ("Songs").createDirectory().wasOk());
    ASSERT_TRUE (onDisk.getChildFile ("library.json").replaceWithData (text.data(), text.size()));
    juce::Array<juce::var> items;
    for (int s = 0; s < kSongs; ++s)
    {
        const auto folder = onDisk.getChildFile ("Songs/s" + juce::String (s));
        folder.createDirectory();
        for (int t = 0; t < kStems; ++t)
        {
            const auto name = "stem" + juce::String (t) + ".flac";
            folder.getChildFile (name).replaceWithText (juce::String (s * kStems + t));
            items.add (maintest::message ({}, { { "trackId", "s" + juce::String (s) + "/" + name },
                                                 { "path", disk->mount.getChildFile ("Corvantix/Songs/s" + juce::String (s) + "/" + name).getFullPathName() } }));
        }
    }
    ASSERT_TRUE (corvantix::storage::setRoot (disk->mount.getChildFile ("Corvantix")));

    // The index is read with the disk stopped: the loop turns on, the answer comes once it answers.
    {
        const DiskReleased released (*disk);
        disk->stopAnswering();
        send ("LOAD_LIBRARY", { { "id", "read" } });
        const auto data = answerWhileTheDiskIsHeld (*disk, "LIBRARY_DATA", "read", 100);
        EXPECT_EQ (data["data"].toString().toStdString(), text);
    }

    // A save of the whole index, a read right after it and a check of every stem: the read
    // waits for the save on the index's lane; the check runs beside them.
    {
        const DiskReleased released (*disk);
        disk->stopAnswering();
        send ("LOAD_LIBRARY", { { "id", "held" } });
        send ("SAVE_LIBRARY", { { "data", juce::String::fromUTF8 (text.data(), (int) text.size()) }, { "id", "save" } });
        send ("CHECK_LOCAL_FILES", { { "id", "check" }, { "items", items } });
        const auto status = waitFor ("LOCAL_FILES_STATUS", "check", "id", 60000);
        ASSERT_EQ (status["items"].size(), kSongs * kStems);
        for (int i = 0; i < status["items"].size(); i += 997)
        {
            EXPECT_TRUE ((bool) status["items"][i]["exists"]) << i;
            EXPECT_EQ ((int) status["items"][i]["sizeBytes"], juce::String (i).length()) << i;
        }
        EXPECT_EQ (answerWhileTheDiskIsHeld (*disk, "LIBRARY_DATA", "held", 100)["data"].toString().getNumBytesAsUTF8(), text.size());
    }
    // The slow disk is a read-only one: the save is refused after the read, and says so.
    const auto saved = waitFor ("LIBRARY_SAVED", "save", "id", 60000);
    ASSERT_TRUE (saved.isObject());
    EXPECT_FALSE ((bool) saved["ok"]);
    EXPECT_EQ (saved["error"].toString(), "write_failed");
    ASSERT_TRUE (corvantix::storage::setRoot (root));
}

// The page's first read of the index, a fetch of "/library.json" from the program's own origin,
// waits for a disk that stopped answering while the message loop turns on; once the disk
// answers, the page gets the same bytes and headers as from a disk that never stopped.
TEST_F (BigLibrary, ThePagesFetchOfTheIndexWaitsForItsDiskAndNotTheLoop)
{
    std::optional<stuckdisk::StuckDisk> disk;
    stuckdisk::mountStuckDisk (disk, "slow");
    if (! disk)
        return;
    const auto text = indexOf (kSongs);
    const auto onDisk = disk->backing.getChildFile ("Corvantix");
    ASSERT_TRUE (onDisk.createDirectory().wasOk());
    ASSERT_TRUE (onDisk.getChildFile ("library.json").replaceWithData (text.data(), text.size()));
    ASSERT_TRUE (corvantix::storage::setRoot (disk->mount.getChildFile ("Corvantix")));

    auto* view = main->getWebBrowser().getHeadless();
    const auto plain = view->fetch ("/library.json");
    ASSERT_EQ (plain.status, 200);
    ASSERT_EQ (plain.resource.data.size(), text.size());
    EXPECT_EQ (std::memcmp (plain.resource.data.data(), text.data(), text.size()), 0);
    EXPECT_EQ (plain.headers["Content-Type"], "application/json");

    const auto late = fetchWhileTheDiskIsHeld (*disk, "juce://juce.backend/library.json", true);
    ASSERT_TRUE (late.has_value());
    EXPECT_EQ (late->status, 200);
    EXPECT_TRUE (late->resource.data == plain.resource.data);
    EXPECT_EQ (late->resource.mimeType, plain.resource.mimeType);
    EXPECT_EQ (late->headers.getDescription(), plain.headers.getDescription());
    ASSERT_TRUE (corvantix::storage::setRoot (root));
}

// The page's fetch of a stem through "/localfile/" waits for a disk that stopped answering while
// the message loop turns on, and then gets what a disk that never stopped gives: the same bytes
// and headers, and not found for a file missing there.
TEST_F (BigLibrary, ThePagesFetchOfALocalFileWaitsForItsDiskAndNotTheLoop)
{
    std::optional<stuckdisk::StuckDisk> disk;
    stuckdisk::mountStuckDisk (disk, "slow");
    if (! disk)
        return;
    // Bytes of every value, so a short or shifted read shows.
    std::string audio (3 << 20, '\0');
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = (char) ((i * 7 + i / 251) & 0xff);
    const auto onDisk = disk->backing.getChildFile ("Corvantix/Songs/s1");
    ASSERT_TRUE (onDisk.createDirectory().wasOk());
    ASSERT_TRUE (onDisk.getChildFile ("stem 0.flac").replaceWithData (audio.data(), audio.size()));
    ASSERT_TRUE (corvantix::storage::setRoot (disk->mount.getChildFile ("Corvantix")));

    auto* view = main->getWebBrowser().getHeadless();
    struct Case { const char* path; int status; };
    for (const auto& c : { Case { "/localfile/Songs/s1/stem%200.flac", 200 }, Case { "/localfile/Songs/s1/missing.flac", 404 } })
    {
        SCOPED_TRACE (c.path);
        const auto plain = view->fetch (c.path);
        ASSERT_EQ (plain.status, c.status);
        if (c.status == 200)
        {
            ASSERT_EQ (plain.resource.data.size(), audio.size());
            EXPECT_EQ (std::memcmp (plain.resource.data.data(), audio.data(), audio.size()), 0);
            EXPECT_EQ (plain.headers["Content-Type"], "audio/flac");
        }

        // A missing file costs a lookup only, which the disk still answers.
        const auto late = fetchWhileTheDiskIsHeld (*disk, juce::String ("juce://juce.backend") + c.path, c.status == 200);
        ASSERT_TRUE (late.has_value());
        EXPECT_EQ (late->status, plain.status);
        EXPECT_TRUE (late->resource.data == plain.resource.data);
        EXPECT_EQ (late->resource.mimeType, plain.resource.mimeType);
        EXPECT_EQ (late->headers.getDescription(), plain.headers.getDescription());
    }
    ASSERT_TRUE (corvantix::storage::setRoot (root));
}
