#pragma once

#include "bridge/commands/QuitCommands.h"

#include <juce_events/juce_events.h>

#include <functional>

/** The program never quits at once: a quit request goes to the page, which confirms,
    cancels or holds it. With no answer and no hold, it quits by itself after 3000 ms.
    Message thread only. */
class QuitHandshake : public QuitCommandsHost
{
public:
    static constexpr int noAnswerQuitMs = 3000;

    /** sendRequest tells the page; quit ends the application. */
    QuitHandshake (std::function<void()> sendRequest, std::function<void()> quit);
    ~QuitHandshake() override;

    void requestFrontendQuit() override;
    void confirmed() override;
    void cancelled() override;
    void hold() override;

    bool isPending() const noexcept { return quitPending; }
    bool isHeld() const noexcept { return quitHold; }

private:
    std::function<void()> sendRequest, quit;
    bool quitPending = false;
    bool quitHold = false;
    juce::WeakReference<QuitHandshake>::Master masterReference;
    friend class juce::WeakReference<QuitHandshake>;
};
