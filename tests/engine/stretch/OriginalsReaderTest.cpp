#include "engine/stretch/OriginalsReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

using namespace corvantix::stretch;

namespace
{
/** A disk that hangs: every read waits until the test lets it go. */
struct Hang
{
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> reads { 0 };
    void release()
    {
        { std::lock_guard<std::mutex> g (lock); open = true; }
        opened.notify_all();
    }
    void wait()
    {
        ++reads;
        std::unique_lock<std::mutex> g (lock);
        opened.wait (g, [this] { return open; });
    }
};

class HangingReader : public juce::AudioFormatReader
{
public:
    explicit HangingReader (std::shared_ptr<Hang> h) : juce::AudioFormatReader (nullptr, "hanging"), hang (std::move (h))
    {
        sampleRate = 44100;
        bitsPerSample = 16;
        lengthInSamples = 1000;
        numChannels = 1;
        usesFloatingPointData = false;
    }
    bool readSamples (int* const* dest, int channels, int offset, juce::int64, int frames) override
    {
        hang->wait();
        for (int c = 0; c < channels; ++c)
            if (dest[c] != nullptr)
                std::fill (dest[c] + offset, dest[c] + offset + frames, 0);
        return true;
    }

private:
    std::shared_ptr<Hang> hang;
};

struct Reading
{
    juce::File dir = uniqueTempFolder ("cx-originals");
    std::shared_ptr<Hang> hang = std::make_shared<Hang>();
    juce::StringArray lines;
    Reading() { dir.createDirectory(); dir.getChildFile ("a.wav").replaceWithText ("x"); dir.getChildFile ("b.wav").replaceWithText ("x"); }
    ~Reading() { hang->release(); dir.deleteRecursively(); }
    std::unique_ptr<OriginalsReader> make (OriginalsReader::Waits waits)
    {
        return std::make_unique<OriginalsReader> ([h = hang] (const juce::File&) { return std::make_unique<HangingReader> (h); },
                                                  [this] (const juce::String& t) { lines.add (t); }, waits);
    }
    std::vector<OriginalsReader::Request> requests (const char* file) const { return { { "t1", dir.getChildFile (file).getFullPathName() } }; }
};
} // namespace

// A reading stuck on a hanging disk is asked to stop, never killed: the next reading waits the
// first time, says so, waits more, then gives up and leaves the caller to read track by track.
// Once the disk answers, the stuck reading ends without delivering and a new one runs.
TEST (OriginalsReader, AReadingStuckOnTheDiskIsWaitedForWithinBoundsAndNeverKilled)
{
    Reading r;
    auto reader = r.make ({ 100, 200, 100 });
    bool firstDone = false;
    ASSERT_TRUE (reader->start (r.requests ("a.wav"), 0.0, 0.0, [&] (OriginalsReader::Originals) { firstDone = true; }));
    ASSERT_TRUE (pumpUntil ([&] { return r.hang->reads.load() > 0; }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (reader->start (r.requests ("b.wav"), 0.0, 0.0, [] (OriginalsReader::Originals) { ADD_FAILURE() << "never started"; }));
    const auto waited = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_GE (waited, 290.0);
    EXPECT_LT (waited, 2000.0) << "bounded";
    ASSERT_EQ (r.lines.size(), 2);
    EXPECT_EQ (r.lines[0], juce::String::fromUTF8 ("LecturaDeOriginales: la lectura anterior no sali\xc3\xb3 en 3 s (disco degradado); se espera m\xc3\xa1s, nunca se mata"));
    EXPECT_EQ (r.lines[1], "LecturaDeOriginales: la lectura anterior SIGUE viva; este regreso al original se hace pista por pista");

    r.hang->release();
    std::optional<size_t> delivered;
    ASSERT_TRUE (reader->start (r.requests ("b.wav"), 0.0, 0.0, [&] (OriginalsReader::Originals o) { delivered = o.size(); }));
    ASSERT_TRUE (pumpUntil ([&] { return delivered.has_value(); }));
    EXPECT_EQ (*delivered, 1u);
    pumpFor (50);
    EXPECT_FALSE (firstDone) << "the reading asked to stop delivers nothing";
}

// Teardown with a reading still stuck waits only its bound, then leaves the thread to end on its own.
TEST (OriginalsReader, TeardownWithAStuckReadingReturnsWithinItsBound)
{
    Reading r;
    auto reader = r.make ({ 100, 200, 100 });
    bool done = false;
    ASSERT_TRUE (reader->start (r.requests ("a.wav"), 0.0, 0.0, [&] (OriginalsReader::Originals) { done = true; }));
    ASSERT_TRUE (pumpUntil ([&] { return r.hang->reads.load() > 0; }));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    reader.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
    ASSERT_EQ (r.lines.size(), 1);
    EXPECT_TRUE (r.lines[0].startsWith ("LecturaDeOriginales: la lectura sigue viva al cerrar"));
    r.hang->release();
    pumpFor (100);
    EXPECT_FALSE (done);
}
