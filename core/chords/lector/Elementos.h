#pragma once

#include "core/chords/lector/Fila.h"
#include "core/chords/lector/GramaticaDeAcordes.h"

#include <string_view>
#include <vector>

// Splits one row into its elements: chords, marks, annotation texts and words, each
// at the column where it starts.
namespace corvantix::acordes::lector
{
    struct Pieza
    {
        std::u32string_view texto;   // into the text the pieces were cut from: it must outlive them
        std::uint64_t columna = 0;
    };

    /** The runs between U+0020 spaces (tabs and other blanks stay inside pieces). */
    std::vector<Pieza> piezasDe (std::u32string_view texto);
    /** The same pieces written over out, whose storage is reused. */
    void piezasEn (std::u32string_view texto, std::vector<Pieza>& out);

    Elemento elemento (Clase clase, std::u32string_view texto, std::uint64_t columna);
    Elemento elementoDeAcorde (std::u32string_view texto, std::uint64_t columna, const Lectura& lectura);

    std::vector<Elemento> elementosDe (std::u32string_view fila);
}
