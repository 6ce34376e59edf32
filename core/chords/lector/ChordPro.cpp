#include "core/chords/lector/ChordPro.h"

#include "core/chords/Graphemes.h"

#include "core/chords/lector/GramaticaDeAcordes.h"
#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"

#include <vector>

namespace corvantix::acordes::lector
{
    namespace
    {

        // columna: the character of the lyric it stands over, counted as the eye reads them (as
        // the phones place it); punto: where that character starts in the lyric's code points.
        struct Acorde { std::u32string texto; std::size_t columna; std::size_t punto; };
    }

    ChordProSubido subirChordPro (std::string_view lineaUtf8)
    {
        const auto linea = decodificar (lineaUtf8);
        std::u32string letra;
        std::vector<Acorde> acordes;
        // Next "]" and next "[" are remembered: a line of many "[" is read in one pass.
        std::size_t cierre = 0, apertura = 0;
        bool cierreValido = false, aperturaValida = false;
        for (std::size_t i = 0; i < linea.size(); ++i)
        {
            if (linea[i] == U'[')
            {
                if (! cierreValido || (cierre != std::u32string::npos && cierre <= i)) { cierre = linea.find (U']', i + 1); cierreValido = true; }
                if (! aperturaValida || (apertura != std::u32string::npos && apertura <= i)) { apertura = linea.find (U'[', i + 1); aperturaValida = true; }
                if (cierre != std::u32string::npos && (apertura == std::u32string::npos || apertura > cierre))
                {
                    const auto dentro = std::u32string_view (linea).substr (i + 1, cierre - i - 1);
                    if (! leerAcorde (dentro, true).acorde.empty())
                    {
                        acordes.push_back ({ std::u32string (dentro), 0, letra.size() });
                        i = cierre;
                        continue;
                    }
                }
            }
            letra.push_back (linea[i]);
        }
        if (acordes.empty())
            return {};
        // A chord written inside a character (between an emoji and its skin tone, a letter and
        // its accent) stands over the whole character: the lyric is never cut inside one.
        const auto columnas = corvantix::music::graphemeColumns (letra);
        const auto inicios = corvantix::music::graphemeStarts (letra);
        for (auto& a : acordes)
        {
            a.columna = columnas[a.punto];
            if (a.punto < letra.size())
                a.punto = inicios[a.columna];
        }

        // The lyric is rebuilt as it goes: padding only ever lands at or after earlier
        // padding, so the original text is copied up to each insertion point once.
        std::u32string fila (acordes[0].columna, U' ');
        fila += acordes[0].texto;
        std::u32string salida;
        salida.reserve (letra.size());
        std::size_t copiado = 0;
        auto copiarHasta = [&] (std::size_t col)
        {
            if (col > copiado) { salida.append (letra, copiado, col - copiado); copiado = col; }
        };
        std::size_t desplazamiento = 0;
        for (std::size_t k = 1; k < acordes.size(); ++k)
        {
            const auto& a = acordes[k];
            auto f = a.columna + desplazamiento;
            const auto n = fila.size() + 1;
            if (f < n)
            {
                if (a.punto < letra.size())
                {
                    copiarHasta (a.punto);
                    const bool entreLetras = ! salida.empty() && esLetra (salida.back()) && esLetra (letra[a.punto]);
                    salida.append (n - f, entreLetras ? char32_t (0x2007) : U' ');
                    desplazamiento += n - f;
                }
                f = n;
            }
            if (fila.size() < f) fila.append (f - fila.size(), U' ');
            fila += a.texto;
        }
        copiarHasta (letra.size());

        ChordProSubido out;
        out.hayAcordes = true;
        out.acordes = aTexto (recortarDerecha (fila));
        out.letra = aTexto (recortarDerecha (salida));
        return out;
    }
}
