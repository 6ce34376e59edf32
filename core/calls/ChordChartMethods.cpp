#include "core/calls/Methods.h"

#include "core/chords/pegado/Importador.h"
#include "core/song/JsonReaders.h"

namespace corvantix::cloud
{
    Json m_parseChordChart (const Json& p)
    {
        const auto texto = getString (p, "rawText", "");
        acordes::pegado::Opciones opciones;
        opciones.tono = getString (getObject (p, "options"), "songKey", "");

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
