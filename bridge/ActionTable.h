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

    void add (const juce::String& action, Handler handler) { handlers[action] = std::move (handler); }

    const Handler* find (const juce::String& action) const
    {
        const auto it = handlers.find (action);
        return it == handlers.end() ? nullptr : &it->second;
    }

    bool contains (const juce::String& action) const { return handlers.count (action) > 0; }

private:
    std::map<juce::String, Handler> handlers;
};
