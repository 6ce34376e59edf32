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

/** Installs the adapter of every command in the table: each hands its message to the dispatcher. */
void installFieldsByName (TypedBridge& bridge, TypedAdapterHost& host);
} // namespace corvantix::typed
