#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace corvantix::web
{
/**
    Native events on their way into a page. Each is handed to the view at once, without
    waiting for the page to run it, except "PLAYBACK_UPDATE": only the newest position counts,
    so while the page has not yet run the positions sent, a newer one is held in its place and
    the stale one it replaces is never sent. The held one goes as soon as the page is done, or
    before any other event, so that nothing arrives out of its order. A view that never
    reports a script done loses nothing for good: after a second a held position goes anyway.
    Message thread.
*/
class PositionGate
{
public:
    /** Hands a script to the view; `done` once the page has run it (or failed to). */
    using Evaluate = std::function<void (const juce::String& script, std::function<void()> done)>;

    explicit PositionGate (Evaluate evaluate);

    void send (const juce::String& label, const juce::String& script);

    /** Whether a position has been sent that the page has not finished. */
    bool positionInFlight() const noexcept;
    /** Whether a newer position waits for it. */
    bool holdsPosition() const noexcept;
    /** Positions that gave way to a newer one before they were sent. */
    juce::int64 coalescedPositions() const noexcept;

    static bool isPosition (const juce::String& label) noexcept;

private:
    struct State;
    static void sendPosition (const std::shared_ptr<State>& state, const juce::String& script);

    std::shared_ptr<State> state;
};
} // namespace corvantix::web
