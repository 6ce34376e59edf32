#include "core/calls/Methods.h"

#include "core/chords/pegado/Importador.h"

namespace corvantix::cloud
{
    Json m_parseChordChart (const Json& p)
    {
        const auto texto = p.is_object() && p.contains ("rawText") && p["rawText"].is_string() ? p["rawText"].get<std::string>() : std::string();
        acordes::pegado::Opciones opciones;
        if (p.is_object() && p.contains ("options") && p["options"].is_object())
        {
            const auto& o = p["options"];
            if (o.contains ("songKey") && o["songKey"].is_string()) opciones.tono = o["songKey"].get<std::string>();
        }

        auto leido = acordes::pegado::leerPegado (texto, opciones);
        return {
            { "metadata", { { "title", nullptr }, { "artist", nullptr }, { "bpm", nullptr }, { "timeSignature", nullptr }, { "capo", nullptr },
                            { "sourceKey", leido["tonoDeOrigen"] } } },
            { "warnings", Json::array() },
            { "diagnosticNotes", Json::array() },
            { "appliedRules", Json::array() },
            { "tonoDeOrigen", leido["tonoDeOrigen"] },
            { "sugerencias", std::move (leido["sugerencias"]) },
            { "bloques", std::move (leido["bloques"]) },
        };
    }
}
