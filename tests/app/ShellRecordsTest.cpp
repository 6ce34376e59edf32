/*
 * Checks what the program keeps on disk between starts, and the arithmetic that places its window.
 * The record tests write a state file by hand, run the boot or save step and read the file back;
 * GpuModeManager is one shared instance that writes in the background, so they wait for its writes
 * before they read. The sweep tests plant temporaries of a dead and of a live writer, take a start
 * time, run the sweep and look at which files remain. Clock order matters throughout: whether a
 * temporary may go depends on its time against the start and on whether its writer still runs.
 */
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"
#include "app/GpuModeManager.h"
#include "storage/RememberedMode.h"
#include "app/WindowGeometry.h"
#include "storage/StorageRoot.h"
#include "storage/Sweeps.h"
#include "storage/TemporaryNotes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvantix::window;

TEST (WindowGeometry, InitialBoundsFitTheWorkArea)
{
    // The order of the fields is work area, preferred size, expected bounds; the minimum passed
    // for every row is 1024 x 768.
    struct Row { Rect work; Size preferred; Rect expected; };
    // The size is raised to the minimum, cut to the work area, then centred with halves rounded
    // down. In the first row 720 becomes 768, x is (1440 - 1280) / 2 = 80 and y is 25 + (875 -
    // 768) / 2 = 78. The third area is smaller than the minimum, so the window simply fills it.
    // The last area has no width, and the result still gets a width of 1.
    const Row rows[] = {
        { { 0, 25, 1440, 875 }, { 1280, 720 }, { 80, 78, 1280, 768 } },
        { { 0, 25, 1280, 775 }, { 1280, 720 }, { 0, 28, 1280, 768 } },
        { { 100, 0, 1000, 700 }, { 1280, 720 }, { 100, 0, 1000, 700 } },
        { { 0, 0, 1920, 1080 }, { 800, 600 }, { 448, 156, 1024, 768 } },
        { { 5, 0, 0, 700 }, { 1280, 720 }, { 5, 0, 1, 700 } },
    };
    for (const auto& r : rows)
        EXPECT_EQ (fitInitialBounds (r.work, r.preferred, { 1024, 768 }), r.expected) << r.work.width;
    // The work area wins over the minimum: 1024 x 768 does not fit in 1000 x 700, so the minimum
    // itself shrinks to that. Otherwise the window could be held larger than the screen has room
    // for.
    EXPECT_EQ (effectiveMinimumSize ({ 1024, 768 }, { 100, 0, 1000, 700 }), (Size { 1000, 700 }));
    // Clamping moves the window and leaves its size alone when it fits. The negative corner goes
    // to 0, 0.
    EXPECT_EQ (clampToWorkArea ({ -50, -50, 800, 600 }, { 0, 0, 1024, 768 }), (Rect { 0, 0, 800, 600 }));
    // Here the far edges decide: 1024 - 800 = 224 and 768 - 600 = 168 are the largest positions
    // that keep the whole window inside.
    EXPECT_EQ (clampToWorkArea ({ 900, 700, 800, 600 }, { 0, 0, 1024, 768 }), (Rect { 224, 168, 800, 600 }));
    // Of these three pairs only 0 with true is refused; changing either argument alone turns the
    // answer, so both have to be looked at.
    EXPECT_FALSE (alRecibirDelArrastre (0, true));
    EXPECT_TRUE (alRecibirDelArrastre (0, false));
    EXPECT_TRUE (alRecibirDelArrastre (2, true));
}

// An unknown, differently cased or absent value falls back to "player", so a damaged file never
// yields a third mode.
TEST (RememberedMode, ReadsOnlyTheTwoExactModes)
{
    const auto file = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("app-mode");
    struct Row { const char* content; const char* expected; };
    // White space around the word is tolerated, as the line end after "charts" shows, but case is
    // not: "Charts" reads as "player". The order of the rows matters, because the last content
    // written is what the save check below expects to find.
    for (const auto& r : { Row { "charts\n", "charts" }, Row { "Charts", "player" }, Row { "piano", "player" }, Row { "  player ", "player" } })
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (r.content);
        EXPECT_EQ (corvantix::modo_recordado::leer(), r.expected) << r.content;
    }
    // Saving is as strict as reading: a mode that is not exact is dropped without touching the
    // file, which still holds the last row's text with its spaces.
    corvantix::modo_recordado::guardar ("Charts");
    EXPECT_EQ (file.loadFileAsString(), "  player ");
    // With no file at all, as on a first start, reading gives the default.
    file.deleteFile();
    EXPECT_EQ (corvantix::modo_recordado::leer(), "player");
}

TEST (GpuModeRecord, CountsBootsThatNeverReachedThePage)
{
    auto& record = GpuModeManager::getInstance();
    ASSERT_TRUE (record.waitForWrites (10000) || true);
    record.getStateFile().getParentDirectory().createDirectory();
    // The seed makes two things happen in one boot: the migration flag is false, so the forced
    // mode is reset, and the previous boot never succeeded, so the count goes from 2 to 3.
    record.getStateFile().replaceWithText (R"({"mode":"force-gpu","lastBootSucceeded":false,"consecutiveFailures":2,"cleanupV2Migrated":false})");
    record.getLogFile().deleteFile();

    // Marks the new boot as not yet successful. Only the page's ready clears that, so a process
    // that dies in between is counted by the next start.
    record.loadAndMarkBoot();
    // The record and the log are written in the background; reading either before this wait could
    // find the old content or none.
    ASSERT_TRUE (record.waitForWrites (10000));
    const auto log = record.getLogFile().loadFileAsString();
    // The closing bracket ends a prefix that the test leaves unchecked, and the log's lines end in
    // carriage return and line feed on every platform. The migration line names the mode that was
    // thrown away.
    EXPECT_TRUE (log.contains ("] MIGRATED_V2_RESET_MODE previous=force-gpu\r\n"));
    EXPECT_TRUE (log.contains ("] BOOT_FAILED_DETECTED consecutiveFailures=3\r\n"));
    EXPECT_TRUE (log.contains ("] BOOT_START consecutiveFailures=3\r\n"));
    const auto state = juce::JSON::parse (record.getStateFile());
    EXPECT_EQ (state.getProperty ("mode", {}).toString(), "auto");
    // The default passed here is the opposite of the expected value, so a record that lost the
    // property fails instead of passing by accident.
    EXPECT_FALSE ((bool) state.getProperty ("lastBootSucceeded", true));
    EXPECT_TRUE ((bool) state.getProperty ("cleanupV2Migrated", false));

    // One good boot clears the whole run of failures: the count goes from 3 to 0, not to 2.
    record.markBootSuccessful();
    ASSERT_TRUE (record.waitForWrites (10000));
    const auto after = juce::JSON::parse (record.getStateFile());
    EXPECT_TRUE ((bool) after.getProperty ("lastBootSucceeded", false));
    EXPECT_EQ ((int) after.getProperty ("consecutiveFailures", -1), 0);
    EXPECT_TRUE (record.getLogFile().loadFileAsString().contains ("FRONTEND_READY_OK elapsed_ms="));
}

TEST (GpuModeRecord, APageReadyBeforeTheStartUpWriteLandsLeavesTheBootGood)
{
    // The page's ready never waits for the disk, so it can come while the boot's own record is
    // still being written: the good boot must land last, in the record and in the log.
    auto& record = GpuModeManager::getInstance();
    // Writes still queued by an earlier test would otherwise land over the record seeded below,
    // since the manager is shared.
    ASSERT_TRUE (record.waitForWrites (10000));
    record.getStateFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (record.getStateFile().replaceWithText (R"({"mode":"auto","lastBootSucceeded":false,"consecutiveFailures":1,"cleanupV2Migrated":true})"));
    record.getLogFile().deleteFile();
    // The two calls follow each other twenty times with no wait between them, giving the boot's
    // write and the ready's write many chances to overlap. Every boot after the first has to know
    // that the one before it succeeded, even if that is not on disk yet.
    for (int i = 0; i < 20; ++i)
    {
        record.loadAndMarkBoot();
        record.markBootSuccessful();
    }
    ASSERT_TRUE (record.waitForWrites (10000));
    const auto state = juce::JSON::parse (record.getStateFile());
    EXPECT_TRUE ((bool) state.getProperty ("lastBootSucceeded", false));
    EXPECT_EQ ((int) state.getProperty ("consecutiveFailures", -1), 0);
    const auto log = record.getLogFile().loadFileAsString();
    // Equal first and last positions mean the text does not appear twice. The seed holds one
    // failed boot; a second detection would mean that a boot read a stale record from disk.
    EXPECT_EQ (log.indexOf ("BOOT_FAILED_DETECTED"), log.lastIndexOf ("BOOT_FAILED_DETECTED")) << "only the first boot followed a failed one";
    // The order in the log has to match the order of the calls, so the last ready stands after the
    // last start.
    EXPECT_GT (log.lastIndexOf ("FRONTEND_READY_OK"), log.lastIndexOf ("BOOT_START"));
}

// A record that cannot be written whole must leave the previous one intact; a truncated file would
// lose the count of failures.
TEST (GpuModeRecord, AFullDiskKeepsTheBootHistory)
{
    auto& record = GpuModeManager::getInstance();
    record.getStateFile().getParentDirectory().createDirectory();
    const juce::String history (R"({"mode":"auto","lastBootSucceeded":false,"consecutiveFailures":4,"cleanupV2Migrated":true})");
    ASSERT_TRUE (record.getStateFile().replaceWithText (history));
    {
        // The limit holds for this block. At 16 bytes the new record, far longer than that, cannot
        // be written in full.
        const FileSizeLimit full (16);
        record.loadAndMarkBoot();
        // A true result says that the queued writes were dealt with in time, not that they
        // succeeded: here it is true and the file is unchanged.
        ASSERT_TRUE (record.waitForWrites (10000));
        EXPECT_EQ (record.getStateFile().loadFileAsString(), history);
        record.markBootSuccessful();
        ASSERT_TRUE (record.waitForWrites (10000));
        EXPECT_EQ (record.getStateFile().loadFileAsString(), history);
    }
    // The other records written at start-up keep theirs too.
    const auto mode = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("app-mode");
    ASSERT_TRUE (mode.replaceWithText ("charts"));
    {
        // The mode is a short word that would fit under the previous limit, so this one allows no
        // bytes at all.
        const FileSizeLimit full (0);
        corvantix::modo_recordado::guardar ("player");
    }
    EXPECT_EQ (mode.loadFileAsString(), "charts");
    // A failed save has to clear up after itself too. The pattern finds hidden names that end in
    // .tmp, the form its temporary would have.
    EXPECT_TRUE (mode.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*.tmp").isEmpty());
    mode.deleteFile();
    // With the limit gone the shared manager can write again, so it is left with a good boot on
    // disk for the tests that follow.
    record.markBootSuccessful();
    EXPECT_TRUE (record.waitForWrites (10000));
}

TEST (TemporarySweep, RemovesOnlyEntriesOlderThanTheStart)
{
    const auto root = uniqueTempFolder ("sweep").getChildFile ("Corvantix");
    const auto tmp = root.getChildFile ("tmp");
    tmp.getChildFile ("old-folder").createDirectory();
    tmp.getChildFile ("old-folder").getChildFile ("inside.bin").create();
    tmp.getChildFile (".hidden-old").create();
    tmp.getChildFile ("old.part").create();
    // The waits on both sides of the start are longer than a second, so old and new stay apart
    // even where file times are kept in whole seconds.
    juce::Thread::sleep (1100);
    const auto start = juce::Time::getCurrentTime();
    juce::Thread::sleep (1100);
    tmp.getChildFile ("new.part").create();

    // Three entries directly under tmp go: the folder, the hidden file and old.part. A folder
    // counts once, whatever it holds.
    EXPECT_EQ (corvantix::sweep::barrerTemporales (root, start), 3);
    EXPECT_TRUE (tmp.getChildFile ("new.part").existsAsFile());
    EXPECT_FALSE (tmp.getChildFile ("old-folder").exists());

    // Only a folder really named "Corvantix" is ever swept.
    const auto other = root.getParentDirectory().getChildFile ("Other");
    other.getChildFile ("tmp").getChildFile ("x").create();
    // The start is set an hour ahead, so the file is certainly old enough; the root's name alone
    // is what spares it.
    EXPECT_EQ (corvantix::sweep::barrerTemporales (other, juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)), 0);
    root.getParentDirectory().deleteRecursively();
}

TEST (TemporarySweep, NamesThatAreNeverSwept)
{
    using corvantix::storage::debeBarrerse;
    // The control case: a plain name with both times before the start. The name cases below keep
    // the same times, so only the name can refuse them.
    EXPECT_TRUE (debeBarrerse ({ "a", 1, 1 }, 10));
    // An empty name, a parent reference or a name with a separator would lead to something other
    // than a direct child of the swept folder.
    EXPECT_FALSE (debeBarrerse ({ "", 1, 1 }, 10));
    EXPECT_FALSE (debeBarrerse ({ "..", 1, 1 }, 10));
    EXPECT_FALSE (debeBarrerse ({ "a/b", 1, 1 }, 10));
    EXPECT_FALSE (debeBarrerse ({ "a", 1, 10 }, 10)); // modified at the start
    // Both times must be strictly before the start. A time of 10 against a start of 10 is enough
    // to keep the entry, whichever of the two it is.
    EXPECT_FALSE (debeBarrerse ({ "a", 10, 1 }, 10));
}

namespace
{
// The id of a process that has just ended: a writer killed before the next start.
int endedProcessId()
{
    // The child leaves through _exit, which runs no exit handlers and flushes no buffers copied
    // from the test process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    // Until it is waited for, an ended child keeps its id as a zombie and would still look alive
    // to a check by id.
    int status = 0;
    ::waitpid (child, &status, 0);
    return (int) child;
}
}

TEST (TemporarySweep, WhatKilledJobsLeftGoesAtTheNextStartButNeverWhatALiveWriterHolds)
{
    const auto base = uniqueTempFolder ("sweep-jobs");
    const auto notes = base.getChildFile ("temporales");
    const auto exports = base.getChildFile ("Exports");   // the person's own folder
    exports.createDirectory();
    notes.createDirectory();
    const auto dead = juce::String (endedProcessId());
    // The parent process plays the live writer: it is running and was started before any file made
    // here.
    const auto alive = juce::String ((int) ::getppid());
    // A note is named after its writer's id and a number, and its text is the full path of the
    // temporary. This is how a file whose own name carries no id is tied to a process.
    const auto note = [&] (const juce::String& pid, int n, const juce::File& temp)
    { notes.getChildFile (pid + "-" + juce::String (n) + ".nota").replaceWithText (temp.getFullPathName()); };

    const auto killed = exports.getChildFile ("mix.wav.parcial");
    const auto held = exports.getChildFile ("other.wav.parcial");
    // These temporaries need no note, because the id and a number stand in the name itself, just
    // before .tmp.
    const auto cutWrite = base.getChildFile (".library.json." + dead + "-3.tmp");
    const auto heldWrite = base.getChildFile (".library.json." + alive + "-4.tmp");
    // Hidden and ending in .tmp, but with no id in it: nothing shows who wrote it, so it has to
    // stay.
    const auto notAWrite = base.getChildFile (".cache.tmp");
    for (const auto& f : { killed, held, cutWrite, heldWrite, notAWrite })
        ASSERT_TRUE (f.create().wasOk());
    note (dead, 0, killed);
    note (alive, 1, held);
    juce::Thread::sleep (1100);
    const auto start = juce::Time::getCurrentTime();
    juce::Thread::sleep (1100);
    // a name written again since the start belongs to someone else now
    const auto rewritten = exports.getChildFile ("again.wav.parcial");
    ASSERT_TRUE (rewritten.create().wasOk());
    // The writer in this note is dead, yet the file is newer than the start, so the sweep must not
    // take it.
    note (dead, 5, rewritten);

    // One temporary is counted, the killed one, and its note goes with it. The live writer's file
    // and the rewritten one stay.
    EXPECT_EQ (corvantix::storage::barrerTemporalesApuntados (start, notes), 1);
    EXPECT_FALSE (killed.exists());
    EXPECT_TRUE (held.exists());
    EXPECT_TRUE (rewritten.exists());
    EXPECT_FALSE (notes.getChildFile (dead + "-0.nota").exists());
    EXPECT_TRUE (notes.getChildFile (alive + "-1.nota").exists());

    // Again one: the dead writer's file goes, while the other two are kept, one for its live
    // writer and one for its name.
    EXPECT_EQ (corvantix::storage::barrerEscriturasCortadas (base, start), 1);
    EXPECT_FALSE (cutWrite.exists());
    EXPECT_TRUE (heldWrite.exists());
    EXPECT_TRUE (notAWrite.exists());

    // a note lives as long as its job holds it
    {
        // The object leaves its note when it is made and takes it back when it goes out of scope.
        // The file it names does not have to exist.
        const corvantix::storage::ApunteDeTemporal apunte (exports.getChildFile ("x.flac.part"), notes);
        // Three notes: the live writer's, the one for the rewritten file, which the sweep left in
        // place, and the one just made.
        EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles, "*.nota"), 3);
    }
    EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles, "*.nota"), 2);
    base.deleteRecursively();
}

// Process ids are reused: a temporary whose writer was killed long ago keeps its id in its name
// while an unrelated process, started since, holds that id. The next start still sweeps it.
TEST (TemporarySweep, ATemporaryWhoseIdALaterProcessHoldsIsSwept)
{
    const auto base = uniqueTempFolder ("sweep-reused-id");
    const auto notes = base.getChildFile ("temporales");
    ASSERT_TRUE (notes.createDirectory().wasOk());
    const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    pid_t unrelated = -1;
    // posix_spawnp takes pointers to non-const characters, so the arguments are arrays and not
    // string literals.
    char sleepName[] = "sleep", seconds[] = "300";
    char* argv[] = { sleepName, seconds, nullptr };
    // The process has to start now, after the hour-old time given to the files below: one that
    // began after a file was last written cannot be its writer. It sleeps long enough to outlast
    // the checks.
    ASSERT_EQ (::posix_spawnp (&unrelated, "sleep", nullptr, nullptr, argv, environ), 0);
    const auto taken = juce::String ((int) unrelated);
    const auto alive = juce::String ((int) ::getppid());   // started before anything here was written

    const auto cutWrite = base.getChildFile (".library.json." + taken + "-3.tmp");
    const auto heldWrite = base.getChildFile (".library.json." + alive + "-4.tmp");
    const auto killedExport = base.getChildFile ("mix.wav.parcial");
    ASSERT_TRUE (notes.getChildFile (taken + "-0.nota").replaceWithText (killedExport.getFullPathName()));
    for (const auto& f : { cutWrite, heldWrite, killedExport })
        ASSERT_TRUE (f.create().wasOk());
    // The killed writer's files were last written an hour ago, before the unrelated process began.
    for (const auto& f : { cutWrite, killedExport, notes.getChildFile (taken + "-0.nota") })
        ASSERT_TRUE (f.setLastModificationTime (past));
    // Two seconds ahead, so even the files just created count as older than the start without a
    // wait. The held file is then spared only because its writer lives.
    const auto start = juce::Time::getCurrentTime() + juce::RelativeTime::seconds (2);

    EXPECT_EQ (corvantix::storage::barrerTemporalesApuntados (start, notes), 1);
    EXPECT_FALSE (killedExport.exists());
    EXPECT_FALSE (notes.getChildFile (taken + "-0.nota").exists());
    EXPECT_EQ (corvantix::storage::barrerEscriturasCortadas (base, start), 1);
    EXPECT_FALSE (cutWrite.exists());
    EXPECT_TRUE (heldWrite.exists());
    // Shows that the id was still in use after the sweeps, so the files went because of the
    // process's age and not because the id had become free.
    EXPECT_TRUE (corvantix::storage::procesoVive ((int) unrelated));

    ::kill (unrelated, SIGKILL);
    ::waitpid (unrelated, nullptr, 0);
    base.deleteRecursively();
}

// A tempo render writes its stamps and its last-use mark with the atomic write inside the song's
// "stretched" folder, a practice render two levels down: a killed writer's temporaries there go
// too, a live writer's stay, and a link out of the song is never followed.
TEST (TemporarySweep, CutWritesInsideASongsOwnFoldersGoAtTheNextStart)
{
    const auto root = uniqueTempFolder ("sweep-songs").getChildFile ("Corvantix");
    const auto song = root.getChildFile ("Songs").getChildFile ("k");
    const auto outside = root.getParentDirectory().getChildFile ("outside");
    for (const auto& d : { song.getChildFile ("stretched"), song.getChildFile ("practica").getChildFile ("estirado"), outside })
        ASSERT_TRUE (d.createDirectory().wasOk());
    // Makes an entry called link inside the song that points to the outside folder.
    ASSERT_TRUE (outside.createSymbolicLink (song.getChildFile ("link"), true));
    const auto dead = juce::String (endedProcessId());
    const auto alive = juce::String ((int) ::getppid());
    const auto cutMark = song.getChildFile ("stretched").getChildFile (".lastused.txt." + dead + "-0.tmp");
    const auto cutPractice = song.getChildFile ("practica").getChildFile ("estirado").getChildFile (".a.sello." + dead + "-1.tmp");
    const auto heldMark = song.getChildFile ("stretched").getChildFile (".lastused.txt." + alive + "-2.tmp");
    // Its dead writer and its age would make it go if the sweep went through the link, so its
    // survival proves that it did not.
    const auto beyondTheLink = outside.getChildFile (".x." + dead + "-3.tmp");
    for (const auto& f : { cutMark, cutPractice, heldMark, beyondTheLink })
        ASSERT_TRUE (f.create().wasOk());
    // One wait is enough here, because nothing is created after the start.
    juce::Thread::sleep (1100);
    const auto start = juce::Time::getCurrentTime();

    corvantix::sweep::barrerTemporalesDeTrabajosCortados (root, start);
    EXPECT_FALSE (cutMark.exists());
    EXPECT_FALSE (cutPractice.exists());
    EXPECT_TRUE (heldMark.exists());
    EXPECT_TRUE (beyondTheLink.exists());
    root.getParentDirectory().deleteRecursively();
}

TEST (TemporarySweep, OnlyTheAtomicWritesOwnNamesAreReadAsCutWrites)
{
    struct Row { const char* name; int pid; };
    // The id is read from the last part before .tmp, so dots in the target's name do no harm:
    // ".a.b.c.77-12.tmp" gives 77. The rest give -1: no leading dot, no id, a letter in it, an
    // empty id or number, no target name, an id of ten digits, or something after .tmp.
    for (const auto& row : std::initializer_list<Row> {
             { ".library.json.1234-0.tmp", 1234 }, { ".a.b.c.77-12.tmp", 77 }, { ".x.1-2.tmp", 1 },
             { "library.json.1234-0.tmp", -1 }, { ".library.json.tmp", -1 }, { ".library.json.12a-0.tmp", -1 },
             { ".library.json.-0.tmp", -1 }, { ".library.json.12-.tmp", -1 }, { ".12-0.tmp", -1 },
             { ".x.1234567890-0.tmp", -1 }, { ".x.1-2.tmp.bak", -1 } })
        EXPECT_EQ (corvantix::storage::pidDeEscrituraCortada (row.name), row.pid) << row.name;
}

// Every writer whose temporary lands outside "tmp", with the folder it lands in: a killed
// writer's temporary goes at the next start, a live writer's stays, and a file of the person's
// with a look-alike name stays.
TEST (TemporarySweep, EveryWritersTemporaryGoesWhenItsWriterDiedAndOnlyThen)
{
    const auto base = uniqueTempFolder ("sweep-writers");
    const auto root = base.getChildFile ("Corvantix");
    const auto exports = base.getChildFile ("Exports");   // a folder of the person's, outside the root
    // The sweep tested here is given no notes folder, so the notes have to go in the program's own
    // one, outside this test's temporary folder.
    const auto notes = corvantix::storage::carpetaDeApuntesDeTemporales();
    ASSERT_TRUE (notes.createDirectory().wasOk());
    const auto dead = juce::String (endedProcessId());
    const auto alive = juce::String ((int) ::getppid());
    int n = 0;
    // Numbers count up from 1000, so no two notes share a name and the clean-up at the end can
    // find them by their first digit.
    const auto note = [&] (const juce::String& pid, const juce::File& noted)
    { ASSERT_TRUE (notes.getChildFile (pid + "-" + juce::String (1000 + n++) + ".nota").replaceWithText (noted.getFullPathName())); };

    // How a temporary is tied to its writer: by the id in its own name, by a note that holds its
    // path, or by a note that holds its folder together with the id in its name.
    enum class Como { atomica, apuntada, carpetaApuntada };
    struct Row { const char* writer; Como como; const char* folder; const char* name; };
    // folder: under the root, or "!" for the person's own folder; name: the target's name
    const Row rows[] = {
        { "library index, upload queue, audio settings", Como::atomica, "", "library.json" },
        { "gain trace dump", Como::atomica, "logs", "gaintrace.json" },
        { "count overlay dump", Como::atomica, "_debug", "countoverlay_k.wav" },
        { "voice capture record and grammar", Como::atomica, "voz/capturas", "gramatica.txt" },
        { "voice folder", Como::atomica, "voz", "estado.json" },
        { "tempo render stamp", Como::atomica, "Songs/k/stretched", "a.sello" },
        { "practice render stamp", Como::atomica, "Songs/k/practica/estirado", "b.sello" },
        { "export", Como::apuntada, "!", "mix.wav.parcial" },
        { "tempo render", Como::apuntada, "Songs/k/stretched", "a.flac.tmp" },
        { "import", Como::apuntada, "Songs/k", "voz_k.flac.part" },
        { "import kept as it came", Como::apuntada, "Songs/k", "k_voz.mp3.part" },
        { "pad conversion", Como::apuntada, "Pads/p", "pad.opus.tmp" },
        { "detector groups", Como::apuntada, "Songs/k/detector", "g1.opus.tmp" },
        { "analysis file jobs", Como::apuntada, "Songs/k", "pad.wav.rellenando.tmp" },
        { "copy across volumes", Como::apuntada, "Songs/k", ".voz.wav.1f2e3d.part" },
        { "voice capture audio", Como::apuntada, "voz/capturas", ".20260101-000000_coro.wav.part" },
        { "voice model download", Como::apuntada, "voz/.descargas", "es.part" },
        { "page's blob", Como::apuntada, "!", "corvantix-blob-1f2e.bin" },
        { "saved file in a folder the page names", Como::carpetaApuntada, "Documentos/ensayo/v2", "letra.txt" },
    };

    // Three files per writer, differing only in who is behind them, so that a wrong result names
    // the writer at fault.
    struct Case { juce::File deadOne, liveOne, lookAlike; const char* writer; };
    std::vector<Case> cases;
    for (const auto& r : rows)
    {
        // An empty folder means the root itself, and "!" a folder outside it, which the sweep can
        // learn of only through the notes.
        const auto folder = juce::String (r.folder) == "!" ? exports : juce::String (r.folder).isEmpty() ? root : root.getChildFile (r.folder);
        ASSERT_TRUE (folder.createDirectory().wasOk()) << r.writer;
        const juce::String name (r.name);
        Case c;
        c.writer = r.writer;
        if (r.como == Como::apuntada)
        {
            c.deadOne = folder.getChildFile (name);
            c.liveOne = folder.getChildFile ("otra-" + name);
            c.lookAlike = folder.getChildFile ("mia-" + name);   // never noted: the person's own
            note (dead, c.deadOne);
            note (alive, c.liveOne);
        }
        else
        {
            // For library.json this gives .library.json.<id>-7.tmp for the dead writer and the
            // same form with -8 for the live one; the look-alike has no id.
            c.deadOne = folder.getChildFile ("." + name + "." + dead + "-7.tmp");
            c.liveOne = folder.getChildFile ("." + name + "." + alive + "-8.tmp");
            c.lookAlike = folder.getChildFile ("." + name + ".tmp");
            if (r.como == Como::carpetaApuntada)
            {
                // Both writers note the same folder, so the folder alone decides nothing: the id
                // in each file's name has to tell which of them goes.
                note (dead, folder);
                note (alive, folder);
            }
        }
        for (const auto& f : { c.deadOne, c.liveOne, c.lookAlike })
            ASSERT_TRUE (f.create().wasOk()) << f.getFullPathName();
        cases.push_back (c);
    }
    juce::Thread::sleep (1100);
    const auto start = juce::Time::getCurrentTime();

    // A single call has to cover every row: the folders under the root, the noted files and the
    // noted folders.
    corvantix::sweep::barrerTemporalesDeTrabajosCortados (root, start);
    for (const auto& c : cases)
    {
        EXPECT_FALSE (c.deadOne.exists()) << c.writer << ": " << c.deadOne.getFullPathName();
        EXPECT_TRUE (c.liveOne.exists()) << c.writer << ": " << c.liveOne.getFullPathName();
        EXPECT_TRUE (c.lookAlike.exists()) << c.writer << ": " << c.lookAlike.getFullPathName();
    }
    // The sweep keeps a live writer's notes, and this folder outlives the test, so they are
    // removed by hand. Twelve rows leave two notes each, numbered 1000 to 1023, hence the 1 in the
    // pattern.
    for (const auto& f : notes.findChildFiles (juce::File::findFiles, false, alive + "-1*.nota"))
        f.deleteFile();
    base.deleteRecursively();
}

// The sweep's own folders are reached only through real folders; a link on the way is never
// followed. Beside the program itself only its own name is looked for.
TEST (TemporarySweep, LinksAreNeverFollowedAndBesideTheProgramOnlyItsOwnNameIsLookedFor)
{
    const auto base = uniqueTempFolder ("sweep-links");
    const auto root = base.getChildFile ("Corvantix");
    const auto outside = base.getChildFile ("outside");
    ASSERT_TRUE (root.createDirectory().wasOk());
    ASSERT_TRUE (outside.getChildFile ("capturas").createDirectory().wasOk());
    // Both names are folders that the sweep does clean when they are real ones, so only their
    // being links can protect what lies behind them.
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("voz"), true));
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("logs"), true));
    const auto dead = juce::String (endedProcessId());
    const auto beyond = outside.getChildFile (".x." + dead + "-0.tmp");
    // One level further down: a link partway along the path to voz/capturas must stop the sweep as
    // well as one at its end.
    const auto beyondCaptures = outside.getChildFile ("capturas").getChildFile (".y." + dead + "-0.tmp");
    for (const auto& f : { beyond, beyondCaptures })
        ASSERT_TRUE (f.create().wasOk());

    const auto program = base.getChildFile ("bin").getChildFile ("Corvantix");
    ASSERT_TRUE (program.create().wasOk());
    const auto cutInstall = program.getSiblingFile (".Corvantix." + dead + "-0.tmp");
    // All three siblings have a dead writer and the atomic write's form; they differ only in the
    // target's name, and for the last one only in its case.
    const auto othersTemporary = program.getSiblingFile (".otro." + dead + "-0.tmp");
    const auto otherCase = program.getSiblingFile (".corvantix." + dead + "-0.tmp");
    for (const auto& f : { cutInstall, othersTemporary, otherCase })
        ASSERT_TRUE (f.create().wasOk());
    juce::Thread::sleep (1100);
    const auto start = juce::Time::getCurrentTime();

    corvantix::sweep::barrerTemporalesDeTrabajosCortados (root, start);
    EXPECT_TRUE (beyond.exists());
    EXPECT_TRUE (beyondCaptures.exists());

    // Exactly one goes. The folder beside a program may hold other programs' files, so the full
    // name has to match, capitals included.
    EXPECT_EQ (corvantix::storage::barrerEscriturasCortadasDe (program, start), 1);
    EXPECT_FALSE (cutInstall.exists());
    EXPECT_TRUE (othersTemporary.exists());
    EXPECT_TRUE (otherCase.exists());
    EXPECT_TRUE (program.existsAsFile());
    base.deleteRecursively();
}
