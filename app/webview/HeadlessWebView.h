#pragma once

#include "app/webview/WebViewBackend.h"

namespace corvantix::web
{
/**
    A web view without a page engine and without a display: it keeps what the page would
    have received and lets a test act as the page (send events, fetch resources of the own
    origin, follow links, ask for windows). Message thread.
*/
class HeadlessWebView : public WebViewBackend
{
public:
    void attach (Host& host, const BackendSetup& setup) override;
    void loadURL (const juce::String& url) override;
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback) override;
    void emitEvent (const juce::String& eventId, const juce::var& payload) override;

    //==== what the page does ====
    /** The page emits an event (backend.emitEvent); ignored without native integration. */
    void injectPageEvent (const juce::String& eventId, const juce::var& payload);
    /** The same, from the JSON text the page's bridge posts ({"eventId", "payload"}). */
    bool injectPageMessage (const juce::String& json);
    /** The page follows a link; returns whether the navigation committed. */
    bool followLink (const juce::String& url);
    /** The page asks for a new window (window.open, target="_blank"). */
    void requestNewWindow (const juce::String& url);

    struct Response
    {
        int status = 0;                 // 200, 404, or 0 when the address is not the own origin
        Resource resource;
        juce::StringPairArray headers;
    };

    /** The page fetches a path ("/index.html") or an address of its own origin
        ("juce://juce.backend/a%20b.json?x=1"); the query and fragment are not passed on.
        `done` is called once on the message thread, at once or when the provider has read
        what it serves off the message thread. */
    void fetchLater (const juce::String& urlOrPath, std::function<void (Response)> done);
    /** The same, waited for: the message loop runs until the answer is there. */
    Response fetch (const juce::String& urlOrPath);

    //==== what the page received ====
    /** Read back from the scripts when asked, not as each is handed over: reading a large
        event back is the test's work, not the program's. */
    const std::vector<PageEvent>& getEmittedEvents() const;
    void clearEmittedEvents() { unread.clear(); emitted.clear(); }
    const juce::StringArray& getEvaluatedScripts() const noexcept { return scripts; }
    void clearEvaluatedScripts() { scripts.clear(); handedAtMs.clear(); }
    /** When the script of that index was handed over (the high-resolution millisecond counter),
        before anything read it back: where the native side's part of an event ends. */
    double scriptHandedAtMs (int index) const { return handedAtMs.at ((size_t) index); }
    /** The address of the page now shown (the last navigation that committed). */
    const juce::String& getCurrentURL() const noexcept { return currentUrl; }
    /** Every navigation asked for, committed or refused, in order. */
    const juce::StringArray& getNavigationRequests() const noexcept { return navigationRequests; }
    const BackendSetup& getSetup() const noexcept { return setup; }

private:
    Host* host = nullptr;
    BackendSetup setup;
    juce::String currentUrl;
    juce::StringArray navigationRequests, scripts;
    mutable std::vector<PageEvent> emitted;
    mutable std::vector<juce::String> unread;   // scripts handed over, not read back yet
    std::vector<double> handedAtMs;   // beside scripts
};
} // namespace corvantix::web
