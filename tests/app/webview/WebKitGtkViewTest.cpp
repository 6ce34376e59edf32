// The WebKitGTK view on a virtual display of the test's own. The view's GTK plug goes into
// the window through XEmbed, and the framework maps it only once it has read the plug's flags
// as mapped; a flag it reads later arrives as an X event that may sit unread while nothing
// else happens on the display, and the window then stays blank. Here the framework's event
// loop never runs, so the plug is mapped only if the flags were read as mapped at once.
#include "app/webview/WebKitGtkView.h"

#include "app/webview/EarlyPage.h"
#include "app/webview/PageBridgeScript.h"
#include "tests/support/OwnVirtualDisplay.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

// After the framework: GTK's X11 headers define macros the framework's headers use as names.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <utility>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
struct QuietHost : corvantix::web::WebViewBackend::Host
{
    bool navigationRequested (const juce::String&) override { return true; }
    void newWindowRequested (const juce::String&) override {}
    void pageEventReceived (const juce::String&, const juce::var&) override {}
    std::optional<corvantix::web::Resource> resourceRequested (const juce::String&) override { return std::nullopt; }
};

GtkWidget* theOnlyPlug()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_PLUG (w->data))
            found = GTK_WIDGET (w->data);
    g_list_free (windows);
    return found;
}

TEST (WebKitViewOnADisplay, ThePlugIsMappedWithoutTheFrameworkReadingAnotherEvent)
{
    ASSERT_TRUE (corvantix::web::iniciarGtk());

    QuietHost host;
    corvantix::web::WebKitGtkView view;
    view.attach (host, {});

    auto* plug = theOnlyPlug();
    ASSERT_NE (plug, nullptr);
    bool mapped = false;
    const auto handler = g_signal_connect (plug, "map-event", G_CALLBACK (+[] (GtkWidget*, GdkEvent*, gpointer flag) -> gboolean
    {
        *static_cast<bool*> (flag) = true;
        return FALSE;
    }), &mapped);

    // The window as the program has it: the view in a component on the desktop. Putting it
    // there sends the framework's requests to the display.
    juce::Component window;
    window.setBounds (0, 0, 640, 360);
    view.getViewComponent()->setBounds (window.getLocalBounds());
    window.addAndMakeVisible (view.getViewComponent());
    window.addToDesktop (0);
    window.setVisible (true);

    // Only GTK's events are read: the map the plug hears of is the one requested at embedding.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! mapped && std::chrono::steady_clock::now() < deadline)
        if (g_main_context_iteration (nullptr, FALSE) == FALSE)
            usleep (2000);

    EXPECT_TRUE (mapped) << "the plug was never mapped into the window";
    g_signal_handler_disconnect (plug, handler);
    window.removeChildComponent (view.getViewComponent());
}

/** A host that writes down, in order, everything the page asks of it, and serves a page that
    loads a script of its own origin which sends two events. */
struct RecordingHost : corvantix::web::WebViewBackend::Host
{
    std::vector<std::string> log;

    bool navigationRequested (const juce::String& url) override
    {
        log.push_back ("navigation " + url.toStdString());
        return true;
    }
    void newWindowRequested (const juce::String& url) override { log.push_back ("window " + url.toStdString()); }
    void pageEventReceived (const juce::String& eventId, const juce::var& payload) override
    {
        log.push_back ("event " + eventId.toStdString() + " " + payload.toString().toStdString());
    }
    std::optional<corvantix::web::Resource> resourceRequested (const juce::String& path) override
    {
        log.push_back ("resource " + path.toStdString());
        const std::string text = path == "/index.html"   ? "<!doctype html><html><body><script src=\"/app.js\"></script></body></html>"
                                 : path == "/app.js"      ? "window.__JUCE__.backend.emitEvent('toNative', 1); window.__JUCE__.backend.emitEvent('toNative', 2);"
                                                          : "";
        if (text.empty())
            return std::nullopt;
        corvantix::web::Resource r;
        r.data.resize (text.size());
        std::memcpy (r.data.data(), text.data(), text.size());
        r.mimeType = path.endsWith (".js") ? "text/javascript" : "text/html";
        return r;
    }
};

corvantix::web::BackendSetup pageSetup (const juce::String& origin = {})
{
    corvantix::web::BackendSetup setup;
    setup.nativeIntegration = true;
    setup.userScript = corvantix::web::pageBridgeUserScript ({});
    setup.allowedOrigin = origin;
    return setup;
}

const juce::String pageURL ("juce://juce.backend/index.html");

/** Runs GTK alone (the framework's loop does not run) until the page has asked to navigate. */
bool pumpGtkUntilThePageAsksToNavigate()
{
    static int asked = 0;
    const int before = asked;
    const auto signal = g_signal_lookup ("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    const auto hook = g_signal_add_emission_hook (signal, 0, +[] (GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean
    {
        ++asked;
        return TRUE;
    }, nullptr, nullptr);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (asked == before && std::chrono::steady_clock::now() < deadline)
        if (g_main_context_iteration (nullptr, FALSE) == FALSE)
            usleep (2000);
    g_signal_remove_emission_hook (signal, hook);
    return asked > before;
}

/** Starts the page with no host and lets GTK run a while after the page has asked to navigate. */
bool startedAndAsking (corvantix::web::WebKitGtkView& view)
{
    view.startEarly (pageSetup(), pageURL);
    if (! pumpGtkUntilThePageAsksToNavigate())
        return false;
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration (nullptr, FALSE);
    return true;
}

TEST (WebKitViewOnADisplay, APageStartedBeforeItsHostWaitsForItAndThenLoadsInOrder)
{
    ASSERT_TRUE (corvantix::web::iniciarGtk());

    corvantix::web::WebKitGtkView view;
    // The web process starts and asks before any host is there: the ask must wait, not fail.
    ASSERT_TRUE (startedAndAsking (view));

    RecordingHost host;
    view.attach (host, pageSetup());
    view.loadURL (pageURL);   // as the window asks for its page: the load already running
    EXPECT_TRUE (host.log.empty()) << "nothing reaches the host before the message loop runs";

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (host.log.size() < 5 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    const std::vector<std::string> expected { "navigation juce://juce.backend/index.html", "resource /index.html", "resource /app.js",
                                              "event toNative 1", "event toNative 2" };
    EXPECT_EQ (host.log, expected);
}

/** A host that answers "/late.json" only when the test says, as the program answers what a
    file job reads. */
struct LateHost : RecordingHost
{
    ResourceAnswer late;
    std::optional<corvantix::web::Resource> resourceRequested (const juce::String& path) override
    {
        if (path != "/index.html")
            return RecordingHost::resourceRequested (path);
        log.push_back ("resource " + path.toStdString());
        const std::string text = "<!doctype html><html><body><script>fetch('/late.json').then(r => r.text())"
                                 ".then(t => window.__JUCE__.backend.emitEvent('toNative', t), () => window.__JUCE__.backend.emitEvent('toNative', 'failed'));"
                                 "</script></body></html>";
        corvantix::web::Resource r;
        r.data.resize (text.size());
        std::memcpy (r.data.data(), text.data(), text.size());
        r.mimeType = "text/html";
        return r;
    }
    void resourceRequestedLater (const juce::String& path, ResourceAnswer answer) override
    {
        if (path != "/late.json")
            return answer (resourceRequested (path));
        log.push_back ("later " + path.toStdString());
        late = std::move (answer);
    }
};

// A request the provider answers later is held by the view while the message loop runs on,
// and the page gets the answer once it comes; a view that goes first refuses it, and the late
// answer then reaches nothing.
TEST (WebKitViewOnADisplay, ARequestAnsweredLaterReachesThePageWhenItsAnswerComes)
{
    ASSERT_TRUE (corvantix::web::iniciarGtk());
    auto runUntil = [] (const std::function<bool()>& done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! done() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return done();
    };
    LateHost host;
    {
        corvantix::web::WebKitGtkView view;
        view.attach (host, pageSetup());
        view.loadURL (pageURL);
        ASSERT_TRUE (runUntil ([&] { return host.late != nullptr; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (host.log.back(), "later /late.json") << "the page had an answer before the provider gave one";
        corvantix::web::Resource r;
        const std::string text = "{\"songs\":[]}";
        r.data.resize (text.size());
        std::memcpy (r.data.data(), text.data(), text.size());
        r.mimeType = "application/json";
        std::exchange (host.late, nullptr) (std::move (r));
        ASSERT_TRUE (runUntil ([&] { return host.log.back().rfind ("event", 0) == 0; }));
        EXPECT_EQ (host.log.back(), "event toNative {\"songs\":[]}");

        view.loadURL (pageURL);
        ASSERT_TRUE (runUntil ([&] { return host.late != nullptr; }));
    }
    std::exchange (host.late, nullptr) (std::nullopt);   // the view is gone: nothing to answer
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration (nullptr, FALSE);
}

TEST (WebKitViewOnADisplay, APageStartedAndNeverTakenClosesWithItsAskPending)
{
    ASSERT_TRUE (corvantix::web::iniciarGtk());
    {
        corvantix::web::WebKitGtkView view;
        ASSERT_TRUE (startedAndAsking (view));
    }
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration (nullptr, FALSE);
}

TEST (WebKitViewOnADisplay, TheEarlyPageGoesOnlyToABrowserOfItsOwnSetupAndOnlyOnce)
{
    ASSERT_TRUE (corvantix::web::iniciarGtk());
    using namespace corvantix::web;

    ASSERT_TRUE (empezarLaPaginaPronto (pageSetup(), pageURL));
    EXPECT_FALSE (empezarLaPaginaPronto (pageSetup(), pageURL)) << "one page at a time";
    EXPECT_TRUE (hayUnaPaginaTemprana());
    EXPECT_EQ (tomarLaPaginaTemprana (pageSetup ("http://127.0.0.1:5173")), nullptr) << "started on another setup: closed";
    EXPECT_FALSE (hayUnaPaginaTemprana());

    ASSERT_TRUE (empezarLaPaginaPronto (pageSetup(), pageURL));
    EXPECT_NE (tomarLaPaginaTemprana (pageSetup()), nullptr);
    EXPECT_EQ (tomarLaPaginaTemprana (pageSetup()), nullptr) << "taken once";

    ASSERT_TRUE (empezarLaPaginaPronto (pageSetup(), pageURL));
    cerrarLaPaginaTemprana();
    EXPECT_FALSE (hayUnaPaginaTemprana());
}

} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (GTEST_FLAG_GET (list_tests))
        return RUN_ALL_TESTS();

    OwnVirtualDisplay xvfb;
    if (xvfb.start ("1280x720x24") < 0)
    {
        fprintf (stderr, "no virtual display could be started\n");
        return 1;
    }
    // Before the framework or GTK open a display.
    setenv ("DISPLAY", xvfb.name().c_str(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    return result;
}
