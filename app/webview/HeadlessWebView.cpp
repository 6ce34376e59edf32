/*
 * Plays the part of a page engine in memory: what the program sends is recorded, and what a test
 * does as the page is passed to the attached host. Events leave as scripts through
 * evaluateJavascript, wait in a queue and are decoded when getEmittedEvents is called. A fetch is
 * reduced to a decoded path, which the host answers at once or later. Until attach has run there
 * is no host, so navigations are refused and own-origin fetches end in 404.
 */
#include "app/webview/HeadlessWebView.h"

#include "app/webview/NavigationPolicy.h"
#include "app/webview/PageBridgeScript.h"
#include "platform/json/PercentEscapes.h"
#include "platform/json/Utf8Text.h"

namespace corvantix::web
{
void HeadlessWebView::attach (Host& h, const BackendSetup& s)
{
    host = &h;
    setup = s;
}

void HeadlessWebView::loadURL (const juce::String& url)
{
    followLink (url);
}

bool HeadlessWebView::followLink (const juce::String& url)
{
    navigationRequests.add (url);

    // A refusal leaves currentUrl at the last committed page, though the request is already on
    // record.
    if (host == nullptr || ! host->navigationRequested (url))
        return false;

    currentUrl = url;
    return true;
}

void HeadlessWebView::requestNewWindow (const juce::String& url)
{
    if (host != nullptr)
        host->newWindowRequested (url);
}

void HeadlessWebView::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    // Grows in step with scripts, so one index finds a script and its time.
    handedAtMs.push_back (juce::Time::getMillisecondCounterHiRes());
    scripts.add (script);

    if (setup.nativeIntegration)
        unread.push_back (script);

    // The callback runs before this call returns, with a default result because nothing is
    // executed.
    if (callback)
        callback (EvaluationResult {});
}

const std::vector<PageEvent>& HeadlessWebView::getEmittedEvents() const
{
    // Scripts that are not native events decode to nothing and are dropped. Emptying the queue
    // afterwards keeps a second call from adding the same events again.
    for (const auto& script : unread)
        if (auto event = decodeNativeEventScript (script))
            emitted.push_back (std::move (*event));
    unread.clear();
    return emitted;
}

void HeadlessWebView::emitEvent (const juce::String& eventId, const juce::var& payload)
{
    // Through the same script a page engine would run, so both paths stay one format.
    evaluateJavascript (scriptForNativeEvent (eventId, payload), nullptr);
}

void HeadlessWebView::injectPageEvent (const juce::String& eventId, const juce::var& payload)
{
    if (host != nullptr && setup.nativeIntegration)
        host->pageEventReceived (eventId, payload);
}

bool HeadlessWebView::injectPageMessage (const juce::String& json)
{
    RefusedPageMessage refused;
    const auto event = decodePageMessage (json, &refused);

    if (! event)
    {
        if (host != nullptr && setup.nativeIntegration)
            host->pageMessageRefused (refused.action, refused.reason);
        return false;
    }

    injectPageEvent (event->eventId, event->payload);
    return true;
}

void HeadlessWebView::fetchLater (const juce::String& urlOrPath, std::function<void (Response)> done)
{
    Response response;
    juce::String path;

    if (urlOrPath.startsWithChar ('/'))
    {
        path = urlOrPath;
    }
    else
    {
        const auto origin = juce::String (corvantix::net::origenDe (urlOrPath.toStdString()));

        if (origin.isEmpty() || origin != corvantix::net::origenDelBundle())
            return done (std::move (response));   // another origin never reaches the provider

        path = urlOrPath.substring (origin.length());
    }

    // The query is cut before decoding, so an escaped question mark stays in the name:
    // "/a%3Fb?x=1" becomes "/a?b".
    path = path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const auto decoded = corvantix::json::percentDecoded ((path.isEmpty() ? juce::String ("/") : path).toStdString());
    if (! corvantix::json::isUtf8Text (decoded) || host == nullptr)
    {
        response.status = 404;
        return done (std::move (response));
    }
    path = corvantix::json::textOfValidUtf8 (decoded);

    // The callback holds its own copy of the origin and not this view, so a late answer does not
    // need the view alive.
    host->resourceRequestedLater (path, [origin = setup.allowedOrigin, done = std::move (done)] (std::optional<Resource> found)
    {
        Response answer;
        if (! found)
        {
            answer.status = 404;
            return done (std::move (answer));
        }

        answer.status = 200;
        answer.resource = std::move (*found);
        answer.headers.set ("Content-Type", answer.resource.mimeType);
        answer.headers.set ("Content-Length", juce::String ((juce::int64) answer.resource.data.size()));

        if (origin.isNotEmpty())
            answer.headers.set ("Access-Control-Allow-Origin", origin);

        done (std::move (answer));
    });
}

HeadlessWebView::Response HeadlessWebView::fetch (const juce::String& urlOrPath)
{
    // Shared with the callback, which may fill it before fetchLater returns; the loop below is
    // then skipped.
    auto answer = std::make_shared<std::optional<Response>>();
    fetchLater (urlOrPath, [answer] (Response r) { *answer = std::move (r); });
    while (! answer->has_value())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return std::move (**answer);
}

//==============================================================================
namespace
{
    WebViewBackendFactory& factory()
    {
        static WebViewBackendFactory f;
        return f;
    }
} // namespace

std::unique_ptr<WebViewBackend> crearBackendDelWebView()
{
    const auto forced = corvantix::json::environmentText ("CORVANTIX_WEBVIEW").equalsIgnoreCase ("headless");

    // A factory may also return null, and the headless view then takes its place.
    if (! forced && factory())
        if (auto backend = factory()())
            return backend;

    return std::make_unique<HeadlessWebView>();
}

void ponerFabricaDelBackend (WebViewBackendFactory f)
{
    factory() = std::move (f);
}
} // namespace corvantix::web
