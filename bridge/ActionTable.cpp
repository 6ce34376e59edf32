/*
 * Registers handlers by action name and keeps the first when a name repeats. One process-wide
 * flag, shared by all tables, decides whether a repeat also throws once it is logged.
 */
#include "bridge/ActionTable.h"

#include <atomic>
#include <stdexcept>

namespace
{
std::atomic<bool> duplicatesFail { false };
}

void ActionTable::setDuplicatesFail (bool shouldFail) noexcept { duplicatesFail.store (shouldFail); }

void ActionTable::add (const juce::String& action, Handler handler)
{
    if (handlers.count (action) == 0)
    {
        handlers.emplace (action, std::move (handler));
        return;
    }
    const auto line = "[BRIDGE] accion registrada dos veces: " + action + " (se conserva la primera)";
    juce::Logger::writeToLog (line);
    if (duplicatesFail.load())
        throw std::logic_error (line.toStdString());
}

juce::StringArray ActionTable::names() const
{
    juce::StringArray out;
    // The map iterates in key order, so names come out sorted.
    for (const auto& [name, handler] : handlers)
        out.add (name);
    return out;
}
