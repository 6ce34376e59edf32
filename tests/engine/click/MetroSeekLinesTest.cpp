// The lines a seek writes about the click's next beat.
#include "engine/click/MetroSeekLines.h"

#include <gtest/gtest.h>

namespace
{
// Builds a view that always has a beat ahead. A negative last means that no beat lies behind, and
// the previous time and number are then left at their defaults.
MetronomeAudioSource::SeekView view (int last, double seek, double next, int nextNumber, int bar, double prev = 0, int prevNumber = 0)
{
    MetronomeAudioSource::SeekView v;
    v.lastBeat = last;
    v.seekTime = seek;
    v.hasNext = true;
    v.nextTime = next;
    v.nextNumber = nextNumber;
    v.barLength = bar;
    v.hasPrevious = last >= 0;
    v.previousTime = prev;
    v.previousNumber = prevNumber;
    return v;
}
} // namespace

TEST (MetroSeekLines, NamesTheNextBeatItsPlaceInTheBarAndABeatJustPassed)
{
    // With no previous beat there is a single line. The next beat's index is last + 1, here 0.
    const auto before = metroSeekLines (1.0, view (-1, 1.0, 1.5, 1, 4));
    ASSERT_EQ (before.size(), 1);
    EXPECT_EQ (before[0], "[METRO-SEEK] srcTime=1.000000 | seekTime=1.000000 | nextBeat[0]=1.500000 | diff=500.0000ms | beat=1 | norm=1 (DOWNBEAT)");

    // The seek is 0.4 ms past the previous beat, close enough for the warning; the 100 ms of the
    // case below are not.
    const auto inBar = metroSeekLines (2.0, view (5, 2.0004, 2.5, 7, 3, 2.0, 6));
    ASSERT_EQ (inBar.size(), 2);
    EXPECT_TRUE (inBar[0].endsWith ("| beat=7 | norm=1 (DOWNBEAT)")) << inBar[0];   // 7 in 3/4 opens bar 3
    EXPECT_EQ (inBar[1], juce::String::fromUTF8 ("[METRO-SEEK] prevBeat[5]=2.000000 | beat=6 | aheadBy=0.4000ms \xe2\x9a\xa0 CLOSE \xe2\x80\x94 may skip beat1"));

    // The place in the bar is (8 - 1) % 3 + 1 = 2, so no downbeat is named.
    const auto clear = metroSeekLines (2.0, view (5, 2.1, 2.5, 8, 3, 2.0, 7));
    EXPECT_TRUE (clear[0].endsWith ("| beat=8 | norm=2")) << clear[0];
    EXPECT_TRUE (clear[1].endsWith ("aheadBy=100.0000ms")) << clear[1];
}

TEST (MetroSeekLines, NothingWhenNoBeatLiesAhead)
{
    auto v = view (9, 5.0, 0, 0, 4, 4.5, 10);
    // view() sets this to true, so it has to be cleared afterwards. The previous beat is still
    // present, yet no line is written for it.
    v.hasNext = false;
    EXPECT_TRUE (metroSeekLines (5.0, v).isEmpty());
}
