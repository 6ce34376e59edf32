/*
 * Picks a hint code for a row whose reading may not be what was meant. A degree row is judged only
 * by whether gradosEnLetras gives a result for the key; other rows are read and judged by counting
 * their words and chords.
 */
#include "core/chords/lector/SugerenciaDeFila.h"

#include "core/chords/lector/Grados.h"
#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"

namespace corvantix::acordes::lector
{
    std::string sugerenciaDeFila (std::string_view filaTexto, std::string_view tono)
    {
        if (esFilaDeGrados (filaTexto))
            return gradosEnLetras (filaTexto, tono, false).empty() ? "grados_sin_tono" : "";

        return sugerenciaDeLectura (leerFila (filaTexto));
    }

    const char* sugerenciaDeLectura (const Fila& fila)
    {
        if (fila.tipo != TipoDeFila::Letra || fila.elementos.empty())
            return "";
        int palabras = 0, acordes = 0, firmes = 0;
        bool ultimaSoloLetras = false;
        for (const auto& e : fila.elementos)
        {
            if (e.clase == Clase::Palabra)
            {
                ++palabras;
                // Read in place: a copy per word was a visible share of a long sheet.
                const std::string_view t = e.texto;
                // Overwritten at each word, which is enough because it is used only when there is
                // exactly one.
                ultimaSoloLetras = ! t.empty();
                for (std::size_t i = 0; i < t.size() && ultimaSoloLetras;) ultimaSoloLetras = esLetra (leerCaracter (t, i));
            }
            else if (e.clase == Clase::Acorde)
            {
                ++acordes;
                // One-column chords are left out of the firm count, as are doubtful ones.
                if (columnas (e.texto) >= 2 && ! e.dudosa) ++firmes;
            }
        }
        // Tested first, so one all-letter word among three firm chords gives this code and not
        // "fila_revuelta".
        if (palabras == 1 && ultimaSoloLetras && acordes >= 2) return "posible_indicacion";
        if (firmes >= 3 && palabras >= 1) return "fila_revuelta";
        return "";
    }
}
