#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text functions the importer stages share. Texts are code points; a space is
// U+0020 unless a function says otherwise. Letters are Latin-1 based (nothing past U+024F).
namespace corvantix::acordes::pegado
{
    /** Trims U+0020 and the lyric padding U+2007 at both ends. */
    std::u32string recortar (std::u32string_view texto);
    /** The same as a view into the text. */
    std::u32string_view recortado (std::u32string_view texto);

    /** The comparison form: lower case, accents folded, dashes and "_" as one blank. */
    std::u32string normalizar (std::u32string_view texto);

    char32_t aMinuscula (char32_t c);
    /** Lower case with the accents of the comparison form folded. */
    char32_t plegar (char32_t c);

    /** Widens an ASCII text code point by code point. */
    std::u32string ancho (std::string_view ascii);

    /** Code point by code point against an ASCII text, without widening it. */
    bool igualAscii (std::u32string_view texto, std::string_view ascii);
    bool empiezaConAscii (std::u32string_view texto, std::string_view ascii);

    /** A repeat count the text spells ("x2", "(3 veces)", "2 veces"), 0 for none. */
    std::int32_t repeticionesDeTexto (std::u32string_view texto);

    bool esSignoDeEncabezado (char32_t c);
    /** The sign that closes c; empty for the bullet, c itself for self-closing signs. */
    std::optional<char32_t> cierreDe (char32_t c);
    /** The bracket that opens a closing bracket, or empty. */
    std::optional<char32_t> aperturaDe (char32_t c);

    bool esLetraP (char32_t c);
    bool esMayuscula (char32_t c);
    bool esMinuscula (char32_t c);
    char32_t aMayuscula (char32_t c);

    /** No lower-case letter and at least two upper-case ones. */
    bool todoEnMayusculas (std::u32string_view texto);
    /** Sentence case: the first letter up, every later letter down. */
    std::u32string enFrase (std::u32string_view texto);
    /** Title Case: a word starts at the beginning and after a blank or "-". */
    std::u32string enTitulo (std::u32string_view texto);
    bool empiezaCon (std::u32string_view texto, std::u32string_view prefijo);

    inline bool esDigito (char32_t c) { return c >= U'0' && c <= U'9'; }

    // Folding runs on every character of every comparison: defined here to be inlined.
    inline char32_t aMinuscula (char32_t c)
    {
        if (c >= U'A' && c <= U'Z') return c + 0x20;
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
        return c;
    }

    inline char32_t plegar (char32_t c)
    {
        c = aMinuscula (c);
        if (c < 0xE0) return c;
        if (c <= 0xE4) return U'a';
        if (c == 0xE7) return U'c';
        if (c >= 0xE8 && c <= 0xEB) return U'e';
        if (c >= 0xEC && c <= 0xEF) return U'i';
        if (c == 0xF1) return U'n';
        if (c >= 0xF2 && c <= 0xF6) return U'o';
        if (c >= 0xF9 && c <= 0xFC) return U'u';
        return c;
    }
}
