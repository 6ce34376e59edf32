/*
 * Sorts the text after a closed heading into a repeat count, an indication or a first row.
 * leerLoQueSigue takes a leading count off, then tries a separator, an enclosing bracket and a
 * chord row in that order, and the first that fits decides. Text that is to be an indication is
 * cleaned of stray signs and doubled blanks before its length is judged.
 */
#include "core/chords/pegado/LoQueSigue.h"

#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/TextoPegado.h"

#include <array>

namespace corvantix::acordes::pegado
{
    namespace
    {
        // Tried in order, and the first match settles the reading, so ">>" must stand before ">"
        // or "> suave" would be left of ">> suave".
        const std::array<std::u32string_view, 10> kSeparadores { U"*", U"//", U">>", U">", U"\u2192", U"-", U"\u2013", U"\u2014", U":", U"," };

        // The text is returned even when it is too long; only valido tells that it was refused.
        std::u32string indicacionDe (std::u32string_view texto, LoQueSigue& r)
        {
            auto i = conEspaciosJuntos (sinSignosSueltos (std::u32string (texto)));
            r.valido = esIndicacionCorta (i);
            return i;
        }
    }

    bool esFilaDeAcordesP (std::u32string_view texto)
    {
        return lector::leerFila (texto).tipo == lector::TipoDeFila::Acordes;
    }

    // A closing bracket goes only if its opening is nowhere in the text: "suave)*" loses the "*"
    // and then the ")", while "(suave)" stays whole. An unmatched opening bracket is kept.
    std::u32string sinSignosSueltos (std::u32string texto)
    {
        auto t = recortar (texto);
        while (! t.empty())
        {
            const char32_t c = t.back();
            const auto apertura = aperturaDe (c);
            if (c == U'*' || c == U'_' || (apertura && t.find (*apertura) == std::u32string::npos))
                t = recortar (std::u32string_view (t).substr (0, t.size() - 1));
            else
                break;
        }
        while (! t.empty() && (t.front() == U'_' || t.front() == U'*'))
            t = recortar (std::u32string_view (t).substr (1));
        return t;
    }

    std::u32string conEspaciosJuntos (std::u32string_view texto)
    {
        std::u32string r;
        r.reserve (texto.size());
        for (char32_t c : texto)
            if (c != U' ' || r.empty() || r.back() != U' ')
                r.push_back (c);
        return r;
    }

    bool esIndicacionCorta (std::u32string_view texto)
    {
        if (texto.size() > 120) return false;
        int palabras = 0;
        // A word is counted where it starts, so runs of blanks add nothing, and an empty text
        // passes.
        for (std::size_t i = 0; i < texto.size(); ++i)
            if (texto[i] != U' ' && (i == 0 || texto[i - 1] == U' ')) ++palabras;
        return palabras <= 20;
    }

    LoQueSigue leerLoQueSigue (std::u32string_view texto)
    {
        LoQueSigue r;
        auto t = recortar (texto);
        if (t.empty()) return r;
        if (const auto n = repeticionesDeTexto (t); n > 0)
        {
            r.repeticiones = n;
            return r;
        }

        {
            // The first group ends at the closing parenthesis or before the first blank. In "x2 -
            // suave" it is "x2": the count is 2, and "- suave" goes on to the separators, which
            // leave "suave" as the indication.
            std::size_t fin = std::u32string::npos;   // end of the first group, exclusive
            if (t[0] == U'(')
            {
                if (const auto q = t.find (U')'); q != std::u32string::npos) fin = q + 1;
            }
            else if (const auto b = t.find (U' '); b != std::u32string::npos)
                fin = b;
            if (fin != std::u32string::npos && fin < t.size())
                if (const auto n = repeticionesDeTexto (std::u32string_view (t).substr (0, fin)); n > 0)
                {
                    r.repeticiones = n;
                    t = recortar (std::u32string_view (t).substr (fin));
                }
        }
        if (t.empty()) return r;

        for (const auto s : kSeparadores)
        {
            if (! empiezaCon (t, s)) continue;
            const auto rest = recortar (std::u32string_view (t).substr (s.size()));
            if (rest.empty()) return r;
            // Chords win over an indication after any separator, and a separator with nothing
            // behind it is valid and adds nothing.
            if (esFilaDeAcordesP (rest))
            {
                r.resto = rest;
                return r;
            }
            // After a colon the text is a count or the first row, never an indication, so ":
            // letra" gives "letra" as resto.
            if (s == U":")
            {
                if (const auto n = repeticionesDeTexto (rest); n > 0) r.repeticiones = n;
                else r.resto = rest;
                return r;
            }
            r.indicacion = indicacionDe (rest, r);
            return r;
        }

        if (t[0] == U'(' || t[0] == U'[' || t[0] == U'{' || t[0] == U'<')
        {
            const char32_t cierre = *cierreDe (t[0]);
            std::u32string inner, after;
            if (const auto q = t.find (cierre, 1); q != std::u32string::npos)
            {
                inner = recortar (std::u32string_view (t).substr (1, q - 1));
                after = recortar (std::u32string_view (t).substr (q + 1));
            }
            else
                inner = recortar (std::u32string_view (t).substr (1));
            // Only a bracket that takes in all the text makes an indication, and one left open
            // runs to the end. Chords in brackets, or text after the closing one, go on to the
            // chord test below with the brackets still on.
            if (after.empty() && ! inner.empty() && ! esFilaDeAcordesP (inner))
            {
                r.indicacion = indicacionDe (inner, r);
                return r;
            }
        }

        if (esFilaDeAcordesP (t))
        {
            r.resto = t;
            return r;
        }
        // A count taken off earlier stays set, so valido must be checked before the other fields
        // are used.
        r.valido = false;
        return r;
    }
}
