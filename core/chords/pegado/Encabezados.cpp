/*
 * Reads one line as a heading by trying its written forms from the most explicit to the plainest:
 * brackets, a name between rules, a leading sign, a name before a colon, and the bare line. Each
 * form isolates a candidate name and leaves the verdict to analizarNombre; after brackets and
 * signs, leerLoQueSigue reads the tail for a count, an indication and the remaining text. A
 * bracket pair or a pair of rules around text gives the final answer, while a failed sign or colon
 * form passes the line on to the next.
 */
#include "core/chords/pegado/Encabezados.h"

#include "core/chords/lector/GramaticaDeAcordes.h"
#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/LoQueSigue.h"
#include "core/chords/pegado/Nombres.h"
#include "core/chords/pegado/TextoPegado.h"

#include <array>
#include <vector>

namespace corvantix::acordes::pegado
{
    namespace
    {
        // "**" has to come before "*": one pair is removed at most, and the shorter mark would
        // leave "*Coro*" of "**Coro**".
        const std::array<std::u32string_view, 3> kEnfasis { U"**", U"*", U"_" };

        // What the name itself stated wins: a count or an indication from the tail fills only an
        // empty place. An invalid tail is dropped and leaves resto empty.
        void tomarLoQueSigue (Encabezado& e, const LoQueSigue& s)
        {
            if (s.valido)
            {
                if (s.repeticiones > 0 && e.repeticiones == 0) e.repeticiones = s.repeticiones;
                if (! s.indicacion.empty() && e.indicacion.empty())
                    e.indicacion = todoEnMayusculas (s.indicacion) ? enFrase (s.indicacion) : s.indicacion;
            }
            e.resto = s.valido ? s.resto : std::u32string();
        }

        // Tells bracketed chord rows such as "[Am G]" from names. Marks may stand among the
        // chords, but any other piece refuses. It asks for two chords, since the caller has
        // already tested for a single one.
        bool acordesSolos (std::u32string_view inner)
        {
            const auto fila = lector::leerFila (inner);
            if (fila.tipo != lector::TipoDeFila::Acordes) return false;
            int acordes = 0;
            for (const auto& el : fila.elementos)
            {
                if (el.clase == lector::Clase::Acorde) ++acordes;
                else if (el.clase != lector::Clase::Marca) return false;
            }
            return acordes >= 2;
        }

        std::optional<Encabezado> formaDeCorchete (std::u32string_view t, std::size_t q)
        {
            // q is the place of the first "]": for "[Coro]" it is 5, and the 4 characters from 1
            // are taken.
            const auto inner = recortar (t.substr (1, q - 1));
            if (inner.empty()) return std::nullopt;
            // "[Am]" is a chord set in brackets, not a section name.
            if (! lector::acordeEnAmericano (lector::aTexto (inner), false).empty()) return std::nullopt;
            if (acordesSolos (inner)) return std::nullopt;

            const auto n = normalizar (inner);
            if (n == U"tab" || empiezaCon (n, U"tab "))
            {
                // Cut from inner and not from n, so the rest keeps its own writing. "[Tab -
                // Intro]" leaves "- Intro", the loop drops the dash and the blank, and the name
                // becomes "Tab · Intro".
                auto sub = recortar (std::u32string_view (inner).substr (std::min<std::size_t> (3, inner.size())));
                while (! sub.empty() && (sub[0] == U'-' || sub[0] == U':' || sub[0] == 0x2013))
                    sub = recortar (std::u32string_view (sub).substr (1));
                Encabezado e;
                e.nombre = sub.empty() ? std::u32string (U"Tab") : U"Tab \u00B7 " + sub;
                e.textoFijo = true;
                return e;
            }

            auto e = analizarNombre (inner, true, false, false);
            if (! e) return std::nullopt;
            // The tail cannot undo a bracketed heading, unlike in formaDeSigno: an invalid one is
            // merely not kept.
            tomarLoQueSigue (*e, leerLoQueSigue (recortar (t.substr (q + 1))));
            return e;
        }

        std::optional<Encabezado> formaDeSigno (std::u32string_view t)
        {
            std::size_t k = 0;
            while (k < t.size() && esSignoDeEncabezado (t[k])) ++k;
            // One to three signs with something after them; four signs, or signs alone, are no
            // heading.
            if (k < 1 || k > 3 || k >= t.size()) return std::nullopt;

            const auto u = t.substr (k);
            const auto cierre = cierreDe (t[0]);
            std::u32string nombre, sigue;
            const auto p = cierre ? u.find (*cierre) : std::u32string_view::npos;
            const bool cerrado = p != std::u32string_view::npos;
            if (cerrado)
            {
                nombre = recortar (u.substr (0, p));
                auto i = p;
                while (i < u.size() && u[i] == *cierre) ++i;
                // Whatever follows the run of closing signs is the tail, so a doubled closing sign
                // does not end up in it.
                sigue = std::u32string (u.substr (i));
            }
            else
                nombre = recortar (u);
            if (nombre.empty()) return std::nullopt;

            std::optional<Encabezado> e;
            if (cerrado)
                e = analizarNombre (nombre, false, true, false);
            else
            {
                // Without a closing sign the name's end is unknown, so the ends of the first eight
                // words are tried, longest first. "Verso 2 suave" gives 5, 7 and 13; if 13 fails
                // and 7 is accepted, the name is "Verso 2" and the tail " suave".
                std::vector<std::size_t> finales;
                for (std::size_t i = 1; i <= nombre.size() && finales.size() < 8; ++i)
                    if ((i == nombre.size() || nombre[i] == U' ') && nombre[i - 1] != U' ')
                        finales.push_back (i);
                for (auto it = finales.rbegin(); it != finales.rend() && ! e; ++it)
                {
                    e = analizarNombre (std::u32string_view (nombre).substr (0, *it), false, true, false);
                    if (e)
                    {
                        sigue = nombre.substr (*it);
                        // Drops blanks and repeats of the opening sign from the tail's end before
                        // it is read.
                        while (! sigue.empty() && (sigue.back() == U' ' || sigue.back() == t[0]))
                            sigue.pop_back();
                    }
                }
            }
            if (! e) return std::nullopt;
            const auto s = leerLoQueSigue (sigue);
            // A sign is weaker evidence than brackets, so a tail that cannot be read refuses this
            // form and the caller tries the next ones.
            if (! s.valido) return std::nullopt;
            tomarLoQueSigue (*e, s);
            return e;
        }

        std::optional<Encabezado> formaLlana (std::u32string_view t)
        {
            std::u32string_view s = t;
            while (! s.empty())
            {
                // Drops a final closing character only when its opening is nowhere in the line:
                // "Coro)" becomes "Coro", while "Coro (x2)" stays whole.
                const auto apertura = aperturaDe (s.back());
                if (! apertura || s.find (*apertura) != std::u32string_view::npos) break;
                s.remove_suffix (1);
                s = recortado (s);
            }
            if (! s.empty() && s.size() < t.size())
                if (auto e = analizarNombre (s, false, true, false)) return e;
            // Both lookups of the whole line below start with this test, the misspelling's the
            // wider: most lines are turned away once instead of twice.
            if (! puedeSerNombre (t, true)) return std::nullopt;
            if (auto e = analizarNombre (t, false, true, true)) return e;
            auto e = analizarNombre (t, false, false, false);
            // A name followed by loose words is accepted here only if those words are a chord row:
            // "Intro Am G C" can give "Am G C" as resto. Otherwise the line is left to the later
            // tests of clasificarUna.
            if (e && ! e->sobrante.empty() && esFilaDeAcordesP (e->sobrante))
            {
                e->resto = e->sobrante;
                e->indicacion.clear();
                return e;
            }
            return std::nullopt;
        }
    }

    std::optional<Encabezado> leerEncabezado (std::u32string_view linea)
    {
        auto t = recortado (linea);
        if (t.empty()) return std::nullopt;

        // The line must be longer than both marks together, so a lone "**" is not cut down to
        // nothing.
        for (const auto m : kEnfasis)
            if (t.size() > 2 * m.size() && empiezaCon (t, m) && std::u32string_view (t).substr (t.size() - m.size()) == m)
            {
                t = recortado (t.substr (m.size(), t.size() - 2 * m.size()));
                break;
            }
        if (t.empty()) return std::nullopt;

        // With a closing bracket the answer is final, even an empty one; without it the line goes
        // on to the other forms.
        if (t[0] == U'[')
            if (const auto q = t.find (U']'); q != std::u32string::npos)
                return formaDeCorchete (t, q);

        if (t.size() >= 5 && (t[0] == U'=' || t[0] == U'-') && t[1] == t[0] && t.back() == t[0])
        {
            const char32_t c = t[0];
            std::size_t k = 0;
            while (k < t.size() && t[k] == c) ++k;
            // A line made of the sign alone has no name and goes on. In "== Puente ==" k is 2 and
            // e is 10, so the 8 characters between them are analysed.
            if (k < t.size())
            {
                std::size_t e = t.size();
                while (e > 0 && t[e - 1] == c) --e;
                return analizarNombre (std::u32string_view (t).substr (k, e - k), true, false, false);
            }
        }

        if (esSignoDeEncabezado (t[0]))
            if (auto e = formaDeSigno (t)) return e;

        // Only the first colon is tried, and the part before it must be a name by itself: "Intro:
        // Am G C" gives "Am G C" as resto. If it is none, the whole line goes to formaLlana.
        if (const auto p = t.find (U':'); p != std::u32string::npos && p >= 1)
            if (auto e = analizarNombre (std::u32string_view (t).substr (0, p), false, false, false))
            {
                e->resto = recortar (std::u32string_view (t).substr (p + 1));
                return e;
            }

        return formaLlana (t);
    }
}
