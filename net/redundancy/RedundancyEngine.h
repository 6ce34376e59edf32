#pragma once

#include "bridge/EventSink.h"

/** The link with a backup computer that follows this one. Owned by the main component from start-up to shutdown. */
class RedundancyEngine : public ReportsThroughSink
{
};
