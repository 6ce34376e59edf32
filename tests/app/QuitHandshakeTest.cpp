/*
 * Counts the two callbacks of QuitHandshake while time is pumped past its no-answer limit, so that
 * an unanswered, held, cancelled, confirmed or destroyed handshake each shows as a number of
 * requests and quits.
 */
#include "tests/support/TestPump.h"

#include "app/QuitHandshake.h"

#include <gtest/gtest.h>

namespace
{
struct Counts { int requests = 0, quits = 0; };

// Both callbacks keep a reference to c, so the Counts must outlive the handshake; the tests
// declare it first.
std::unique_ptr<QuitHandshake> makeHandshake (Counts& c)
{
    return std::make_unique<QuitHandshake> ([&c] { ++c.requests; }, [&c] { ++c.quits; });
}
} // namespace

TEST (QuitHandshake, NoAnswerQuitsAfterTheTimerAndHoldKeepsTheProgramOpen)
{
    Counts waiting, held, cancelled;
    auto a = makeHandshake (waiting), b = makeHandshake (held), c = makeHandshake (cancelled);
    a->requestFrontendQuit();
    // Repeated while the first is pending: requests must still be 1 below.
    a->requestFrontendQuit();
    b->requestFrontendQuit();
    b->hold();
    c->requestFrontendQuit();
    c->cancelled();

    pumpFor (QuitHandshake::noAnswerQuitMs - 500);
    EXPECT_EQ (waiting.quits, 0);
    // From 500 ms before the limit to 300 ms past it.
    pumpFor (800);
    EXPECT_EQ (waiting.requests, 1);
    EXPECT_EQ (waiting.quits, 1);
    EXPECT_EQ (held.quits, 0);
    EXPECT_TRUE (b->isHeld());
    EXPECT_EQ (cancelled.quits, 0);
    EXPECT_FALSE (c->isPending());

    // After a cancel a new request is sent; a hold then a confirmation quits at once.
    c->requestFrontendQuit();
    EXPECT_EQ (cancelled.requests, 2);
    b->confirmed();
    EXPECT_EQ (held.quits, 1);
}

TEST (QuitHandshake, TimerOfADestroyedHandshakeDoesNothing)
{
    Counts gone;
    auto h = makeHandshake (gone);
    h->requestFrontendQuit();
    h.reset();
    pumpFor (QuitHandshake::noAnswerQuitMs + 300);
    EXPECT_EQ (gone.quits, 0);
}
