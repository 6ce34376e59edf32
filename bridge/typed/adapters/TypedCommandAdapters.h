#pragma once

#include "bridge/typed/TypedBridge.h"

/** What the typed command adapters need of their owner: the one JSON dispatcher, and the
    engine's debug text for commands nobody handles. */
struct TypedAdapterHost
{
    virtual ~TypedAdapterHost() = default;
    virtual void handleBridgeCommand (const juce::var& message) = 0;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    /** A command whose JSON text was refused (unreadable, too deep, too large) before dispatch. */
    virtual void reportRefusedCommand (const char* action, const juce::String& reason)
    {
        sendDebugMessage ("[TYPED] " + juce::String (action) + " rechazado: " + reason);
    }
};

/** Installs one adapter per command table: the commands whose JSON is their fields by name
    from one table (FieldsByName.cpp), the others from their family's list, each from the
    table's generated native form. Each adapter rebuilds the JSON message of its command and
    hands it to the dispatcher, so both forms of a command run the same code. Call once,
    before the page can send anything. */
void installTypedCommandAdapters (TypedBridge& bridge, TypedAdapterHost& host);

// One family each (their own files).
void installTransportMixAdapters (TypedBridge& bridge, TypedAdapterHost& host);
void installSongClickAdapters (TypedBridge& bridge, TypedAdapterHost& host);
void installPadFileCloudAdapters (TypedBridge& bridge, TypedAdapterHost& host);
void installWindowDeviceSessionAdapters (TypedBridge& bridge, TypedAdapterHost& host);
