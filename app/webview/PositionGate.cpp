#include "app/webview/PositionGate.h"

namespace corvantix::web
{
namespace
{
    constexpr double kLostAfterMs = 1000.0;
}

struct PositionGate::State
{
    Evaluate evaluate;
    bool inFlight = false;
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
    s->inFlight = true;
    s->sentAtMs = juce::Time::getMillisecondCounterHiRes();
    // The gate may go before the page answers.
    std::weak_ptr<State> weak (s);
    s->evaluate (script, [weak]
    {
        const auto self = weak.lock();
        if (self == nullptr)
            return;
        self->inFlight = false;
        if (self->held.isNotEmpty())
            sendPosition (self, std::exchange (self->held, {}));
    });
}

void PositionGate::send (const juce::String& label, const juce::String& script)
{
    auto& s = *state;
    if (! isPosition (label))
    {
        s.evaluate (script, {});
        return;
    }
    const bool lost = s.inFlight && juce::Time::getMillisecondCounterHiRes() - s.sentAtMs > kLostAfterMs;
    if (s.inFlight && ! lost)
    {
        if (s.held.isNotEmpty())
            ++s.coalesced;
        s.held = script;
        return;
    }
    s.held = {};
    sendPosition (state, script);
}

bool PositionGate::positionInFlight() const noexcept { return state->inFlight; }
bool PositionGate::holdsPosition() const noexcept { return state->held.isNotEmpty(); }
juce::int64 PositionGate::coalescedPositions() const noexcept { return state->coalesced; }
} // namespace corvantix::web
