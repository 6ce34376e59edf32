// Where a block of the resampled music plays the sample it landed on after a jump.
#include "engine/click/LandingInBlock.h"

#include <gtest/gtest.h>

TEST (LandingInBlock, TheLandingIsHeardWhereTheResamplerPlaysItsFirstSampleEvenWhenOnlyReadAhead)
{
    struct Case { const char* what; juce::int64 after; double step, phase; int window; double offset; int first; };
    const Case cases[] = {
        // pass-through: the window is the block, the landing plays where it was rendered
        { "plain", 100, 1.0, 0.0, 512, 412.0, 412 },
        { "plain, at the start", 512, 1.0, 0.0, 512, 0.0, 0 },
        // 44.1 kHz song on a 48 kHz device, window of 472 from phase 0.25: landing at window index 300
        { "resampled", 172, 0.91875, 0.25, 472, (300 - 0.25) / 0.91875, 327 },
        // the landing is one of the two samples read ahead for the next block: heard after this one
        { "read ahead", 1, 0.91875, 0.25, 472, (471 - 0.25) / 0.91875, 513 },
        // 48 kHz song on a 44.1 kHz device, the landing lies on an output sample exactly
        { "on a sample", 10, 48000.0 / 44100.0, 290.0 - 266.0 * 48000.0 / 44100.0, 300, 266.0, 266 },
    };
    for (const auto& c : cases)
    {
        const double offset = landingOutputOffset (c.after, c.step, c.phase, c.window);
        EXPECT_NEAR (offset, c.offset, 1e-9) << c.what;
        EXPECT_EQ (firstSampleAfterLanding (offset), c.first) << c.what;
    }
}
