#include "net/redundancy/ControlJson.h"
#include "platform/json/PageJson.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvantix::redundancy;

TEST (RedundancyControlJson, EveryCharacterOfAControlTextReadsBackThroughTheStrictReader)
{
    juce::String all;
    for (juce::juce_wchar c = 1; c < 0x80; ++c)
        all += juce::String::charToString (c);
    all += juce::String::fromUTF8 ("\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xb8");
    for (const auto& text : { all, juce::String::charToString (7), juce::String ("\x1b[0m"), juce::String() })
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("type", "STATE");
        o->setProperty ("state", text);
        o->setProperty ("bpm", 120.5);
        o->setProperty ("token", (juce::int64) 4000000000);
        const auto json = jsonDeControl (juce::var (o));
        const auto back = corvantix::json::decodePageJson (std::string_view (json));
        ASSERT_TRUE (back.ok()) << json;
        EXPECT_EQ (back.value["state"].toString(), text);
        EXPECT_EQ ((double) back.value["bpm"], 120.5);
        EXPECT_EQ ((juce::int64) back.value["token"], (juce::int64) 4000000000);
    }
    auto* o = new juce::DynamicObject();
    o->setProperty ("position", std::numeric_limits<double>::infinity());
    EXPECT_TRUE (corvantix::json::decodePageJson (std::string_view (jsonDeControl (juce::var (o)))).ok());
}
