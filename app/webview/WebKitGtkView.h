#pragma once

#include "app/webview/WebViewBackend.h"

#include <memory>

namespace corvantix::web
{
/**
    The desktop back end: a WebKitGTK 4.1 view in this process. The page's own origin is
    the URI scheme "juce" (host "juce.backend"), answered by the host's resource provider;
    page events arrive through the script-message handler "__JUCE__"; native events and
    scripts go in with evaluate-javascript; every navigation and new-window request passes
    the host first. The GTK widget lives in a GtkPlug embedded into the JUCE window through
    XEmbed, and GTK's main context is pumped from the message thread. Message thread only.
*/
class WebKitGtkView : public WebViewBackend
{
public:
    WebKitGtkView();
    ~WebKitGtkView() override;

    /** Builds the view, or takes its host when it was started already (see startEarly). */
    void attach (Host& host, const BackendSetup& setup) override;
    /** Builds the view on setup and starts loading url before any host exists, so the web
        process starts and reads the page while whoever shows it is being built. Until attach
        nothing is decided, served or handed on: the page's navigations, requests and messages
        are held and answered, in order, from the message loop after attach; the first
        loadURL of the same url is this load. */
    void startEarly (const BackendSetup& setup, const juce::String& url);
    /** Whether the view was built on a setup the same as this one for everything it uses. */
    bool startedOn (const BackendSetup& setup) const;
    void loadURL (const juce::String& url) override;
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback) override;
    void emitEvent (const juce::String& eventId, const juce::var& payload) override;
    juce::Component* getViewComponent() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

/** Sets up GTK once on the message thread; false when there is no X display to show a
    view on (the program then stays with the headless back end). */
bool iniciarGtk();

/** Makes WebKitGTK the back end of every new web view when GTK can start; returns
    whether it did. Message thread, before the first web view is made. */
bool instalarWebKitSiHayPantalla();
} // namespace corvantix::web
