#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What stands on a heading line after a closed heading ("[Coro] x2", "[Coro] - suave",
// "[Intro] Am G C", "[Verso]: letra").
namespace corvantix::acordes::pegado
{
    struct LoQueSigue
    {
        bool valido = true;
        std::int32_t repeticiones = 0;
        std::u32string indicacion;
        std::u32string resto;       // read as the block's first row
    };

    LoQueSigue leerLoQueSigue (std::u32string_view texto);

    /** Drops stray "*" and "_" and unmatched closing brackets at the ends. */
    std::u32string sinSignosSueltos (std::u32string texto);
    std::u32string conEspaciosJuntos (std::u32string_view texto);
    /** At most 120 code points and 20 words. */
    bool esIndicacionCorta (std::u32string_view texto);

    /** The text reads as a chord row. */
    bool esFilaDeAcordesP (std::u32string_view texto);
}
