#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvantix::web
{
/** One answer of the resource provider: the bytes and the bare MIME type. */
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** One event between page and native side. */
struct PageEvent
{
    juce::String eventId;
    juce::var payload;
};

/** What a script evaluated in the page gave back. */
struct EvaluationResult
{
    bool ok = true;
    juce::var result;      // undefined when the page gave nothing
    juce::String error;    // set when ok is false
};

using EvaluationCallback = std::function<void (const EvaluationResult&)>;

/** What a back end needs to set its page up, taken from the web view's options. */
struct BackendSetup
{
    juce::var initialisationData;   // an object: name -> value, as the page sees it
    juce::String userScript;        // installed at document start when native integration is on
    bool nativeIntegration = false;
    juce::String allowedOrigin;     // answers of the provider are readable from it
};

/**
    The page side of a web view. AppOnlyBrowser is the front every caller uses; a back end
    runs the page: headless (tests, machines with no display) or a desktop one. Every call
    and every call into the Host is on the message thread.

    A back end asks Host::navigationRequested before any navigation commits, programmatic
    ones included, and Host::newWindowRequested instead of ever opening a window. It
    serves every request of the page to the own origin through Host::resourceRequestedLater.
*/
class WebViewBackend
{
public:
    struct Host
    {
        virtual ~Host() = default;
        virtual bool navigationRequested (const juce::String& url) = 0;
        virtual void newWindowRequested (const juce::String& url) = 0;
        virtual void pageEventReceived (const juce::String& eventId, const juce::var& payload) = 0;
        virtual std::optional<Resource> resourceRequested (const juce::String& path) = 0;
        using ResourceAnswer = std::function<void (std::optional<Resource>)>;
        /** The same, for a back end that can answer the page later: `answer` is called once, on
            the message thread, at once or when the disk behind the answer has answered. */
        virtual void resourceRequestedLater (const juce::String& path, ResourceAnswer answer) { answer (resourceRequested (path)); }
        /** A message the page posted could not be read: the page is answered, never left waiting. */
        virtual void pageMessageRefused (const juce::String& action, const juce::String& reason) { juce::ignoreUnused (action, reason); }
    };

    virtual ~WebViewBackend() = default;

    virtual void attach (Host& host, const BackendSetup& setup) = 0;
    virtual void loadURL (const juce::String& url) = 0;
    virtual void evaluateJavascript (const juce::String& script, EvaluationCallback callback) = 0;
    /** A native event for the page's listeners of eventId. */
    virtual void emitEvent (const juce::String& eventId, const juce::var& payload) = 0;
    /** The component that shows the page, placed over the front's bounds; none when headless. */
    virtual juce::Component* getViewComponent() { return nullptr; }
};

using WebViewBackendFactory = std::function<std::unique_ptr<WebViewBackend>()>;

/** The back end new web views get. Without a factory set (or with CORVANTIX_WEBVIEW set to
    "headless") it is the headless one. Message thread. */
std::unique_ptr<WebViewBackend> crearBackendDelWebView();
/** Installs the factory of a desktop back end; empty restores the default. */
void ponerFabricaDelBackend (WebViewBackendFactory factory);
} // namespace corvantix::web
