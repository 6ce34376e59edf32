/*
 * Holds a quit request open until the page answers or the timer runs out, with two flags deciding
 * which paths may still end the application.
 */
#include "app/QuitHandshake.h"

QuitHandshake::QuitHandshake (std::function<void()> send, std::function<void()> quitApp)
    : sendRequest (std::move (send)), quit (std::move (quitApp))
{
}

// Empties the weak references, so a timer that fires after destruction gets null and returns.
QuitHandshake::~QuitHandshake() { masterReference.clear(); }

void QuitHandshake::requestFrontendQuit()
{
    if (quitPending)
        return;
    // Set before sending, so an answer that arrives during the send is not overwritten.
    quitPending = true;
    if (sendRequest)
        sendRequest();

    // Never cancelled: when it fires it looks at the flags as they are then.
    juce::WeakReference<QuitHandshake> weak (this);
    juce::Timer::callAfterDelay (noAnswerQuitMs, [weak]
    {
        auto* self = weak.get();
        if (self == nullptr || ! self->quitPending || self->quitHold)
            return;
        juce::Logger::writeToLog ("APP_QUIT_REQUEST: no frontend response in 3s, quitting");
        if (self->quit)
            self->quit();
    });
}

void QuitHandshake::confirmed()
{
    juce::Logger::writeToLog ("APP_QUIT_CONFIRMED: frontend cleared close, quitting");
    // Cleared before quitting, so a timer still due finds nothing pending.
    quitPending = quitHold = false;
    if (quit)
        quit();
}

void QuitHandshake::cancelled()
{
    juce::Logger::writeToLog ("APP_QUIT_CANCELLED: frontend vetoed close, staying open");
    quitPending = quitHold = false;
}

void QuitHandshake::hold()
{
    juce::Logger::writeToLog ("APP_QUIT_HOLD: frontend is showing a quit dialog, waiting");
    // quitPending stays set, so further requests are ignored until the page confirms or cancels.
    quitHold = true;
}
