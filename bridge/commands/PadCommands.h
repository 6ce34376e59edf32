#pragma once

#include "bridge/ActionTable.h"
#include "engine/pads/PadTypes.h"

#include <functional>

/** One "UPDATE_PAD" or "UPDATE_PAD2" as read from the message; settings at their "not given"
    values where the page left them out. */
struct PadRequest
{
    bool enabled = false;
    juce::String file;
    float volume = 0.0f, fadeTime = 0.0f;
    corvantix::pads::AjustesDePad ajustes;
    static PadRequest fromMessage (const juce::var& message);
};

/** What the pad commands need of the engine. */
struct PadCommandsHost
{
    virtual ~PadCommandsHost() = default;
    /** Runs the task on the message thread after the dispatcher has returned, unless the host is gone. */
    virtual void post (std::function<void()> task) = 0;
    virtual void updatePad (int slot, const PadRequest& request) = 0;
    virtual void setContinuePads (bool pad1, bool pad2) = 0;
    /** Forgets that the file failed and warms the cache with it. */
    virtual void preloadPad (const juce::String& file) = 0;
    virtual void releasePad (const juce::String& file) = 0;
    virtual void releaseAllPads() = 0;
};

/** UPDATE_PAD, UPDATE_PAD2, SET_CONTINUE_PAD, PRELOAD_PAD, RELEASE_PAD and RELEASE_ALL_PADS. */
void registerPadCommandHandlers (ActionTable& table, PadCommandsHost& host);
