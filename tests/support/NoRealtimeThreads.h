#pragma once

#include <cstdlib>

/** Tests run many at once on one machine: real-time producers in each starved the paced
    threads of the others. A test program's threads (and those of the programs it starts, which
    inherit this) do not ask for real-time scheduling unless the environment or a test says so.
    Called first in main, before any thread asks. */
inline void askNoRealtimeThreadsUnlessTold()
{
    setenv ("CORVANTIX_REALTIME_THREADS", "0", 0);
}
