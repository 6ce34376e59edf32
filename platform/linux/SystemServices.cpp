/*
 * Talks to logind over the system bus to keep the machine awake and to hear of sleep, reads memory
 * figures from /proc, classes volumes from the mount table and normalises text. The power
 * functions share one bus connection, one inhibitor descriptor and one listener, all under
 * busMutex. Sleep signals arrive on the listener's own GLib thread and are posted from there to
 * the JUCE message thread. The memory and volume functions keep no state: they read the /proc text
 * afresh and parse it on each call.
 */
#include "platform/linux/SystemServices.h"

#include <juce_events/juce_events.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace corvantix::mac
{
namespace
{
// Guards the four variables of the power functions, listener included. bus() takes no lock itself,
// so its caller must already hold this one; it is not recursive.
std::mutex busMutex;
GDBusConnection* systemBus = nullptr;
bool busTried = false;
// logind keeps the inhibitor in force for as long as this descriptor is open; -1 means none is
// held.
int inhibitFd = -1;

GDBusConnection* bus()
{
    if (! busTried)
    {
        // Set before the attempt, so a failed lookup is neither repeated nor logged again: later
        // calls just get the null pointer.
        busTried = true;
        GError* error = nullptr;
        systemBus = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (systemBus == nullptr)
        {
            juce::Logger::writeToLog (juce::String ("[Power] sin bus del sistema, no se gestiona la energia: ")
                                      + (error != nullptr ? error->message : "desconocido"));
            if (error != nullptr)
                g_error_free (error);
        }
    }
    return systemBus;
}

/** The sleep listener: its own GLib context on its own thread, so nothing depends on
    who pumps the default one. */
struct SleepListener
{
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    guint subscription = 0;
    std::thread thread;
    std::function<void (bool)> callback;
};
SleepListener* listener = nullptr;

// Runs on the listener's thread, because the subscription was made with its context as the thread
// default.
void onPrepareForSleep (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
{
    // The "b" format writes a gboolean, which is an int; a C++ bool here would be overrun.
    gboolean start = FALSE;
    g_variant_get (parameters, "(b)", &start);
    auto* l = static_cast<SleepListener*> (data);
    // The posted lambda gets its own copy, since the listener may be deleted before the message
    // thread reaches it.
    auto callback = l->callback;
    const bool goingToSleep = start != FALSE;
    juce::MessageManager::callAsync ([callback, goingToSleep] { if (callback) callback (goingToSleep); });
}
} // namespace

void mantenerActivo (bool activo)
{
    std::lock_guard<std::mutex> sl (busMutex);
    auto* connection = bus();
    if (connection == nullptr)
        return;
    if (! activo)
    {
        if (inhibitFd >= 0)
            ::close (inhibitFd);
        inhibitFd = -1;
        return;
    }
    // A second descriptor would overwrite the first, which could then no longer be closed to end
    // its lock.
    if (inhibitFd >= 0)
        return;

    // The reply's "h" is only an index into the descriptor list that comes beside it, so both are
    // needed. The call may block for up to 2000 ms with busMutex held.
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_with_unix_fd_list_sync (
        connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new ("(ssss)", "sleep:idle", "Corvantix", "Reproduccion en vivo", "block"), G_VARIANT_TYPE ("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &fds, nullptr, &error);
    if (reply == nullptr)
    {
        juce::Logger::writeToLog (juce::String ("[Power] no se pudo mantener activo el equipo: ") + (error != nullptr ? error->message : ""));
        if (error != nullptr)
            g_error_free (error);
        return;
    }
    gint32 index = -1;
    g_variant_get (reply, "(h)", &index);
    if (fds != nullptr)
    {
        // This returns a duplicate, so ours stays open when the list is released and closes its
        // own. On failure it returns -1, which already reads as no lock held.
        inhibitFd = g_unix_fd_list_get (fds, index, nullptr);
        g_object_unref (fds);
    }
    g_variant_unref (reply);
}

void escucharLaSuspension (std::function<void (bool)> callback)
{
    std::lock_guard<std::mutex> sl (busMutex);
    auto* connection = bus();
    if (connection == nullptr || listener != nullptr)
        return;

    listener = new SleepListener();
    listener->callback = std::move (callback);
    listener->context = g_main_context_new();
    listener->loop = g_main_loop_new (listener->context, FALSE);
    // GDBus delivers a signal to the context that was the thread default when it was subscribed.
    // Without this push the callback would wait on the default context.
    g_main_context_push_thread_default (listener->context);
    listener->subscription = g_dbus_connection_signal_subscribe (connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                                                 "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                                                 G_DBUS_SIGNAL_FLAGS_NONE, onPrepareForSleep, listener, nullptr);
    g_main_context_pop_thread_default (listener->context);
    auto* l = listener;
    listener->thread = std::thread ([l]
    {
        g_main_context_push_thread_default (l->context);
        g_main_loop_run (l->loop);
        g_main_context_pop_thread_default (l->context);
    });
}

void dejarDeEscucharLaSuspension()
{
    std::lock_guard<std::mutex> sl (busMutex);
    if (listener == nullptr)
        return;
    // A listener exists only if bus() found a connection, so systemBus is not null here.
    g_dbus_connection_signal_unsubscribe (systemBus, listener->subscription);
    g_main_loop_quit (listener->loop);
    // The thread still reads l->context after its loop ends, so it must be joined before the
    // context and the listener are freed.
    if (listener->thread.joinable())
        listener->thread.join();
    g_main_loop_unref (listener->loop);
    g_main_context_unref (listener->context);
    delete listener;
    listener = nullptr;
}

int64_t leerCampoDeMemInfo (const std::string& text, const std::string& campo)
{
    std::istringstream in (text);
    std::string line;
    while (std::getline (in, line))
    {
        // The colon must follow the name directly, so a field that merely begins with the same
        // letters is passed over.
        if (line.compare (0, campo.size(), campo) != 0 || line.size() <= campo.size() || line[campo.size()] != ':')
            continue;
        std::istringstream fields (line.substr (campo.size() + 1));
        long long value = -1;
        std::string unit;
        if (! (fields >> value) || value < 0)
            return -1;
        fields >> unit;
        // "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152; a value without that unit is returned as
        // it stands.
        return unit == "kB" ? int64_t (value) * 1024 : int64_t (value);
    }
    return -1;
}

namespace
{
std::string leerTodo (const char* path)
{
    // A path that cannot be opened yields an empty string, which the callers take as a missing
    // field, no mount or not removable.
    std::ifstream in (path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

int64_t memoriaDisponibleBytes() { return leerCampoDeMemInfo (leerTodo ("/proc/meminfo"), "MemAvailable"); }
int64_t memoriaDelProcesoBytes() { return leerCampoDeMemInfo (leerTodo ("/proc/self/status"), "VmRSS"); }

int volumenDeTipoDeSistema (const std::string& fsType, const std::string&, bool removable)
{
    // A network type wins over the removable flag; a type not listed here counts as local unless
    // the flag is set.
    static const char* network[] = { "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "afs", "9p", "davfs", "fuse.davfs2" };
    for (auto* n : network)
        if (fsType == n)
            return 1;
    return removable ? 2 : 0;
}

int clasificarVolumen (const std::string& path)
{
    if (! g_utf8_validate (path.data(), (gssize) path.size(), nullptr))
        return 3;
    juce::File at (juce::String::fromUTF8 (path.c_str()));
    // Climbs to the nearest existing ancestor, so a folder not yet created is classed by the
    // volume it would land on. The root is its own parent, which ends the climb.
    while (! at.exists())
    {
        const auto parent = at.getParentDirectory();
        if (parent == at)
            return 3;
        at = parent;
    }

    struct stat st {};
    if (::stat (at.getFullPathName().toRawUTF8(), &st) != 0)
        return 3;

    // The mount holding the path: /proc/self/mountinfo lists major:minor per mount.
    std::istringstream mounts (leerTodo ("/proc/self/mountinfo"));
    std::string line;
    const auto wanted = std::to_string (major (st.st_dev)) + ":" + std::to_string (minor (st.st_dev));
    while (std::getline (mounts, line))
    {
        std::istringstream f (line);
        std::string id, parent, devno;
        f >> id >> parent >> devno;
        if (devno != wanted)
            continue;
        // The number of optional fields before the dash varies, so the type is found from the
        // separator: "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" gives "ext4" and
        // "/dev/sda1".
        const auto dash = line.find (" - ");
        if (dash == std::string::npos)
            return 3;
        std::istringstream tail (line.substr (dash + 3));
        std::string fsType, source;
        tail >> fsType >> source;
        bool removable = false;
        if (source.rfind ("/dev/", 0) == 0)
        {
            auto name = source.substr (5);
            while (! name.empty() && std::isdigit ((unsigned char) name.back()))
                name.pop_back();
            if (name.size() > 1 && name.back() == 'p' && name.rfind ("nvme", 0) == 0)
                name.pop_back();
            // The flag belongs to the whole disk: for /dev/sdb1 it is read from
            // /sys/block/sdb/removable.
            removable = leerTodo (("/sys/block/" + name + "/removable").c_str()).rfind ("1", 0) == 0;
        }
        return volumenDeTipoDeSistema (fsType, source, removable);
    }
    return 3;
}

std::string aNFC (const std::string& text)
{
    // GLib returns null for invalid UTF-8, otherwise a string of its own that must go back through
    // g_free. An "e" followed by a combining acute accent becomes the single letter.
    auto* normalised = g_utf8_normalize (text.data(), (gssize) text.size(), G_NORMALIZE_NFC);
    if (normalised == nullptr)
        return text;
    std::string out (normalised);
    g_free (normalised);
    return out;
}
} // namespace corvantix::mac
