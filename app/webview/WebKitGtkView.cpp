#include "app/webview/WebKitGtkView.h"

#include "bridge/PageJson.h"

#include "app/webview/NavigationPolicy.h"
#include "app/webview/PageBridgeScript.h"
#include "app/webview/KeyShortcuts.h"
#include "platform/json/Utf8Text.h"

#include <juce_gui_extra/juce_gui_extra.h>

// After the framework: the X11 headers that GTK pulls in define macros the framework's
// headers use as names.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace corvantix::web
{
namespace
{
    /** Runs GTK's pending work from the message thread while any view exists: as soon as one
        of the file descriptors GLib waits on has something to read (the web processes' messages
        wake the main context through one), and every few milliseconds for its timeouts. A page
        load is hundreds of such round trips; waiting for the timer on each of them cost a
        cold start about a fifth of its time. */
    struct GtkPump : juce::Timer
    {
        int users = 0;
        std::vector<int> watched;   // sorted, registered with the framework's event loop

        void timerCallback() override { pump(); }

        /** What g_main_context_iteration does without blocking, up to 100 dispatches, keeping
            the last poll set so that its descriptors can be watched. */
        void pump()
        {
            auto* context = g_main_context_default();
            if (! g_main_context_acquire (context))
                return;
            // Local: a dispatch may run a nested loop that pumps again.
            std::vector<GPollFD> fds (16);
            gint count = 0;
            for (int i = 0; i < 100; ++i)
            {
                gint priority = 0;
                g_main_context_prepare (context, &priority);
                gint timeout = 0;
                while ((count = g_main_context_query (context, priority, &timeout, fds.data(), (gint) fds.size())) > (gint) fds.size())
                    fds.resize ((size_t) count);
                if (count > 0)
                    g_poll (fds.data(), (guint) count, 0);
                if (! g_main_context_check (context, priority, fds.data(), count))
                    break;
                g_main_context_dispatch (context);
            }
            g_main_context_release (context);
            watch (fds, count);
        }

        /** Watches the descriptors of the poll set that wait for input, and no others. A
            descriptor waiting only to be writable is left to the timer, which would otherwise
            be woken on every turn. */
        void watch (const std::vector<GPollFD>& fds, gint count)
        {
            std::vector<int> wanted;
            for (gint i = 0; i < count; ++i)
                if ((fds[(size_t) i].events & (G_IO_IN | G_IO_PRI)) != 0 && fds[(size_t) i].fd >= 0)
                    wanted.push_back (fds[(size_t) i].fd);
            std::sort (wanted.begin(), wanted.end());
            wanted.erase (std::unique (wanted.begin(), wanted.end()), wanted.end());
            if (wanted == watched)
                return;
            for (const int fd : watched)
                if (! std::binary_search (wanted.begin(), wanted.end(), fd))
                    juce::LinuxEventLoop::unregisterFdCallback (fd);
            for (const int fd : wanted)
                if (! std::binary_search (watched.begin(), watched.end(), fd))
                    juce::LinuxEventLoop::registerFdCallback (fd, [] (int) { GtkPump::get().pump(); });
            watched = std::move (wanted);
        }

        static GtkPump& get()
        {
            static GtkPump pump;
            return pump;
        }

        void acquire()
        {
            if (users++ == 0)
                startTimer (4);
        }

        void release()
        {
            if (--users != 0)
                return;
            stopTimer();
            watch ({}, 0);
        }
    };

    juce::String aTexto (const char* s) { return s != nullptr ? corvantix::json::textFromUtf8Checked (s) : juce::String(); }
} // namespace

/** What the GTK callbacks reach; the owner is cleared when the view goes, so a late
    callback of WebKit finds nothing to call. */
struct WebKitGtkView::Impl
{
    struct Link
    {
        Impl* owner = nullptr;
    };

    /** A callback of the page that came before the host: answered once the host is there,
        or refused when the view goes first. */
    struct Held
    {
        std::function<void()> answer;
        std::function<void()> drop;
    };

    Host* host = nullptr;
    BackendSetup setup;
    std::shared_ptr<Link> link = std::make_shared<Link>();
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<juce::XEmbedComponent> embed;
    bool pumping = false;
    // A view started before its host holds what the page asks until the message loop after
    // attach answers it, in the order it came, as it would have come with the host there.
    bool holding = false;
    std::vector<Held> held;
    std::vector<WebKitURISchemeRequest*> pending;   // asked of the provider, not answered yet
    juce::String earlyURL;

    ~Impl()
    {
        for (auto& h : std::exchange (held, {}))
            if (h.drop)
                h.drop();
        for (auto* request : std::exchange (pending, {}))
        {
            auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "the view closed");
            webkit_uri_scheme_request_finish_error (request, error);
            g_error_free (error);
            g_object_unref (request);
        }
        link->owner = nullptr;
        embed = nullptr;

        if (view != nullptr)
            g_signal_handlers_disconnect_by_data (view, this);
        if (content != nullptr)
            g_signal_handlers_disconnect_by_data (content, this);
        if (plug != nullptr)
            gtk_widget_destroy (plug);
        if (content != nullptr)
            g_object_unref (content);
        if (context != nullptr)
            g_object_unref (context);
        if (pumping)
            GtkPump::get().release();
    }

    void hold (std::function<void()> answer, std::function<void()> drop)
    {
        held.push_back ({ std::move (answer), std::move (drop) });
    }

    /** Answers what came before the host, then lets the page's callbacks through as they come. */
    void answerHeld()
    {
        while (! held.empty())
            for (auto& h : std::exchange (held, {}))
                h.answer();
        holding = false;
    }

    //==== page -> native ====
    static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* self = static_cast<Impl*> (data);
        if (! self->setup.nativeIntegration || (self->host == nullptr && ! self->holding))
            return;

        auto* value = webkit_javascript_result_get_js_value (result);
        if (value == nullptr || ! jsc_value_is_string (value))
            return;

        // Read from the engine's UTF-8 as it is, without a framework string of it first; the
        // text is held, not copied, by a value read from it later (the library's index).
        std::shared_ptr<const char> text (jsc_value_to_string (value), g_free);
        if (text == nullptr)
            text.reset ("", [] (const char*) {});
        if (self->holding)
        {
            self->hold ([self, text] { self->deliverMessage (text); }, {});
            return;
        }
        self->deliverMessage (text);
    }

    void deliverMessage (const std::shared_ptr<const char>& text)
    {
        if (host == nullptr)
            return;
        RefusedPageMessage refused;
        if (auto event = decodePageMessage (std::string_view (text.get()), &refused, text))
            host->pageEventReceived (event->eventId, event->payload);
        else
            host->pageMessageRefused (refused.action, refused.reason);
    }

    //==== navigation and new windows ====
    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* self = static_cast<Impl*> (data);

        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;

        if (self->holding)
        {
            // Decided by the host once it is there: the load waits for it, as it would for the host.
            g_object_ref (decision);
            self->hold ([self, decision, type]
                        {
                            self->decide (decision, type);
                            g_object_unref (decision);
                        },
                        [decision]
                        {
                            webkit_policy_decision_ignore (decision);
                            g_object_unref (decision);
                        });
            return TRUE;
        }

        self->decide (decision, type);
        return TRUE;
    }

    void decide (WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
    {
        auto* self = this;
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const auto url = aTexto (webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)));

        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        {
            // No window is ever opened inside the program.
            webkit_policy_decision_ignore (decision);
            if (self->host != nullptr)
                self->host->newWindowRequested (url);
            return;
        }

        if (self->host != nullptr && self->host->navigationRequested (url))
            webkit_policy_decision_use (decision);
        else
            webkit_policy_decision_ignore (decision);
    }

    /** window.open comes here rather than to decide-policy: it becomes the same request,
        and no view is created. */
    /** The menu's shortcuts are taken before the page sees them (there is no menu bar). */
    static gboolean onKeyPress (GtkWidget*, GdkEventKey* event, gpointer)
    {
        int mods = 0;
        if ((event->state & GDK_CONTROL_MASK) != 0) mods |= juce::ModifierKeys::ctrlModifier;
        if ((event->state & GDK_SHIFT_MASK) != 0) mods |= juce::ModifierKeys::shiftModifier;
        if ((event->state & GDK_MOD1_MASK) != 0) mods |= juce::ModifierKeys::altModifier;
        const bool function = event->keyval >= GDK_KEY_F1 && event->keyval <= GDK_KEY_F12;
        const int functionKey = function ? (int) (event->keyval - GDK_KEY_F1) + 1 : 0;
        const int character = function ? 0 : (int) gdk_keyval_to_unicode (event->keyval);
        return corvantix::web::atajoDeTecladoDeCodigo (character, functionKey, mods) ? TRUE : FALSE;
    }

    static GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction* action, gpointer data)
    {
        auto* self = static_cast<Impl*> (data);
        if (action == nullptr)
            return nullptr;
        const auto url = aTexto (webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)));
        if (self->holding)
            self->hold ([self, url] { if (self->host != nullptr) self->host->newWindowRequested (url); }, {});
        else if (self->host != nullptr)
            self->host->newWindowRequested (url);
        return nullptr;
    }

    //==== the own origin ====
    static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer data)
    {
        auto* self = static_cast<Link*> (data)->owner;
        if (self != nullptr && self->holding)
        {
            g_object_ref (request);
            self->hold ([self, request]
                        {
                            answerSchemeRequest (request, self);
                            g_object_unref (request);
                        },
                        [request]
                        {
                            auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "the view closed");
                            webkit_uri_scheme_request_finish_error (request, error);
                            g_error_free (error);
                            g_object_unref (request);
                        });
            return;
        }
        answerSchemeRequest (request, self);
    }

    static void answerSchemeRequest (WebKitURISchemeRequest* request, Impl* self)
    {
        const auto uri = std::string (webkit_uri_scheme_request_get_uri (request));
        const auto origin = self != nullptr ? self->setup.allowedOrigin : juce::String();

        if (self != nullptr && self->host != nullptr && corvantix::net::origenDe (uri) == corvantix::net::origenDelBundle())
        {
            char* decoded = g_uri_unescape_string (webkit_uri_scheme_request_get_path (request), nullptr);
            // A path with an escaped zero byte does not decode: it is not found.
            if (decoded != nullptr)
            {
                const auto path = aTexto (decoded);
                g_free (decoded);
                // Answered when the provider has it, which may be after a file job has read the
                // disk: the request is kept until then, or refused should the view go first.
                g_object_ref (request);
                self->pending.push_back (request);
                self->host->resourceRequestedLater (path.isEmpty() ? juce::String ("/") : path,
                                                    [link = self->link, request, origin] (std::optional<Resource> answer)
                                                    {
                                                        auto* owner = link->owner;
                                                        if (owner == nullptr)
                                                            return;
                                                        const auto at = std::find (owner->pending.begin(), owner->pending.end(), request);
                                                        if (at == owner->pending.end())
                                                            return;
                                                        owner->pending.erase (at);
                                                        finishSchemeRequest (request, answer, origin);
                                                        g_object_unref (request);
                                                    });
                return;
            }
        }

        finishSchemeRequest (request, std::nullopt, origin);
    }

    static void finishSchemeRequest (WebKitURISchemeRequest* request, const std::optional<Resource>& answer, const juce::String& origin)
    {
        auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        if (origin.isNotEmpty())
            soup_message_headers_append (headers, "Access-Control-Allow-Origin", origin.toRawUTF8());

        GBytes* bytes = answer ? g_bytes_new (answer->data.data(), answer->data.size()) : g_bytes_new (nullptr, 0);
        auto* stream = g_memory_input_stream_new_from_bytes (bytes);
        auto* response = webkit_uri_scheme_response_new (stream, answer ? (gint64) answer->data.size() : 0);

        if (answer)
        {
            webkit_uri_scheme_response_set_status (response, 200, "OK");
            webkit_uri_scheme_response_set_content_type (response, answer->mimeType.toRawUTF8());
        }
        else
        {
            webkit_uri_scheme_response_set_status (response, 404, "Not Found");
            webkit_uri_scheme_response_set_content_type (response, "text/plain");
        }

        webkit_uri_scheme_response_set_http_headers (response, headers);   // takes the headers
        webkit_uri_scheme_request_finish_with_response (request, response);
        g_object_unref (response);
        g_object_unref (stream);
        g_bytes_unref (bytes);
    }

    void build (const BackendSetup& setup);

    static void releaseLink (gpointer data) { delete static_cast<std::shared_ptr<Link>*> (data); }
    static void onSchemeRequestThunk (WebKitURISchemeRequest* request, gpointer data)
    {
        onSchemeRequest (request, static_cast<std::shared_ptr<Link>*> (data)->get());
    }

    //==== scripts ====
    struct PendingScript
    {
        std::weak_ptr<Link> link;
        EvaluationCallback callback;
    };

    static void onScriptDone (GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<PendingScript> pending (static_cast<PendingScript*> (data));
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

        EvaluationResult r;
        if (value == nullptr)
        {
            r.ok = false;
            r.error = error != nullptr ? aTexto (error->message) : juce::String ("error");
        }
        else if (! jsc_value_is_undefined (value))
        {
            char* json = jsc_value_to_json (value, 0);
            r.result = json != nullptr ? corvantix::bridge::decodePageJson (std::string_view (json)).value : juce::var();
            g_free (json);
        }

        if (error != nullptr)
            g_error_free (error);
        if (value != nullptr)
            g_object_unref (value);

        const auto link = pending->link.lock();
        if (link != nullptr && link->owner != nullptr && pending->callback)
            pending->callback (r);
    }
};

//==============================================================================
WebKitGtkView::WebKitGtkView() : impl (std::make_unique<Impl>()) { impl->link->owner = impl.get(); }

WebKitGtkView::~WebKitGtkView() = default;

void WebKitGtkView::attach (Host& host, const BackendSetup& setup)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& d = *impl;
    d.host = &host;

    if (d.view != nullptr)
    {
        // Started before its host: what the page asked meanwhile is answered from the message
        // loop, once whoever made the host has finished wiring it.
        juce::MessageManager::callAsync ([link = std::weak_ptr<Impl::Link> (d.link)]
        {
            if (const auto l = link.lock(); l != nullptr && l->owner != nullptr)
                l->owner->answerHeld();
        });
    }
    else
    {
        d.build (setup);
    }

    // The embedder reads the plug's XEmbed flags once, on its own X connection, and maps the
    // plug only if they say so. Flags still in GTK's output buffer would reach it later as a
    // property event, which can sit unread in the framework's event queue while no other X
    // event comes: the window then stays blank. Once GTK's requests are all on the server,
    // the flags are read as mapped and the plug is mapped at once.
    gdk_display_sync (gtk_widget_get_display (d.plug));
    d.embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) gtk_plug_get_id (GTK_PLUG (d.plug)), true, false);
}

void WebKitGtkView::startEarly (const BackendSetup& setup, const juce::String& url)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& d = *impl;
    if (d.view != nullptr)
        return;
    d.holding = true;
    d.build (setup);
    d.earlyURL = url;
    webkit_web_view_load_uri (d.view, url.toRawUTF8());   // decide-policy waits for the host
}

bool WebKitGtkView::startedOn (const BackendSetup& setup) const
{
    const auto& s = impl->setup;
    return impl->view != nullptr && s.nativeIntegration == setup.nativeIntegration && s.userScript == setup.userScript
           && s.allowedOrigin == setup.allowedOrigin;
}

void WebKitGtkView::Impl::build (const BackendSetup& s)
{
    auto& d = *this;
    setup = s;

    // Each view has its own context, so its scheme handler answers to it alone.
    d.context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme (d.context, "juce", Impl::onSchemeRequestThunk, new std::shared_ptr<Impl::Link> (d.link),
                                            Impl::releaseLink);
    auto* security = webkit_web_context_get_security_manager (d.context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");

    d.content = webkit_user_content_manager_new();
    if (setup.nativeIntegration)
    {
        auto* script = webkit_user_script_new (setup.userScript.toRawUTF8(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (d.content, script);
        webkit_user_script_unref (script);
        g_signal_connect (d.content, "script-message-received::__JUCE__", G_CALLBACK (Impl::onScriptMessage), &d);
        webkit_user_content_manager_register_script_message_handler (d.content, "__JUCE__");
    }

    d.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager", d.content, nullptr));

    auto* settings = webkit_web_view_get_settings (d.view);
    // A virtual display or a remote X server has no GPU to count on.
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // window.open must reach decide-policy, where it becomes a request for the system
    // browser; no window is ever created (see onCreate).
    webkit_settings_set_javascript_can_open_windows_automatically (settings, TRUE);
    webkit_settings_set_enable_developer_extras (settings, FALSE);

    g_signal_connect (d.view, "decide-policy", G_CALLBACK (Impl::onDecidePolicy), &d);
    g_signal_connect (d.view, "create", G_CALLBACK (Impl::onCreate), &d);
    g_signal_connect (d.view, "key-press-event", G_CALLBACK (Impl::onKeyPress), &d);

    d.plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (d.plug), GTK_WIDGET (d.view));
    gtk_widget_show_all (d.plug);

    GtkPump::get().acquire();
    d.pumping = true;
}

void WebKitGtkView::loadURL (const juce::String& url)
{
    if (impl->view == nullptr)
        return;
    // The first ask for the page a view was started on is the load already running.
    if (const auto early = std::exchange (impl->earlyURL, {}); early.isNotEmpty() && early == url)
        return;
    webkit_web_view_load_uri (impl->view, url.toRawUTF8());   // decide-policy asks the host first
}

void WebKitGtkView::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    if (impl->view == nullptr)
    {
        // Answered all the same: whoever waits for the page to be done is not left waiting.
        if (callback)
            callback (EvaluationResult { false, {}, "no view" });
        return;
    }

    auto* pending = new Impl::PendingScript { impl->link, std::move (callback) };
    // The script's own bytes: the engine copies them, so no copy of ours is made first.
    const auto* utf8 = script.toRawUTF8();
    webkit_web_view_evaluate_javascript (impl->view, utf8, (gssize) std::strlen (utf8), nullptr, nullptr, nullptr, Impl::onScriptDone, pending);
}

void WebKitGtkView::emitEvent (const juce::String& eventId, const juce::var& payload)
{
    evaluateJavascript (scriptForNativeEvent (eventId, payload), nullptr);
}

juce::Component* WebKitGtkView::getViewComponent() { return impl->embed.get(); }

//==============================================================================
bool iniciarGtk()
{
    JUCE_ASSERT_MESSAGE_THREAD
    static const bool ready = []
    {
        if (corvantix::json::environmentText ("DISPLAY").isEmpty())
            return false;
        // XEmbed needs GTK on X11, also where a Wayland session offers both.
        gdk_set_allowed_backends ("x11");
        return gtk_init_check (nullptr, nullptr) == TRUE;
    }();
    return ready;
}

bool instalarWebKitSiHayPantalla()
{
    if (corvantix::json::environmentText ("CORVANTIX_WEBVIEW").equalsIgnoreCase ("headless") || ! iniciarGtk())
    {
        juce::Logger::writeToLog ("[WEBVIEW] sin pantalla para WebKitGTK: vista sin pagina (headless)");
        return false;
    }

    ponerFabricaDelBackend ([] { return std::make_unique<WebKitGtkView>(); });
    return true;
}
} // namespace corvantix::web
