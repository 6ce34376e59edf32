#include "core/chords/lector/TextoDeFila.h"

#include "core/chords/Sanitizer.h"

#include <algorithm>
#include <vector>

namespace corvantix::acordes::lector
{
    // Both conversions write through a pointer into storage sized once: they run on every
    // line and row of a sheet, and a push per character was a visible share of an import.
    std::u32string aCaracteres (std::string_view texto)
    {
        std::u32string out;
        aCaracteresEn (texto, out);
        return out;
    }

    void aCaracteresEn (std::string_view texto, std::u32string& destino)
    {
        destino.resize (texto.size());
        char32_t* w = destino.data();
        const auto n = texto.size();
        for (std::size_t i = 0; i < n;)
            *w++ = leerCaracter (texto, i);
        destino.resize (static_cast<std::size_t> (w - destino.data()));
    }

    void aTextoEn (std::u32string_view caracteres, std::string& destino)
    {
        // Most rows are ASCII: written as they are once none other is found. The text is
        // sized once, to its length: rows are kept until a sheet's answer is written.
        std::size_t k = 0;
        while (k < caracteres.size() && caracteres[k] <= 0x7F) ++k;
        if (k == caracteres.size())
        {
            destino.resize (k);
            char* a = destino.data();
            for (std::size_t i = 0; i < k; ++i) a[i] = static_cast<char> (caracteres[i]);
            return;
        }

        std::size_t bytes = k;
        for (const auto c : caracteres.substr (k))
            bytes += c <= 0x7F ? 1 : c <= 0x7FF ? 2 : c <= 0xFFFF ? 3 : 4;
        destino.resize (bytes);
        char* w = destino.data();
        auto put = [&] (char32_t v) { *w++ = static_cast<char> (v & 0xFF); };
        for (const auto c : caracteres)
        {
            if (c <= 0x7F) put (c);
            else if (c <= 0x7FF) { put (0xC0 | (c >> 6)); put (0x80 | (c & 0x3F)); }
            else if (c <= 0xFFFF) { put (0xE0 | (c >> 12)); put (0x80 | ((c >> 6) & 0x3F)); put (0x80 | (c & 0x3F)); }
            else
            {
                put (0xF0 | (c >> 18));
                put (0x80 | ((c >> 12) & 0x3F));
                put (0x80 | ((c >> 6) & 0x3F));
                put (0x80 | (c & 0x3F));
            }
        }
    }

    std::string aTexto (std::u32string_view caracteres)
    {
        std::string out;
        aTextoEn (caracteres, out);
        return out;
    }

    std::size_t columnas (std::string_view texto)
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < texto.size(); ++n) leerCaracter (texto, i);
        return n;
    }

    std::string limpiarLinea (std::string_view linea) { return aTexto (limpiarLineaEnCaracteres (linea)); }

    std::u32string limpiarLineaEnCaracteres (std::string_view linea)
    {
        std::u32string out;
        limpiarLineaEnCaracteresEn (linea, chord_import::sanitizer::is_shortest_form_utf8 (linea), out);
        return out;
    }

    void limpiarLineaEnCaracteresEn (std::string_view linea, bool enFormaCorta, std::u32string& destino)
    {
        // A line without a combining mark to compose (the test the composing pass makes
        // first) is decoded as it stands instead of through a copy.
        const bool compuesta = enFormaCorta && linea.find ('\xCC') == std::string_view::npos;
        if (compuesta) aCaracteresEn (linea, destino);
        else aCaracteresEn (chord_import::sanitizer::normalize_unicode_nfc_lite (linea), destino);
        const auto& cps = destino;
        // Most lines hold none of the characters below: they are already clean.
        const bool limpia = std::none_of (cps.begin(), cps.end(), [] (char32_t c) {
            return c == U'\t' || c == 0x00A0 || (c >= 0x2000 && c <= 0x200D) || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
        });
        if (limpia) return;
        std::u32string out;
        out.reserve (cps.size());
        for (const auto c : cps)
        {
            if (c == 0x00A0) { out.push_back (U' '); continue; }
            if (c == U'\t')
            {
                out.push_back (U' ');
                while (out.size() % 8 != 0) out.push_back (U' ');
                continue;
            }
            if ((c >= 0x2000 && c <= 0x2006) || c == 0x2008 || c == 0x2009 || c == 0x200A || c == 0x202F || c == 0x205F
                || c == 0x3000)
            {
                out.push_back (U' ');
                continue;
            }
            if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF)
                continue;
            out.push_back (c);
        }
        destino.swap (out);
    }

    std::string textoPegadoDeAfuera (std::string_view texto)
    {
        // A text that decodes to itself and holds none of U+2007, U+2060, U+2061 has
        // nothing to change.
        if (texto.find ("\xE2\x80\x87") == std::string_view::npos && texto.find ("\xE2\x81\xA0") == std::string_view::npos
            && texto.find ("\xE2\x81\xA1") == std::string_view::npos && chord_import::sanitizer::is_shortest_form_utf8 (texto))
            return std::string (texto);
        auto cps = aCaracteres (texto);
        std::vector<unsigned char> quitar (cps.size(), 0);
        std::size_t abierto = std::u32string::npos;
        for (std::size_t i = 0; i < cps.size(); ++i)
        {
            auto& c = cps[i];
            if (c == U'\n')
            {
                if (abierto != std::u32string::npos) quitar[abierto] = 1;
                abierto = std::u32string::npos;
            }
            else if (c == 0x2007)
            {
                c = U' ';
            }
            else if (c == 0x2060)
            {
                if (abierto != std::u32string::npos) quitar[abierto] = 1;
                abierto = i;
            }
            else if (c == 0x2061)
            {
                if (abierto != std::u32string::npos) abierto = std::u32string::npos;
                else quitar[i] = 1;
            }
        }
        if (abierto != std::u32string::npos) quitar[abierto] = 1;

        std::u32string out;
        out.reserve (cps.size());
        for (std::size_t i = 0; i < cps.size(); ++i)
            if (! quitar[i]) out.push_back (cps[i]);
        return aTexto (out);
    }
}
