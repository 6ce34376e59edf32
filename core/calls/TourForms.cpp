/*
 * Reads the declared steps of a guided tour from JSON into recorridos structs. The list reader
 * calls parsePasoDeclarado on each element, which maps the type text and gathers the step's
 * variants.
 */
#include "core/calls/TourForms.h"

#include "core/calls/FieldReaders.h"

namespace corvantix::cloud
{
    namespace
    {
        recorridos::TipoDePaso tipoDePaso (const std::string& text)
        {
            if (text == "portada") return recorridos::TipoDePaso::portada;
            if (text == "tarjeta") return recorridos::TipoDePaso::tarjeta;
            if (text == "cierre") return recorridos::TipoDePaso::cierre;
            // Both unknown text and the "paso" default end here, so a new step type needs its own
            // line above or it reads as a plain step.
            return recorridos::TipoDePaso::paso;
        }
    }

    recorridos::PasoDeclarado parsePasoDeclarado (const nlohmann::json& value)
    {
        recorridos::PasoDeclarado paso;
        paso.tipo = tipoDePaso (getString (value, "tipo", "paso"));
        paso.requiere = leerTextos (value, "requiere");
        paso.sinAncla = getBool (value, "sinAncla", false);
        // The braces fill the variant by position, so they must follow the order of its members.
        // Its "requiere" is separate from the step's own list.
        for (const auto& v : getArray (value, "variantes"))
            paso.variantes.push_back ({ leerTextos (v, "anclas"), getBool (v, "escena", false), leerTextos (v, "requiere") });
        return paso;
    }

    std::vector<recorridos::PasoDeclarado> parsePasosDeclarados (const nlohmann::json& value)
    {
        std::vector<recorridos::PasoDeclarado> out;
        // A value that is not an array gives no steps; otherwise the result keeps the array's
        // order and length.
        if (value.is_array())
            for (const auto& e : value)
                out.push_back (parsePasoDeclarado (e));
        return out;
    }
}
