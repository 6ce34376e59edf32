#pragma once

#include "bridge/EventSink.h"

/** Listens on loopback for the browser login's redirect. Owned by the main component from start-up to shutdown. */
class OAuthLoopbackServer : public ReportsThroughSink
{
};
