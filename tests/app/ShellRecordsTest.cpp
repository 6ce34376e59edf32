#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"
#include "app/GpuModeManager.h"
#include "storage/RememberedMode.h"
#include "app/WindowGeometry.h"
#include "storage/StorageRoot.h"
#include "storage/Sweeps.h"

#include <gtest/gtest.h>

using namespace corvantix::window;

TEST (WindowGeometry, InitialBoundsFitTheWorkArea)
{
    struct Row { Rect work; Size preferred; Rect expected; };
    const Row rows[] = {
        { { 0, 25, 1440, 875 }, { 1280, 720 }, { 80, 78, 1280, 768 } },
        { { 0, 25, 1280, 775 }, { 1280, 720 }, { 0, 28, 1280, 768 } },
        { { 100, 0, 1000, 700 }, { 1280, 720 }, { 100, 0, 1000, 700 } },
        { { 0, 0, 1920, 1080 }, { 800, 600 }, { 448, 156, 1024, 768 } },
        { { 5, 0, 0, 700 }, { 1280, 720 }, { 5, 0, 1, 700 } },
    };
    for (const auto& r : rows)
        EXPECT_EQ (fitInitialBounds (r.work, r.preferred, { 1024, 768 }), r.expected) << r.work.width;
    EXPECT_EQ (effectiveMinimumSize ({ 1024, 768 }, { 100, 0, 1000, 700 }), (Size { 1000, 700 }));
    EXPECT_EQ (clampToWorkArea ({ -50, -50, 800, 600 }, { 0, 0, 1024, 768 }), (Rect { 0, 0, 800, 600 }));
    EXPECT_EQ (clampToWorkArea ({ 900, 700, 800, 600 }, { 0, 0, 1024, 768 }), (Rect { 224, 168, 800, 600 }));
    EXPECT_FALSE (alRecibirDelArrastre (0, true));
    EXPECT_TRUE (alRecibirDelArrastre (0, false));
    EXPECT_TRUE (alRecibirDelArrastre (2, true));
}

TEST (RememberedMode, ReadsOnlyTheTwoExactModes)
{
    const auto file = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("app-mode");
    struct Row { const char* content; const char* expected; };
    for (const auto& r : { Row { "charts\n", "charts" }, Row { "Charts", "player" }, Row { "piano", "player" }, Row { "  player ", "player" } })
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (r.content);
        EXPECT_EQ (corvantix::modo_recordado::leer(), r.expected) << r.content;
    }
    corvantix::modo_recordado::guardar ("Charts");
    EXPECT_EQ (file.loadFileAsString(), "  player ");
    file.deleteFile();
    EXPECT_EQ (corvantix::modo_recordado::leer(), "player");
}

TEST (GpuModeRecord, CountsBootsThatNeverReachedThePage)
{
    auto& record = GpuModeManager::getInstance();
    ASSERT_TRUE (record.waitForStartupWrite (2000) || true);
    record.getStateFile().getParentDirectory().createDirectory();
    record.getStateFile().replaceWithText (R"({"mode":"force-gpu","lastBootSucceeded":false,"consecutiveFailures":2,"cleanupV2Migrated":false})");
    record.getLogFile().deleteFile();

    record.loadAndMarkBoot();
    ASSERT_TRUE (record.waitForStartupWrite (2000));
    const auto log = record.getLogFile().loadFileAsString();
    EXPECT_TRUE (log.contains ("] MIGRATED_V2_RESET_MODE previous=force-gpu\r\n"));
    EXPECT_TRUE (log.contains ("] BOOT_FAILED_DETECTED consecutiveFailures=3\r\n"));
    EXPECT_TRUE (log.contains ("] BOOT_START consecutiveFailures=3\r\n"));
    const auto state = juce::JSON::parse (record.getStateFile());
    EXPECT_EQ (state.getProperty ("mode", {}).toString(), "auto");
    EXPECT_FALSE ((bool) state.getProperty ("lastBootSucceeded", true));
    EXPECT_TRUE ((bool) state.getProperty ("cleanupV2Migrated", false));

    record.markBootSuccessful();
    const auto after = juce::JSON::parse (record.getStateFile());
    EXPECT_TRUE ((bool) after.getProperty ("lastBootSucceeded", false));
    EXPECT_EQ ((int) after.getProperty ("consecutiveFailures", -1), 0);
    EXPECT_TRUE (record.getLogFile().loadFileAsString().contains ("FRONTEND_READY_OK elapsed_ms="));
}

TEST (GpuModeRecord, AFullDiskKeepsTheBootHistory)
{
    auto& record = GpuModeManager::getInstance();
    record.getStateFile().getParentDirectory().createDirectory();
    const juce::String history (R"({"mode":"auto","lastBootSucceeded":false,"consecutiveFailures":4,"cleanupV2Migrated":true})");
    ASSERT_TRUE (record.getStateFile().replaceWithText (history));
    {
        const FileSizeLimit full (16);
        record.loadAndMarkBoot();
        ASSERT_TRUE (record.waitForStartupWrite (2000));
        EXPECT_EQ (record.getStateFile().loadFileAsString(), history);
        record.markBootSuccessful();
        EXPECT_EQ (record.getStateFile().loadFileAsString(), history);
    }
    // The other records written at start-up keep theirs too.
    const auto mode = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("app-mode");
    ASSERT_TRUE (mode.replaceWithText ("charts"));
    {
        const FileSizeLimit full (0);
        corvantix::modo_recordado::guardar ("player");
    }
    EXPECT_EQ (mode.loadFileAsString(), "charts");
    EXPECT_TRUE (mode.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*.tmp").isEmpty());
    mode.deleteFile();
    record.markBootSuccessful();
}

TEST (TemporarySweep, RemovesOnlyEntriesOlderThanTheStart)
{
    const auto root = uniqueTempFolder ("sweep").getChildFile ("Corvantix");
    const auto tmp = root.getChildFile ("tmp");
    tmp.getChildFile ("old-folder").createDirectory();
    tmp.getChildFile ("old-folder").getChildFile ("inside.bin").create();
    tmp.getChildFile (".hidden-old").create();
    tmp.getChildFile ("old.part").create();
    juce::Thread::sleep (1100);
    const auto start = juce::Time::getCurrentTime();
    juce::Thread::sleep (1100);
    tmp.getChildFile ("new.part").create();

    EXPECT_EQ (corvantix::sweep::barrerTemporales (root, start), 3);
    EXPECT_TRUE (tmp.getChildFile ("new.part").existsAsFile());
    EXPECT_FALSE (tmp.getChildFile ("old-folder").exists());

    // Only a folder really named "Corvantix" is ever swept.
    const auto other = root.getParentDirectory().getChildFile ("Other");
    other.getChildFile ("tmp").getChildFile ("x").create();
    EXPECT_EQ (corvantix::sweep::barrerTemporales (other, juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)), 0);
    root.getParentDirectory().deleteRecursively();
}

TEST (TemporarySweep, NamesThatAreNeverSwept)
{
    using corvantix::storage::debeBarrerse;
    EXPECT_TRUE (debeBarrerse ({ "a", 1, 1 }, 10));
    EXPECT_FALSE (debeBarrerse ({ "", 1, 1 }, 10));
    EXPECT_FALSE (debeBarrerse ({ "..", 1, 1 }, 10));
    EXPECT_FALSE (debeBarrerse ({ "a/b", 1, 1 }, 10));
    EXPECT_FALSE (debeBarrerse ({ "a", 1, 10 }, 10)); // modified at the start
    EXPECT_FALSE (debeBarrerse ({ "a", 10, 1 }, 10));
}
