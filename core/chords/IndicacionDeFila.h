#pragma once

#include <string>
#include <string_view>

// An end-indication is kept inside the row text itself, wrapped in two invisible
// markers, so that a chart stays plain text and the indication can be found,
// replaced or removed without touching the rest of the row. Everything here works
// on UTF-8 bytes.
namespace corvantix::acordes
{
    /** U+2060 WORD JOINER: opens an indication span. */
    inline constexpr std::string_view kAbre = "\xE2\x81\xA0";
    /** U+2061 FUNCTION APPLICATION: closes an indication span. */
    inline constexpr std::string_view kCierra = "\xE2\x81\xA1";

    /** Whether the row holds a non-blank byte outside its indication spans. */
    bool filaTieneContenidoPropio (std::string_view fila);

    /** The row's end-indication, cleaned (no markers, single inner spaces), or empty. */
    std::string indicacionFinalDeFila (std::string_view fila);

    /** The row without its end-indication and the blanks before it; unchanged when it has none. */
    std::string filaSinIndicacionFinal (std::string_view fila);

    /** Sets, replaces or (with an empty indication) removes the row's end-indication.
        A row with no content of its own gets none. */
    std::string ponerIndicacionFinalDeFila (std::string_view fila, std::string_view indicacion);
}
