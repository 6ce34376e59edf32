#include "core/chords/pegado/TextoPegado.h"

#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"

#include <algorithm>
#include <array>

namespace corvantix::acordes::pegado
{
    namespace
    {
        constexpr std::array<char32_t, 24> kSignos { U'(', U'[', U'{', U'<', 0xAB, U'"', U'\'', 0x201C, 0x2018, U'/', U'|', 0xA1,
                                                     U'~', U'*', U'_', U'=', U'-', U'#', U'>', 0x2022, 0x25BA, 0x25B6, 0xBF, 0x2039 };

        bool esBlancoDeRecorte (char32_t c) { return c == U' ' || c == 0x2007; }

        // Whether the row reader could read the trimmed text as one count mark: one word, a
        // count in parentheses ("(3 veces)") or a count written in two words ("x 2", "2 x").
        // Words of more make more than one element, as a name's remainder ("numero 12") does.
        bool puedeSerUnaMarcaDeCuenta (std::u32string_view t)
        {
            if (t.front() == U'(') return true;
            const auto blanco = t.find (U' ');
            if (blanco == std::u32string_view::npos) return true;
            const auto primera = t.substr (0, blanco);
            auto segunda = t.substr (blanco);
            while (! segunda.empty() && segunda.front() == U' ') segunda.remove_prefix (1);
            if (segunda.find (U' ') != std::u32string_view::npos) return false;
            const auto esX = [] (std::u32string_view w) { return w.size() == 1 && (w[0] == U'x' || w[0] == U'X' || w[0] == 0xD7); };
            const auto cifras = [] (std::u32string_view w) { return (w.size() == 1 || w.size() == 2) && std::all_of (w.begin(), w.end(), esDigito); };
            return (esX (primera) && cifras (segunda)) || (cifras (primera) && esX (segunda));
        }
    }

    std::u32string_view recortado (std::u32string_view texto)
    {
        std::size_t a = 0, b = texto.size();
        while (a < b && esBlancoDeRecorte (texto[a])) ++a;
        while (b > a && esBlancoDeRecorte (texto[b - 1])) --b;
        return texto.substr (a, b - a);
    }

    std::u32string recortar (std::u32string_view texto) { return std::u32string (recortado (texto)); }

    std::u32string normalizar (std::u32string_view texto)
    {
        // Written through a pointer into room made once: it runs on most lines of a sheet.
        std::u32string r (texto.size(), U'\0');
        char32_t* const inicio = r.data();
        char32_t* w = inicio;
        for (char32_t c : texto)
        {
            c = plegar (c);
            if (c == 0x2013 || c == 0x2014 || c == U'-' || c == U'_')
                c = U' ';
            if (c == U' ' && (w == inicio || w[-1] == U' '))
                continue;
            *w++ = c;
        }
        while (w != inicio && w[-1] == U' ')
            --w;
        r.resize (static_cast<std::size_t> (w - inicio));
        return r;
    }

    std::u32string ancho (std::string_view ascii)
    {
        std::u32string r;
        r.reserve (ascii.size());
        for (unsigned char c : ascii)
            r.push_back (c);
        return r;
    }

    bool empiezaConAscii (std::u32string_view texto, std::string_view ascii)
    {
        if (texto.size() < ascii.size()) return false;
        for (std::size_t i = 0; i < ascii.size(); ++i)
            if (texto[i] != static_cast<unsigned char> (ascii[i])) return false;
        return true;
    }

    bool igualAscii (std::u32string_view texto, std::string_view ascii) { return texto.size() == ascii.size() && empiezaConAscii (texto, ascii); }

    std::int32_t repeticionesDeTexto (std::u32string_view texto)
    {
        const auto t = recortado (texto);
        // Blanks read as no piece at all: nothing to count.
        if (t.empty() || t.size() > 20)
            return 0;
        // Every count the row reader or the words below take is written with a digit: a
        // text without one ("el coro", a name's remainder) needs no reading.
        if (std::none_of (t.begin(), t.end(), esDigito))
            return 0;

        if (puedeSerUnaMarcaDeCuenta (t))
        {
            const auto fila = lector::leerFila (texto);
            if (fila.elementos.size() == 1 && fila.elementos[0].clase == lector::Clase::Marca && fila.elementos[0].repeticiones > 0)
                return fila.elementos[0].repeticiones;
        }

        if (t.empty() || ! esDigito (t[0]))
            return 0;
        std::int32_t n = static_cast<std::int32_t> (t[0] - U'0');
        std::size_t i = 1;
        if (t.size() > 1 && esDigito (t[1]))
        {
            n = n * 10 + static_cast<std::int32_t> (t[1] - U'0');
            i = 2;
        }
        if (i >= t.size() || t[i] != U' ')
            return 0;
        const auto palabra = normalizar (recortado (t.substr (i)));
        return (palabra == U"veces" || palabra == U"vez") ? n : 0;
    }

    bool esSignoDeEncabezado (char32_t c)
    {
        return std::find (kSignos.begin(), kSignos.end(), c) != kSignos.end();
    }

    std::optional<char32_t> cierreDe (char32_t c)
    {
        switch (c)
        {
            case U'(': return U')';
            case U'[': return U']';
            case U'{': return U'}';
            case U'<': return U'>';
            case U'>': return U'<';
            case 0xAB: return char32_t (0xBB);
            case 0xA1: return U'!';
            case 0xBF: return U'?';
            case 0x2018: return char32_t (0x2019);
            case 0x201C: return char32_t (0x201D);
            case 0x2039: return char32_t (0x203A);
            case 0x25BA: return char32_t (0x25C4);
            case 0x25B6: return char32_t (0x25C0);
            case 0x2022: return std::nullopt;
            default: return c;
        }
    }

    std::optional<char32_t> aperturaDe (char32_t c)
    {
        switch (c)
        {
            case U')': return U'(';
            case U']': return U'[';
            case U'}': return U'{';
            case U'>': return U'<';
            case 0xBB: return char32_t (0xAB);
            default: return std::nullopt;
        }
    }

    bool esLetraP (char32_t c) { return lector::esLetra (c); }
    bool esMayuscula (char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
    bool esMinuscula (char32_t c) { return (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7); }

    char32_t aMayuscula (char32_t c)
    {
        if (c >= U'a' && c <= U'z') return c - 0x20;
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
        return c;
    }

    bool todoEnMayusculas (std::u32string_view texto)
    {
        int mayusculas = 0;
        for (char32_t c : texto)
        {
            if (esMinuscula (c)) return false;
            if (esMayuscula (c)) ++mayusculas;
        }
        return mayusculas >= 2;
    }

    std::u32string enFrase (std::u32string_view texto)
    {
        std::u32string r (texto);
        bool primera = true;
        for (auto& c : r)
        {
            if (! esLetraP (c)) continue;
            c = primera ? aMayuscula (c) : aMinuscula (c);
            primera = false;
        }
        return r;
    }

    std::u32string enTitulo (std::u32string_view texto)
    {
        std::u32string r (texto);
        bool inicio = true;
        for (auto& c : r)
        {
            if (esLetraP (c))
            {
                c = inicio ? aMayuscula (c) : aMinuscula (c);
                inicio = false;
            }
            else
                inicio = (c == U' ' || c == U'-');
        }
        return r;
    }

    bool empiezaCon (std::u32string_view texto, std::u32string_view prefijo)
    {
        return texto.size() >= prefijo.size() && texto.substr (0, prefijo.size()) == prefijo;
    }
}
