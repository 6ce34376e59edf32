/*
 * Classifies single pieces of a row by their text: chord runs, loose qualities and tensions, mark
 * characters, repeat counts and scale degrees. The functions keep no state. Chord runs and
 * tensions lean on the chord grammar, while the rest compare characters or fixed lists.
 */
#include "core/chords/lector/PruebasDeFichas.h"

namespace corvantix::acordes::lector
{
    namespace
    {
        bool esDigito (char32_t c) { return c >= U'0' && c <= U'9'; }
        bool esX (char32_t c) { return c == U'x' || c == U'X' || c == 0x00D7; }
    }

    Lectura leerCorrida (std::u32string_view texto)
    {
        // A text without a hyphen is turned away even when it is a valid chord, so a lone chord is
        // not reported as a run.
        if (texto.find (U'-') == std::u32string_view::npos)
            return {};
        Lectura out;
        std::size_t inicio = 0;
        while (true)
        {
            const auto fin = texto.find (U'-', inicio);
            const auto pieza = texto.substr (inicio, fin == std::u32string_view::npos ? std::u32string_view::npos : fin - inicio);
            // Lower case is admitted in each piece, and one doubtful or Latin piece marks the
            // whole run. "Do-Re" comes out as "C-D" with `latina` set.
            const auto l = leerAcorde (pieza, true);
            if (l.acorde.empty())
                return {};
            if (! out.acorde.empty()) out.acorde += U'-';
            out.acorde += l.acorde;
            out.latina = out.latina || l.latina;
            out.dudosa = out.dudosa || l.dudosa;
            if (fin == std::u32string_view::npos) break;
            // After a final hyphen this equals the text size, which substr still accepts, yielding
            // an empty last piece.
            inicio = fin + 1;
        }
        return out;
    }

    bool esCalidadSuelta (std::u32string_view t)
    {
        static constexpr std::u32string_view kCalidades[] = { U"aug", U"dim", U"sus", U"sus2", U"sus4", U"maj", U"maj7", U"maj9", U"min",
                                                              U"m7", U"add9", U"add2", U"add11", U"°", U"ø", U"+", U"7M", U"(add9)" };
        static constexpr std::u32string_view kEntreParentesis[] = { U"add9", U"add2", U"add11", U"sus", U"sus2",
                                                                    U"sus4", U"aug", U"dim", U"maj7" };
        for (const auto c : kCalidades)
            if (c == t) return true;
        // Three characters are the least that leave something between the parentheses. The inner
        // list is shorter than the outer one: "m7" passes bare, but "(m7)" does not.
        if (t.size() >= 3 && t.front() == U'(' && t.back() == U')')
        {
            const auto dentro = t.substr (1, t.size() - 2);
            for (const auto c : kEntreParentesis)
                if (c == dentro) return true;
        }
        return false;
    }

    bool esTensionSuelta (std::u32string_view t)
    {
        if (! esTensionEntreParentesis (t)) return false;
        // One character that is not a digit is enough, so "b9" can pass while "9" cannot.
        for (const auto c : t)
            if (! esDigito (c)) return true;
        return false;
    }

    bool esCaracterDeMarca (char32_t c)
    {
        // Asked of every character of every word: a switch, not a search of the list.
        switch (c)
        {
            case U'-': case U'|': case U'/': case U'\\': case U'%': case U':': case U',': case U'.':
            case U'~': case U'<': case U'>': case 0x2013: case 0x2014: case 0x2212: case 0x2192: case 0x2022:
                return true;
            default:
                return false;
        }
    }

    std::int32_t repeticionesDe (std::u32string_view t)
    {
        if (t.size() != 2 && t.size() != 3) return 0;
        const bool delante = esX (t.front()), detras = esX (t.back());
        // Exactly one end must be an x: "xx" and "12" both give 0. With the length limit above,
        // the count has one or two digits and cannot exceed 99. "x0" also gives 0, the same answer
        // as no count.
        if (delante == detras) return 0;
        const auto resto = delante ? t.substr (1) : t.substr (0, t.size() - 1);
        std::int32_t n = 0;
        for (const auto c : resto)
        {
            if (! esDigito (c)) return 0;
            n = n * 10 + static_cast<std::int32_t> (c - U'0');
        }
        return n;
    }

    std::u32string recortar (std::u32string_view t)
    {
        std::size_t b = 0, e = t.size();
        while (b < e && t[b] == U' ') ++b;
        while (e > b && t[e - 1] == U' ') --e;
        return std::u32string (t.substr (b, e - b));
    }

    bool leerNumeroDeGrado (std::u32string_view t, std::size_t& posicion, std::int32_t& semitonos, bool& romano, bool& minuscula)
    {
        // Works on a copy, so on failure `posicion` and the other outputs keep their values, even
        // if an accidental was read. `posicion` must not be past the end of the text.
        auto i = posicion;
        std::int32_t alteracion = 0;
        if (i < t.size() && t[i] == U'b') { alteracion = -1; ++i; }
        else if (i < t.size() && t[i] == U'#') { alteracion = 1; ++i; }

        if (i < t.size() && t[i] >= U'1' && t[i] <= U'7')
        {
            // The result is not wrapped into one octave: "b7" gives 11 - 1 = 10, but "b1" gives -1
            // and "#7" gives 12.
            semitonos = alteracion + kEscalaMayor[t[i] - U'1'];
            romano = minuscula = false;
            posicion = i + 1;
            return true;
        }
        struct Romano { std::u32string_view numeral; int grado; };
        // The first match wins, so a numeral must come before its own prefixes: VII before VI
        // before V, and IV before I. Otherwise "VII" would be read as V with "II" left over.
        static constexpr Romano kRomanos[] = { { U"VII", 7 }, { U"VI", 6 }, { U"IV", 4 }, { U"V", 5 }, { U"III", 3 }, { U"II", 2 },
                                               { U"I", 1 }, { U"vii", 7 }, { U"vi", 6 }, { U"iv", 4 }, { U"v", 5 }, { U"iii", 3 },
                                               { U"ii", 2 }, { U"i", 1 } };
        for (const auto& r : kRomanos)
        {
            if (t.size() - i < r.numeral.size() || t.compare (i, r.numeral.size(), r.numeral) != 0) continue;
            semitonos = alteracion + kEscalaMayor[r.grado - 1];
            romano = true;
            minuscula = r.numeral[0] >= U'a';
            posicion = i + r.numeral.size();
            return true;
        }
        return false;
    }
}
