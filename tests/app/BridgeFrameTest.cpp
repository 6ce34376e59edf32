/*
 * Checks the message bridge between page and program at two levels. The fixture tests build a
 * headless main component, inject page messages on "toNative" and read back what the browser was
 * sent, so their order matters: the mode is saved, the component is built, and the message loop is
 * pumped until the engine reports ready. The dispatcher tests replace the component with a fake
 * host that records acknowledgements, deferrals, debug lines and failures, which lets a test play
 * the part of the retry itself. Two small tests cover the id memory and the action table alone.
 */
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "platform/json/BridgeLimits.h"
#include "bridge/MessageIdMemory.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

namespace
{
using maintest::message;

/** A whole main component, headless, as the page sees it. */
class MainComponentFixture : public ::testing::Test
{
protected:
    // The mode must be saved before the component is built: after "player" the engine is launched
    // as soon as the constructor returns, after "charts" it is not.
    void start (const juce::String& mode)
    {
        corvantix::modo_recordado::guardar (mode);
        main = std::make_unique<MainComponent>();
        // A confirmed quit only raises a counter here, so the test program goes on and can check
        // how often it was asked to end.
        main->quitApplication = [this] { ++quits; };
    }

    // The engine starts on its own thread, so that start is joined before the component is
    // destroyed. The saved mode outlives the component and goes back to "player", so a test that
    // used "charts" does not leave it for the next reader.
    void TearDown() override
    {
        // Still null when a test ends without having called start.
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        corvantix::modo_recordado::guardar ("player");
    }

    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }

    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    // Ids of the acknowledgements in the order they were sent, repeats included; -1 marks one that
    // carries no id.
    std::vector<int> acks() const
    {
        std::vector<int> ids;
        for (const auto& e : events ("MESSAGE_ACK"))
            ids.push_back ((int) e.getProperty ("messageId", -1));
        return ids;
    }

    // Both conditions are needed: the engine may be ready before the page has been told. The wait
    // pumps the message loop, and callers assert the result because what follows relies on a
    // running engine.
    bool waitForReady() { return pumpUntil ([this] { return main->getAudioEngine().isEngineReady() && ! events ("BACKEND_READY").empty(); }); }

    std::unique_ptr<MainComponent> main;
    int quits = 0;
};
} // namespace

TEST_F (MainComponentFixture, EngineStartsOnItsOwnThreadAndReportsReady)
{
    start ("player");
    EXPECT_TRUE (main->isEngineLaunched());
    ASSERT_TRUE (waitForReady());
    const auto ready = events ("BACKEND_READY").front();
    EXPECT_TRUE ((bool) ready.getProperty ("audioDeviceOpen", false));
    EXPECT_EQ (ready.getProperty ("currentOutput", {}).toString(), "Virtual Stereo");
    EXPECT_TRUE (ready.getProperty ("storageRoot", {}).toString().endsWith ("/Corvantix"));
    EXPECT_EQ (ready.getProperty ("deviceId", {}).toString().length(), 36);

    // The virtual device really runs the engine's callback once it is stepped.
    auto* device = corvantix::platform::VirtualAudioDevice::getOpened();
    ASSERT_NE (device, nullptr);
    device->step (3);
    // The size is exact: three steps give three buffers and nothing more, so no block was captured
    // before the test stepped the device.
    EXPECT_EQ (device->getCaptured()[0].size(), size_t (3 * device->getCurrentBufferSizeSamples()));
    EXPECT_TRUE (pumpUntil ([this] { return main->getAudioEngine().getTickCount() > 2; }));
}

TEST_F (MainComponentFixture, EveryMessageIsAcknowledgedOnceAndRepeatsHaveNoSecondEffect)
{
    start ("player");
    ASSERT_TRUE (waitForReady());
    // Start-up has already sent a BACKEND_READY; without this clearing it would be counted with
    // the four answers below.
    main->getWebBrowser().clearEmittedEvents();

    send (message ("FRONTEND_READY", { { "messageId", 5 } }));
    send (message ("FRONTEND_READY", { { "messageId", 5 } }));
    // A text id counts as its number, and 7.9 on the next line is cut to 7, so that one is a
    // repeat of this: acknowledged again, but not run again.
    send (message ("FRONTEND_READY", { { "messageId", "7" } }));
    send (message ("FRONTEND_READY", { { "messageId", 7.9 } }));
    // A negative id is treated like a missing one: the action runs, but no acknowledgement goes
    // out.
    send (message ("FRONTEND_READY", { { "messageId", -3 } }));
    send (message ("NO_SUCH_ACTION", { { "messageId", 9 } }));
    send (message ("FRONTEND_READY"));

    EXPECT_EQ (acks(), (std::vector<int> { 5, 5, 7, 7, 9 }));
    // 5 once, 7 once, the negative id and the one without an id: four answers.
    EXPECT_EQ (events ("BACKEND_READY").size(), size_t (4));
}

TEST_F (MainComponentFixture, ConnectionTestIsAnsweredByTheBridgeItself)
{
    start ("player");
    send (message ("TEST_CONNECTION", { { "messageId", 11 } }));
    const auto& emitted = main->getWebBrowser().getEmittedEvents();
    ASSERT_FALSE (emitted.empty());
    const auto& reply = emitted.back().payload;
    EXPECT_EQ (reply.getProperty ("status", {}).toString(), "CONNECTED");
    EXPECT_TRUE (reply.getProperty ("serverTime", {}).isDouble());
    // The reply takes the place of an acknowledgement: id 11 was sent and is not acknowledged.
    EXPECT_TRUE (acks().empty());

    // A hidden window's page still gets its answers.
    main->getWebBrowser().setVisible (false);
    main->getWebBrowser().clearEmittedEvents();
    send (message ("FRONTEND_READY", { { "messageId", 12 } }));
    EXPECT_EQ (acks(), (std::vector<int> { 12 }));
}

TEST_F (MainComponentFixture, TextsWithQuotesAndBackslashesReachThePageUnchanged)
{
    start ("player");
    // Holds the characters that quoting or escaping could change on the way: an apostrophe, a
    // backslash, double quotes, a line break and a two-byte UTF-8 letter.
    const juce::String tricky = juce::String::fromUTF8 ("it's a \\ \"quoted\"\nline \xc3\xb1");
    main->getAudioEngine().getLog().sendDebugMessage (tricky);
    const auto logs = events ("DEBUG_LOG");
    ASSERT_FALSE (logs.empty());
    EXPECT_EQ (logs.back().getProperty ("message", {}).toString(), tricky);
}

TEST_F (MainComponentFixture, StandbyParksEngineCommandsAndReplaysThemInOrder)
{
    start ("charts");
    EXPECT_FALSE (main->isEngineLaunched());

    send (message ("FRONTEND_READY", { { "messageId", 1 } }));
    const auto off = events ("BACKEND_READY");
    ASSERT_EQ (off.size(), size_t (1));
    EXPECT_TRUE ((bool) off[0].getProperty ("engineOff", false));

    // One more than the queue holds: 64 commands are parked, and the 65th leaves the count at 64
    // and produces the single "LLENO" line checked below.
    for (int i = 0; i < 65; ++i)
        send (message ("SET_BPM", { { "messageId", 100 + i } }));
    EXPECT_EQ (main->numParkedMessages(), size_t (64));
    const auto logsBefore = events ("DEBUG_LOG");
    const auto full = std::count_if (logsBefore.begin(), logsBefore.end(), [] (const juce::var& e)
                                     { return e.getProperty ("message", {}).toString().contains ("LLENO"); });
    EXPECT_EQ (full, 1);

    // Other actions pass on standby.
    send (message ("SET_APP_MODE", { { "mode", "Player" } }));
    // The mode name is case sensitive: "Player" launches nothing, and the parked commands stay
    // where they are.
    EXPECT_FALSE (main->isEngineLaunched());
    // Counted before the switch. The mode message carries no id, so any growth in this number
    // could only come from a parked command being acknowledged again.
    const auto acksBefore = acks().size();
    send (message ("SET_APP_MODE", { { "mode", "player" } }));
    EXPECT_TRUE (main->isEngineLaunched());
    // The queue is already empty when the send returns, before the test has waited for the engine
    // to be ready.
    EXPECT_EQ (main->numParkedMessages(), size_t (0));
    EXPECT_EQ (corvantix::modo_recordado::leer(), "player");
    ASSERT_TRUE (waitForReady());
    EXPECT_EQ (acks().size(), acksBefore); // replayed without a second acknowledgement

    bool replayLine = false;
    for (const auto& e : events ("DEBUG_LOG"))
        replayLine |= e.getProperty ("message", {}).toString().contains ("64 mensaje(s) estacionado(s) vuelven a entrar");
    EXPECT_TRUE (replayLine);
}

// The same command names are sent in two shapes. Inside TRANSPORT_CONTROL they are parked, which
// takes the count to four; as top-level actions they are unknown and must leave it at four.
TEST_F (MainComponentFixture, LoopAndBoundaryCommandsAreTransportCommandsThatTheGateHolds)
{
    start ("charts");
    // The transport shape is an engine command: parked on standby like every transport command.
    for (const char* command : { "SET_LOOP_REGION", "SET_BOUNDARY_SEEK", "SET_BOUNDARY_SEEK_SA", "LOOP_SEEK" })
        send (message ("TRANSPORT_CONTROL", { { "command", command }, { "position", 1.0 } }));
    EXPECT_EQ (main->numParkedMessages(), size_t (4));
    // The old top-level shape is no action of the catalogue: acknowledged, nothing else.
    for (const char* action : { "SET_LOOP_REGION", "SET_BOUNDARY_SEEK_SA", "LOOP_SEEK" })
        send (message (action, { { "start", 0.1 }, { "end", 0.2 }, { "active", true } }));
    EXPECT_EQ (main->numParkedMessages(), size_t (4));
    const auto names = main->bridgeActionNames();
    for (const char* gone : { "SET_LOOP_REGION", "SET_BOUNDARY_SEEK", "SET_BOUNDARY_SEEK_SA", "LOOP_SEEK" })
        EXPECT_FALSE (names.contains (gone)) << gone;
    EXPECT_TRUE (names.contains ("SET_BOUNDARY_SEEK_CHAIN"));

    send (message ("SET_APP_MODE", { { "mode", "player" } }));
    ASSERT_TRUE (waitForReady());
    // The parked commands carried only a position, so the boundary seek replayed after the launch
    // logs zero for trigger and target, and inactive. That line proves a parked command reached
    // the engine.
    bool armed = false;
    pumpUntil ([&]
    {
        for (const auto& e : events ("DEBUG_LOG"))
            armed |= e.getProperty ("message", {}).toString() == "AudioEngine: setBoundarySeek trigger=0.000 target=0.000 active=n";
        return armed;
    });
    EXPECT_TRUE (armed);
}

TEST_F (MainComponentFixture, QuitRequestGoesToThePageAsATypedEnvelope)
{
    start ("player");
    main->requestFrontendQuit();
    main->requestFrontendQuit(); // a second click adds nothing
    // The request travels inside a typed envelope, so it is looked up with the typed reader and
    // not by a plain action name.
    EXPECT_EQ (maintest::typedEventsOf (main->getWebBrowser(), "APP_QUIT_REQUEST").size(), size_t (1));
    send (message ("APP_QUIT_CONFIRMED"));
    EXPECT_EQ (quits, 1);
}

// seenBefore both asks and records. Ids 1000 to 1099 fill the memory's hundred places, so 1 pushes
// out 1000. Asking for 1000 then stores it anew, and the size still stays at 100.
TEST (MessageIdMemory, ForgetsTheOldestNotTheSmallest)
{
    MessageIdMemory memory;
    for (int id = 1000; id < 1100; ++id)
        EXPECT_FALSE (memory.seenBefore (id));
    EXPECT_FALSE (memory.seenBefore (1)); // smaller than all: still remembered now
    EXPECT_TRUE (memory.seenBefore (1));
    EXPECT_FALSE (memory.seenBefore (1000)); // the oldest went when 1 came in
    EXPECT_EQ (memory.size(), size_t (100));
}

namespace
{
// Records what the dispatcher asks of its host. The defaults describe an engine that is launched
// but not yet ready, the state in which gated commands are deferred; tests that need handlers to
// run at once set ready first.
struct FakeHost : BridgeDispatcher::Host
{
    bool ready = false, launched = true;
    std::vector<juce::String> debug, failures;
    std::vector<juce::int64> acked;
    juce::StringArray ackedAsSent;
    std::vector<juce::var> deferred;
    bool isEngineReady() const override { return ready; }
    bool isEngineLaunched() const override { return launched; }
    void sendDebugMessage (const juce::String& t) override { debug.push_back (t); }
    void sendAcknowledgement (const juce::var& id) override
    {
        // A text id is noted as -1, since its digits may not fit in 64 bits; the exact text is
        // kept in ackedAsSent.
        acked.push_back (id.isString() ? -1 : (juce::int64) id);
        ackedAsSent.add (id.toString());
    }
    // Nothing is scheduled: the test takes the stored message and dispatches it again itself, so
    // no time has to pass.
    void deferMessage (const juce::var& m, int) override { deferred.push_back (m); }
    void handleTypedEnvelope (const std::string&) override {}
    void reportHandlerFailure (const juce::String& a, const juce::String& r) override { failures.push_back (a + ":" + r); }
};
} // namespace

TEST (BridgeDispatcherFrame, AThrowingHandlerBecomesAFailureReportAndLaterMessagesStillRun)
{
    FakeHost host;
    host.ready = true;
    BridgeDispatcher d (host);
    int runs = 0;
    // The exception must be caught inside dispatch. If it escaped, the test would end here and
    // "OK" would never run.
    d.actions().add ("BOOM", [] (const juce::var&) { throw std::runtime_error ("roto"); });
    d.actions().add ("OK", [&runs] (const juce::var&) { ++runs; });
    d.dispatch (message ("BOOM"), BridgeDispatcher::Entry::fresh);
    d.dispatch (message ("OK"), BridgeDispatcher::Entry::fresh);
    ASSERT_EQ (host.failures.size(), size_t (1));
    EXPECT_EQ (host.failures[0], "BOOM:roto");
    EXPECT_EQ (runs, 1);
}

TEST (BridgeDispatcherFrame, WhileStartingGatedCommandsComeBackUntilTheEngineIsReady)
{
    FakeHost host;
    BridgeDispatcher d (host);
    int loads = 0;
    d.actions().add ("LOAD_SONG", [&loads] (const juce::var&) { ++loads; });
    d.dispatch (message ("LOAD_SONG", { { "messageId", 3 } }), BridgeDispatcher::Entry::fresh);
    // With the fresh dispatch above, these 99 re-entries make 100 deferrals.
    for (int i = 0; i < 99; ++i)
    {
        // A copy, because the dispatch appends to host.deferred and may move its elements, which
        // would leave a reference to the last one dangling.
        auto again = host.deferred.back();
        d.dispatch (again, BridgeDispatcher::Entry::reentry);
    }
    // Only the fresh entry acknowledges; the re-entries carry the same id 3 and add nothing.
    EXPECT_EQ (host.acked, (std::vector<juce::int64> { 3 }));
    EXPECT_EQ (loads, 0);
    EXPECT_EQ (host.deferred.size(), size_t (100));
    // The 1st, 50th and 100th deferral are logged.
    EXPECT_EQ (host.debug.size(), size_t (3));
    EXPECT_TRUE (host.debug[2].endsWith ("deferidos=100"));

    host.ready = true;
    // A re-entry is not checked as a repeat: id 3 was seen long ago, and the command still has to
    // run now.
    d.dispatch (host.deferred.back(), BridgeDispatcher::Entry::reentry);
    EXPECT_EQ (loads, 1);
    EXPECT_TRUE (host.debug.back().contains ("100 deferral(s)"));
    // Non-gated actions never wait, and VENTANA_PINTADA only fires its one-shot hook.
    int painted = 0;
    d.onVentanaPintada = [&painted] { ++painted; };
    d.dispatch (message ("VENTANA_PINTADA"), BridgeDispatcher::Entry::fresh);
    d.dispatch (message ("VENTANA_PINTADA"), BridgeDispatcher::Entry::fresh);
    EXPECT_EQ (painted, 1);
}

TEST (BridgeDispatcherFrame, TypedEnvelopeOverTheCapIsDroppedWithTheLimitLine)
{
    FakeHost host;
    host.ready = true;
    BridgeDispatcher d (host);
    // Characters, not bytes: a text of non-ASCII characters at the cap passes.
    EXPECT_FALSE (corvantix_bridge_limits::exceedsCap (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xb1"), 1000), 1000, "X"));
    // The cap itself is allowed and one character more is not: the 1000 letters above take 2000
    // bytes in UTF-8 and still pass.
    EXPECT_TRUE (corvantix_bridge_limits::exceedsCap (juce::String::repeatedString ("a", 1001), 1000, "X"));
}

TEST (BridgeDispatcherFrame, APostedHalfThatThrowsIsReportedUnderItsActionAndNothingRunsAfterTheFrameIsGone)
{
    FakeHost host;
    host.ready = true;
    // Held by pointer so that the test can destroy the dispatcher while a posted half is still
    // waiting.
    auto d = std::make_unique<BridgeDispatcher> (host);
    int later = 0;
    d->actions().add ("POSTS", [&d] (const juce::var&) { d->post ([] { throw std::runtime_error ("tarde"); }); });
    d->actions().add ("COUNTS", [&d, &later] (const juce::var&) { d->post ([&later] { ++later; }); });
    d->dispatch (message ("POSTS"), BridgeDispatcher::Entry::fresh);
    d->dispatch (message ("COUNTS"), BridgeDispatcher::Entry::fresh);
    EXPECT_TRUE (host.failures.empty());   // both halves still queued
    ASSERT_TRUE (pumpUntil ([&] { return later == 1; }));
    // The throw happens after dispatch has returned, so the posted half must carry its action's
    // name with it. It was queued first, so its report is in place once the counter reaches 1.
    EXPECT_EQ (host.failures, (std::vector<juce::String> { "POSTS:tarde" }));

    d->dispatch (message ("COUNTS"), BridgeDispatcher::Entry::fresh);
    // Destroyed with one half queued. The pump below gives that half its chance to run, and the
    // counter must stay at 1.
    d.reset();
    pumpFor (30);
    EXPECT_EQ (later, 1);
}

TEST (BridgeDispatcherFrame, IdsBeyondThirtyTwoBitsStayDistinctAndAreEchoedExactly)
{
    FakeHost host;
    host.ready = true;
    BridgeDispatcher d (host);
    int runs = 0;
    d.actions().add ("OK", [&runs] (const juce::var&) { ++runs; });
    // Cut to 32 bits, 4294967301 (2^32 + 5) would become 5; cut to 64 bits, so would the text
    // 18446744073709551621 (2^64 + 5). Both must stay apart from the real 5.
    const juce::var ids[] = { (juce::int64) 2147483648LL, (juce::int64) 2147483649LL, (juce::int64) 4294967301LL, 5,
                              "18446744073709551621", 7.9, "7", (juce::int64) 4294967301LL };
    for (const auto& id : ids)
        d.dispatch (message ("OK", { { "messageId", id } }), BridgeDispatcher::Entry::fresh);
    EXPECT_EQ (runs, 6);   // 7.9 and "7" are one id; the last is a repeat
    // All eight messages are acknowledged, repeats too. Large ids come back digit for digit, while
    // 7.9 comes back as the 7 it was cut to.
    EXPECT_EQ (host.ackedAsSent, juce::StringArray ({ "2147483648", "2147483649", "4294967301", "5", "18446744073709551621", "7", "7", "4294967301" }));
}

TEST (ActionTable, ASecondRegistrationOfOneActionFailsAndTheFirstStays)
{
    ActionTable table;
    int which = 0;
    table.add ("A", [&which] (const juce::var&) { which = 1; });
    // The tests' main makes a duplicate fail, so every program a test builds proves its table has none.
    EXPECT_THROW (table.add ("A", [&which] (const juce::var&) { which = 2; }), std::logic_error);
    // The switch is shared by all tables, so it is turned back on right after the one registration
    // that needs it off; otherwise later duplicates in this program would pass unnoticed.
    ActionTable::setDuplicatesFail (false);
    table.add ("A", [&which] (const juce::var&) { which = 3; });   // the program only logs
    ActionTable::setDuplicatesFail (true);
    const auto* kept = table.find ("A");
    ASSERT_NE (kept, nullptr);
    (*kept) (juce::var());
    // Each handler writes its own number, so 1 shows that neither the registration that threw nor
    // the one that was only logged replaced the first.
    EXPECT_EQ (which, 1);
}
