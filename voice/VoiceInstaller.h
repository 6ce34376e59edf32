#pragma once

#include "bridge/EventSink.h"

/** Installs speech models and the recognition library on demand. Owned by the main component from start-up to shutdown. */
class VoiceInstaller : public ReportsThroughSink
{
};
