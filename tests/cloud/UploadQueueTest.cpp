// The persisted upload queue: its file, the boot rules, de-duplication and the merge of a
// new storage folder's queue.
#include "cloud/UploadQueue.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
// Each test has its own temporary folder. SetUp only names the queue file and does not create it,
// so a queue opened on it finds nothing unless the test wrote the file first.
class UploadQueueFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = uniqueTempFolder ("cx-queue");
        dir.createDirectory();
        file = dir.getChildFile ("upload-queue.json");
    }
    void TearDown() override { dir.deleteRecursively(); }

    // Leaves jobId, status and the times at their defaults. Two stems with the same hash and track
    // stand for the same upload, even when their paths differ.
    static UploadQueue::Job stem (const juce::String& hash, const juce::String& track)
    {
        UploadQueue::Job j;
        j.contentHash = hash;
        j.localPath = "/lib/" + track + ".flac";
        j.workspaceId = "w1";
        j.trackId = track;
        return j;
    }

    juce::var fileJson() const { return juce::JSON::parse (file.loadFileAsString()); }

    // An ASSERT in a helper returns from the helper alone, so after a failed write the test is
    // marked as failed but still runs on.
    void writeFile (const juce::var& jobs) const { ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (jobs))); }

    juce::File dir, file;
};

juce::int64 now() { return juce::Time::currentTimeMillis(); }
} // namespace

// The first queue lives in an inner block, so it is destroyed before the file is read. The checks
// see what is on disk after its end, without any polling.
TEST_F (UploadQueueFile, ChangesReachTheFileAndInterruptedJobsComeBackPending)
{
    {
        UploadQueue q (file);
        auto j = stem ("h1", "t1");
        j.prioridad = 0;
        q.enqueue (j);
        const auto id = q.getAll().front().jobId;
        // A progress above the range is clamped: 150 is stored as 100.
        ASSERT_TRUE (q.updateStatus (id, UploadQueue::UPLOADING, 150, {}, false));
        EXPECT_EQ (q.getAll().front().progress, 100);
        corvantix::cloud::EstadoDePartes e;
        e.uploadId = "u1";
        e.tamano = 5242880;
        e.hechas = { 1, 2, 3, 5 };
        e.desde = 7;
        ASSERT_TRUE (q.actualizarPartes (id, e));
        // An unknown id changes nothing and is answered with false.
        EXPECT_FALSE (q.updateStatus ("nope", UploadQueue::DONE, 0, {}, false));
    }
    const auto saved = fileJson();
    ASSERT_TRUE (saved.isArray());
    ASSERT_EQ (saved.size(), 1);
    EXPECT_EQ (saved[0]["status"].toString(), "UPLOADING");
    // Part numbers are saved as ranges: 1, 2, 3, 5 becomes "1-3,5", and the reopened queue below
    // must expand it to the same list.
    EXPECT_EQ (saved[0]["partesHechas"].toString(), "1-3,5");
    EXPECT_FALSE (saved[0].hasProperty ("partesNoAplica"));

    UploadQueue again (file);
    const auto jobs = again.getAll();
    ASSERT_EQ (jobs.size(), 1u);
    // No transfer outlives its queue object, so a job saved as UPLOADING must come back as PENDING
    // to be picked up again. Its prioridad of 0 comes back as 2, while the finished parts are
    // kept.
    EXPECT_EQ (jobs[0].status, UploadQueue::PENDING);
    EXPECT_EQ (jobs[0].prioridad, 2);
    EXPECT_EQ (UploadQueue::estadoDePartes (jobs[0]).hechas, (std::vector<int> { 1, 2, 3, 5 }));
    // the bridge form never carries the saved state
    EXPECT_FALSE (jobs[0].toJson().hasProperty ("partesUploadId"));
    // The count pins the whole bridge form: a property added to or taken from toJson() must be
    // matched here.
    EXPECT_EQ (jobs[0].toJson().getDynamicObject()->getProperties().size(), 32);
}

// Six entries go in and three jobs come out: "old" goes for its age, the one with an empty id goes
// too, and the two called "twice" become one.
TEST_F (UploadQueueFile, BootDropsOldDoneJobsDuplicatesAndJobsWithoutId)
{
    juce::Array<juce::var> jobs;
    auto add = [&] (const juce::String& id, const char* status, juce::int64 updatedAt)
    {
        auto j = stem ("h" + id, id);
        j.jobId = id;
        j.updatedAt = updatedAt;
        auto v = j.toJson (true);
        // The status is overwritten as text after serialising, so the file can hold spellings that
        // the enum would never write, such as "done".
        v.getDynamicObject()->setProperty ("status", status);
        jobs.add (v);
    };
    // One second beyond the age limit is dropped. The "fresh" job is a full minute inside it, so a
    // slow run cannot push it over the limit before the queue loads.
    add ("old", "DONE", now() - UploadQueue::edadDeLosHechos - 1000);
    add ("fresh", "DONE", now() - UploadQueue::edadDeLosHechos + 60000);
    add ("twice", "FAILED", 1);
    add ("twice", "COMPLETING", 2);
    add ("", "PENDING", 3);
    add ("lower", "done", 4);
    writeFile (jobs);

    UploadQueue q (file);
    std::map<juce::String, UploadQueue::Job> byId;
    for (const auto& j : q.getAll())
        byId[j.jobId] = j;
    EXPECT_EQ (byId.size(), 3u);
    EXPECT_EQ (byId.count ("old"), 0u);
    EXPECT_EQ (byId["fresh"].status, UploadQueue::DONE);
    EXPECT_EQ (byId["twice"].status, UploadQueue::PENDING);
    // Status names are case-sensitive: "done" is not DONE, so the job returns as PENDING and its
    // very old updatedAt does not remove it.
    EXPECT_EQ (byId["lower"].status, UploadQueue::PENDING);
}

TEST_F (UploadQueueFile, ACorruptFileStartsEmptyAndIsReplacedWhole)
{
    ASSERT_TRUE (file.replaceWithText ("{not json"));
    UploadQueue q (file);
    EXPECT_TRUE (q.getAll().empty());
    q.enqueue (stem ("h1", "t1"));
    // The write is not awaited by enqueue, so the test polls for up to 2 s (100 times 20 ms).
    // Until the replacement lands, the broken text parses to something that is not an array.
    for (int i = 0; i < 100 && ! juce::JSON::parse (file.loadFileAsString()).isArray(); ++i)
        juce::Thread::sleep (20);
    EXPECT_EQ (juce::JSON::parse (file.loadFileAsString()).size(), 1);
}

TEST_F (UploadQueueFile, TheSameFileIsQueuedOnceAndAGivenUpTwinHandsOverItsParts)
{
    UploadQueue q (file);
    auto first = stem ("h1", "t1");
    first.prioridad = 2;
    q.enqueue (first);
    const auto id = q.getAll().front().jobId;
    // Seven fresh failures do not yet use the job up. The next enqueue of the same content and
    // track revives it under the same id, with the new path, the more urgent prioridad and
    // attempts back at 0.
    for (int i = 0; i < 7; ++i)
        q.updateStatus (id, UploadQueue::FAILED, -1, "boom", false);
    auto second = stem ("h1", "t1");
    second.localPath = "/lib/moved.flac";
    second.prioridad = 0;
    q.enqueue (second);
    auto jobs = q.getAll();
    ASSERT_EQ (jobs.size(), 1u);
    EXPECT_EQ (jobs[0].jobId, id);
    EXPECT_EQ (jobs[0].localPath, "/lib/moved.flac");
    EXPECT_EQ (jobs[0].prioridad, 0);
    EXPECT_EQ (jobs[0].attempts, 0);

    // another content for the same track is another job
    q.enqueue (stem ("h2", "t1"));
    EXPECT_EQ (q.getAll().size(), 2u);

    // an exhausted twin is removed and hands over its resumable upload
    UploadQueue::Job dead = stem ("h3", "t3");
    dead.jobId = "dead";
    dead.status = UploadQueue::FAILED;
    dead.attempts = 8;
    // Unlike the job above, this one has 8 attempts and no progress for 905 seconds, so it counts
    // as given up and is replaced instead of revived.
    dead.createdAt = dead.ultimoAvanceAt = now() - 900001 - 5000;
    dead.partesUploadId = "up-9";
    dead.partesHechas = "1-2";
    dead.partesTamano = 5242880;
    juce::Array<juce::var> arr { dead.toJson (true) };
    writeFile (arr);
    UploadQueue q2 (file);
    q2.enqueue (stem ("h3", "t3"));
    const auto after = q2.getAll();
    ASSERT_EQ (after.size(), 1u);
    EXPECT_NE (after[0].jobId, "dead");
    // The new job has another id but takes over the upload id and the finished parts, so parts 1
    // and 2 need not be sent again.
    EXPECT_EQ (after[0].partesUploadId, "up-9");
    EXPECT_EQ (after[0].partesHechas, "1-2");
}

TEST_F (UploadQueueFile, ANewStorageFolderQueueIsMergedAndWrittenThere)
{
    const auto otherDir = dir.getChildFile ("other");
    otherDir.createDirectory();
    const auto other = otherDir.getChildFile ("upload-queue.json");
    UploadQueue q (file);
    auto mine = stem ("h1", "t1");
    // The same id is put into the other folder's file with another track, which shows below whose
    // version wins.
    mine.jobId = "shared";
    q.enqueue (mine);

    juce::Array<juce::var> jobs;
    auto theirs = [] (const char* id, const char* status, juce::int64 updatedAt, const char* track)
    {
        auto j = stem ("x", track);
        j.jobId = id;
        j.updatedAt = updatedAt;
        auto v = j.toJson (true);
        v.getDynamicObject()->setProperty ("status", status);
        return v;
    };
    jobs.add (theirs ("doneDay", "DONE", now() - 86400000, "a"));
    jobs.add (theirs ("shared", "FAILED", now(), "b"));
    jobs.add (theirs ("half", "UPLOADING", now(), "c"));
    ASSERT_TRUE (other.replaceWithText (juce::JSON::toString (juce::var (jobs))));

    q.rebindStorageFile (other);
    // The merge may finish after rebindStorageFile returns, so the test waits up to 2 s for it.
    // Three jobs are expected: one of its own plus three from the file, less the shared id.
    ASSERT_TRUE ([&]
    {
        for (int i = 0; i < 100; ++i, juce::Thread::sleep (20))
            if (q.getAll().size() == 3)
                return true;
        return false;
    }());
    for (const auto& j : q.getAll())
    {
        if (j.jobId == "shared")
        {
            // The queue's own job wins over the one in the file, although that one was updated
            // just now; otherwise the track would be "b".
            EXPECT_EQ (j.trackId, "t1");
        }
        else if (j.jobId == "half")
        {
            EXPECT_EQ (j.status, UploadQueue::PENDING);
        }
        else
        {
            EXPECT_EQ (j.status, UploadQueue::DONE);
        }
    }
    // The merged list can be complete in memory before it is on disk, so the new file gets a
    // moment to be written.
    juce::Thread::sleep (200);
    EXPECT_EQ (juce::JSON::parse (other.loadFileAsString()).size(), 3);
}
