#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The records the chart-row reader and the pasted-sheet importer share: one read row
// and its elements. Plain values; every column is a code-point index into the row.
namespace corvantix::acordes::lector
{
    enum class Clase : std::int32_t
    {
        Acorde = 0,   // a chord the chord grammar read
        Marca = 1,    // bars and other marks, "N.C.", repeat counts, parentheses around chords, tail marks
        Texto = 2,    // an annotation taken as one element
        Palabra = 3,  // any other word (lyrics)
    };

    enum class TipoDeFila : std::int32_t { Vacia = 0, Acordes = 1, Letra = 2 };

    struct Elemento
    {
        Clase clase = Clase::Palabra;
        std::string texto;             // as written (with attachments: chord, one space, attachment)
        std::uint64_t columna = 0;
        std::string acorde;            // chords only: the letter-notation reading
        bool latina = false;
        bool dudosa = false;
        std::int32_t repeticiones = 0; // marks stating a repeat count: the count
    };

    struct Fila
    {
        TipoDeFila tipo = TipoDeFila::Vacia;
        std::vector<Elemento> elementos;
        std::string texto;             // chord rows: the Texto elements joined; lyric rows: the "*" indication
        std::int32_t repeticiones = 0; // repeat count stated at the end of a chord row
        bool acordeAmbiguo = false;    // the only chord is a word that is also a chord name
        bool latina = false;
    };
}
