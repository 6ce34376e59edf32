#pragma once

#include "bridge/EventSink.h"

/** Samples native metrics for the front end. Owned by the main component from start-up to shutdown. */
class MetricsCollector : public ReportsThroughSink
{
};
