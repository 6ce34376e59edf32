#pragma once

#include "platform/linux/RealtimeThreads.h"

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
