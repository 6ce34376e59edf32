#pragma once

#include "bridge/EventSink.h"

/** Downloads library files from the backup peer or the cloud. Owned by the main component from start-up to shutdown. */
class DownloadWorker : public ReportsThroughSink
{
};
