#pragma once

#include "platform/linux/RealtimeThreads.h"

#include <sched.h>
#include <sys/resource.h>

/** For its lifetime the program's audio thread and the threads that feed it ask for real-time
    scheduling, as on stage, though the test programs switch it off (NoRealtimeThreads.h). A test
    whose audio must keep up with a clock holds one from before its device starts: beside twice
    the cores of busy work, threads without it are outrun wherever the system would grant it.
    Such tests run one at a time (tests/app/SerialTests.cmake), so they do not crowd each other. */
class RealtimeAsOnStage
{
public:
    RealtimeAsOnStage() { corvantix::mac::permitirTiempoReal (true); }
    ~RealtimeAsOnStage() { corvantix::mac::permitirTiempoReal (false); }
    RealtimeAsOnStage (const RealtimeAsOnStage&) = delete;
    RealtimeAsOnStage& operator= (const RealtimeAsOnStage&) = delete;
};

/** For its lifetime the calling thread is scheduled as the program's audio thread asks to be
    (real time where the system grants it, else a raised nice), then as it was: for a test whose
    own thread plays the audio thread's part against the program's wall-clock notions. */
class ThisThreadAsTheAudioThread
{
public:
    ThisThreadAsTheAudioThread()
    {
        policy = sched_getscheduler (0);
        sched_getparam (0, &param);
        niceness = getpriority (PRIO_PROCESS, (id_t) corvantix::mac::hiloActual());
        got = corvantix::mac::pedirTiempoRealSinEsperar (corvantix::mac::nivelDelAudio);
    }
    ~ThisThreadAsTheAudioThread()
    {
        sched_setscheduler (0, policy, &param);
        setpriority (PRIO_PROCESS, (id_t) corvantix::mac::hiloActual(), niceness);
    }
    ThisThreadAsTheAudioThread (const ThisThreadAsTheAudioThread&) = delete;
    ThisThreadAsTheAudioThread& operator= (const ThisThreadAsTheAudioThread&) = delete;

    corvantix::mac::Planificacion granted() const { return got; }

private:
    RealtimeAsOnStage asked;
    int policy = SCHED_OTHER, niceness = 0;
    sched_param param {};
    corvantix::mac::Planificacion got = corvantix::mac::Planificacion::normal;
};
