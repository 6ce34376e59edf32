#pragma once

#include "bridge/EventSink.h"

/** Discovery of session hosts on the local network. Owned by the main component from start-up to shutdown. */
class SessionDiscovery : public ReportsThroughSink
{
};
