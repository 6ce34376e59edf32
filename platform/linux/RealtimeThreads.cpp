/*
 * Sets the scheduling of the audio thread and of the threads that feed it, and reports which step
 * succeeded. A request goes down a ladder: SCHED_FIFO by system call, then RealtimeKit over D-Bus,
 * then a lower nice value; the audio thread's variant leaves out D-Bus and the log, which could
 * block it. Two atomics are shared, the permission and the callback thread's last noted priority.
 * Feeders aim one level below that priority, so it has to be noted before ponerDebajoDelAudio can
 * give them real time.
 */
#include "platform/linux/RealtimeThreads.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvantix::mac
{
namespace
{
// -1 until the environment has been read, then 0 or 1.
std::atomic<int> permiso { -1 };
// The callback thread's real-time priority as last noted (-1 none yet).
std::atomic<int> prioridadDelHiloDelAudio { -1 };

// The policy without the flag it may carry (SCHED_RESET_ON_FORK, which this file sets).
int politicaDe (pid_t tid) noexcept
{
    // An error is returned as it came, because clearing the flag's bit would change -1 into
    // another negative number.
    const int policy = sched_getscheduler (tid);
    return policy < 0 ? policy : (policy & ~SCHED_RESET_ON_FORK);
}

// A failed query gives 0, the same as a thread without real time.
int prioridadRealDe (pid_t tid) noexcept
{
    const int policy = politicaDe (tid);
    if (policy != SCHED_FIFO && policy != SCHED_RR)
        return 0;
    sched_param param {};
    return sched_getparam (tid, &param) == 0 ? param.sched_priority : 0;
}

void salirDeTiempoReal (pid_t tid) noexcept
{
    if (politicaDe (tid) == SCHED_OTHER)
        return;
    sched_param param {};
    // SCHED_OTHER accepts only priority 0, which the empty param holds. The reset flag stays on
    // because a thread without CAP_SYS_NICE is refused when it tries to drop it.
    sched_setscheduler (tid, SCHED_OTHER | SCHED_RESET_ON_FORK, &param);
}

bool yaEnTiempoReal (pid_t tid) noexcept
{
    const int policy = politicaDe (tid);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

bool porLaLlamada (pid_t tid, int level) noexcept
{
    const int top = sched_get_priority_max (SCHED_FIFO);
    rlimit limit {};
    // A process without the right to pass RLIMIT_RTPRIO is refused above it; try within it first.
    const int within = getrlimit (RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (int) limit.rlim_cur : top;
    // With level 70 and a limit of 20 this tries 70, then 20. A limit of 0 still makes the second
    // try at 1, the lowest SCHED_FIFO priority.
    for (const int wanted : { std::clamp (level, 1, top), std::clamp (std::min (level, within), 1, top) })
    {
        sched_param param {};
        param.sched_priority = wanted;
        if (sched_setscheduler (tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
            return true;
    }
    return false;
}

bool elevarNice (pid_t tid) noexcept
{
    // RLIMIT_NICE lets an unprivileged process go down to 20 - its value.
    rlimit limit {};
    // A limit of 25 gives a floor of 20 - 25 = -5, so the loop below tries -10 and then -5.
    // Capping the limit at 40 keeps the floor at -20 or above.
    const int floor = getrlimit (RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? 20 - (int) std::min<rlim_t> (limit.rlim_cur, 40) : -20;
    // getpriority can return -1 as a valid nice value, so only errno tells a failure apart and it
    // must be cleared first.
    errno = 0;
    const int now = getpriority (PRIO_PROCESS, (id_t) tid);
    if (errno != 0)
        return false;
    // Only a value below the present one is set, so a thread that already has a better nice value
    // is never made worse.
    for (const int wanted : { -10, std::max (-10, floor) })
        if (wanted < now && setpriority (PRIO_PROCESS, (id_t) tid, wanted) == 0)
            return true;
    // A thread that was already below 0 counts as raised even though nothing was changed.
    return now < 0;
}

/** RealtimeKit's MakeThreadRealtime; it only grants a thread whose CPU time without a pause is capped. */
bool porElServicio (pid_t tid, int level)
{
    rlimit rt {};
    // The limit covers the whole process, and without privilege a lowered hard limit cannot be
    // raised again. From then on the kernel signals a real-time thread that runs 200 ms without a
    // blocking call. A hard limit that is already as strict is left alone.
    if (getrlimit (RLIMIT_RTTIME, &rt) == 0 && (rt.rlim_max == RLIM_INFINITY || rt.rlim_max > 200000))
    {
        rt.rlim_cur = rt.rlim_max = 200000;   // microseconds
        if (setrlimit (RLIMIT_RTTIME, &rt) != 0)
            return false;
    }
    GError* error = nullptr;
    auto* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address == nullptr)
    {
        g_clear_error (&error);
        return false;
    }
    auto* bus = g_dbus_connection_new_for_address_sync (
        address, (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free (address);
    if (bus == nullptr)
    {
        g_clear_error (&error);
        return false;
    }
    g_dbus_connection_set_exit_on_close (bus, FALSE);
    bool granted = false;
    // Level 70 is asked for first and then 20; a level of 20 or less is simply asked for twice.
    for (const int wanted : { level, std::min (level, 20) })
    {
        // Each pass can wait 1000 ms, so a silent service costs about two seconds on top of the
        // connection. The service is not started if it is not running.
        auto* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                   "org.freedesktop.RealtimeKit1", "MakeThreadRealtime",
                                                   g_variant_new ("(tu)", (guint64) tid, (guint32) wanted), nullptr,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
        // The next pass hands in the same pointer, and GLib requires it to be null at the start of
        // a call.
        g_clear_error (&error);
        if (reply != nullptr)
        {
            g_variant_unref (reply);
            granted = true;
            break;
        }
    }
    g_dbus_connection_close_sync (bus, nullptr, nullptr);
    g_object_unref (bus);
    return granted;
}
} // namespace

pid_t hiloActual() noexcept { return (pid_t) syscall (SYS_gettid); }

bool tiempoRealPermitido() noexcept
{
    auto now = permiso.load (std::memory_order_acquire);
    if (now < 0)
    {
        // getenv neither allocates nor locks; a race between two first readers reads the same.
        const char* setting = std::getenv ("CORVANTIX_REALTIME_THREADS");
        // Only the exact text "0" turns real time off; an unset variable or "00" leaves it on.
        now = setting != nullptr && std::strcmp (setting, "0") == 0 ? 0 : 1;
        int unread = -1;
        // If permitirTiempoReal stored a value in the meantime the exchange fails, unread receives
        // that value, and the explicit setting wins over the environment.
        if (! permiso.compare_exchange_strong (unread, now, std::memory_order_acq_rel))
            now = unread;
    }
    return now == 1;
}

void permitirTiempoReal (bool allowed) noexcept
{
    permiso.store (allowed ? 1 : 0, std::memory_order_release);
}

Planificacion pedirTiempoRealSinEsperar (int level) noexcept
{
    if (! tiempoRealPermitido())
        return Planificacion::apagada;
    const auto tid = hiloActual();
    // A thread already running real-time counts as a success at whatever priority it has; level is
    // not imposed on it.
    if (yaEnTiempoReal (tid) || porLaLlamada (tid, level))
        return Planificacion::tiempoReal;
    return elevarNice (tid) ? Planificacion::elevada : Planificacion::normal;
}

void anotarElHiloDelAudio (pid_t tid) noexcept
{
    // Stores a snapshot: a later change of the thread's priority is not seen until it is noted
    // again.
    prioridadDelHiloDelAudio.store (prioridadRealDe (tid == 0 ? hiloActual() : tid), std::memory_order_release);
}

int prioridadDelAudio() noexcept { return prioridadDelHiloDelAudio.load (std::memory_order_acquire); }

int nivelParaLosQueLoAlimentan() noexcept
{
    // A callback at 70 gives 69; one at 1, at 0 or not yet noted (-1) gives 0.
    return std::max (0, prioridadDelAudio() - 1);
}

Planificacion quedarseConLaDelDriver() noexcept
{
    return tiempoRealPermitido() ? Planificacion::delDriver : Planificacion::apagada;
}

Planificacion ponerDebajoDelAudio (pid_t tid, const juce::String& who)
{
    const int level = nivelParaLosQueLoAlimentan();
    auto got = Planificacion::normal;
    if (! tiempoRealPermitido())
        got = Planificacion::apagada;
    else if (level >= 1 && porLaLlamada (tid, level))
        got = Planificacion::tiempoReal;
    else if (level >= 1 && porElServicio (tid, level))
        got = Planificacion::tiempoRealServicio;
    else
    {
        // Also reached when a level was wanted but both routes refused it, so a thread that was
        // real-time loses that here. It has to leave first because a nice value has no effect
        // under SCHED_FIFO.
        salirDeTiempoReal (tid);
        if (elevarNice (tid))
            got = Planificacion::elevada;
    }
    // Read anew for the log, so it can differ from the priority that level came from if the
    // callback thread was noted in between.
    const auto audio = prioridadDelAudio();
    juce::Logger::writeToLog ("[TIEMPO-REAL] " + who + ": " + describir (got, level) + " | hilo de audio: "
                              + (audio < 0 ? juce::String ("aun sin arrancar")
                                           : audio == 0 ? juce::String ("sin tiempo real") : "SCHED_FIFO " + juce::String (audio)));
    return got;
}

// Unlike ponerDebajoDelAudio, this leaves a thread that is already real-time where it is, so the
// level in the log is the one asked for, not necessarily the one in force.
Planificacion pedirTiempoReal (pid_t tid, int level, const juce::String& who)
{
    auto got = Planificacion::normal;
    if (! tiempoRealPermitido())
        got = Planificacion::apagada;
    else if (yaEnTiempoReal (tid) || porLaLlamada (tid, level))
        got = Planificacion::tiempoReal;
    else if (porElServicio (tid, level))
        got = Planificacion::tiempoRealServicio;
    else if (elevarNice (tid))
        got = Planificacion::elevada;
    juce::Logger::writeToLog ("[TIEMPO-REAL] " + who + ": " + describir (got, level));
    return got;
}

juce::String describir (Planificacion p, int level)
{
    switch (p)
    {
        case Planificacion::tiempoReal:         return "tiempo real (SCHED_FIFO, hasta " + juce::String (level) + ", por el sistema)";
        case Planificacion::tiempoRealServicio: return "tiempo real (SCHED_FIFO, por el servicio de tiempo real del escritorio)";
        case Planificacion::elevada:            return "sin tiempo real: prioridad elevada (nice negativo)";
        case Planificacion::apagada:            return "sin tiempo real: no se pide (CORVANTIX_REALTIME_THREADS=0)";
        case Planificacion::delDriver:          return level > 0 ? "la del driver (SCHED_FIFO " + juce::String (level) + "), no se pide otra"
                                                                 : juce::String ("la del driver (sin tiempo real), no se pide otra");
        // Leaves the switch for the shared text below.
        case Planificacion::normal:             break;
    }
    return "sin tiempo real ni prioridad elevada: el sistema no los concede (RLIMIT_RTPRIO, RLIMIT_NICE)";
}
} // namespace corvantix::mac
