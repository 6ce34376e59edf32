#include "net/redundancy/ControlFrames.h"
#include "net/redundancy/ControlJson.h"
#include "net/redundancy/RedundancyEngine.h"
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

namespace
{
struct StillAudio : RedundancyAudio
{
    Estado estado() const override { return {}; }
    double landingAtSec() const override { return 0; }
    void seek (double) override {}
    void nudgeTo (double) override {}
    void playFrom (double) override {}
    void pause() override {}
    void setStandbySilence (bool) override {}
};
} // namespace

// The standby closes the link on a frame over 4 MiB: the sender refuses such a text itself,
// and tells the page why; one that fits one frame goes without a word.
TEST (RedundancyControlJson, ATextTooLongForOneFrameIsRefusedAndThePageTold)
{
    StillAudio audio;
    RedundancyEngine engine (audio);
    std::vector<juce::var> events;
    engine.setEventSink ([&events] (const juce::String&, const juce::var& m) { events.push_back (m); });

    const auto fits = juce::String::repeatedString ("a", (int) maxFrameLength - 200);
    engine.sendState (fits);
    EXPECT_TRUE (events.empty());

    for (const auto& tooLong : { juce::String::repeatedString ("a", (int) maxFrameLength), juce::String::repeatedString ("a", 8 << 20) })
    {
        engine.sendDocs (tooLong);
        engine.sendManifest (tooLong);
        engine.sendSongNack ("s1", tooLong);
    }
    ASSERT_EQ (events.size(), 6u);
    for (const auto& e : events)
    {
        EXPECT_EQ (e["action"].toString(), "REDUNDANCY_ERROR");
        EXPECT_TRUE (e["message"].toString().contains (juce::String ((juce::int64) maxFrameLength))) << e["message"].toString();
    }
}
