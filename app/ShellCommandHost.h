#pragma once

#include "app/services/OAuthLoopbackServer.h"
#include "app/services/SesionViva.h"
#include "platform/EventSink.h"
#include "bridge/commands/ShellCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The window, menu, crash, login and update commands, served for the main component. It also
    takes the menu's keyboard shortcuts, from the page and from the component itself. */
class MainShellHost : public ShellCommandsHost,
                      public juce::KeyListener
{
public:
    struct Wiring
    {
        juce::Component& owner;     // the main component: its window, and the life of every reply
        juce::Component& page;      // the web view, for the keyboard focus
        SesionViva& marker;
        OAuthLoopbackServer& login;
        std::function<void (const juce::var&)> shared, jsonOnly;
        std::function<void (const juce::String&)> logLine;
        std::function<void()> requestQuit;
        EventSink anyThread;        // update progress and refusals, from their worker threads
    };

    explicit MainShellHost (Wiring w);
    ~MainShellHost() override;

    /** At construction of the main component: the menu with its default titles, the keyboard
        shortcuts, and this session's marker. */
    void start();

    void minimizeWindow() override;
    void toggleMaximizeWindow() override;
    void beginWindowDrag() override;
    void installMenu (const std::map<std::string, std::string>& titles) override;
    juce::File crashFolder() override;
    juce::Array<juce::File> pendingCrashDumps() override;
    void answerPreviousSession (const juce::String& requestId) override;
    bool startLoginListener (bool nativeState) override;
    juce::String loginRedirectUri() override { return wiring.login.getRedirectUri(); }
    juce::String loginState() override { return wiring.login.getState(); }
    bool openExternalUrl (const juce::String& url) override;
    void checkForUpdates() override;
    void applyUpdate() override;
    void sendShared (const juce::var& message) override { wiring.shared (message); }
    void sendJsonOnly (const juce::var& message) override { wiring.jsonOnly (message); }
    void log (const juce::String& line) override { wiring.logLine (line); }

    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;

private:
    void nativeMenuAction (const std::string& key);

    Wiring wiring;
};
