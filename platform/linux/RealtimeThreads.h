#pragma once

#include <juce_core/juce_core.h>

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
    apagada             // not asked: CORVANTIX_REALTIME_THREADS is "0"
};

/** Whether the threads ask at all: yes unless the environment variable CORVANTIX_REALTIME_THREADS
    is "0" (the test programs set it, so many programs side by side on one machine do not crowd
    each other out), or as set here since. Any thread; no allocation, no lock. */
bool tiempoRealPermitido() noexcept;
void permitirTiempoReal (bool allowed) noexcept;

/** Priorities for the audio callback and for the threads that feed it (read-ahead, practice producers). */
constexpr int nivelDelAudio = 70, nivelDeLosQueLoAlimentan = 60;

/** The calling thread's id as the kernel knows it. */
pid_t hiloActual() noexcept;

/** For the audio thread: real-time scheduling at level (clamped to RLIMIT_RTPRIO unless the
    process may go past it) by the system call alone, else a raised nice. No allocation, no lock,
    no log, no D-Bus. A thread that already runs real-time keeps what it has. */
Planificacion pedirTiempoRealSinEsperar (int level) noexcept;

/** Any thread but the audio thread, for thread tid of this process: the system call, then the
    desktop's real-time service (RealtimeKit over the system bus, when present, with a short
    deadline), then a raised nice. Writes one line to the log saying which it got. */
Planificacion pedirTiempoReal (pid_t tid, int level, const juce::String& who);

/** Added to a juce::TimeSliceThread (a read-ahead thread), asks once on that thread and leaves. */
class PedidoDeTiempoReal : public juce::TimeSliceClient
{
public:
    explicit PedidoDeTiempoReal (juce::String threadName) : name (std::move (threadName)) {}
    int useTimeSlice() override
    {
        pedirTiempoReal (hiloActual(), nivelDeLosQueLoAlimentan, name);
        return -1;
    }

private:
    juce::String name;
};

/** The log's words for what a thread got. */
juce::String describir (Planificacion p, int level);
} // namespace corvantix::mac
