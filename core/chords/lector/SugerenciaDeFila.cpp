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
                const auto t = aCaracteres (e.texto);
                ultimaSoloLetras = ! t.empty();
                for (const auto c : t) ultimaSoloLetras = ultimaSoloLetras && esLetra (c);
            }
            else if (e.clase == Clase::Acorde)
            {
                ++acordes;
                if (columnas (e.texto) >= 2 && ! e.dudosa) ++firmes;
            }
        }
        if (palabras == 1 && ultimaSoloLetras && acordes >= 2) return "posible_indicacion";
        if (firmes >= 3 && palabras >= 1) return "fila_revuelta";
        return "";
    }
}
