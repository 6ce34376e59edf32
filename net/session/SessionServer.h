#pragma once

#include "bridge/EventSink.h"

/** The local-network session server (HTTP and WebSocket on one port). Owned by the main component from start-up to shutdown. */
class SessionServer : public ReportsThroughSink
{
};
