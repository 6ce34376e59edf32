#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The first stage of the importer: the pasted text cleaned and cut into lines, with
// advertisement lines dropped, ChordPro directives and inline chords rewritten and
// chord lines padded with the letter "a" repaired.
namespace corvantix::acordes::pegado
{
    /** The lines in UTF-8, in a deque so the reader can let each go as it takes it. May
        append "sin_saltos_de_linea" to the sheet's suggestions. */
    std::deque<std::string> prepararLineas (std::string_view texto, std::vector<std::string>& sugerencias);

    /** A ChordPro directive line ("{soc}", "{c: Coro}", "{key: Am}") as a plain chart line,
        or the directive itself when it has no plain form. */
    std::optional<std::u32string> reemplazoDeDirectiva (std::u32string_view t);
}
