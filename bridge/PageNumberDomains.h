#pragma once

#include <juce_core/juce_core.h>

/** Every number a page's action carries that reaches the engine's arithmetic, checked against
    its own domain as the message enters, before any handler reads it (also the ones that read
    it later, on another turn or thread). An absent key keeps its handler's default. */
namespace corvantix::bridge
{
/** Throws corvantix::json::NumberOutsideItsDomain for the first number of the action's message
    that lies outside its domain; returns for everything else. Message thread. */
void refuseNumbersOutsideTheirDomains (const juce::String& action, const juce::var& message);
} // namespace corvantix::bridge
