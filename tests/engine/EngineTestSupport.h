/*
 * Collects an engine's events so a test can query them by action, and starts the engine off the
 * test's thread. Attach the log before starting, or the earliest events are missed. One mutex
 * guards the list between emitting threads and the test.
 */
#pragma once

#include "engine/AudioEngine.h"
#include "tests/support/EngineParts.h"
#include "tests/support/TestPump.h"

#include <juce_events/juce_events.h>

#include <mutex>
#include <thread>
#include <vector>

/** Every event an engine emits, from whichever thread emits it. */
struct EventLog
{
    /* The callback keeps a pointer to this log, so the log must outlive the engine's last event. */
    void attach (AudioEngine& engine)
    {
        engine.eventCallback = [this] (const juce::String&, const juce::var& m)
        {
            const std::lock_guard<std::mutex> g (lock);
            events.push_back (m);
        };
    }

    std::vector<juce::var> of (const juce::String& action) const
    {
        const std::lock_guard<std::mutex> g (lock);
        std::vector<juce::var> out;
        for (const auto& e : events)
            if (e.getProperty ("action", {}).toString() == action)
                out.push_back (e);
        return out;
    }

    bool hasDebugLine (const juce::String& start) const
    {
        /* The lock is taken inside of() and must not be held here too: std::mutex is not
           recursive. */
        for (const auto& e : of ("DEBUG_LOG"))
            if (e.getProperty ("message", {}).toString().startsWith (start))
                return true;
        return false;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> g (lock);
        events.clear();
    }

    mutable std::mutex lock;
    std::vector<juce::var> events;
};

/** Runs initialise on a thread of its own, as the program's engine-start thread does. */
inline void startEngine (AudioEngine& engine)
{
    /* Joining at once means initialise has returned before the caller goes on. */
    std::thread ([&engine] { engine.initialise(); }).join();
}
