/*
 * Checks that preloadRequestFromMessage gives midiCuesVar as an array whether or not the message
 * has cues.
 */
#include "bridge/commands/PreloadCommands.h"

#include <gtest/gtest.h>

TEST (PreloadCommands, APreloadCarriesTheSongsMidiCuesAndAnEmptyListWhenItHasNone)
{
    double duration = 0.0;
    const auto with = preloadRequestFromMessage (juce::JSON::parse (R"({"songId":"b","midiCues":[{"time":1.5,"type":"pc","value":3}]})"), duration);
    ASSERT_TRUE (with.midiCuesVar.isArray());
    ASSERT_EQ (with.midiCuesVar.size(), 1);
    EXPECT_DOUBLE_EQ ((double) with.midiCuesVar[0].getProperty ("time", 0.0), 1.5);

    const auto without = preloadRequestFromMessage (juce::JSON::parse (R"({"songId":"c"})"), duration);
    // A value that is no array also has size 0, so this check is what proves an empty list.
    ASSERT_TRUE (without.midiCuesVar.isArray());
    EXPECT_EQ (without.midiCuesVar.size(), 0);
}
