/*
 * Sends JSON messages through the handlers that registerCountInCommandHandlers puts into an
 * ActionTable and checks what reaches a recording host. Host keeps posted tasks queued until
 * runPosted, notes calls as short strings and keeps the latest request structs whole. Table ties
 * one Host to one ActionTable, so each Table starts with empty records. The usual path is send,
 * runPosted, then the expectations; the parsing defaults are checked by calling parseStartCountIn
 * directly.
 */
#include "bridge/commands/CountInCommands.h"

#include <gtest/gtest.h>

namespace countincommands
{

namespace
{
    juce::var parse (const char* json) { return juce::JSON::parse (juce::String (json)); }

    struct Host : CountInCommandsHost
    {
        std::vector<std::function<void()>> queued;
        std::vector<juce::String> calls;
        // Null until a test creates one, so messages can be sent with and without a source.
        // stopCountInStandalone dereferences it, so it must exist before that call.
        std::unique_ptr<CountInAudioSource> source;
        std::atomic<bool> sounding { true };
        StandaloneCountRequest lastCount;
        CountPreludeRequest lastPrelude;
        OverlapTransitionRequest lastOverlap;

        void post (std::function<void()> t) override { queued.push_back (std::move (t)); }
        // The queue is moved out before the loop, so a task that posts again waits for the next
        // runPosted instead of changing the vector being walked.
        void runPosted() { auto q = std::move (queued); queued.clear(); for (auto& t : q) t(); }
        CountInAudioSource* countInSource() override { return source.get(); }
        std::atomic<bool>* countSoundingFlag() override { return &sounding; }
        bool hasGuide() override { return true; }
        juce::String guideKeyForSection (const juce::String& s) override { return s.toLowerCase(); }
        void setCountInEnabled (bool e) override { calls.push_back (juce::String ("enabled=") + (e ? "Y" : "N")); }
        void startCountInStandalone (const StandaloneCountRequest& r) override { lastCount = r; calls.push_back ("count"); }
        void stopCountInStandalone() override
        {
            sounding = false;
            source->cancelCountIn();
            source->regionVoiceActive = false;
            source->tailRinging = false;
        }
        void setCountSourceWindow (double a, double b, bool c, bool g) override { calls.push_back ("window " + juce::String (a) + " " + juce::String (b) + (c ? " c" : "") + (g ? " g" : "")); }
        void startCountRegionVoiceOverlay (const CountRegionVoiceRequest& r) override { calls.push_back ("region " + juce::String (r.voiceSpanSec)); }
        void setUnidadDeCuentaSeRepite (bool r) override { calls.push_back (r ? "repite" : "no repite"); }
        void armCountPrelude (const CountPreludeRequest& r) override { lastPrelude = r; calls.push_back ("prelude"); }
        void scheduleOverlapTransition (const OverlapTransitionRequest& r) override { lastOverlap = r; calls.push_back ("overlap"); }
        void startCountOverlay (const OverlapTransitionRequest&) override { calls.push_back ("overlay"); }
        void cancelOverlapTransition() override { calls.push_back ("cancel"); }
    };

    struct Table
    {
        Host host;
        ActionTable table;
        Table() { registerCountInCommandHandlers (table, host); }
        // A message whose action has no handler is reported as a failure, so a renamed action
        // cannot pass for one that does nothing.
        void send (const char* json) { const auto m = parse (json); if (const auto* h = table.find (m.getProperty ("action", "").toString()); h != nullptr && *h) (*h) (m); else ADD_FAILURE() << json; }
    };
}

TEST (CountInCommands, StartCountInDefaults)
{
    struct Row { const char* json; double bpm; int num, den; const char* key; double atSec; };
    // The second row shows zero and negative numbers falling back just as absent keys do; the last
    // gives bpm and atSec while the meter and section keep their defaults. Without its key, atSec
    // is -1.
    for (const Row& r : { Row { R"({"action":"START_COUNT_IN"})", 120, 4, 4, "intro", -1.0 },
                          Row { R"({"action":"START_COUNT_IN","bpm":-3,"numerator":0,"denominator":-2})", 120, 4, 4, "intro", -1.0 },
                          Row { R"({"action":"START_COUNT_IN","bpm":96.5,"numerator":7,"denominator":8,"sectionKey":"coro"})", 96.5, 7, 8, "coro", -1.0 },
                          Row { R"({"action":"START_COUNT_IN","bpm":80,"atSec":4.4})", 80, 4, 4, "intro", 4.4 } })
    {
        EXPECT_EQ (corvantix::bridge::parseStartCountIn (parse (r.json)).atSec, r.atSec) << "where on the song's clock: " << r.json;
        const auto c = corvantix::bridge::parseStartCountIn (parse (r.json));
        EXPECT_EQ (c.bpm, r.bpm) << r.json;
        EXPECT_EQ (c.numerator, r.num);
        EXPECT_EQ (c.denominator, r.den);
        EXPECT_EQ (c.sectionKey, r.key);
        EXPECT_EQ (c.bars, 2);
        EXPECT_EQ (c.clickGain, -1.0f);
    }
    auto c = corvantix::bridge::parseStartCountIn (parse (R"({"countAccentDb":-1})"));
    EXPECT_TRUE (c.incoming.useIncoming);
    EXPECT_EQ (c.incoming.quarterDb, 0.0f);   // read unconditionally once the accent is there
    // The sound name is kept although useIncoming stays false without an accent; quarterDb is then
    // -3, not the 0 of the case before.
    c = corvantix::bridge::parseStartCountIn (parse (R"({"countClickSound":"madera"})"));
    EXPECT_FALSE (c.incoming.useIncoming);
    EXPECT_EQ (c.incoming.quarterDb, -3.0f);
    EXPECT_EQ (c.incoming.clickSound, "madera");
}

TEST (CountInCommands, PostedInOrderAndActOnTheSource)
{
    Table t;
    t.send (R"({"action":"SET_COUNT_IN"})");
    EXPECT_EQ (t.host.calls.back(), "enabled=N");   // inline; no key switches it off
    t.send (R"({"action":"SET_COUNT_MUSIC_LEAD","sec":-2})");   // no source yet: nothing
    t.send (R"({"action":"SET_COUNT_IN_LOOP","remaining":3})");
    t.host.runPosted();

    t.host.source = std::make_unique<CountInAudioSource>();
    t.send (R"({"action":"SET_COUNT_MUSIC_LEAD","sec":-2})");
    t.send (R"({"action":"SET_COUNT_IN_LOOP","remaining":3})");
    t.send (R"({"action":"START_COUNT_IN","bpm":100})");
    // The earlier runPosted emptied the queue, so these three are the messages just sent; the
    // single call is still the inline enabled=N.
    EXPECT_TRUE (t.host.queued.size() == 3 && t.host.calls.size() == 1);   // nothing ran yet
    t.host.runPosted();
    EXPECT_EQ (t.host.source->musicLeadRequestSec.load(), 0.0);
    EXPECT_EQ (t.host.source->loopsRemaining.load(), 3);
    EXPECT_EQ (t.host.lastCount.bpm, 100.0);

    // Raised first so that the false below proves the stop took effect. loopsRemaining likewise
    // has to fall from the 3 set above to 0.
    t.host.source->tailRinging = true;
    t.send (R"({"action":"STOP_COUNT_IN"})");
    t.host.runPosted();
    EXPECT_FALSE (t.host.sounding.load());
    EXPECT_FALSE (t.host.source->tailRinging.load());
    EXPECT_EQ (t.host.source->loopsRemaining.load(), 0);
}

TEST (CountInCommands, PreludeWindowRegionAndOverlap)
{
    Table t;
    t.send (R"({"action":"ARM_COUNT_PRELUDE","indicationIds":"a","markerIds":["m",""]})");
    t.send (R"({"action":"SET_COUNT_SOURCE_WINDOW","startSec":10,"endSec":12,"click":true})");
    t.send (R"({"action":"START_COUNT_REGION_VOICE","bpm":120})");
    t.send (R"({"action":"SCHEDULE_OVERLAP_TRANSITION","songId":"b","playCountOverlay":false})");
    t.send (R"({"action":"SCHEDULE_OVERLAP_TRANSITION","songId":"c","playCountOverlay":true})");
    t.host.runPosted();
    // A plain string where a list is due gives no ids, whereas an empty string inside a real list
    // is kept: ["m",""] counts as 2.
    EXPECT_TRUE (t.host.lastPrelude.indicationIds.isEmpty());
    EXPECT_EQ (t.host.lastPrelude.markerIds.size(), 2);
    EXPECT_EQ (t.host.lastPrelude.gapSeconds, 0.2);
    // Comparing the whole list fixes the order too: the region span is -1 for want of a key, and
    // only the overlap with playCountOverlay true is followed by an overlay.
    EXPECT_EQ (t.host.calls, (std::vector<juce::String> { "prelude", "window 10 12 c", "region -1", "overlap", "overlap", "overlay" }));
    EXPECT_EQ (t.host.lastOverlap.fadeDuration, 5.0);
}

} // namespace countincommands
