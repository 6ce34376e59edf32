/*
 * Reads one chart row and decides whether it is a chord row or a lyric row, keeping a short
 * indication written at its end. The line is decoded to code points and split into elements;
 * leerFila then weighs the chords found before the first word, the bracket groups and the tail.
 * Every non-empty row leaves through comoLetra or comoAcordes, which set its kind and fill the
 * summary from the element list. Element columns are used as indexes into the decoded line, so
 * both must come from the same text.
 */
#include "core/chords/lector/LeerFila.h"

#include "core/chords/lector/Elementos.h"
#include "core/chords/lector/TextoDeFila.h"

namespace corvantix::acordes::lector
{
    namespace
    {

        // Counts the positions where a non-space follows a space or starts the text, so "a  b"
        // gives 2 and leading or doubled spaces add nothing. Only U+0020 separates words.
        std::size_t palabrasDe (std::u32string_view t)
        {
            std::size_t n = 0;
            for (std::size_t i = 0; i < t.size(); ++i)
                if (t[i] != U' ' && (i == 0 || t[i - 1] == U' ')) ++n;
            return n;
        }

        bool contieneAlguno (std::string_view t, std::initializer_list<std::string_view> cs)
        {
            for (const auto c : cs)
                if (t.find (c) != std::string_view::npos) return true;
            return false;
        }

        // Needs the element list still uncut, because it looks for a tail mark of its own. When
        // none qualifies, the elements stay as they are and only the kind is set.
        void comoLetra (Fila& fila, std::u32string_view linea)
        {
            fila.tipo = TipoDeFila::Letra;
            auto& el = fila.elementos;
            // Runs from the last element down to index 1, so the rightmost starred element decides
            // and a star opening the row is never taken as a tail mark. An element starting with
            // "**" is passed over.
            for (auto i = el.size(); i-- > 1;)
            {
                if (el[i].clase != Clase::Marca && el[i].clase != Clase::Palabra) continue;
                const auto& t = el[i].texto;
                if (t.empty() || t[0] != '*' || (t.size() > 1 && t[1] == '*')) continue;

                const auto k = el[i].columna;
                bool letraAntes = false;
                for (std::size_t j = 0; j < k && j < linea.size() && ! letraAntes; ++j)
                    letraAntes = esLetra (linea[j]);
                // The star needs a letter somewhere before it in the line. Failing here, or on the
                // tail below, ends the search instead of trying a star further left.
                if (! letraAntes) return;
                const auto cola = colaTrasLaMarca (linea, k + 1);
                if (! cola) return;
                el.erase (el.begin() + static_cast<std::ptrdiff_t> (i), el.end());
                el.push_back (elemento (Clase::Marca, U"*", k));
                el.push_back (elemento (Clase::Texto, cola->texto, cola->columna));
                fila.texto = aTexto (cola->texto);
                return;
            }
        }

        void comoAcordes (Fila& fila)
        {
            fila.tipo = TipoDeFila::Acordes;
            int acordes = 0;
            const Elemento* unico = nullptr;
            for (const auto& e : fila.elementos)
            {
                if (e.clase == Clase::Texto)
                {
                    if (! fila.texto.empty()) fila.texto += ' ';
                    fila.texto += e.texto;
                }
                if (e.clase == Clase::Acorde)
                {
                    ++acordes;
                    // The pointer stays valid because the element list is not changed again in
                    // this function.
                    unico = &e;
                    fila.latina = fila.latina || e.latina;
                }
            }
            // Skips the tail text and looks at one element only, the last that is not text. A
            // repeat count followed by a chord or by another mark is therefore not taken as the
            // count of the row.
            for (auto i = fila.elementos.size(); i-- > 0;)
            {
                const auto& e = fila.elementos[i];
                if (e.clase == Clase::Texto) continue;
                if (e.clase == Clase::Marca && e.repeticiones > 0) fila.repeticiones = e.repeticiones;
                break;
            }
            // A lone chord may just as well be an ordinary word, such as "La" or "Si". Trailing
            // punctuation is dropped first, so "Sol?" is compared as "Sol" and flagged; the row
            // still stays a chord row.
            if (acordes == 1)
            {
                auto t = std::string_view (unico->texto);
                while (! t.empty() && (t.back() == ',' || t.back() == '.' || t.back() == ';' || t.back() == '?'))
                    t.remove_suffix (1);
                static constexpr std::string_view kAmbiguos[] = { "A", "E", "Em", "La", "LA", "Lá", "Mi", "MI", "Si", "SI", "Do",
                                                                  "DO", "Dó", "Sol", "SOL", "Re", "RE", "Ré", "Fa", "FA", "Fá", "Sim" };
                for (const auto w : kAmbiguos)
                    fila.acordeAmbiguo = fila.acordeAmbiguo || w == t;
            }
        }
    }

    std::size_t marcaDeCola (std::u32string_view t)
    {
        if (t.empty()) return 0;
        auto sigue = [&] (std::size_t i, char32_t c) { return i < t.size() && t[i] == c; };
        // A longer run of the same sign is no tail mark: "**", "///" and ">>>" all give 0, and so
        // does a single "/".
        if (t[0] == U'*') return sigue (1, U'*') ? 0 : 1;
        if (t[0] == U'/' && sigue (1, U'/')) return sigue (2, U'/') ? 0 : 2;
        if (t[0] == U'>' && sigue (1, U'>')) return sigue (2, U'>') ? 0 : 2;
        if (t[0] == U'>') return 1;
        if (t[0] == 0x2192) return 1;
        return 0;
    }

    std::u32string recortarDerecha (std::u32string_view t)
    {
        auto e = t.size();
        while (e > 0 && t[e - 1] == U' ') --e;
        return std::u32string (t.substr (0, e));
    }

    std::optional<Cola> colaTrasLaMarca (std::u32string_view fila, std::uint64_t desde)
    {
        // Starts at the first non-space from `desde`, and that column is returned with the text. A
        // start at or past the end of the row gives no tail.
        auto col = desde;
        while (col < fila.size() && fila[col] == U' ') ++col;
        if (col >= fila.size()) return std::nullopt;
        auto texto = recortarDerecha (fila.substr (col));
        bool letra = false;
        for (const auto c : texto) letra = letra || esLetra (c);
        if (texto.empty() || ! letra || texto.find (U'*') != std::u32string::npos || palabrasDe (texto) > 6 || texto.size() > 40)
            return std::nullopt;
        return Cola { std::move (texto), col };
    }

    Fila leerFila (std::string_view lineaUtf8) { return leerFila (decodificar (lineaUtf8)); }

    Fila leerFila (std::u32string_view linea)
    {
        Fila fila;
        fila.elementos = elementosDe (linea);
        auto& el = fila.elementos;
        if (el.empty())
            return fila;

        // Lower-case chords count only when at least two others are certain. With "C" and one
        // doubtful chord, the doubtful one becomes a word; a row of doubtful chords alone ends
        // with no chord and is read as lyric. This has to precede the counts below, which depend
        // on the class.
        int seguros = 0;
        for (const auto& e : el)
            if (e.clase == Clase::Acorde && ! e.dudosa) ++seguros;
        if (seguros < 2)
            for (auto& e : el)
                if (e.clase == Clase::Acorde && e.dudosa) e.clase = Clase::Palabra;

        // `w` is the index of the first word, or the list size when there is none, and `c` counts
        // the chords before it. Chords after the first word add to `total` only.
        std::size_t total = 0, w = el.size(), c = 0;
        for (std::size_t i = 0; i < el.size(); ++i)
        {
            if (el[i].clase == Clase::Acorde) { ++total; if (w == el.size()) ++c; }
            if (el[i].clase == Clase::Palabra && w == el.size()) w = i;
        }
        if (total == 0) { comoLetra (fila, linea); return fila; }

        // Bracketed chord groups must hold at least two chords.
        static constexpr std::string_view kPares[3][2] = { { "[", "]" }, { "{", "}" }, { "\xC2\xAB", "\xC2\xBB" } };
        for (const auto& par : kPares)
        {
            bool abierto = false;
            int cuenta = 0;
            for (const auto& e : el)
            {
                if (e.clase == Clase::Acorde) ++cuenta;
                else if (e.clase == Clase::Marca)
                {
                    // An opening sign restarts the count, so chords before the group do not help
                    // it. A mark holding both signs counts as an opening.
                    if (e.texto.find (par[0]) != std::string::npos) { abierto = true; cuenta = 0; }
                    else if (e.texto.find (par[1]) != std::string::npos)
                    {
                        if (cuenta < 2) { comoLetra (fila, linea); return fila; }
                        abierto = false;
                        cuenta = 0;
                    }
                }
            }
            // A group left open at the end of the row has to meet the same minimum.
            if (abierto && cuenta < 2) { comoLetra (fila, linea); return fila; }
        }

        if (w < el.size())
        {
            // Copied, not referenced, because its column is still needed after the element has
            // been erased.
            const auto e = el[w];
            const auto textoE = decodificar (e.texto);
            const auto m = marcaDeCola (textoE);
            const auto primeros = textoE.substr (0, m);
            const bool marcaFuerte = primeros == U"*" || primeros == U"//";

            auto aceptable = [&]
            {
                if (w > 0)
                {
                    const auto antes = decodificar (el[w - 1].texto);
                    // The empty test matters: an empty text has mark length 0, equal to its size,
                    // and would pass for a mark.
                    if (! antes.empty() && marcaDeCola (antes) == antes.size())
                    {
                        const auto resto = recortarDerecha (std::u32string_view (linea).substr (e.columna));
                        return palabrasDe (resto) <= 6 && resto.size() <= 40;
                    }
                }
                // Without a tail mark before it the limit is tighter: at most 30 code points to
                // the end of the line and at most 4 elements, the word itself included.
                return linea.size() - e.columna < 31 && el.size() - w < 5;
            };

            // Here the mark is stuck to the word. For "*solo" at column 4, m is 1, the mark keeps
            // column 4 and the tail "solo" starts at 5. Two chords before it are enough for any
            // mark; a single chord needs "*" or "//".
            if (m > 0 && (c >= 2 || (c == 1 && marcaFuerte)))
            {
                const auto cola = colaTrasLaMarca (linea, e.columna + m);
                if (! cola) { comoLetra (fila, linea); return fila; }
                el.erase (el.begin() + static_cast<std::ptrdiff_t> (w), el.end());
                el.push_back (elemento (Clase::Marca, primeros, e.columna));
                el.push_back (elemento (Clase::Texto, cola->texto, cola->columna));
            }
            else
            {
                bool vale = w > 0;
                if (vale)
                {
                    const auto& antes = el[w - 1];
                    // A free-standing indication must follow a mark that is neither a repeat
                    // count, a bracket nor one of these punctuation signs. A word that opens the
                    // row or comes right after a chord makes the row lyric.
                    vale = antes.clase == Clase::Marca && antes.repeticiones == 0
                           && ! contieneAlguno (antes.texto, { "[", "]", "{", "}", "\xC2\xAB", "\xC2\xBB" })
                           && antes.texto != "(" && antes.texto != "," && antes.texto != "." && antes.texto != ")";
                    if (vale)
                        vale = (c >= 2 && aceptable()) || (c == 1 && (antes.texto == "*" || antes.texto == "//") && aceptable());
                }
                if (! vale) { comoLetra (fila, linea); return fila; }
                // The text is cut from the line itself, so its inner spacing survives and any
                // chord after the first word becomes part of the indication.
                const auto resto = recortarDerecha (std::u32string_view (linea).substr (e.columna));
                el.erase (el.begin() + static_cast<std::ptrdiff_t> (w), el.end());
                el.push_back (elemento (Clase::Texto, resto, e.columna));
            }
        }
        comoAcordes (fila);
        return fila;
    }
}
