#pragma once

#include "bridge/EventSink.h"

/** The persisted queue of library uploads. Owned by the main component from start-up to shutdown. */
class UploadQueue : public ReportsThroughSink
{
};
