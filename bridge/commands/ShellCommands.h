#pragma once

#include "bridge/ActionTable.h"

#include <functional>
#include <map>
#include <string>

/** What the window, menu, crash, login and update commands need of the shell. Message thread. */
class ShellCommandsHost
{
public:
    virtual ~ShellCommandsHost() = default;

    virtual void minimizeWindow() = 0;
    virtual void toggleMaximizeWindow() = 0;
    virtual void beginWindowDrag() = 0;
    virtual void installMenu (const std::map<std::string, std::string>& titles) = 0;

    /** The crash folder of the current storage root. */
    virtual juce::File crashFolder() = 0;
    virtual juce::Array<juce::File> pendingCrashDumps() = 0;
    /** The session marker's answer, sent by the callback (JSON only). */
    virtual void answerPreviousSession (const juce::String& requestId) = 0;

    /** Starts the login listener; the redirect comes back as "OAUTH_CALLBACK". With a native
        state, only a redirect carrying it is handed over. */
    virtual bool startLoginListener (bool nativeState) = 0;
    virtual juce::String loginRedirectUri() = 0;
    virtual juce::String loginState() = 0;
    /** Opens an http, https or mailto link in the user's programs; false when refused. */
    virtual bool openExternalUrl (const juce::String& url) = 0;

    virtual void checkForUpdates() = 0;
    virtual void applyUpdate() = 0;

    /** The shared emitter (JSON or typed by action) and the JSON-only sender. */
    virtual void sendShared (const juce::var& message) = 0;
    virtual void sendJsonOnly (const juce::var& message) = 0;
    virtual void log (const juce::String& line) = 0;
};

void registerShellHandlers (ActionTable& table, ShellCommandsHost& host);
