/*
 * Drives the click command handlers by sending them JSON messages and checking what reaches a
 * recording host. Each message is parsed, its handler is looked up by the action name and called,
 * and the handler's calls on the host are kept as short texts or plain values. Work that a handler
 * posts waits in the host's queue until the test runs it, so a test can look at the state both
 * before and after.
 */
#include "bridge/commands/ClickCommands.h"

#include <gtest/gtest.h>

namespace
{
    struct Host : ClickCommandsHost
    {
        std::vector<std::function<void()>> queued;
        std::vector<juce::String> calls, debug;
        // Starts below the 0 to 1 gains the tests expect, so a level that was never set cannot
        // pass for silence or full level.
        float level = -1;
        // What setTimeSignature returns; a test sets it to false to act as a host whose metre did
        // not change.
        bool metreChanges = true;
        std::vector<double> times;
        std::vector<int> beats;
        juce::String json;

        void post (std::function<void()> t) override { queued.push_back (std::move (t)); }
        // The queue is moved out before the loop, so a task that posts again adds to a fresh queue
        // and does not disturb the iteration; such a task waits for the next call.
        void runPosted() { auto q = std::move (queued); queued.clear(); for (auto& t : q) t(); }
        bool hasMetronome() override { return true; }
        bool hasGuide() override { return true; }
        void setClickLevel (float l) override { level = l; }
        void updateGains (ClickGainRamps r) override { calls.push_back ("gains " + juce::String (r.a) + " " + juce::String (r.b) + " " + juce::String (r.c) + " " + juce::String (r.d)); }
        void setClickSound (const juce::String& s) override { calls.push_back ("sound " + s); }
        void setMetronomeLayerVolumes (float a, float q, float e, float s) override { calls.push_back ("layers " + juce::String (a) + " " + juce::String (q) + " " + juce::String (e) + " " + juce::String (s)); }
        void setMetronomeNoAccents (bool n) override { calls.push_back (n ? "noAccents" : "accents"); }
        void setClickSourceInternal (bool i) override { calls.push_back (i ? "click INT" : "click SEQ"); }
        void setGuideSourceInternal (bool i) override { calls.push_back (i ? "guide INT" : "guide SEQ"); }
        void setGuideState (bool, bool, const juce::String& q, bool s) override { calls.push_back ("guide " + q + (s ? " sin" : "")); }
        bool setTimeSignature (int, int) override { return metreChanges; }
        void setTimeSignatureMap (const juce::var&) override { calls.push_back ("map"); }
        void sendDebugMessage (const juce::String& t) override { debug.push_back (t); }
        void setClickAccentSuppressRanges (const juce::String& j) override { json = j; }
        void setGuideHandoffTrigger (double t) override { calls.push_back ("trigger " + juce::String (t)); }
        // Writes the same two lists as updateLiveBeatmap but records no call, so only the live
        // update shows up in the calls.
        void setCueBeatmap (const std::vector<double>& t, const std::vector<int>& b) override { times = t; beats = b; }
        void updateLiveBeatmap (const std::vector<double>& t, const std::vector<int>& b) override { times = t; beats = b; calls.push_back ("live"); }
    };

    // The host is declared before the table, so it exists when the handlers are registered and
    // outlives them on destruction.
    struct Table
    {
        Host host;
        ActionTable table;
        Table() { registerClickCommandHandlers (table, host); }
        // An action with no handler, or an empty one, fails the test, so a mistyped name cannot
        // pass unnoticed.
        void send (const char* json) { const auto m = juce::JSON::parse (juce::String (json)); if (const auto* h = table.find (m.getProperty ("action", "").toString()); h != nullptr && *h) (*h) (m); else ADD_FAILURE() << json; }
    };
}

TEST (ClickCommands, LevelConversion)
{
    using corvantix::bridge::gainFromDb;
    // The floor is exact: -60 dB is silence, while -59.9 dB still gives about 0.001.
    EXPECT_EQ (gainFromDb (-60.0f), 0.0f);
    EXPECT_GT (gainFromDb (-59.9f), 0.0f);
    EXPECT_NEAR (gainFromDb (-6.0f), 0.501f, 0.001f);
    EXPECT_EQ (gainFromDb (0.0f), 1.0f);
    EXPECT_EQ (gainFromDb (std::nanf ("")), 0.0f);
}

TEST (ClickCommands, UpdateMetronome)
{
    Table t;
    t.send (R"({"action":"UPDATE_METRONOME","sound":"","quarterVol":-3,"eighthVol":-6})");
    EXPECT_EQ (t.host.level, 1.0f);   // no volume key: full level
    EXPECT_EQ (t.host.calls, (std::vector<juce::String> { "gains 0.05 0.006 0.02 0.006" }));   // no sound, no layers without accentVol
    t.host.calls.clear();
    t.send (R"({"action":"UPDATE_METRONOME","volume":-60,"sound":"Madera","accentVol":-1,"noAccents":true})");
    EXPECT_EQ (t.host.level, 0.0f);
    EXPECT_EQ (t.host.calls, (std::vector<juce::String> { "gains 0.05 0.006 0.02 0.006", "sound Madera", "layers -1 0 0 0", "noAccents" }));
}

TEST (ClickCommands, SourcesMetreAndMaps)
{
    Table t;
    // The source is matched by case: lower-case "int" gives SEQ.
    t.send (R"({"action":"SET_CLICK_SOURCE","source":"int"})");
    t.send (R"({"action":"SET_GUIDE_SOURCE","source":"INT"})");
    t.send (R"({"action":"SET_TIME_SIGNATURE_MAP","map":{"time":0}})");
    t.send (R"({"action":"SET_TIME_SIGNATURE_MAP"})");
    // Of the three map messages, exactly one may reach the host.
    t.send (R"({"action":"SET_TIME_SIGNATURE_MAP","map":[]})");
    EXPECT_EQ (t.host.calls, (std::vector<juce::String> { "click SEQ", "guide INT", "map" }));
    t.send (R"({"action":"SET_TIME_SIGNATURE","numerator":7,"denominator":8})");
    t.host.metreChanges = false;
    t.send (R"({"action":"SET_TIME_SIGNATURE","numerator":7,"denominator":8})");
    EXPECT_EQ (t.host.debug, (std::vector<juce::String> { "[CLICK-CPP] SET_TIME_SIGNATURE received: 7/8" }));
}

TEST (ClickCommands, PostedBeatmapsRangesAndTrigger)
{
    Table t;
    // Lists of unequal length are passed on as they are, four times and three beats.
    t.send (R"({"action":"SET_CUE_BEATMAP","times":[0,0.5,1,1.5],"beatNums":[1,2,3]})");
    t.host.runPosted();
    EXPECT_EQ (t.host.times.size(), 4u);
    EXPECT_EQ (t.host.beats.size(), 3u);
    // Without any lists the live update still runs and replaces the earlier times with an empty
    // list.
    t.send (R"({"action":"UPDATE_LIVE_BEATMAP"})");
    t.host.runPosted();
    EXPECT_TRUE (t.host.times.empty());
    EXPECT_EQ (t.host.calls.back(), "live");
    t.send (R"({"action":"UPDATE_LIVE_BEATMAP","beatmap":[{"time":1.25,"beatNum":3}]})");
    t.send (R"({"action":"SET_CLICK_ACCENT_SUPPRESS_RANGES","ranges":[{"start":9,"end":10}]})");
    t.send (R"({"action":"SET_GUIDE_HANDOFF_TRIGGER"})");
    EXPECT_TRUE (t.host.json.isEmpty());   // posted, not yet run
    t.host.runPosted();
    EXPECT_EQ (t.host.times, (std::vector<double> { 1.25 }));
    EXPECT_EQ (t.host.beats, (std::vector<int> { 3 }));
    EXPECT_TRUE (t.host.json.contains ("\"ranges\""));
    // The live update records a call too, so the trigger must have come after it; a missing time
    // reads as 0.
    EXPECT_EQ (t.host.calls.back(), "trigger 0");
}
