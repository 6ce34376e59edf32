#include "tests/support/TestPump.h"
#include "platform/linux/SystemServices.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace corvantix::mac;

namespace
{
// GLib checks incoming calls against this description, so onMethod can unpack four strings without
// testing their types. The "h" in the reply stands for a file descriptor sent along with the
// message.
const char* const introspection =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "<signal name='PrepareForSleep'><arg type='b'/></signal>"
    "</interface></node>";

/** A stand-in for logind on a private bus, on a GLib context and thread of its own. It
    answers Inhibit with the write end of a pipe and keeps the read end, so a released
    lock shows as end-of-file. */
struct FakeLogind
{
    explicit FakeLogind (const std::string& address)
    {
        context = g_main_context_new();
        loop = g_main_loop_new (context, FALSE);
        thread = std::thread ([this, address] { run (address); });

        // ready is set even when the connection or the name request failed, so the wait ends
        // either way; the caller has to look at owned to know which it was.
        while (! ready.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ~FakeLogind()
    {
        g_main_loop_quit (loop);
        // onMethod runs on this thread with a pointer to the object, so the thread has to end
        // before the connection, the loop and the context are released.
        thread.join();

        if (connection != nullptr)
        {
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }

        g_main_loop_unref (loop);
        g_main_context_unref (context);

        if (lockReadEnd >= 0)
            ::close (lockReadEnd);
    }

    void run (const std::string& address)
    {
        // GLib delivers method calls to the context that was the thread's default when the object
        // was registered. Without this line they would go to the global context, which the loop
        // here does not run.
        g_main_context_push_thread_default (context);
        connection = g_dbus_connection_new_for_address_sync (
            address.c_str(),
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);

        if (connection != nullptr)
        {
            auto* info = g_dbus_node_info_new_for_xml (introspection, nullptr);
            static const GDBusInterfaceVTable vtable { &FakeLogind::onMethod, nullptr, nullptr, {} };
            g_dbus_connection_register_object (connection, "/org/freedesktop/login1", info->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref (info);

            // The name is requested only after the object is registered, so nobody can reach the
            // name with nothing behind it.
            auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                       "RequestName", g_variant_new ("(su)", "org.freedesktop.login1", 4u),
                                                       G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            owned = reply != nullptr;

            if (reply != nullptr)
                g_variant_unref (reply);
        }

        ready = true;
        g_main_loop_run (loop);
        g_main_context_pop_thread_default (context);
    }

    static void onMethod (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeLogind*> (data);
        const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        // "&s" lends pointers into parameters instead of copying; the strings stored below are
        // copies and outlive the call.
        g_variant_get (parameters, "(&s&s&s&s)", &what, &who, &why, &mode);

        int pipeEnds[2] = { -1, -1 };

        // The method is compared first, so a pipe is opened only for Inhibit.
        if (g_strcmp0 (method, "Inhibit") != 0 || ::pipe (pipeEnds) != 0)
        {
            g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.DBus.Error.Failed", "no");
            return;
        }

        {
            const std::scoped_lock sl (self->lock);
            self->inhibitCalls.push_back ({ what, who, why, mode });
            self->lockReadEnd = pipeEnds[0];
        }

        auto* fds = g_unix_fd_list_new_from_array (&pipeEnds[1], 1);   // takes the write end
        // The 0 is a place in the list, not a descriptor: it names the first and only one sent.
        g_dbus_method_invocation_return_value_with_unix_fd_list (invocation, g_variant_new ("(h)", 0), fds);
        // Gives up this side's hold on the write end. A copy kept here would keep the pipe open
        // after the caller let go, and lockReleased would wait in vain.
        g_object_unref (fds);
    }

    void emitPrepareForSleep (bool start)
    {
        g_dbus_connection_emit_signal (connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "PrepareForSleep", g_variant_new ("(b)", start ? TRUE : FALSE), nullptr);
        // Waits until the signal is written out, which says nothing about anyone having received
        // it.
        g_dbus_connection_flush_sync (connection, nullptr, nullptr);
    }

    /** True once every holder of the lock closed its end. */
    bool lockReleased (int timeoutMs)
    {
        // A closed write end wakes poll even though only POLLIN is asked for, and read then
        // returns 0. A timeout, a byte in the pipe or a read error gives false.
        pollfd p { lockReadEnd, POLLIN, 0 };
        char c = 0;
        return ::poll (&p, 1, timeoutMs) == 1 && ::read (lockReadEnd, &c, 1) == 0;
    }

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;
    std::atomic<bool> ready { false };
    bool owned = false;
    std::mutex lock;
    std::vector<std::vector<std::string>> inhibitCalls;
    int lockReadEnd = -1;
};

} // namespace

TEST (PowerWithFakeLogind, HoldsAndReleasesTheInhibitorAndDeliversSleepAndWakeOnTheMessageThread)
{
    juce::ChildProcess daemon;
    // With --nofork the daemon stays the process started here, so the kill at the end reaches it.
    ASSERT_TRUE (daemon.start (juce::StringArray { "dbus-daemon", "--session", "--nofork", "--print-address=1" }));

    std::string address;
    char c = 0;
    // Read byte by byte up to the line end: the daemon keeps running, so waiting for the end of
    // its output would never finish.
    while (daemon.readProcessOutput (&c, 1) == 1 && c != '\n')
        address.push_back (c);
    ASSERT_FALSE (address.empty());

    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    olvidarElBusDelSistema();

    {
        FakeLogind logind (address);
        ASSERT_TRUE (logind.owned);

        // Asking twice must take a single lock; the list below has to hold exactly one Inhibit
        // call.
        mantenerActivo (true);
        mantenerActivo (true);
        EXPECT_TRUE (mantenerActivoRetenido());
        {
            const std::scoped_lock sl (logind.lock);
            ASSERT_EQ (logind.inhibitCalls.size(), 1u);
            EXPECT_EQ (logind.inhibitCalls[0], (std::vector<std::string> { "sleep:idle", "Corvantix",
                                                                           "Corvantix: reproducci\xc3\xb3n en vivo", "block" }));
        }

        mantenerActivo (false);
        EXPECT_FALSE (mantenerActivoRetenido());
        EXPECT_TRUE (logind.lockReleased (2000));

        std::vector<bool> notices;
        bool allOnMessageThread = true;
        escucharLaSuspension ([&] (bool goingToSleep)
        {
            // Combined with the earlier result, so a single notice on another thread leaves it
            // false for good.
            allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            notices.push_back (goingToSleep);
        });

        // The subscription reaches the bus asynchronously: repeat the announcement until heard.
        ASSERT_TRUE (pumpUntil ([&] { if (notices.empty()) logind.emitPrepareForSleep (true); return ! notices.empty(); }));
        // Announcements repeated above may still be on their way; the bus keeps one sender's
        // signals in order, so they can only come before these two.
        notices.clear();
        logind.emitPrepareForSleep (true);
        logind.emitPrepareForSleep (false);
        // The wake-up is emitted last, so a false at the end of the list means that both have
        // arrived.
        ASSERT_TRUE (pumpUntil ([&] { return ! notices.empty() && ! notices.back(); }));
        ASSERT_GE (notices.size(), 2u);
        // The wake-up was sent once and may be heard once. Sleep notices can be more than one, as
        // late repeats may come in after the clear, hence only a lower bound on the total.
        EXPECT_EQ (std::count (notices.begin(), notices.end(), false), 1);
        EXPECT_TRUE (allOnMessageThread);

        // Once unsubscribed, nothing more arrives, not even a notice already on its way.
        const auto before = notices.size();
        // No messages are pumped between this signal and the unsubscription, so the notice may be
        // under way just then. The count is taken again after unsubscribing, and from there it
        // must not grow, even with another signal sent and 100 ms of pumping.
        logind.emitPrepareForSleep (true);
        dejarDeEscucharLaSuspension();
        const auto heard = notices.size();
        logind.emitPrepareForSleep (false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (notices.size(), heard);
        EXPECT_LE (heard, before + 1);

        olvidarElBusDelSistema();
    }

    ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
    daemon.kill();
}
