#pragma once

#include "bridge/typed/TypedBridge.h"

#include <atomic>
#include <cstdint>

/** Events that passed the emitter since start; read by the engine's health report. */
extern std::atomic<std::uint64_t> g_bridgeEmitCount;

namespace corvantix::typed
{
/** The 32 actions whose JSON form is never sent. */
bool isTypedOnlyAction (const juce::String& action);

/** The 8 actions sent in both forms, JSON first. */
bool isDualAction (const juce::String& action);

/** Reads the values of the event table's row for this action out of the JSON message and
    calls its sender. Returns false (and sends nothing) for an action with no row. */
bool sendTypedForm (TypedBridge& bridge, const juce::String& action, const juce::var& message);

/** What a "SESSION_SERVER_STATUS" event asks of the local-network announcement. */
struct ServerStatus
{
    bool announce = false; // running and in "session" mode
    int32_t port = 0;
};

ServerStatus readServerStatus (const juce::var& message);

/** The whole emitter road for one event: the counter, the task measurement, the JSON form
    unless typed only, then the typed form, then the announcement side effect. */
void emitEvent (FrontendView& view, TypedBridge& bridge, const juce::String& eventId, const juce::var& message,
                const std::function<void (const ServerStatus&)>& onSessionServerStatus);
} // namespace corvantix::typed
