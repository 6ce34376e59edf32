#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace corvantix::diag
{
/** "SET_VERBOSE_DIAG": the hot paths write their extra lines. Relaxed reads from any thread. */
extern std::atomic<bool> verboseNativeDiag;
/** "SET_STREAM_HEALTH_ALWAYS": the health line also in quiet seconds. */
extern std::atomic<bool> streamHealthAlways;
/** Events emitted to the front end since start (the health line reports them per second). */
extern std::atomic<juce::int64> bridgeEmitCount;
}
