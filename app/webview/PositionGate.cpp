/*
 * Lets every event through at once except positions, which are thinned to the newest while the
 * page is busy. The state is shared so that a completion callback can outlive the gate.
 */
#include "app/webview/PositionGate.h"

#include <algorithm>

namespace corvantix::web
{
namespace
{
    constexpr double kLostAfterMs = 1000.0;
}

struct PositionGate::State
{
    Evaluate evaluate;
    int inFlight = 0;   // positions handed over that the page has not finished
    double sentAtMs = 0.0;
    juce::String held;   // empty when none
    juce::int64 coalesced = 0;
};

PositionGate::PositionGate (Evaluate evaluate) : state (std::make_shared<State>())
{
    state->evaluate = std::move (evaluate);
}

bool PositionGate::isPosition (const juce::String& label) noexcept { return label == "PLAYBACK_UPDATE"; }

void PositionGate::sendPosition (const std::shared_ptr<State>& s, const juce::String& script)
{
    // Counted before the script is handed over, because the view may call done before evaluate
    // returns; counting afterwards would leave a finished position marked as in flight.
    ++s->inFlight;
    s->sentAtMs = juce::Time::getMillisecondCounterHiRes();
    // The gate may go before the page answers.
    std::weak_ptr<State> weak (s);
    s->evaluate (script, [weak]
    {
        const auto self = weak.lock();
        if (self == nullptr)
            return;
        self->inFlight = std::max (0, self->inFlight - 1);
        // The exchange empties the slot before sending, so a done called at once cannot send the
        // same position again.
        if (self->inFlight == 0 && self->held.isNotEmpty())
            sendPosition (self, std::exchange (self->held, {}));
    });
}

void PositionGate::send (const juce::String& label, const juce::String& script)
{
    auto& s = *state;
    if (! isPosition (label))
    {
        // Nothing overtakes: a position held goes before what came after it.
        if (s.held.isNotEmpty())
            sendPosition (state, std::exchange (s.held, {}));
        s.evaluate (script, {});
        return;
    }
    const bool busy = s.inFlight > 0;
    // Sent at 0 ms and still unanswered, a position blocks a new one at 900 ms but not at 1001 ms.
    const bool lost = busy && juce::Time::getMillisecondCounterHiRes() - s.sentAtMs > kLostAfterMs;
    if (busy && ! lost)
    {
        if (s.held.isNotEmpty())
            ++s.coalesced;
        s.held = script;
        return;
    }
    // A held position is older than this script, so it is dropped.
    s.held = {};
    sendPosition (state, script);
}

bool PositionGate::positionInFlight() const noexcept { return state->inFlight > 0; }
bool PositionGate::holdsPosition() const noexcept { return state->held.isNotEmpty(); }
juce::int64 PositionGate::coalescedPositions() const noexcept { return state->coalesced; }
} // namespace corvantix::web
