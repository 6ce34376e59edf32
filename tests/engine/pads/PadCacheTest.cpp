/*
 * Exercises the cache with a reader factory the tests can hold up: files whose name starts with
 * slow keep their probe blocked until Probes::release, so requests, releases and destruction can
 * be timed against a running probe. Requests go in with Answers::add as callback, and the tests
 * pump until the expected number of answers has come back, then check the use counts. Probes is
 * shared with the probing threads through its mutex, and it is declared before the cache so that
 * it outlives it.
 */
#include "engine/pads/PadCache.h"
#include "tests/support/TestPump.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
using corvantix::pads::LoadedPad;
using corvantix::pads::PadCache;

/** One second of silence as a WAV reader, made fresh for each probe. */
std::unique_ptr<juce::AudioFormatReader> wavReader()
{
    juce::MemoryBlock block;
    {
        // The writer has to be gone before the block is read: its destruction completes the WAV
        // header and leaves the finished bytes in block.
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::MemoryOutputStream (block, false), 48000.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> b (2, 48000);
        b.clear();
        w->writeFromAudioSampleBuffer (b, 0, 48000);
    }
    // The input stream keeps its own copy of the bytes, because block ends with this function
    // while the reader lives on.
    return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (block, true), true));
}

/** A reader factory whose probes of "slow" files wait until opened. */
struct Probes
{
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int calls = 0;
    juce::StringArray probed;
    std::vector<std::pair<juce::String, juce::String>> errors;

    PadCache::ReaderFactory factory()
    {
        return [this] (const juce::String& file) -> std::unique_ptr<juce::AudioFormatReader>
        {
            {
                std::unique_lock<std::mutex> l (m);
                // Counted before the wait, so callCount shows a probe as begun while it is still
                // held.
                ++calls;
                probed.add (file);
                if (file.startsWith ("slow"))
                    cv.wait (l, [this] { return open; });
            }
            return file.contains ("bad") ? nullptr : wavReader();
        };
    }
    PadCache::ErrorSink sink()
    {
        return [this] (const juce::String& f, const juce::String& r) { const std::lock_guard<std::mutex> l (m); errors.emplace_back (f, r); };
    }
    // Sets open under the mutex, so a probe between its check and its sleep can't miss the
    // wake-up. It stays open: later slow probes pass straight through.
    void release()
    {
        { const std::lock_guard<std::mutex> l (m); open = true; }
        cv.notify_all();
    }
    int callCount() { const std::lock_guard<std::mutex> l (m); return calls; }
};

struct Answers
{
    // Filled without a lock, so the tests rely on answers arriving on the thread that pumps.
    std::vector<std::shared_ptr<LoadedPad>> got;
    PadCache::Callback add() { return [this] (std::shared_ptr<LoadedPad> p) { got.push_back (std::move (p)); }; }
};
} // namespace

TEST (PadCache, TwoRequestsForOneFileShareTheEntryAndReleasesCountItDown)
{
    Probes probes;
    PadCache cache (probes.factory(), probes.sink());
    Answers a;
    // Both probes wait until both requests are in, so the second cannot find the first's entry.
    cache.acquirePadAsync ("slow-a.cxop", a.add(), false);
    cache.acquirePadAsync ("slow-a.cxop", a.add(), false);
    ASSERT_TRUE (pumpUntil ([&] { return probes.callCount() == 2; }));
    probes.release();
    ASSERT_TRUE (pumpUntil ([&] { return a.got.size() == 2; }));
    ASSERT_NE (a.got[0], nullptr);
    EXPECT_EQ (a.got[0], a.got[1]);
    EXPECT_EQ (a.got[0]->sampleRate, 48000.0);
    EXPECT_EQ (a.got[0]->numChannels, 2);
    EXPECT_EQ (a.got[0]->lengthInSamples, 48000);
    EXPECT_EQ (cache.usesOf ("slow-a.cxop"), 2);
    EXPECT_EQ (probes.callCount(), 2);   // each request probes; the cache merges the results

    // A hit takes a use without a probe.
    cache.acquirePadAsync ("slow-a.cxop", a.add(), false);
    ASSERT_TRUE (pumpUntil ([&] { return a.got.size() == 3; }));
    EXPECT_EQ (probes.callCount(), 2);
    EXPECT_EQ (cache.usesOf ("slow-a.cxop"), 3);
    cache.releasePad ("slow-a.cxop");
    cache.releasePad ("slow-a.cxop");
    EXPECT_EQ (cache.usesOf ("slow-a.cxop"), 1);
    cache.releasePad ("slow-a.cxop");
    // -1 means that no entry is left; the count goes from 1 to -1 when the last use is released.
    EXPECT_EQ (cache.usesOf ("slow-a.cxop"), -1);
    EXPECT_EQ (cache.size(), 0);
}

TEST (PadCache, APreloadReleasedBeforeItsTurnIsAnsweredWithNothingAndNeverProbed)
{
    Probes probes;
    PadCache cache (probes.factory(), probes.sink());
    Answers a;
    cache.acquirePadAsync ("slow.cxop", a.add(), true);
    cache.acquirePadAsync ("b.cxop", a.add(), true);
    // Requests with true as last argument take turns: b waits behind the held probe of slow, so it
    // can be released before a probe of its own starts.
    ASSERT_TRUE (pumpUntil ([&] { return probes.callCount() == 1; }));
    cache.releasePad ("b.cxop");
    EXPECT_EQ (cache.pendingOf ("b.cxop"), 0);
    probes.release();
    ASSERT_TRUE (pumpUntil ([&] { return a.got.size() == 2; }));
    EXPECT_NE (a.got[0], nullptr);
    EXPECT_EQ (a.got[1], nullptr);
    EXPECT_EQ (probes.probed.joinIntoString (","), "slow.cxop");
    EXPECT_EQ (cache.usesOf ("slow.cxop"), 1);   // a preload keeps its use until released
}

TEST (PadCache, ReleasingEverythingWhileAProbeRunsDiscardsItsResult)
{
    Probes probes;
    PadCache cache (probes.factory(), probes.sink());
    Answers a;
    cache.acquirePadAsync ("slow.cxop", a.add(), false);
    ASSERT_TRUE (pumpUntil ([&] { return probes.callCount() == 1; }));
    // Called between the start and the end of the probe, so nobody wants the reader it yields any
    // more: the request is answered with null, and that is not reported as an error.
    cache.releaseAllPads();
    probes.release();
    ASSERT_TRUE (pumpUntil ([&] { return a.got.size() == 1; }));
    EXPECT_EQ (a.got[0], nullptr);
    EXPECT_EQ (cache.size(), 0);
    EXPECT_TRUE (probes.errors.empty());
}

TEST (PadCache, AFileWithoutAReaderIsReportedOnceAndAnEmptyNameAnsweredAtOnce)
{
    Probes probes;
    PadCache cache (probes.factory(), probes.sink());
    Answers a;
    cache.acquirePadAsync ("bad.cxop", a.add(), false);
    cache.acquirePadAsync ("", a.add(), true);
    ASSERT_TRUE (pumpUntil ([&] { return a.got.size() == 2; }));
    EXPECT_EQ (a.got[0], nullptr);
    EXPECT_EQ (a.got[1], nullptr);
    ASSERT_EQ (probes.errors.size(), size_t (1));
    EXPECT_EQ (probes.errors[0].first, "bad.cxop");
    EXPECT_EQ (probes.errors[0].second, "No se pudo abrir el archivo del pad");
    EXPECT_EQ (cache.pendingOf ("bad.cxop"), 0);
    // Two requests but one probe: the second was answered without calling the factory.
    EXPECT_EQ (probes.callCount(), 1);
}

TEST (PadCache, ACacheDestroyedWhileAProbeRunsJoinsItAndAnswersNobody)
{
    Probes probes;
    Answers a;
    std::thread opener;
    {
        PadCache cache (probes.factory(), probes.sink());
        cache.acquirePadAsync ("slow.cxop", a.add(), false);
        ASSERT_TRUE (pumpUntil ([&] { return probes.callCount() == 1; }));
        // Another thread has to open the probe, since this one is blocked in the cache's
        // destructor at the end of the scope until the probe returns.
        opener = std::thread ([&] { juce::Thread::sleep (50); probes.release(); });
    }
    opener.join();
    // Gives a callback posted late the time to arrive, so that it would show up in the list.
    pumpFor (100);
    EXPECT_TRUE (a.got.empty());
}
