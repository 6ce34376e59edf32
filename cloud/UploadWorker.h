#pragma once

#include "bridge/EventSink.h"

/** Performs the uploads of the upload queue. Owned by the main component from start-up to shutdown. */
class UploadWorker : public ReportsThroughSink
{
};
