/*
 * Holds logind's lock against sleep and idling on request, and passes the system's sleep
 * announcements to a callback, both over one private system bus connection. busMutex guards the
 * connection, the lock's descriptor and the listener; the public functions take it, and bus and
 * stopListener expect it held. A signal goes from the listener's GLib loop to the JUCE message
 * thread, where the callback runs without the mutex. The signal handler must not take busMutex,
 * since stopListener joins its thread while holding it.
 */
#include "platform/linux/SystemServices.h"

#include "platform/json/Utf8Text.h"

#include <juce_events/juce_events.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace corvantix::mac
{
namespace
{
    constexpr const char* login1Name = "org.freedesktop.login1";
    constexpr const char* login1Path = "/org/freedesktop/login1";
    constexpr const char* login1Manager = "org.freedesktop.login1.Manager";

    std::mutex busMutex;
    GDBusConnection* systemBus = nullptr;
    bool busTried = false;
    // The descriptor that stands for logind's lock, -1 while none is held.
    int inhibitFd = -1;

    // Takes ownership of error and frees it; null is accepted and logged as unknown.
    void logError (const juce::String& prefix, GError* error)
    {
        juce::Logger::writeToLog (prefix + (error != nullptr ? corvantix::json::textFromUtf8Checked (error->message) : juce::String ("desconocido")));

        if (error != nullptr)
            g_error_free (error);
    }

    /** A connection of our own (not GIO's shared singleton), so a test can point
        DBUS_SYSTEM_BUS_ADDRESS elsewhere and look again. Called under busMutex. */
    GDBusConnection* bus()
    {
        if (busTried)
            return systemBus;

        // Set before the attempt so that a failure is remembered too; otherwise each later request
        // would repeat the blocking connection.
        busTried = true;
        GError* error = nullptr;
        auto* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SYSTEM, nullptr, &error);

        if (address != nullptr)
        {
            systemBus = g_dbus_connection_new_for_address_sync (
                address,
                (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free (address);
        }

        // With exit-on-close off, losing the bus does not end the process.
        if (systemBus == nullptr)
            logError ("[Power] sin bus del sistema: no se impide la suspension ni se oye el aviso de dormir: ", error);
        else
            g_dbus_connection_set_exit_on_close (systemBus, FALSE);

        return systemBus;
    }

    /** The sleep listener: a GLib context of its own on a thread of its own, so nothing
        depends on who pumps the default context; it posts to the message thread. */
    struct SleepListener
    {
        GMainContext* context = nullptr;
        GMainLoop* loop = nullptr;
        guint subscription = 0;
        std::thread thread;
        std::shared_ptr<std::function<void (bool)>> callback;
        // Cleared by stopListener, so that a call still queued on the message thread does nothing
        // when its turn comes.
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    };

    // Must go through stopListener before it is replaced or destroyed: a std::thread destroyed
    // while joinable ends the program.
    std::unique_ptr<SleepListener> listener;

    void onPrepareForSleep (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data)
    {
        if (! g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(b)")))
            return;

        // g_variant_get writes a gboolean, which is as wide as an int, so a C++ bool could not
        // receive it.
        gboolean start = FALSE;
        g_variant_get (parameters, "(b)", &start);
        auto* l = static_cast<SleepListener*> (data);
        const bool goingToSleep = start != FALSE;

        // Copies, not the listener: a call already posted must not outlive the subscription.
        juce::MessageManager::callAsync ([callback = l->callback, alive = l->alive, goingToSleep]
        {
            if (alive->load() && callback != nullptr && *callback)
                (*callback) (goingToSleep);
        });
    }

    // Called under busMutex. The flag is cleared first, to silence calls already queued, and the
    // loop and its context are released only after the join because the thread uses both. A
    // callback that has already begun on the message thread is not waited for.
    void stopListener()
    {
        if (listener == nullptr)
            return;

        listener->alive->store (false);

        if (systemBus != nullptr && listener->subscription != 0)
            g_dbus_connection_signal_unsubscribe (systemBus, listener->subscription);

        g_main_loop_quit (listener->loop);

        if (listener->thread.joinable())
            listener->thread.join();

        g_main_loop_unref (listener->loop);
        g_main_context_unref (listener->context);
        listener.reset();
    }
} // namespace

// Requests are not counted: a single false releases the lock however many times true was passed
// before.
void mantenerActivo (bool activo)
{
    const std::scoped_lock sl (busMutex);

    if (! activo)
    {
        if (inhibitFd >= 0)
        {
            ::close (inhibitFd);   // closing the descriptor releases logind's lock
            inhibitFd = -1;
            juce::Logger::writeToLog ("[Power] el equipo puede dormir de nuevo");
        }

        return;
    }

    // Asking again would overwrite the descriptor held, which could then never be closed.
    if (inhibitFd >= 0)
        return;

    auto* connection = bus();

    if (connection == nullptr)
        return;

    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    // Blocks for up to 2000 ms with busMutex held, so the other public functions can wait that
    // long too. The "h" in the reply is an index into the descriptor list, not a descriptor.
    auto* reply = g_dbus_connection_call_with_unix_fd_list_sync (
        connection, login1Name, login1Path, login1Manager, "Inhibit",
        g_variant_new ("(ssss)", "sleep:idle", "Corvantix", "Corvantix: reproducci\xc3\xb3n en vivo", "block"),
        G_VARIANT_TYPE ("(h)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &fds, nullptr, &error);

    if (reply == nullptr)
    {
        logError ("[Power] logind no dio el bloqueo de la suspension: ", error);
        return;
    }

    gint32 index = -1;
    g_variant_get (reply, "(h)", &index);
    g_variant_unref (reply);

    if (fds != nullptr)
    {
        // g_unix_fd_list_get returns a duplicate, so the lock survives the release of the list and
        // the descriptor is ours to close.
        inhibitFd = g_unix_fd_list_get (fds, index, nullptr);
        g_object_unref (fds);
    }

    if (inhibitFd >= 0)
        juce::Logger::writeToLog ("[Power] el equipo se mantiene despierto durante la reproduccion");
    else
        juce::Logger::writeToLog ("[Power] logind no devolvio el descriptor del bloqueo");
}

// Tells whether the lock is really held; after a refused request it is false.
bool mantenerActivoRetenido()
{
    const std::scoped_lock sl (busMutex);
    return inhibitFd >= 0;
}

// Replaces the earlier listener. Without a bus the earlier one is gone all the same and the new
// callback is dropped.
void escucharLaSuspension (std::function<void (bool)> callback)
{
    const std::scoped_lock sl (busMutex);
    stopListener();

    auto* connection = bus();

    if (connection == nullptr)
        return;

    listener = std::make_unique<SleepListener>();
    listener->callback = std::make_shared<std::function<void (bool)>> (std::move (callback));
    listener->context = g_main_context_new();
    listener->loop = g_main_loop_new (listener->context, FALSE);

    // Signals are delivered in the context that is the thread default when subscribing.
    g_main_context_push_thread_default (listener->context);
    listener->subscription = g_dbus_connection_signal_subscribe (connection, login1Name, login1Manager, "PrepareForSleep",
                                                                 login1Path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                 onPrepareForSleep, listener.get(), nullptr);
    g_main_context_pop_thread_default (listener->context);

    // The thread borrows the listener through a raw pointer, which stays valid because
    // stopListener joins before it resets the owner.
    auto* l = listener.get();
    listener->thread = std::thread ([l]
    {
        g_main_context_push_thread_default (l->context);
        g_main_loop_run (l->loop);
        g_main_context_pop_thread_default (l->context);
    });
}

void dejarDeEscucharLaSuspension()
{
    const std::scoped_lock sl (busMutex);
    stopListener();
}

// The listener has to stop before the connection goes, since it unsubscribes through it. Clearing
// busTried lets the next request look up the bus address and connect again.
void olvidarElBusDelSistema()
{
    const std::scoped_lock sl (busMutex);
    stopListener();

    if (inhibitFd >= 0)
    {
        ::close (inhibitFd);
        inhibitFd = -1;
    }

    if (systemBus != nullptr)
    {
        g_dbus_connection_close_sync (systemBus, nullptr, nullptr);
        g_object_unref (systemBus);
        systemBus = nullptr;
    }

    busTried = false;
}
} // namespace corvantix::mac
