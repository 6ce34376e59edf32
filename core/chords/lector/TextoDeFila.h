#pragma once

#include <string>
#include <string_view>

// The chart-row reader works on code points (every column is a code-point index);
// rows travel as UTF-8. This is the reader's own conversion and the cleanups applied
// to pasted lines and sheets.
namespace corvantix::acordes::lector
{
    /** U+2007 FIGURE SPACE: padding inside lyric words under wide chords. */
    inline constexpr std::string_view kRelleno = "\xE2\x80\x87";

    /** The code point at byte i, decoded as aCaracteres decodes it; i moves past it. */
    inline char32_t leerCaracter (std::string_view texto, std::size_t& i)
    {
        const auto n = texto.size();
        auto byte = [&] (std::size_t k) { return static_cast<char32_t> (static_cast<unsigned char> (texto[k])); };
        const auto c = byte (i);
        if (c < 0x80) { i += 1; return c; }
        if ((c & 0xE0) == 0xC0 && n - i >= 2) { i += 2; return ((c & 0x1F) << 6) | (byte (i - 1) & 0x3F); }
        if ((c & 0xF0) == 0xE0 && n - i >= 3) { i += 3; return ((c & 0x0F) << 12) | ((byte (i - 2) & 0x3F) << 6) | (byte (i - 1) & 0x3F); }
        if ((c & 0xF8) == 0xF0 && n - i >= 4)
        {
            i += 4;
            return ((c & 0x07) << 18) | ((byte (i - 3) & 0x3F) << 12) | ((byte (i - 2) & 0x3F) << 6) | (byte (i - 1) & 0x3F);
        }
        i += 1;
        return 0xFFFD;
    }

    /** Lenient decoding: a byte that cannot start a code point gives U+FFFD. */
    std::u32string aCaracteres (std::string_view texto);
    /** The same code points written over destino, whose storage is reused. */
    void aCaracteresEn (std::string_view texto, std::u32string& destino);
    std::string aTexto (std::u32string_view caracteres);
    /** The same text written over destino, whose storage is reused. */
    void aTextoEn (std::u32string_view caracteres, std::string& destino);

    /** A letter of the reader: an ASCII letter or U+00C0 to U+024F, except × and ÷. */
    inline bool esLetra (char32_t c)
    {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
    }

    inline std::u32string decodificar (std::string_view texto) { return aCaracteres (texto); }
    inline std::string codificar (std::u32string_view caracteres) { return aTexto (caracteres); }

    /** Width of a row in columns (code points). */
    std::size_t columnas (std::string_view texto);

    /** Cleanup of one pasted line: composed accents, tabs to 8-column stops, exotic
        spaces to U+0020, zero-width characters dropped. */
    std::string limpiarLinea (std::string_view linea);
    std::u32string limpiarLineaEnCaracteres (std::string_view linea);
    /** The same written over destino, whose storage is reused; enFormaCorta says the line is
        known to be shortest-form UTF-8 (a line of a text that is), which spares the test. */
    void limpiarLineaEnCaracteresEn (std::string_view linea, bool enFormaCorta, std::u32string& destino);

    /** Cleanup of a whole pasted text: stray padding becomes spaces and unpaired
        indication markers are dropped, line by line. */
    std::string textoPegadoDeAfuera (std::string_view texto);
}
