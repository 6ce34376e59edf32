#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

/** Handlers of the bridge actions, by exact action name. Each family of commands
    registers its own (bridge/commands/...). */
class ActionTable
{
public:
    using Handler = std::function<void (const juce::var& message)>;

    /** A second handler for one action is a wiring mistake: the first one stays and a log
        line says so; where duplicates are set to fail (the tests) it also throws. */
    void add (const juce::String& action, Handler handler);

    const Handler* find (const juce::String& action) const
    {
        const auto it = handlers.find (action);
        return it == handlers.end() ? nullptr : &it->second;
    }

    bool contains (const juce::String& action) const { return handlers.count (action) > 0; }
    juce::StringArray names() const;

    /** Makes a second registration throw std::logic_error. Process-wide; set by test mains. */
    static void setDuplicatesFail (bool shouldFail) noexcept;

private:
    std::map<juce::String, Handler> handlers;
};
