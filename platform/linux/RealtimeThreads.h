#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace corvantix::mac
{
/** What a thread was given when it asked to run ahead of the rest of the machine. */
enum class Planificacion
{
    tiempoReal,         // SCHED_FIFO, from the system's own limit
    tiempoRealServicio, // SCHED_FIFO, from the desktop's real-time service (D-Bus)
    elevada,            // a lower nice value
    normal,             // nothing was granted
    apagada,            // not asked: CORVANTIX_REALTIME_THREADS is "0"
    delDriver           // not asked: the driver schedules its own thread (JACK), which keeps what it has
};

/** Whether the threads ask at all: yes unless the environment variable CORVANTIX_REALTIME_THREADS
    is "0" (the test programs set it, so many programs side by side on one machine do not crowd
    each other out), or as set here since. Any thread; no allocation, no lock. */
bool tiempoRealPermitido() noexcept;
void permitirTiempoReal (bool allowed) noexcept;

/** The priority the audio callback asks for on a driver that leaves its thread to us. */
constexpr int nivelDelAudio = 70;

/** The calling thread's id as the kernel knows it. */
pid_t hiloActual() noexcept;

/** For the audio thread: real-time scheduling at level (clamped to RLIMIT_RTPRIO unless the
    process may go past it) by the system call alone, else a raised nice. No allocation, no lock,
    no log, no D-Bus. A thread that already runs real-time keeps what it has. */
Planificacion pedirTiempoRealSinEsperar (int level) noexcept;

/** The callback thread as it runs, noted each time a new one starts (and after its priority is
    raised): its SCHED_FIFO or SCHED_RR priority, 0 when it runs without real time, -1 before any
    has run. tid 0 is the calling thread. Any thread; no allocation, no lock, no log. */
void anotarElHiloDelAudio (pid_t tid = 0) noexcept;
int prioridadDelAudio() noexcept;

/** The real-time priority the threads that feed the callback take: one below the callback
    thread's own, 0 (none) when that thread runs without real time, at the lowest level, or has
    not run yet. They sit below it on every driver: on JACK the callback runs on the thread JACK
    made (often FIFO 5 under a server at 10), and a fixed level above it pre-empts the audio path
    and the server. */
int nivelParaLosQueLoAlimentan() noexcept;

/** For the audio thread, on a driver that schedules its own thread: asks nothing. */
Planificacion quedarseConLaDelDriver() noexcept;

/** Any thread but the audio thread, for thread tid of this process: the system call, then the
    desktop's real-time service (RealtimeKit over the system bus, when present, with a short
    deadline), then a raised nice. Writes one line to the log saying which it got. */
Planificacion pedirTiempoReal (pid_t tid, int level, const juce::String& who);

/** For a thread that feeds the callback, tid of this process: real-time scheduling at
    nivelParaLosQueLoAlimentan (set even over what it runs at now, so it also moves down; the
    system call, then the desktop's service) or, when that is none, out of real time with a
    raised nice. Writes one line to the log saying which it got. */
Planificacion ponerDebajoDelAudio (pid_t tid, const juce::String& who);

/** A feeder's place below the callback, kept on the feeder's own thread: it places itself again
    whenever the level it should take has changed (a device started on a new thread). */
class SitioDebajoDelAudio
{
public:
    explicit SitioDebajoDelAudio (juce::String threadName) : name (std::move (threadName)) {}
    /** The feeder's thread, often: one atomic read unless the level changed. Returns what it got
        when it placed itself now. */
    std::optional<Planificacion> revisar()
    {
        const int wanted = nivelParaLosQueLoAlimentan();
        if (placed && wanted == level)
            return std::nullopt;
        placed = true;
        level = wanted;
        return ponerDebajoDelAudio (hiloActual(), name);
    }

private:
    juce::String name;
    bool placed = false;
    int level = 0;
};

/** Added to a juce::TimeSliceThread (a read-ahead thread): places that thread below the callback
    and again whenever the callback's priority changes. */
class PedidoDeTiempoReal : public juce::TimeSliceClient
{
public:
    explicit PedidoDeTiempoReal (juce::String threadName) : sitio (std::move (threadName)) {}
    int useTimeSlice() override
    {
        sitio.revisar();
        return 250;
    }

private:
    SitioDebajoDelAudio sitio;
};

/** The log's words for what a thread got. */
juce::String describir (Planificacion p, int level);
} // namespace corvantix::mac
