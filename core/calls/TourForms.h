#pragma once

#include "core/song/GuidedTours.h"

#include <nlohmann/json.hpp>

/** The JSON form of a guided tour's declared steps. Nothing is strict: an element that is
    not an object is a plain step with nothing required. */
namespace corvantix::cloud
{
    /** "portada", "paso", "tarjeta", "cierre" exactly; anything else is a plain step. */
    recorridos::PasoDeclarado parsePasoDeclarado (const nlohmann::json& value);
    std::vector<recorridos::PasoDeclarado> parsePasosDeclarados (const nlohmann::json& value);
}
