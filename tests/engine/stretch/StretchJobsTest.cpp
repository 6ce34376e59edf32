/*
 * Runs real stretch jobs end to end: a test writes WAV files into a temporary folder, starts
 * numbered jobs, pumps messages until the finished callback has recorded what it waits for, then
 * checks the tallies and the cache files on disk. The fixture points the processor's shared cache
 * root at that same folder, so sources and renders sit in one tree that TearDown deletes. Answers
 * are counted per job number, which makes a missing or doubled answer visible. Two tests swap in
 * their own jobs object, one to block a file open and one to take tracks singly.
 */
#include "engine/stretch/OfflineStretchJobs.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "tests/support/DiskGate.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace corvantix::stretch;

namespace
{
// Builds a format manager on each call, so jobs on different threads share no state here. The
// result is null when no registered format can read the file.
std::unique_ptr<juce::AudioFormatReader> openFile (const juce::File& f)
{
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
}

struct Jobs : ::testing::Test
{
    juce::File dir;
    // A count, not a flag, so a second answer to one job shows as 2. Reading with [] inserts a
    // zero entry, so a test that polls that way can't check for an empty map afterwards.
    std::map<juce::uint32, int> answers;
    std::map<juce::uint32, bool> replaced;
    std::unique_ptr<OfflineStretchJobs> jobs;
    std::unique_ptr<StretchJobResult> last;

    void SetUp() override
    {
        dir = uniqueTempFolder ("cx-jobs");
        dir.createDirectory();
        // Set before the jobs object exists, so no job can resolve a cache path outside the test
        // folder.
        OfflineStretchProcessor::cacheRootOverride() = dir;
        jobs = std::make_unique<OfflineStretchJobs> (openFile, callbacks());
    }
    OfflineStretchJobs::Callbacks callbacks()
    {
        OfflineStretchJobs::Callbacks c;
        c.finished = [this] (std::unique_ptr<StretchJobResult> r) {
            ++answers[r->job.jobNumber];
            replaced[r->job.jobNumber] = r->replaced;
            // Moved last, because the two lines above still read through r.
            last = std::move (r);
        };
        return c;
    }
    void TearDown() override
    {
        // The jobs object goes first: its callback captures this fixture, and its jobs read and
        // write under the folder deleted below.
        jobs.reset();
        OfflineStretchProcessor::cacheRootOverride() = juce::File();
        dir.deleteRecursively();
    }

    juce::String wav (const juce::String& name, double seconds)
    {
        const auto f = dir.getChildFile (name);
        // One second is 44100 mono frames, the length the tests compare renders against.
        const int frames = (int) (seconds * 44100);
        juce::AudioBuffer<float> b (1, frames);
        for (int i = 0; i < frames; ++i)
            b.setSample (0, i, 0.3f * (float) std::sin (i * 0.05));
        // The writer owns the stream and completes the WAV header when it is destroyed on return,
        // so the file is whole once the caller has its path. The stream appends to an existing
        // file, so a test must use each name once.
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), 44100, 1, 16, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, frames);
        return f.getFullPathName();
    }

    // Song "s", track "t" and ratio 1.1 are also what the tests pass to getCacheFile, so these
    // jobs share one cache entry whatever their number or source.
    StretchJob job (juce::uint32 number, const juce::String& url)
    {
        StretchJob j;
        j.songId = "s";
        j.ratio = 1.1;
        j.jobNumber = number;
        j.ticket = 1;
        j.tracks.push_back ({ "t", url, 0.0f, false });
        return j;
    }
};
}

TEST_F (Jobs, EveryJobIsAnsweredOnceAndWaitingJobsAreReplacedByTheNewest)
{
    const auto url = wav ("a.wav", 2.0);
    // No pumping between the starts, so later jobs pile up behind the first instead of each
    // finding the processor idle.
    for (juce::uint32 n = 1; n <= 4; ++n)
        jobs->startJob (job (n, url));
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 4; }, 30000));
    // Leaves time for a surplus answer to arrive before the counts are checked.
    pumpFor (50);
    for (juce::uint32 n = 1; n <= 4; ++n)
        EXPECT_EQ (answers[n], 1) << n;
    EXPECT_FALSE (replaced[4]) << "the newest job runs";
    // Besides the newest, at most the one the processor had already taken ran; every job
    // that waited was replaced and still answered.
    EXPECT_GE ((int) replaced[1] + (int) replaced[2] + (int) replaced[3], 2);
    EXPECT_TRUE (OfflineStretchProcessor::getCacheFile ("s", "t", 1.1, 0, 44100, false).existsAsFile());
}

TEST_F (Jobs, StoppingEndsARunningJobWithoutAnAnswerOrAWaitAndReturnsTheWaitingOne)
{
    // A minute of audio keeps job 1 running long enough to be stopped midway.
    const auto url = wav ("long.wav", 60.0);
    jobs->startJob (job (1, url));
    // Job 1 has to be running before job 2 starts, so that job 2 is the waiting one whose number
    // stop() returns.
    ASSERT_TRUE (pumpUntil ([&] { return jobs->isBusy(); }));
    jobs->startJob (job (2, url));
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const auto dropped = jobs->stop();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 100.0) << "the message thread never waits for the job";
    ASSERT_TRUE (pumpUntil ([&] { return ! jobs->isBusy(); }, 10000));
    ASSERT_TRUE (dropped.has_value());
    EXPECT_EQ (*dropped, 2u);
    pumpFor (100);
    EXPECT_TRUE (answers.empty());
    EXPECT_FALSE (OfflineStretchProcessor::getCacheFile ("s", "t", 1.1, 0, 44100, false).exists());
    EXPECT_TRUE (dir.getChildFile ("Songs/s/stretched").findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty()) << "no half-written entry";
}

// A stopped job stuck in a read of a disk that stopped answering holds neither the next job, which
// runs on a thread of its own, nor the teardown; once the disk answers it ends without an answer,
// leaving no temporary and the next job's render as it was.
TEST_F (Jobs, AStoppedJobStuckOnItsDiskHoldsNeitherTheNextJobNorTheTeardown)
{
    // The gate starts closed and is held by shared pointer, because a job left behind may still be
    // inside it after the jobs object is gone.
    auto gate = std::make_shared<DiskGate> (false);
    jobs = std::make_unique<OfflineStretchJobs> ([gate] (const juce::File& f) {
        if (f.getFileName() == "hang.wav")
            gate->pass();
        return openFile (f);
    }, callbacks());
    const auto hung = wav ("hang.wav", 2.0), plain = wav ("a.wav", 1.0);
    jobs->startJob (job (1, hung));
    ASSERT_TRUE (pumpUntil ([&] { return gate->waiting.load() == 1; }));

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    // Job 1 is running, not waiting, so there is no number to return.
    EXPECT_FALSE (jobs->stop().has_value());
    jobs->startJob (job (2, plain));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 100.0) << "the message thread never waits for the disk";
    ASSERT_TRUE (pumpUntil ([&] { return answers[2] == 1; }, 30000)) << "the next job does not queue behind the stuck one";
    EXPECT_EQ (jobs->getAbandoned(), 1);
    const auto render = OfflineStretchProcessor::getCacheFile ("s", "t", 1.1, 0, 44100, false);
    ASSERT_TRUE (render.existsAsFile());
    const auto renderSize = render.getSize();

    jobs->startJob (job (3, hung));
    // Two waiters: job 1 is still blocked from before, and job 3 has joined it.
    ASSERT_TRUE (pumpUntil ([&] { return gate->waiting.load() == 2; }));
    const auto t1 = juce::Time::getMillisecondCounterHiRes();
    jobs.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t1, 1500.0) << "the teardown waits a second at most";

    gate->set (true);
    ASSERT_TRUE (pumpUntil ([&] { return gate->waiting.load() == 0; }));
    // The jobs left behind see their stop once their reads return, and take their temporaries along.
    EXPECT_TRUE (pumpUntil ([&] { return render.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty(); }, 10000));
    pumpFor (300);
    // Counts jobs 1 and 3 by key, since job 2 has its own entry in the map.
    EXPECT_EQ (answers.count (1) + answers.count (3), 0u) << "a job left behind answers no one";
    EXPECT_TRUE (render.existsAsFile());
    EXPECT_EQ (render.getSize(), renderSize);
}

TEST_F (Jobs, ATrackThatNeedsNoRenderKeepsItsOriginalOrGetsItBackFromItsFile)
{
    const auto url = wav ("own.wav", 1.0);
    auto j = job (1, url);
    j.ratio = 1.0;
    j.semitones = 2.0f;
    // The job asks for 2 semitones, but the 0 or 2 in each track decides whether it moves. The
    // last flag says whether the track already plays its original: "keeps" needs nothing, while
    // "wasStretched" must have its source read back.
    j.tracks = { { "keeps", url, 0.0f, false, true }, { "wasStretched", url, 0.0f, false, false }, { "moves", url, 2.0f, false, true } };
    jobs->startJob (j);
    ASSERT_TRUE (pumpUntil ([&] { return last != nullptr; }, 30000));
    ASSERT_EQ (last->tracks.size(), 3u);
    EXPECT_TRUE (last->failedTracks.isEmpty());
    const auto& keeps = last->tracks[0];
    EXPECT_TRUE (keeps.unchanged);
    EXPECT_EQ (keeps.channels, nullptr);
    const auto& back = last->tracks[1];
    EXPECT_TRUE (back.original);
    ASSERT_NE (back.channels, nullptr) << "it played an earlier render: its own audio comes back";
    EXPECT_EQ ((*back.channels)[0].largo, 44100);
    // Frame 441 of the sine is 0.3 * sin(22.05), about -0.0176, or -578 as a 16-bit sample. The
    // tolerance covers rounding.
    EXPECT_NEAR ((*back.channels)[0].datos[441], 0.3 * std::sin (441 * 0.05) * 32767.0, 1.5);
    const auto& moves = last->tracks[2];
    ASSERT_NE (moves.channels, nullptr);
    EXPECT_EQ ((*moves.channels)[0].largo, 44100) << "ratio 1: as long as its source";
    EXPECT_TRUE (moves.cacheFile.existsAsFile());
}

TEST_F (Jobs, TrickleJobsInstallEachTrackFromItsFileBeforeTheJobIsAnswered)
{
    const auto url = wav ("drip.wav", 1.0);
    std::vector<juce::String> installed;
    bool answeredBeforeInstall = false;
    jobs.reset();
    OfflineStretchJobs::Callbacks c;
    // Both tracks must be installed by now; fewer than two means the answer overtook an install.
    c.finished = [&] (std::unique_ptr<StretchJobResult> r) { answeredBeforeInstall = installed.size() < 2; last = std::move (r); };
    c.installOne = [&] (StretchTrackResult& t, int ticket) {
        EXPECT_EQ (ticket, 1);
        EXPECT_NE (t.channels, nullptr);
        installed.push_back (t.trackId);
        // Tells the job that the track was taken; the result must carry this flag and no channels.
        t.installedByTrickle = true;
    };
    std::vector<juce::String> lines;
    // Log lines may come from a job's thread, so the list needs a lock.
    std::mutex linesLock;
    c.log = [&] (const juce::String& line) { const std::lock_guard<std::mutex> g (linesLock); lines.push_back (line); };
    jobs = std::make_unique<OfflineStretchJobs> (openFile, std::move (c));
    auto j = job (5, url);
    j.trickle = true;
    j.tracks.push_back ({ "u", url, 0.0f, false, true });
    jobs->startJob (j);
    ASSERT_TRUE (pumpUntil ([&] { return last != nullptr; }, 30000));
    EXPECT_TRUE (last->failedTracks.isEmpty()) << last->failedTracks.joinIntoString (",") << "\n" << [&] { juce::String all; for (const auto& l : lines) all << l << "\n"; return all; }();
    // Tracks are installed in the order the job lists them.
    EXPECT_EQ (installed, (std::vector<juce::String> { "t", "u" }));
    EXPECT_FALSE (answeredBeforeInstall);
    for (const auto& t : last->tracks)
    {
        EXPECT_TRUE (t.installedByTrickle);
        EXPECT_EQ (t.channels, nullptr) << "nothing rendered is held for the install";
    }
}
