#pragma once

#include "bridge/EventSink.h"

/** Offline recognition of spoken commands. Owned by the main component from start-up to shutdown. */
class VoskRecognizer : public ReportsThroughSink
{
};
