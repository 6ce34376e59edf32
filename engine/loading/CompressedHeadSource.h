#pragma once

#include "engine/loading/DobleAnillo.h"

#include <vector>

namespace corvantix::streaming
{
    /** The parts of spans that lie outside head, in input order; spans are neither merged nor
        sorted. Pure. */
    std::vector<TramoResidente> tramosFueraDeLaCabecita (const std::vector<TramoResidente>& tramos, TramoResidente cabecita);
}
