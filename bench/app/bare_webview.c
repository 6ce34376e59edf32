/* The peer of the start-up benchmark: a bare WebKitGTK window that loads one page with the
   least bridge a page of ours needs, the least any web view program does to run it. The page
   finds window.__JUCE__.backend; each message it emits is printed as "ACTION <action>", and a
   "FRONTEND_READY" is answered on "fromNative" with a "BACKEND_READY" from this side.
   Usage: corvantix-bench-bare-webview file:///path/to/page.html */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* bridge_script =
    "(function () {\n"
    "  var listeners = [];\n"
    "  window.__JUCE__ = {\n"
    "    initialisationData: {},\n"
    "    backend: {\n"
    "      addEventListener: function (id, fn) { listeners.push([id, fn]); return listeners.length; },\n"
    "      removeEventListener: function (token) { listeners[token - 1] = [null, null]; },\n"
    "      emitEvent: function (id, payload) { window.webkit.messageHandlers.peer.postMessage(JSON.stringify({ eventId: id, payload: payload })); },\n"
    "      emitByBackend: function (id, json) {\n"
    "        var payload = JSON.parse(json);\n"
    "        listeners.forEach(function (l) { if (l[0] === id) { try { l[1](payload); } catch (e) { console.error(e); } } });\n"
    "      }\n"
    "    }\n"
    "  };\n"
    "})();\n";

static const char* backend_ready =
    "window.__JUCE__.backend.emitByBackend('fromNative', "
    "'{\"action\":\"BACKEND_READY\",\"storageRoot\":\"\",\"audioDeviceOpen\":true,\"currentOutput\":\"peer\"}');";

/* The value of "action" in the message's JSON text, copied into out. */
static void action_of (const char* json, char* out, size_t size)
{
    out[0] = '\0';
    const char* key = strstr (json, "\"action\":\"");
    if (key == NULL)
        return;
    key += strlen ("\"action\":\"");
    size_t n = 0;
    while (key[n] != '\0' && key[n] != '"' && n + 1 < size)
        ++n;
    memcpy (out, key, n);
    out[n] = '\0';
}

static void on_message (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    (void) manager;
    WebKitWebView* view = WEBKIT_WEB_VIEW (data);
    char* json = jsc_value_to_string (webkit_javascript_result_get_js_value (result));
    char action[128];
    action_of (json, action, sizeof action);
    g_free (json);
    printf ("ACTION %s\n", action);
    fflush (stdout);
    if (strcmp (action, "FRONTEND_READY") == 0)
        webkit_web_view_evaluate_javascript (view, backend_ready, -1, NULL, NULL, NULL, NULL, NULL);
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    gtk_init (&argc, &argv);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script (manager, webkit_user_script_new (bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL));
    webkit_user_content_manager_register_script_message_handler (manager, "peer");
    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 1280, 720);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager (manager);
    g_signal_connect (manager, "script-message-received::peer", G_CALLBACK (on_message), view);
    gtk_container_add (GTK_CONTAINER (window), view);
    gtk_widget_show_all (window);
    webkit_web_view_load_uri (WEBKIT_WEB_VIEW (view), argv[1]);
    gtk_main();
    return 0;
}
