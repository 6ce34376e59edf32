#include "engine/stretch/OriginalsReader.h"
#include "tests/support/DiskGate.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include <gtest/gtest.h>

#include <optional>

using namespace corvantix::stretch;

namespace
{
class HangingReader : public juce::AudioFormatReader
{
public:
    explicit HangingReader (std::shared_ptr<DiskGate> h) : juce::AudioFormatReader (nullptr, "hanging"), hang (std::move (h))
    {
        sampleRate = 44100;
        bitsPerSample = 16;
        lengthInSamples = 1000;
        numChannels = 1;
        usesFloatingPointData = false;
    }
    bool readSamples (int* const* dest, int channels, int offset, juce::int64, int frames) override
    {
        hang->pass();
        for (int c = 0; c < channels; ++c)
            if (dest[c] != nullptr)
                std::fill (dest[c] + offset, dest[c] + offset + frames, 0);
        return true;
    }

private:
    std::shared_ptr<DiskGate> hang;
};

struct Reading
{
    juce::File dir = uniqueTempFolder ("cx-originals");
    std::shared_ptr<DiskGate> hang = std::make_shared<DiskGate> (false);   // a disk that hangs until the test lets it go
    juce::StringArray lines;
    Reading() { dir.createDirectory(); dir.getChildFile ("a.wav").replaceWithText ("x"); dir.getChildFile ("b.wav").replaceWithText ("x"); }
    ~Reading() { hang->set (true); dir.deleteRecursively(); }
    std::unique_ptr<OriginalsReader> make (OriginalsReader::Waits waits)
    {
        return std::make_unique<OriginalsReader> ([h = hang] (const juce::File&) { return std::make_unique<HangingReader> (h); },
                                                  [this] (const juce::String& t) { lines.add (t); }, waits);
    }
    std::vector<OriginalsReader::Request> requests (const char* file) const { return { { "t1", dir.getChildFile (file).getFullPathName() } }; }
};
} // namespace

// A reading stuck on a hanging disk is asked to stop, never killed and never waited for: the
// next reading starts at once on a thread of its own and says so. Once the disk answers, the
// stuck reading ends without delivering.
TEST (OriginalsReader, AReadingStuckOnTheDiskIsLeftBehindAndTheNextStartsAtOnce)
{
    Reading r;
    auto reader = r.make ({ 100 });
    bool firstDone = false;
    ASSERT_TRUE (reader->start (r.requests ("a.wav"), 0.0, 0.0, [&] (OriginalsReader::Originals) { firstDone = true; }));
    ASSERT_TRUE (pumpUntil ([&] { return r.hang->waited.load() > 0; }));

    std::optional<size_t> delivered;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (reader->start (r.requests ("b.wav"), 0.0, 0.0, [&] (OriginalsReader::Originals o) { delivered = o.size(); }));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 100.0) << "the message thread never waits for the disk";
    ASSERT_EQ (r.lines.size(), 1);
    EXPECT_EQ (r.lines[0], "LecturaDeOriginales: la lectura anterior sigue en el disco; termina sola, nunca se espera ni se mata");

    r.hang->set (true);
    ASSERT_TRUE (pumpUntil ([&] { return delivered.has_value(); }));
    EXPECT_EQ (*delivered, 1u);
    pumpFor (50);
    EXPECT_FALSE (firstDone) << "the reading asked to stop delivers nothing";
}

// Teardown with a reading still stuck waits only its bound, then leaves the thread to end on its own.
TEST (OriginalsReader, TeardownWithAStuckReadingReturnsWithinItsBound)
{
    Reading r;
    auto reader = r.make ({ 100 });
    bool done = false;
    ASSERT_TRUE (reader->start (r.requests ("a.wav"), 0.0, 0.0, [&] (OriginalsReader::Originals) { done = true; }));
    ASSERT_TRUE (pumpUntil ([&] { return r.hang->waited.load() > 0; }));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    reader.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
    ASSERT_EQ (r.lines.size(), 1);
    EXPECT_TRUE (r.lines[0].startsWith ("LecturaDeOriginales: la lectura sigue viva al cerrar"));
    r.hang->set (true);
    pumpFor (100);
    EXPECT_FALSE (done);
}
