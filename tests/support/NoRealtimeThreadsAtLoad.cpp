// Linked into the test programs that keep GoogleTest's own main and start the program (or its
// peers) as processes of their own: set as the program loads, before main, so every process it
// starts inherits it.
#include "tests/support/NoRealtimeThreads.h"

namespace
{
const bool noRealtimeThreads = (askNoRealtimeThreadsUnlessTold(), true);
}
