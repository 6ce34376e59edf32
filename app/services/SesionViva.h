#pragma once

#include "bridge/EventSink.h"

/** The session marker: tells at the next start how this session ended. Owned by the main component from start-up to shutdown. */
class SesionViva : public ReportsThroughSink
{
};
