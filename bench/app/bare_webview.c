/* The peer of the start-up benchmark: a bare WebKitGTK window that loads one page and prints
   "READY" when the page's script posts to it, the least any web view program does to show a
   page that runs. Usage: corvantix-bench-bare-webview file:///path/to/page.html */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_ready (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    (void) manager;
    (void) result;
    (void) data;
    fputs ("READY\n", stdout);
    fflush (stdout);
    exit (0);
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    gtk_init (&argc, &argv);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect (manager, "script-message-received::ready", G_CALLBACK (on_ready), NULL);
    webkit_user_content_manager_register_script_message_handler (manager, "ready");
    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 1280, 720);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager (manager);
    gtk_container_add (GTK_CONTAINER (window), view);
    gtk_widget_show_all (window);
    webkit_web_view_load_uri (WEBKIT_WEB_VIEW (view), argv[1]);
    gtk_main();
    return 0;
}
