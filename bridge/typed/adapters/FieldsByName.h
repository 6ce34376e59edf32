#pragma once

#include "bridge/typed/adapters/TypedCommandAdapters.h"

#include "corvantix_bridge_generated.h"

#include <string_view>

namespace corvantix::typed
{
/** A command whose JSON message is its table read through the schema: every field but
    requestId under its own name, in slot order, always written. Texts stay byte for byte;
    whole numbers are numbers (64-bit and unsigned ones wide), reals doubles, flags booleans. */
struct ByName
{
    corvantix::bridge::ToNativePayload type;
    std::string_view action;
};

juce::var messageByName (const char* action, corvantix::bridge::ToNativePayload type, const void* table);

/** Whether every field of the table has a form here (no lists, nested tables or bytes). */
bool readsByName (corvantix::bridge::ToNativePayload type);

/** Installs the rows' adapters: each hands its message to the dispatcher. */
template <size_t N>
void installByName (TypedBridge& bridge, TypedAdapterHost& host, const ByName (&rows)[N])
{
    for (const auto& row : rows)
    {
        jassert (readsByName (row.type));
        bridge.setCommandHandler (row.type, [&host, row] (const void* table) { host.handleBridgeCommand (messageByName (row.action.data(), row.type, table)); });
    }
}
} // namespace corvantix::typed
