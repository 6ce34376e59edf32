#pragma once

#include <deque>
#include <functional>

namespace corvantix::transport
{
/** The page's transport commands in the order it sent them. While a seek's landing is readied
    the line is held: a command that comes meanwhile, or behind one still waiting, waits its turn
    and runs once those before it have. Message thread. Commands are handed in already guarded:
    none of them throws. */
class CommandOrder
{
public:
    /** At once when nothing waits and nothing holds the line; else behind what waits. */
    void run (std::function<void()> command)
    {
        if (waiting.empty() && ! held)
            return command();
        waiting.push_back (std::move (command));
    }

    /** Behind what waits, for a later runWaiting (a command posted to run after its handler). */
    void queue (std::function<void()> command) { waiting.push_back (std::move (command)); }

    /** The waiting commands in order, until one of them holds the line again. */
    void runWaiting()
    {
        if (running)
            return;   // the call below this one goes on with the rest
        running = true;
        while (! held && ! waiting.empty())
        {
            auto next = std::move (waiting.front());
            waiting.pop_front();
            next();
        }
        running = false;
    }

    void hold() noexcept { held = true; }
    /** The line is free again; what waits runs at the next runWaiting. */
    void open() noexcept { held = false; }
    /** The landing is done: what waited runs now, in order. */
    void release()
    {
        held = false;
        runWaiting();
    }
    bool isHeld() const noexcept { return held; }
    size_t numWaiting() const noexcept { return waiting.size(); }

private:
    std::deque<std::function<void()>> waiting;
    bool held = false, running = false;
};
} // namespace corvantix::transport
