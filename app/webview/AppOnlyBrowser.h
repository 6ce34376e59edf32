#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

/** The web view of the main and projection windows. It allows only the program's own
    origins, sends outside web links to the system browser and blocks other schemes.
    This is the front class; the page itself lives in a back end (headless here). */
class AppOnlyBrowser : public juce::Component
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using EventListener = std::function<void (const juce::var& payload)>;

    /** Same options as the framework's later web view: built by value, chained. */
    struct Options
    {
        Options withInitialisationData (const juce::String& name, const juce::var& value) const
        {
            auto o = *this;
            o.initialisationData.emplace_back (name, value);
            return o;
        }
        Options withResourceProvider (ResourceProvider provider, const juce::String& allowedOrigin = {}) const
        {
            auto o = *this;
            o.resourceProvider = std::move (provider);
            o.allowedOrigin = allowedOrigin;
            return o;
        }
        Options withNativeIntegrationEnabled (bool enabled = true) const
        {
            auto o = *this;
            o.nativeIntegration = enabled;
            return o;
        }
        Options withEventListener (const juce::String& eventId, EventListener listener) const
        {
            auto o = *this;
            o.listeners[eventId] = std::move (listener);
            return o;
        }

        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        ResourceProvider resourceProvider;
        juce::String allowedOrigin;
        bool nativeIntegration = false;
        std::map<juce::String, EventListener> listeners;
    };

    /** The program's own origin, as the page sees it. */
    static juce::String resourceProviderRoot() { return "juce://juce.backend/"; }

    explicit AppOnlyBrowser (Options options);

    void goToURL (const juce::String& url);
    void evaluateJavascript (const juce::String& script);
    /** Emits an event to the page's listeners of eventId. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    const Options& getOptions() const noexcept { return options; }

    //==== headless seams: what the page would do, and what it received ====
    struct PageEvent { juce::String eventId; juce::var payload; };

    /** The page emits an event to the native side. Message thread. */
    void injectPageEvent (const juce::String& eventId, const juce::var& payload);
    /** The page fetches a resource of its own origin (path beginning with "/"). */
    std::optional<Resource> fetchResource (const juce::String& path) const;
    /** Native events that reached the page, in order (decoded from the scripts it ran). */
    const std::vector<PageEvent>& getEmittedEvents() const noexcept { return emitted; }
    void clearEmittedEvents() { emitted.clear(); }
    const juce::String& getLastURL() const noexcept { return lastUrl; }
    const juce::StringArray& getEvaluatedScripts() const noexcept { return scripts; }

private:
    Options options;
    juce::String lastUrl;
    juce::StringArray scripts;
    std::vector<PageEvent> emitted;
};
