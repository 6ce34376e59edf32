#include "engine/stretch/OfflineStretchJobs.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include <gtest/gtest.h>

#include <map>

using namespace corvantix::stretch;

namespace
{
struct Jobs : ::testing::Test
{
    juce::File dir;
    std::map<juce::uint32, int> answers;
    std::map<juce::uint32, bool> replaced;
    std::unique_ptr<OfflineStretchJobs> jobs;

    void SetUp() override
    {
        dir = uniqueTempFolder ("cx-jobs");
        dir.createDirectory();
        OfflineStretchProcessor::cacheRootOverride() = dir;
        OfflineStretchJobs::Callbacks c;
        c.finished = [this] (std::unique_ptr<StretchJobResult> r) { ++answers[r->job.jobNumber]; replaced[r->job.jobNumber] = r->replaced; };
        jobs = std::make_unique<OfflineStretchJobs> (
            [] (const juce::File& f) {
                juce::AudioFormatManager m;
                m.registerBasicFormats();
                return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
            },
            std::move (c));
    }
    void TearDown() override
    {
        jobs.reset();
        OfflineStretchProcessor::cacheRootOverride() = juce::File();
        dir.deleteRecursively();
    }

    juce::String wav (const juce::String& name, double seconds)
    {
        const auto f = dir.getChildFile (name);
        const int frames = (int) (seconds * 44100);
        juce::AudioBuffer<float> b (1, frames);
        for (int i = 0; i < frames; ++i)
            b.setSample (0, i, 0.3f * (float) std::sin (i * 0.05));
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), 44100, 1, 16, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, frames);
        return f.getFullPathName();
    }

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
    for (juce::uint32 n = 1; n <= 4; ++n)
        jobs->startJob (job (n, url));
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 4; }, 30000));
    pumpFor (50);
    for (juce::uint32 n = 1; n <= 4; ++n)
        EXPECT_EQ (answers[n], 1) << n;
    EXPECT_FALSE (replaced[4]) << "the newest job runs";
    // Besides the newest, at most the one the processor had already taken ran; every job
    // that waited was replaced and still answered.
    EXPECT_GE ((int) replaced[1] + (int) replaced[2] + (int) replaced[3], 2);
    EXPECT_TRUE (OfflineStretchProcessor::getCacheFile ("s", "t", 1.1, 0, 44100, false).existsAsFile());
}

TEST_F (Jobs, StoppingEndsARunningJobWithoutAnAnswerAndReturnsTheWaitingOne)
{
    const auto url = wav ("long.wav", 60.0);
    jobs->startJob (job (1, url));
    ASSERT_TRUE (pumpUntil ([&] { return jobs->isBusy(); }));
    jobs->startJob (job (2, url));
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const auto dropped = jobs->stopAndWait();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 5000.0);
    ASSERT_TRUE (dropped.has_value());
    EXPECT_EQ (*dropped, 2u);
    pumpFor (100);
    EXPECT_TRUE (answers.empty());
    EXPECT_FALSE (OfflineStretchProcessor::getCacheFile ("s", "t", 1.1, 0, 44100, false).exists());
    EXPECT_FALSE (dir.getChildFile ("Songs/s/stretched/t_110000_0_44100_v8.flac.tmp").exists()) << "no half-written entry";
}
