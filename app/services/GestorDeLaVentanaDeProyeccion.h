#pragma once

#include "bridge/EventSink.h"

/** The projection window on another monitor. Owned by the main component from start-up to shutdown. */
class GestorDeLaVentanaDeProyeccion : public ReportsThroughSink
{
};
