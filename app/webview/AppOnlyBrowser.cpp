/*
 * Connects the options a caller builds to the back end that runs the page, and answers that back
 * end's callbacks from them. The constructor turns the options into a BackendSetup and attaches
 * the back end; calls towards the page are then forwarded to it. Coming back, navigations are
 * settled by decidirNavegacion, page events go to the listener stored under their name, and
 * resource requests reach the provider directly or through a file job. The test seams use a second
 * pointer to the same back end, set only when it is a HeadlessWebView.
 */
#include "app/webview/AppOnlyBrowser.h"

#include "app/webview/NavigationPolicy.h"
#include "app/webview/PageBridgeScript.h"
#include "app/webview/SystemBrowser.h"
#include "storage/FileJobs.h"

//==============================================================================
AppOnlyBrowser::Options AppOnlyBrowser::Options::withInitialisationData (const juce::String& name, const juce::var& value) const
{
    // Like the other builders below, this changes a copy and leaves the object it is called on as
    // it was, so a call whose result is dropped has no effect.
    auto o = *this;
    // Appended without looking for the name; backendSetup settles repeats, because setProperty
    // overwrites: ("a", 1) followed by ("a", 2) leaves a = 2.
    o.initialisationData.emplace_back (name, value);
    return o;
}

AppOnlyBrowser::Options AppOnlyBrowser::Options::withResourceProvider (ResourceProvider provider, const juce::String& origin) const
{
    auto o = *this;
    o.resourceProvider = std::move (provider);
    o.allowedOrigin = origin;
    return o;
}

AppOnlyBrowser::Options AppOnlyBrowser::Options::withResourcesReadOffTheMessageThread (std::function<bool (const juce::String&)> paths) const
{
    auto o = *this;
    o.readOffTheMessageThread = std::move (paths);
    return o;
}

AppOnlyBrowser::Options AppOnlyBrowser::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

AppOnlyBrowser::Options AppOnlyBrowser::Options::withEventListener (const juce::String& eventId, EventListener listener) const
{
    auto o = *this;
    o.listeners[eventId] = std::move (listener);
    return o;
}

AppOnlyBrowser::Options AppOnlyBrowser::Options::withRefusedMessageListener (std::function<void (const juce::String&, const juce::String&)> listener) const
{
    auto o = *this;
    o.refusedMessageListener = std::move (listener);
    return o;
}

//==============================================================================
corvantix::web::BackendSetup AppOnlyBrowser::backendSetup (const Options& options)
{
    // Reference counted: the juce::var made from it below takes ownership, so nothing here deletes
    // it.
    auto* data = new juce::DynamicObject();
    for (const auto& [name, value] : options.initialisationData)
        data->setProperty (name, value);

    corvantix::web::BackendSetup setup;
    setup.initialisationData = juce::var (data);
    setup.nativeIntegration = options.nativeIntegration;
    setup.allowedOrigin = options.allowedOrigin;

    // The initialisation data is in the setup either way, but without the integration no bridge
    // script is built to carry it.
    if (options.nativeIntegration)
        setup.userScript = corvantix::web::pageBridgeUserScript (setup.initialisationData);
    return setup;
}

AppOnlyBrowser::AppOnlyBrowser (Options o) : AppOnlyBrowser (std::move (o), corvantix::web::crearBackendDelWebView()) {}

AppOnlyBrowser::AppOnlyBrowser (Options o, std::unique_ptr<corvantix::web::WebViewBackend> b)
    : options (std::move (o)), backend (std::move (b))
{
    // A null back end is replaced here, which is why the other methods use backend without
    // checking it.
    if (backend == nullptr)
        backend = std::make_unique<corvantix::web::HeadlessWebView>();

    // Does not own: it points into the object held by backend, and stays null for another kind of
    // back end.
    headless = dynamic_cast<corvantix::web::HeadlessWebView*> (backend.get());

    // Comes after options and headless are set, so a callback arriving from here on finds both
    // ready.
    backend->attach (*this, backendSetup (options));

    // A back end may have no component to show. Adding one as a child does not transfer its
    // ownership.
    if (auto* view = backend->getViewComponent())
        addAndMakeVisible (view);
}

// Defined here because the header only forward declares FileJobs, and destroying slowReads needs
// the complete type.
AppOnlyBrowser::~AppOnlyBrowser() = default;

void AppOnlyBrowser::goToURL (const juce::String& url)
{
    backend->loadURL (url);
}

void AppOnlyBrowser::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    backend->evaluateJavascript (script, std::move (callback));
}

void AppOnlyBrowser::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    backend->emitEvent (eventId.toString(), payload);
}

void AppOnlyBrowser::resized()
{
    if (auto* view = backend->getViewComponent())
        view->setBounds (getLocalBounds());
}

//==============================================================================
bool AppOnlyBrowser::pageAboutToLoad (const juce::String& url)
{
    switch (corvantix::net::decidirNavegacion (url.toStdString()))
    {
        case 0:
            return true;

        case 1:
            juce::Logger::writeToLog ("[WEBVIEW] navegacion externa desviada al navegador: " + url);
            corvantix::web::abrirEnElNavegadorDelSistema (url);
            return false;

        // Takes every value other than 0 and 1, so a decision added to the policy is refused until
        // it gets a case of its own.
        default:
            juce::Logger::writeToLog ("[WEBVIEW] navegacion BLOQUEADA (esquema no web): " + url);
            return false;
    }
}

void AppOnlyBrowser::newWindowAttemptingToLoad (const juce::String& url)
{
    // Unlike pageAboutToLoad, a decision of 0 also opens nothing here, and a refusal is not
    // logged.
    if (corvantix::net::decidirNavegacion (url.toStdString()) == 1)
        corvantix::web::abrirEnElNavegadorDelSistema (url);
}

bool AppOnlyBrowser::navigationRequested (const juce::String& url)
{
    // Goes through the virtual method, so an override in a subclass also decides the navigations
    // the back end asks about.
    return pageAboutToLoad (url);
}

void AppOnlyBrowser::newWindowRequested (const juce::String& url)
{
    newWindowAttemptingToLoad (url);
}

void AppOnlyBrowser::pageMessageRefused (const juce::String& action, const juce::String& reason)
{
    if (options.refusedMessageListener)
        options.refusedMessageListener (action, reason);
}

void AppOnlyBrowser::pageEventReceived (const juce::String& eventId, const juce::var& payload)
{
    // find rather than operator[], so an unknown name sent by the page does not add an entry to
    // the map.
    const auto it = options.listeners.find (eventId);

    if (it == options.listeners.end() || ! it->second)
        return;

    // Nothing the page sends may end the process.
    try
    {
        it->second (payload);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("[WEBVIEW] excepcion en el oyente de " + eventId + ": " + juce::String (e.what()));
    }
    catch (...)
    {
        juce::Logger::writeToLog ("[WEBVIEW] excepcion en el oyente de " + eventId);
    }
}

namespace
{
    // Takes the provider as a parameter instead of being a member, so a file job can run it
    // without touching the browser. A missing provider, an exception and a resource not found all
    // come out as nullopt.
    std::optional<AppOnlyBrowser::Resource> provided (const AppOnlyBrowser::ResourceProvider& provider, const juce::String& path)
    {
        if (! provider)
            return std::nullopt;

        try
        {
            return provider (path);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("[RESOURCE] excepcion al servir " + path + ": " + juce::String (e.what()));
        }
        catch (...)
        {
            juce::Logger::writeToLog ("[RESOURCE] excepcion al servir " + path);
        }

        return std::nullopt;
    }
} // namespace

std::optional<AppOnlyBrowser::Resource> AppOnlyBrowser::resourceRequested (const juce::String& path)
{
    return provided (options.resourceProvider, path);
}

void AppOnlyBrowser::resourceRequestedLater (const juce::String& path, ResourceAnswer answer)
{
    // Answers before returning unless there is a provider and the predicate accepts the path. With
    // a predicate that accepts only "/localfile/" paths, "/localfile/a.wav" goes to a job and
    // "/index.html" is answered here.
    if (! options.resourceProvider || ! options.readOffTheMessageThread || ! options.readOffTheMessageThread (path))
    {
        answer (resourceRequested (path));
        return;
    }

    // Read on a file job and answered from the message loop: a disk that stops answering holds
    // this request of the page, never the loop. A view gone meanwhile answers nothing.
    if (slowReads == nullptr)
        slowReads = std::make_unique<FileJobs>();
    // The job holds its own copies of the provider and path, so it reads no member of the view. It
    // only carries self along; the pointer is tested on the message thread, where components are
    // destroyed.
    slowReads->launch ([provider = options.resourceProvider, path, answer = std::move (answer), self = SafePointer<AppOnlyBrowser> (this)] (const std::atomic<bool>&)
    {
        auto found = provided (provider, path);
        // mutable lets found be moved into the answer; otherwise it would be const and the
        // resource's data would be copied.
        juce::MessageManager::callAsync ([self, answer, found = std::move (found)]() mutable
        {
            if (self != nullptr)
                answer (std::move (found));
        });
    });
}

//==============================================================================
corvantix::web::HeadlessWebView* AppOnlyBrowser::getHeadless() noexcept { return headless; }

void AppOnlyBrowser::injectPageEvent (const juce::String& eventId, const juce::var& payload)
{
    if (headless != nullptr)
        headless->injectPageEvent (eventId, payload);
}

std::optional<AppOnlyBrowser::Resource> AppOnlyBrowser::fetchResource (const juce::String& path)
{
    if (headless == nullptr)
        return std::nullopt;

    // A status other than 200 gives the same nullopt as a back end that is not headless.
    auto response = headless->fetch (path);
    return response.status == 200 ? std::optional<Resource> (std::move (response.resource)) : std::nullopt;
}

const std::vector<AppOnlyBrowser::PageEvent>& AppOnlyBrowser::getEmittedEvents() const
{
    // Static because the method returns a reference, which must stay valid after the call.
    static const std::vector<PageEvent> none;
    return headless != nullptr ? headless->getEmittedEvents() : none;
}

void AppOnlyBrowser::clearEmittedEvents()
{
    if (headless != nullptr)
        headless->clearEmittedEvents();
}

void AppOnlyBrowser::clearEvaluatedScripts()
{
    if (headless != nullptr)
        headless->clearEvaluatedScripts();
}

juce::String AppOnlyBrowser::getLastURL() const
{
    return headless != nullptr ? headless->getCurrentURL() : juce::String();
}

const juce::StringArray& AppOnlyBrowser::getEvaluatedScripts() const noexcept
{
    static const juce::StringArray none;
    return headless != nullptr ? headless->getEvaluatedScripts() : none;
}
