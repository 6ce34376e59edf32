#pragma once

#include "bridge/EventSink.h"

/** The native client of another host's local-network session. Owned by the main component from start-up to shutdown. */
class SessionClientNative : public ReportsThroughSink
{
};
