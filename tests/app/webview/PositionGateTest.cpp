#include "app/webview/PositionGate.h"
#include "bridge/NativeBridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
/** A page that runs a script only when the test says so: what it was handed, and the
    answers it owes. */
struct SlowPage
{
    std::vector<juce::String> handed;
    std::vector<std::function<void()>> owed;

    corvantix::web::PositionGate gate { [this] (const juce::String& script, std::function<void()> done)
    {
        handed.push_back (script);
        if (done)
            owed.push_back (std::move (done));
    } };

    void finishOne()
    {
        auto done = owed.front();
        owed.erase (owed.begin());
        done();
    }
};

struct GateView : FrontendView
{
    explicit GateView (corvantix::web::PositionGate& g) : gate (g) {}
    void evaluarScript (const juce::String&) override { FAIL() << "an event went around the gate"; }
    void enviarEvento (const juce::String& label, const juce::String& script) override { gate.send (label, script); }
    corvantix::web::PositionGate& gate;
};

juce::var event (const char* action, double time)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    o->setProperty ("time", time);
    return juce::var (o);
}
} // namespace

// Every event is handed over without waiting for the page to run it; while the page has not
// finished the last position, the newest one waits in place of the stale ones, and goes once
// the page is done, or before the next other event: nothing arrives out of its order.
TEST (PositionGate, EventsNeverWaitOnThePageAndOnlyTheNewestPositionFollowsABusyOne)
{
    SlowPage page;
    GateView view (page.gate);

    emitirAlFrontend (view, "fromNative", event ("PLAYBACK_UPDATE", 1.0));
    ASSERT_EQ (page.handed.size(), 1u);
    EXPECT_TRUE (page.gate.positionInFlight());

    // The page is busy: positions wait, the newest in place of the others.
    for (double t : { 2.0, 3.0, 4.0 })
        emitirAlFrontend (view, "fromNative", event ("PLAYBACK_UPDATE", t));
    EXPECT_EQ (page.handed.size(), 1u);
    EXPECT_TRUE (page.gate.holdsPosition());
    EXPECT_EQ (page.gate.coalescedPositions(), 2);

    // Another event goes at once, the held position just before it.
    emitirAlFrontend (view, "fromNative", event ("SESSION_LOADED", 0.0));
    ASSERT_EQ (page.handed.size(), 3u);
    EXPECT_TRUE (page.handed[1].contains ("\"time\": 4.0")) << page.handed[1];
    EXPECT_TRUE (page.handed[2].contains ("SESSION_LOADED"));
    EXPECT_FALSE (page.gate.holdsPosition());

    // A position after it waits for the page again, and goes when the page is done with both.
    emitirAlFrontend (view, "fromNative", event ("PLAYBACK_UPDATE", 5.0));
    EXPECT_EQ (page.handed.size(), 3u);
    page.finishOne();
    EXPECT_EQ (page.handed.size(), 3u);
    page.finishOne();
    ASSERT_EQ (page.handed.size(), 4u);
    EXPECT_TRUE (page.handed.back().contains ("\"time\": 5.0")) << page.handed.back();

    // Done with that too: the next position goes at once.
    page.finishOne();
    EXPECT_FALSE (page.gate.positionInFlight());
    emitirAlFrontend (view, "fromNative", event ("PLAYBACK_UPDATE", 6.0));
    ASSERT_EQ (page.handed.size(), 5u);
    EXPECT_TRUE (page.handed.back().contains ("\"time\": 6.0"));
}

// A page that answers at once (the headless view) gets every position, in order.
TEST (PositionGate, APageThatKeepsUpGetsEveryPosition)
{
    std::vector<juce::String> handed;
    corvantix::web::PositionGate gate ([&handed] (const juce::String& script, std::function<void()> done)
    {
        handed.push_back (script);
        if (done)
            done();
    });
    for (int i = 0; i < 5; ++i)
        gate.send ("PLAYBACK_UPDATE", juce::String (i));
    EXPECT_EQ (handed, std::vector<juce::String> ({ "0", "1", "2", "3", "4" }));
    EXPECT_EQ (gate.coalescedPositions(), 0);
}
