/*
 * Replaces the hyphens, blanks and underscores that stretch a lyric word with U+2007, so its
 * pieces read as one word with padding inside. The UTF-8 overload decodes both rows, the row
 * overload reduces the chord row to columns, and the last one scans the lyric once from left to
 * right. Characters are overwritten one for one, so the lyric keeps its length and the columns
 * worked out before the scan stay valid.
 */
#include "core/chords/lector/FilaEnAmericano.h"

#include "core/chords/Graphemes.h"

#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"

#include <algorithm>
#include <vector>

namespace corvantix::acordes::lector
{
    namespace
    {
        // Covers ASCII and U+00DF to U+00FF without the division sign; a letter above U+00FF
        // counts as not lowercase.
        bool esMinuscula (char32_t c) { return (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7); }
    }

    std::string rellenoDeLaLetra (std::string_view acordes, std::string_view letraUtf8)
    {
        return aTexto (rellenoDeLaLetra (leerFila (acordes), decodificar (letraUtf8)));
    }

    std::u32string rellenoDeLaLetra (const Fila& acordes, std::u32string letra)
    {
        // Stays empty when the row is not one of chords, which leaves only the fills that need no
        // chord.
        std::vector<std::uint64_t> columnas;
        if (acordes.tipo == TipoDeFila::Acordes)
            for (const auto& e : acordes.elementos)
                if (e.clase == Clase::Acorde) columnas.push_back (e.columna);
        return rellenoDeLaLetra (std::move (columnas), std::move (letra));
    }

    std::u32string rellenoDeLaLetra (std::vector<std::uint64_t> columnas, std::u32string letra)
    {
        // The binary search in hayAcordeEntre needs ascending columns.
        std::sort (columnas.begin(), columnas.end());
        // The chord row's columns count the lyric's characters as the eye reads them.
        const auto columnaDe = corvantix::music::graphemeColumns (letra);
        // Whether a chord stands over a character of the lyric's code points [desde, hasta).
        auto hayAcordeEntre = [&] (std::size_t desde, std::size_t hasta)
        {
            const auto it = std::lower_bound (columnas.begin(), columnas.end(), columnaDe[desde]);
            return it != columnas.end() && *it < columnaDe[hasta];
        };

        std::size_t inicioDePalabra = 0;
        std::size_t p = 1;
        while (p < letra.size())
        {
            if (! esLetra (letra[p - 1])) { ++p; continue; }
            if (p == 1 || ! esLetra (letra[p - 2])) inicioDePalabra = p - 1;
            const auto c = letra[p];
            if (c == U' ' || c == U'-')
            {
                auto q = p;
                bool guion = false, espacio = false;
                while (q < letra.size() && (letra[q] == U' ' || letra[q] == U'-'))
                {
                    guion = guion || letra[q] == U'-';
                    espacio = espacio || letra[q] == U' ';
                    ++q;
                }
                // A run that reaches the end of the lyric joins nothing and is kept as written.
                if (q == letra.size()) break;
                if (guion && espacio && esMinuscula (letra[q]))
                {
                    auto finSiguiente = q;
                    while (finSiguiente < letra.size() && esLetra (letra[finSiguiente])) ++finSiguiente;
                    // A run that starts with a hyphen needs no chord. One that starts with a blank
                    // needs at most four letters before it and a chord over the run or the letters
                    // after it: in "can - ción" p is 3, q is 6 and finSiguiente is 10, so a chord
                    // in columns 3 to 9 fills it.
                    if (c == U'-' || (p - inicioDePalabra < 5 && hayAcordeEntre (p, finSiguiente)))
                        std::fill (letra.begin() + static_cast<std::ptrdiff_t> (p), letra.begin() + static_cast<std::ptrdiff_t> (q), 0x2007);
                }
                p = q;
                continue;
            }
            if (c == U'_')
            {
                auto q = p;
                while (q < letra.size() && letra[q] == U'_') ++q;
                if (q == letra.size()) break;
                // A single underscore is kept; two or more are filled when a letter follows,
                // whatever the chords.
                if (q - p >= 2 && esLetra (letra[q]))
                    std::fill (letra.begin() + static_cast<std::ptrdiff_t> (p), letra.begin() + static_cast<std::ptrdiff_t> (q), 0x2007);
                p = q;
                continue;
            }
            ++p;
        }
        return letra;
    }
}
