#pragma once

#include "platform/EventSink.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/**
    The one-shot HTTP listener on 127.0.0.1 that receives the browser login's redirect. It
    answers the browser with a small page and hands the whole redirect address to the page,
    which completes the login and checks its own state in it. A login started with a state
    made here hands over only a redirect that carries it ("state=" in its query), so a stray
    page that guesses the port cannot plant a code in it. Owned by the main component from
    start-up to shutdown; start and getRedirectUri on the message thread.
*/
class OAuthLoopbackServer : public ReportsThroughSink,
                            private juce::Thread
{
public:
    OAuthLoopbackServer();
    ~OAuthLoopbackServer() override;

    /** Ends a previous wait, binds the first free port of the list and waits up to 5 minutes
        for one callback, delivered on the message thread. With nativeState a fresh random
        state is made (see getState) and a callback without it is refused. False when every
        port was taken. */
    bool start (std::function<void (juce::String)> callback, bool nativeState = false);
    /** "http://127.0.0.1:" + the bound port (0 after a failed start). */
    juce::String getRedirectUri() const;
    /** The state a redirect must carry; empty when the page checks its own. */
    juce::String getState() const { return expectedState; }

    /** The ports tried, in order. */
    static constexpr int ports[] = { 53682, 53683, 53684, 49737, 49738, 51877, 51878 };
    /** The request target of a request head's first line (empty when there is none). */
    static juce::String firstLineTarget (const juce::String& request);
    /** The value of one query parameter of a target, percent-decoded; empty when absent. */
    static juce::String queryValue (const juce::String& target, const juce::String& name);

private:
    void run() override;
    void stopListening();
    juce::String readRequest (juce::StreamingSocket& socket);
    void writeResponse (juce::StreamingSocket& socket, int status);
    void deliver (const juce::String& address);

    std::unique_ptr<juce::StreamingSocket> listener;
    std::function<void (juce::String)> callback;
    juce::String expectedState;
    juce::String answerPage;
    int boundPort = 0;
};
