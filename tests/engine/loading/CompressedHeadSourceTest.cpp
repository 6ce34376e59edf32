/*
 * Checks how a preloaded head is cut out of a list of spans, and how SongLoader turns that head
 * into a compressed source or just estimates its bytes. stereoHead builds the input, with sample
 * values that reveal their frame and channel.
 */
#include "engine/loading/CompressedHeadSource.h"
#include "engine/loading/Preloader.h"
#include "engine/loading/SongLoader.h"

#include <gtest/gtest.h>

// A preloaded head turned into a compressed source that plays at once.
namespace
{
using corvantix::streaming::TramoResidente;

corvantix::loading::PreloadedTrack stereoHead (juce::int64 start, juce::int64 end, juce::int64 total)
{
    corvantix::loading::PreloadedTrack t;
    t.int16Audio = std::make_unique<std::vector<Int16Channel>>();
    for (int c = 0; c < 2; ++c)
    {
        auto& ch = t.int16Audio->emplace_back (end - start);
        // The right channel is 7 above the left, so frame 500 holds 500 and 507, and swapped or
        // shifted samples show up.
        for (juce::int64 i = 0; i < end - start; ++i) ch.datos[(size_t) i] = (int16_t) ((start + i) % 1000 + c * 7);
    }
    t.headValid = true;
    t.headStartFrame = start;
    t.headEndFrame = end;
    t.headOffsetFrame = start;
    t.totalFrames = total;
    return t;
}
} // namespace

TEST (CompressedHeadSource, TheHeadIsCutOutOfTheSpansInTheirOwnOrder)
{
    // Each span is a start, a length and a flag. The head covers frames 120 to 319: the span at
    // 100 is split into 100-119 and 320-399, the one at 150 lies inside and disappears, and the
    // empty one is dropped.
    const std::vector<TramoResidente> spans { { 0, 100, true }, { 100, 300, true }, { 150, 100, true }, { 400, 50, false }, { 10, 0, true } };
    const auto out = corvantix::streaming::tramosFueraDeLaCabecita (spans, { 120, 200, true });
    ASSERT_EQ (out.size(), 4u);
    const std::pair<juce::int64, juce::int64> want[] = { { 0, 100 }, { 100, 20 }, { 320, 80 }, { 400, 50 } };
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_EQ (out[i].inicio, want[i].first) << i;
        EXPECT_EQ (out[i].largo, want[i].second) << i;
    }
    EXPECT_FALSE (out[3].lista) << "a span outside the head keeps its flag";
    EXPECT_EQ (corvantix::streaming::tramosFueraDeLaCabecita (spans, { 120, 0, true }).size(), 4u) << "an empty head cuts nothing";
}

TEST (CompressedHeadSource, TheEstimateBuildsNothingAndTheSourcePlaysTheHeadAtOnce)
{
    corvantix::loading::SongLoader loader;
    corvantix::loading::PreloadedSession session;
    session.sampleRate = 44100;
    auto head = stereoHead (0, 176400, 176400);
    juce::int64 bytes = -1;
    EXPECT_EQ (loader.fuenteComprimidaDesdeCabecita (session, head, &bytes, false), nullptr);
    // A ring is 4 s x 44,100 frames x 2 channels x 2 bytes, or 705,600 bytes. The head, also 4 s
    // long, takes as much again, which makes three times that.
    EXPECT_EQ (bytes, 2116800) << "two 4 s rings plus the head";

    auto source = loader.fuenteComprimidaDesdeCabecita (session, head, nullptr, false);
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (source->getTotalLength(), 176400);
    ASSERT_FALSE (source->getRegiones().empty());
    EXPECT_TRUE (source->getRegiones().front().lista);
    EXPECT_EQ (source->getRegiones().front().muestras[2 * 500 + 1], (int16_t) (500 + 7)) << "interleaved from the head";

    auto broken = stereoHead (100, 200, 1000);
    broken.headOffsetFrame = 150;   // the head starts before the window it is held in
    // Reset to -1 so that the 0 below proves the call wrote the value.
    bytes = -1;
    EXPECT_EQ (loader.fuenteComprimidaDesdeCabecita (session, broken, &bytes, false), nullptr);
    EXPECT_EQ (bytes, 0);
}
