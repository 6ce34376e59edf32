#pragma once

#include "app/TerminationRequest.h"
#include "platform/linux/InstanceLock.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The application object: one instance only; owns the main window for the whole run. */
class CorvantixApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Corvantix"; }
    const juce::String getApplicationVersion() override { return "1.9.2"; }
    /** One instance per machine, unless a lock folder of its own is named (see main). */
    bool moreThanOneInstanceAllowed() override { return corvantix::platform::instanceLockFolder().isNotEmpty(); }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** The frameless main window; its content is the main component. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        void applyWindowFit();
        void closeButtonPressed() override;
        void minimisationStateChanged (bool isNowMinimised) override;
        void activeWindowStatusChanged() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<juce::FileLogger> nativeLog;
    std::unique_ptr<TerminationRequest> termination;
};
