#pragma once

#include "app/webview/HeadlessWebView.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

class FileJobs;

/**
    The web view of the main and projection windows. It allows only the program's own
    origins, sends outside web links to the system browser and blocks every other scheme.

    This is the front class every caller uses; the page itself runs in a back end
    (corvantix::web::WebViewBackend): the headless one, or WebKitGTK (WebKitGtkView) once the
    application has installed it, chosen by corvantix::web::crearBackendDelWebView.
    Message thread throughout.
*/
class AppOnlyBrowser : public juce::Component,
                       private corvantix::web::WebViewBackend::Host
{
public:
    using Resource = corvantix::web::Resource;
    using PageEvent = corvantix::web::PageEvent;
    using EvaluationResult = corvantix::web::EvaluationResult;
    using EvaluationCallback = corvantix::web::EvaluationCallback;
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using EventListener = std::function<void (const juce::var& payload)>;

    /** The options of the framework's later web view: built by value, chained. */
    struct Options
    {
        /** A value the page finds as window.__JUCE__.initialisationData[name]; a repeated name keeps the last value. */
        Options withInitialisationData (const juce::String& name, const juce::var& value) const;
        /** Serves every request of the page to the own origin; answers are readable from allowedOrigin. */
        Options withResourceProvider (ResourceProvider provider, const juce::String& allowedOrigin = {}) const;
        /** The paths whose answers the provider reads from a disk that may be slow: the provider
            is called for them on a file job and the page answered when it returns, so the
            message loop never waits on that disk. */
        Options withResourcesReadOffTheMessageThread (std::function<bool (const juce::String& path)> paths) const;
        /** The page-side bridge (window.__JUCE__): needed for events and initialisation data. */
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        /** One listener per event name: a second one for the same name replaces the first. */
        Options withEventListener (const juce::String& eventId, EventListener listener) const;
        /** Called with the action (when it can be seen) and the reason of a message the page
            posted that could not be read, so that the page can be answered. */
        Options withRefusedMessageListener (std::function<void (const juce::String& action, const juce::String& reason)> listener) const;

        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        ResourceProvider resourceProvider;
        std::function<bool (const juce::String& path)> readOffTheMessageThread;
        juce::String allowedOrigin;
        bool nativeIntegration = false;
        std::map<juce::String, EventListener> listeners;
        std::function<void (const juce::String&, const juce::String&)> refusedMessageListener;
    };

    /** The program's own origin, as the page sees it. */
    static juce::String resourceProviderRoot() { return "juce://juce.backend/"; }

    /** What a back end is given to set the page of these options up. */
    static corvantix::web::BackendSetup backendSetup (const Options& options);

    explicit AppOnlyBrowser (Options options);
    AppOnlyBrowser (Options options, std::unique_ptr<corvantix::web::WebViewBackend> backend);
    ~AppOnlyBrowser() override;

    /** Navigates, under the same policy as the page's own navigations. */
    void goToURL (const juce::String& url);
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);
    /** Sends a native event to the page's listeners of eventId. It is delivered whether or
        not the view is showing: the page keeps running while hidden, and a reply must not
        be lost because the window is minimised. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    const Options& getOptions() const noexcept { return options; }

    /** True lets the page load url: own origins stay; outside http(s) links open in the
        system browser; every other scheme is blocked. Each refusal is logged. */
    virtual bool pageAboutToLoad (const juce::String& url);
    /** The page asked for a window: outside http(s) links open in the system browser;
        nothing else happens, and no window is ever opened inside the program. */
    virtual void newWindowAttemptingToLoad (const juce::String& url);

    void resized() override;

    //==== test seams, on the headless back end (they do nothing on another) ====
    corvantix::web::HeadlessWebView* getHeadless() noexcept;

    /** The page emits an event to the native side. */
    void injectPageEvent (const juce::String& eventId, const juce::var& payload);
    /** The page fetches a resource of its own origin (a path beginning with "/"). */
    std::optional<Resource> fetchResource (const juce::String& path);
    /** Native events that reached the page, in order. */
    const std::vector<PageEvent>& getEmittedEvents() const;
    void clearEmittedEvents();
    /** The page shown now (the last navigation that committed). */
    juce::String getLastURL() const;
    const juce::StringArray& getEvaluatedScripts() const noexcept;
    void clearEvaluatedScripts();

private:
    bool navigationRequested (const juce::String& url) override;
    void newWindowRequested (const juce::String& url) override;
    void pageEventReceived (const juce::String& eventId, const juce::var& payload) override;
    std::optional<Resource> resourceRequested (const juce::String& path) override;
    void resourceRequestedLater (const juce::String& path, ResourceAnswer answer) override;
    void pageMessageRefused (const juce::String& action, const juce::String& reason) override;

    Options options;
    std::unique_ptr<corvantix::web::WebViewBackend> backend;
    corvantix::web::HeadlessWebView* headless = nullptr;
    std::unique_ptr<FileJobs> slowReads;   // last: joined before the rest goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppOnlyBrowser)
};
