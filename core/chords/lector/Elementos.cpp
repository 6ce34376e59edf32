/*
 * Splits a chord row into classified elements (chords, marks, texts and words), each with its text
 * and its starting column in code points. elementosDe borrows a per-thread store and runs a
 * Divisor over the row. The Divisor cuts the row at spaces and lets paso try an ordered list of
 * rules at the current piece; the first rule that fits emits elements and says where to go on.
 * Later pieces may still be joined to the chord emitted last, so the results stay in a working
 * form until the whole row is read. They are then converted into elements that own their text.
 */
#include "core/chords/lector/Elementos.h"

#include "core/chords/lector/PruebasDeFichas.h"
#include "core/chords/lector/TextoDeFila.h"

#include <limits>
#include <optional>

namespace corvantix::acordes::lector
{
    namespace
    {
        // Means "no such piece". Being the largest value, it has to be ruled out before it is used
        // as an index or in tramo.
        constexpr std::size_t kNinguna = std::numeric_limits<std::size_t>::max();

        bool esDigito (char32_t c) { return c >= U'0' && c <= U'9'; }
        bool esX (std::u32string_view t) { return t.size() == 1 && (t[0] == U'x' || t[0] == U'X' || t[0] == 0x00D7); }
        bool unoODosDigitos (std::u32string_view t)
        {
            if (t.empty() || t.size() > 2) return false;
            for (const auto c : t) if (! esDigito (c)) return false;
            return true;
        }
        bool contiene (std::u32string_view t, char32_t c) { return t.find (c) != std::u32string_view::npos; }
        // Round parentheses are left out here, though the two wrapper tests below include them: a
        // piece holding "(" has rules of its own.
        bool esCorchete (char32_t c) { return c == U'[' || c == U']' || c == U'{' || c == U'}' || c == 0xAB || c == 0xBB; }
        bool abreEnvoltura (char32_t c) { return c == U'(' || c == U'[' || c == 0xAB || c == U'{'; }
        bool cierraEnvoltura (char32_t c) { return c == U')' || c == U']' || c == 0xBB || c == U'}'; }

        // Working form of an element: code-point texts, so attachments need no re-decoding.
        // The text is a view into the row (or a literal) until an attachment joins it; only
        // then is it copied.
        struct Trabajo
        {
            Clase clase;
            // Points into the row, so the row has to outlive the split.
            std::u32string_view vista;
            std::uint64_t columna;
            std::u32string acorde;
            bool latina = false, dudosa = false;
            std::int32_t repeticiones = 0;
            std::u32string propio;
            bool tienePropio = false;

            std::u32string_view texto() const { return tienePropio ? std::u32string_view (propio) : vista; }
            // The flag decides, not whether propio is empty: a reused element may still hold the
            // text of an earlier row there. Once the copy is made, texto() reads from it and the
            // view is no longer used.
            std::u32string& textoPropio()
            {
                if (! tienePropio) { propio.assign (vista); tienePropio = true; }
                return propio;
            }
        };

        // A single chord is tried before a run of chords. An empty acorde in the result means that
        // neither reading fits.
        Lectura leerPieza (std::u32string_view t)
        {
            auto l = leerAcorde (t, true);
            if (! l.acorde.empty()) return l;
            return leerCorrida (t);
        }

        // The splitter's working store, kept per thread between rows: a sheet splits every
        // row, and fresh vectors (and chord texts) for each were a large share of the
        // allocations of an import. The elements past `usados` are leftovers of earlier rows
        // kept for their storage.
        struct Taller
        {
            std::vector<Pieza> piezas;
            std::vector<Trabajo> salida;
            std::size_t usados = 0;
            // Next piece (from an index on) holding a character; built on first need so
            // that lines of many unclosed brackets are still read in one pass.
            std::vector<std::size_t> siguienteCon[4];
            std::vector<std::size_t> siguienteQueLee;
            // Tell whether the tables above belong to the current row. The tables keep their old
            // contents between rows, so a flag left set would answer with piece numbers of another
            // row.
            bool hecha[4] = {}, hechaQueLee = false;
            bool ocupado = false;

            // A row of very many pieces does not leave its storage behind.
            void soltarSiEsGrande()
            {
                constexpr std::size_t kMaximo = 1024;
                // Both capacities are tested because one piece can give several elements.
                // Replacing the whole object also frees the lookup tables, which have one entry
                // more than there are pieces.
                if (piezas.capacity() <= kMaximo && salida.capacity() <= kMaximo) return;
                *this = Taller();
            }
        };

        class Divisor
        {
        public:
            Divisor (std::u32string_view filaIn, Taller& tallerIn)
                : fila (filaIn), taller (tallerIn), piezas (tallerIn.piezas), salida (tallerIn.salida), usados (tallerIn.usados)
            {
                piezasEn (filaIn, piezas);
                usados = 0;
                for (auto& h : taller.hecha) h = false;
                taller.hechaQueLee = false;
            }

            void dividir()
            {
                std::size_t i = 0;
                // Ends because paso returns an index past p on every path, either p + 1 or one
                // beyond the last piece it took.
                while (i < piezas.size())
                    i = paso (i);
            }

        private:
            std::u32string_view fila;
            Taller& taller;
            std::vector<Pieza>& piezas;
            std::vector<Trabajo>& salida;
            std::size_t& usados;
            // The position in this list is the number passed to siguiente, and it also picks the
            // table and its flag. Reordering the list means changing those calls too.
            static constexpr char32_t kBuscados[4] = { 0x2061, U']', U'}', U')' };

            // The next element to fill, reusing the storage a row before left there.
            Trabajo& nuevo()
            {
                // Growing the vector can move its elements, so a reference or pointer to an
                // earlier element must not be used after something new is emitted.
                if (usados == salida.size()) salida.emplace_back();
                return salida[usados++];
            }

            Trabajo& ultimo() { return salida[usados - 1]; }

            std::size_t siguiente (int cual, std::size_t desde)
            {
                auto& tabla = taller.siguienteCon[cual];
                if (! taller.hecha[cual])
                {
                    taller.hecha[cual] = true;
                    tabla.assign (piezas.size() + 1, kNinguna);
                    // Filled from the right, so an entry is its own index or the answer of its
                    // neighbour. If only the last of three pieces holds the character, the table
                    // is 2, 2, 2, kNinguna. The extra entry answers a search that starts just past
                    // the last piece.
                    for (auto j = piezas.size(); j-- > 0;)
                        tabla[j] = contiene (piezas[j].texto, kBuscados[cual]) ? j : tabla[j + 1];
                }
                return desde < tabla.size() ? tabla[desde] : kNinguna;
            }

            std::size_t siguienteQueSeLee (std::size_t desde)
            {
                auto& siguienteQueLee = taller.siguienteQueLee;
                if (! taller.hechaQueLee)
                {
                    taller.hechaQueLee = true;
                    siguienteQueLee.assign (piezas.size() + 1, kNinguna);
                    // The same right-to-left fill, but it tries to read every piece as a chord,
                    // which is why it waits until a bracketed text spans at least three pieces.
                    for (auto j = piezas.size(); j-- > 0;)
                        siguienteQueLee[j] = ! leerPieza (piezas[j].texto).acorde.empty() ? j : siguienteQueLee[j + 1];
                }
                return desde < siguienteQueLee.size() ? siguienteQueLee[desde] : kNinguna;
            }

            std::u32string_view tramo (std::size_t p, std::size_t q) const
            {
                const auto desde = piezas[p].columna;
                // Taken from the row itself, so the spaces between the pieces are kept as written.
                // Needs p <= q.
                return fila.substr (desde, piezas[q].columna + piezas[q].texto.size() - desde);
            }

            void emitir (Clase clase, std::u32string_view texto, std::uint64_t columna, std::int32_t rep = 0)
            {
                // Sets every field except propio, since the slot may carry values from an earlier
                // row. Clearing tienePropio is enough to make that old text invisible.
                auto& t = nuevo();
                t.clase = clase;
                t.vista = texto;
                t.columna = columna;
                t.acorde.clear();
                t.latina = t.dudosa = false;
                t.repeticiones = rep;
                t.tienePropio = false;
            }

            void emitirAcorde (std::u32string_view texto, std::uint64_t columna, const Lectura& l)
            {
                // The written text and the reading are kept apart because they can differ: an
                // unclosed "C7(b9" keeps its text but is read with the parenthesis closed.
                emitir (Clase::Acorde, texto, columna);
                auto& t = ultimo();
                t.acorde.assign (l.acorde);
                t.latina = l.latina;
                t.dudosa = l.dudosa;
            }

            // A quality written apart joins the chord before it, in its text and its reading.
            static void anadirCalidad (Trabajo& acorde, std::u32string_view calidad)
            {
                auto& texto = acorde.textoPropio();
                texto += U' ';
                texto += calidad;
                acorde.acorde += U' ';
                acorde.acorde += calidad;
            }

            Trabajo* acordeAnteriorJunto (std::size_t p)
            {
                if (usados == 0 || ultimo().clase != Clase::Acorde) return nullptr;
                auto& a = ultimo();
                // Exactly one space may lie between them. In "C sus4" the chord starts at 0 with
                // length 1, and 0 + 1 + 1 is the column of "sus4"; with two spaces the sum falls
                // short. Joined text counts in the length, so the test still holds after an
                // attachment.
                return a.columna + a.texto().size() + 1 == piezas[p].columna ? &a : nullptr;
            }

            std::size_t paso (std::size_t p)
            {
                // A piece is never empty, so its first and last characters can be read without a
                // check. The order of the rules matters, because many pieces would satisfy more
                // than one.
                const auto pt = piezas[p].texto;
                const auto col = piezas[p].columna;
                const auto ultima = piezas.size() - 1;

                // 1. An indication between markers, possibly over several pieces.
                if (pt[0] == 0x2060)
                {
                    // The search starts at p itself, as the closing marker may be in the same
                    // piece. Without one, the indication runs to the end of the row.
                    auto q = siguiente (0, p);
                    if (q == kNinguna) q = ultima;
                    emitir (Clase::Texto, tramo (p, q), col);
                    return q + 1;
                }

                // 2. A repeat written in two pieces ("x 2", "2 x").
                if (p < ultima)
                {
                    const auto n = piezas[p + 1].texto;
                    if ((esX (pt) && unoODosDigitos (n)) || (unoODosDigitos (pt) && esX (n)))
                        if (const auto r = repeticionesDe (std::u32string (pt) + std::u32string (n)); r >= 1)
                        {
                            // The count comes from the two pieces put together, "x2", while the
                            // text keeps the space, "x 2". If the joined form gives no count, the
                            // first piece goes on to the other rules alone.
                            emitir (Clase::Marca, tramo (p, p + 1), col, r);
                            return p + 2;
                        }
                }

                // 3. A bracketed text whose inner pieces are no chords.
                if (pt[0] == U'[' || pt[0] == U'{')
                    if (const auto fin = textoEntreCorchetes (p); fin != kNinguna)
                        return fin;

                // 4. A chord.
                if (const auto l = leerAcorde (pt, true); ! l.acorde.empty())
                {
                    emitirAcorde (pt, col, l);
                    return p + 1;
                }

                // 5. No chord.
                if (pt == std::u32string_view (U"N.C.") || pt == std::u32string_view (U"N.C") || pt == std::u32string_view (U"NC")
                    || pt == std::u32string_view (U"N/C"))
                {
                    emitir (Clase::Marca, pt, col);
                    return p + 1;
                }

                // 6. A repeat.
                if (const auto r = repeticionesDe (pt); r >= 1)
                {
                    emitir (Clase::Marca, pt, col, r);
                    return p + 1;
                }

                // 7. Pure marks.
                {
                    bool soloMarcas = true;
                    for (std::size_t j = 0; soloMarcas && j < pt.size(); ++j)
                        soloMarcas = esCaracterDeMarca (pt[j]) || esCorchete (pt[j]);
                    // Brackets count as marks here, so an empty "[]", which the bracket rule turns
                    // down for having no text, ends up as a mark.
                    if (soloMarcas)
                    {
                        emitir (Clase::Marca, pt, col);
                        return p + 1;
                    }
                }

                // 8. A tension written after a chord ("C7 (b9)").
                if (auto* a = acordeAnteriorJunto (p); a != nullptr && ! esCalidadSuelta (pt)
                                                      && (pt.front() == U'(' || pt.back() == U')'))
                {
                    std::u32string_view t = pt;
                    if (pt.front() == U'(') t.remove_prefix (1);
                    if (! t.empty() && pt.back() == U')') t.remove_suffix (1);
                    // A space in the chord's text means something has already been joined to it,
                    // and then no tension is added this way.
                    if (! t.empty() && ! contiene (t, U'(') && ! contiene (t, U')') && esTensionSuelta (t) && ! contiene (a->texto(), U' '))
                    {
                        // The chord is read again as a whole: "C7" and "(b9)" become "C7(b9)". The
                        // tension is joined only if that reads; otherwise the piece goes on to the
                        // later rules with the chord untouched.
                        const auto l = leerAcorde (std::u32string (a->texto()) + U"(" + std::u32string (t) + U")", true);
                        if (! l.acorde.empty())
                        {
                            auto& texto = a->textoPropio();
                            texto += U' ';
                            texto += pt;
                            a->acorde = l.acorde;
                            return p + 1;
                        }
                    }
                }

                const auto k = pt.find (U'(');

                // 9. A tension whose parenthesis is never closed ("C7(b9").
                if (k != std::u32string::npos && k >= 1 && pt.find (U')', k) == std::u32string::npos)
                {
                    const auto tras = std::u32string_view (pt).substr (k + 1);
                    // A tail of digits alone, or an empty one, is left to the parenthesis rule,
                    // which can look for the ")" in later pieces, as in "C(2 veces)".
                    bool noDigito = false;
                    for (const auto c : tras) noDigito = noDigito || ! esDigito (c);
                    if (noDigito && esTensionEntreParentesis (tras))
                        if (const auto l = leerAcorde (std::u32string (pt) + U")", true); ! l.acorde.empty())
                        {
                            emitirAcorde (pt, col, l);
                            return p + 1;
                        }
                }

                // 10. Parentheses.
                if (k != std::u32string::npos)
                    return parentesis (p, k);

                // 11. A run of chords.
                if (const auto l = leerCorrida (pt); ! l.acorde.empty())
                {
                    emitirAcorde (pt, col, l);
                    return p + 1;
                }

                // 12. A quality written apart ("C sus4").
                if (auto* a = acordeAnteriorJunto (p); a != nullptr && esCalidadSuelta (pt))
                {
                    anadirCalidad (*a, pt);
                    return p + 1;
                }

                // 13. A chord wrapped in marks ("|Am|", "[Am").
                {
                    // a stops at the first character that is no wrapper and b comes back from the
                    // end without crossing it. For "[Am" at column 4, a is 1 and b is 3, giving
                    // the mark "[" at 4 and the chord "Am" at 5. If the core is no chord, nothing
                    // is emitted and the piece stays whole.
                    std::size_t a = 0, b = pt.size();
                    while (a < pt.size() && (esCaracterDeMarca (pt[a]) || abreEnvoltura (pt[a]))) ++a;
                    while (b > a && (esCaracterDeMarca (pt[b - 1]) || cierraEnvoltura (pt[b - 1]))) --b;
                    if (a > 0 || b < pt.size())
                    {
                        const auto nucleo = std::u32string_view (pt).substr (a, b - a);
                        if (const auto l = leerAcorde (nucleo, true); ! l.acorde.empty())
                        {
                            if (a > 0) emitir (Clase::Marca, std::u32string_view (pt).substr (0, a), col);
                            emitirAcorde (nucleo, col + a, l);
                            if (b < pt.size()) emitir (Clase::Marca, std::u32string_view (pt).substr (b), col + b);
                            return p + 1;
                        }
                    }
                }

                // 14. A word.
                emitir (Clase::Palabra, pt, col);
                return p + 1;
            }

            // Emits one text and returns the piece after it, or returns kNinguna with nothing
            // emitted, so that paso can try its remaining rules on the same piece.
            std::size_t textoEntreCorchetes (std::size_t p)
            {
                const auto pt = piezas[p].texto;
                const char32_t cierre = pt[0] == U'[' ? U']' : U'}';
                const auto q = siguiente (cierre == U']' ? 1 : 2, p);
                // Only the first piece holding the closing bracket is considered, and the bracket
                // must end it: "[one two]x" is refused.
                if (q == kNinguna || piezas[q].texto.back() != cierre)
                    return kNinguna;

                bool hayTexto = false, algunaLee = false;
                auto mirar = [&] (std::u32string_view t)
                {
                    if (t.empty()) return;
                    hayTexto = true;
                    algunaLee = algunaLee || ! leerPieza (t).acorde.empty();
                };
                if (p == q)
                {
                    // The piece starts with the opening bracket and ends with the closing one, so
                    // it has at least two characters and the length cannot wrap.
                    mirar (std::u32string_view (pt).substr (1, pt.size() - 2));
                }
                else
                {
                    mirar (std::u32string_view (pt).substr (1));
                    if (q > p + 1)
                    {
                        hayTexto = true;
                        // With p = 0 and q = 3, an answer of 2 is a chord strictly inside and
                        // refuses the text. An answer of 3 or more does not count, as the last
                        // piece is looked at separately without its bracket. Using the table
                        // avoids reading the inner pieces again for every opening bracket.
                        const auto l = siguienteQueSeLee (p + 1);
                        algunaLee = algunaLee || (l != kNinguna && l < q);
                    }
                    const auto qt = piezas[q].texto;
                    mirar (std::u32string_view (qt).substr (0, qt.size() - 1));
                }
                if (! hayTexto || algunaLee)
                    return kNinguna;
                emitir (Clase::Texto, tramo (p, q), piezas[p].columna);
                return q + 1;
            }

            std::size_t parentesis (std::size_t p, std::size_t k)
            {
                const auto pt = piezas[p].texto;
                const auto col = piezas[p].columna;
                std::size_t q = p;
                // Looks from k on, so a ")" before the "(" does not close it. If no later piece
                // closes it either, the parenthesis takes the rest of the row.
                if (pt.find (U')', k) == std::u32string::npos)
                {
                    q = siguiente (3, p + 1);
                    if (q == kNinguna) q = piezas.size() - 1;
                }
                const auto s = tramo (p, q);
                const auto prefijo = s.substr (0, k);
                // The last ")" of the span closes it, so inner pairs stay inside. For "(Am G)", k
                // is 0, r is 5 and the inside is "Am G". The span starts where the piece does,
                // which keeps k valid in it.
                const auto r = s.rfind (U')');
                const bool cerrado = r != std::u32string_view::npos && r > k;
                const auto dentro = cerrado ? s.substr (k + 1, r - k - 1) : s.substr (k + 1);
                const auto sufijo = cerrado ? s.substr (r + 1) : std::u32string_view();

                // 10a. A repeat in parentheses: "(x2)", "(2)", "(3 veces)".
                if (prefijo.empty() && sufijo.empty())
                {
                    const auto t = recortar (dentro);
                    std::int32_t cuenta = 0;
                    if (! t.empty() && (t[0] == U'x' || t[0] == U'X' || t[0] == 0xD7))
                        cuenta = repeticionesDe (t);
                    else if (! t.empty() && esDigito (t[0]))
                    {
                        std::size_t d = 1;
                        // At most two digits are taken. "(12 veces)" gives 1 * 10 + 2 = 12, while
                        // "(123)" leaves "3" over and is no repeat. A count of 0 also falls
                        // through to the next rules.
                        if (d < t.size() && esDigito (t[d])) ++d;
                        const auto resto = recortar (std::u32string_view (t).substr (d));
                        if (resto.empty() || resto == U"x" || resto == U"X" || resto == U"\u00D7" || resto == U"vez" || resto == U"veces")
                            cuenta = static_cast<std::int32_t> (t[0] - U'0') * (d == 2 ? 10 : 1) + (d == 2 ? static_cast<std::int32_t> (t[1] - U'0') : 0);
                    }
                    if (cuenta >= 1)
                    {
                        emitir (Clase::Marca, s, col, cuenta);
                        return q + 1;
                    }
                }

                // 10b. A loose quality in parentheses after a chord: "C (add9)".
                if (q == p && prefijo.empty() && sufijo.empty())
                    if (auto* a = acordeAnteriorJunto (p); a != nullptr && esCalidadSuelta (s))
                    {
                        // The quality is joined with its parentheses, in the text as well as in
                        // the reading.
                        anadirCalidad (*a, s);
                        return q + 1;
                    }

                // 10c. Chords in parentheses, or else one annotation text.
                const auto internas = piezasDe (dentro);
                std::vector<Lectura> lecturas;
                // Empty parentheses, or anything written after the closing one, make the whole
                // span a single annotation, prefix included.
                bool todasLeen = ! internas.empty() && sufijo.empty();
                for (std::size_t j = 0; todasLeen && j < internas.size(); ++j)
                {
                    lecturas.push_back (leerPieza (internas[j].texto));
                    todasLeen = ! lecturas.back().acorde.empty();
                }
                if (! todasLeen)
                {
                    emitir (Clase::Texto, s, col);
                    return q + 1;
                }
                const auto c0 = col + k;
                if (! prefijo.empty())
                {
                    bool letras = true;
                    for (const auto c : prefijo) letras = letras && esLetra (c);
                    emitir (letras ? Clase::Texto : Clase::Palabra, prefijo, col);
                }
                // A lone chord written in one piece stays one element with its parentheses, so
                // "(Am)" is a chord at the column of "(". A group is taken apart: "(Am G)" at
                // column 0 gives "(" at 0, "Am" at 1, "G" at 4 and ")" at 5.
                if (q == p && internas.size() == 1)
                {
                    auto l = lecturas[0];
                    // An unclosed parenthesis stays unclosed in the reading, just as in the text.
                    l.acorde = U"(" + l.acorde + (cerrado ? U")" : U"");
                    emitirAcorde (s.substr (k), c0, l);
                    return q + 1;
                }
                emitir (Clase::Marca, U"(", c0);
                for (std::size_t j = 0; j < internas.size(); ++j)
                    emitirAcorde (internas[j].texto, c0 + 1 + internas[j].columna, lecturas[j]);
                if (cerrado)
                    emitir (Clase::Marca, U")", col + r);
                return q + 1;
            }
        };
    }

    // The pieces are views into texto, which must stay alive as long as they are used.
    std::vector<Pieza> piezasDe (std::u32string_view texto)
    {
        std::vector<Pieza> out;
        piezasEn (texto, out);
        return out;
    }

    void piezasEn (std::u32string_view texto, std::vector<Pieza>& out)
    {
        // Counted first, unless the storage holds the most a text this long can have: the
        // vector is sized once instead of growing piece by piece.
        out.clear();
        // Pieces need a space between them, so n characters hold at most n / 2 + 1 of them: five
        // characters, as in "C G A", give 5 / 2 + 1 = 3.
        if (out.capacity() < texto.size() / 2 + 1)
        {
            std::size_t cuantas = 0;
            for (std::size_t k = 0; k < texto.size(); ++k)
                if (texto[k] != U' ' && (k == 0 || texto[k - 1] == U' ')) ++cuantas;
            out.reserve (cuantas);
        }
        std::size_t i = 0;
        while (i < texto.size())
        {
            // Only the plain space separates; any other blank character becomes part of a piece.
            if (texto[i] == U' ') { ++i; continue; }
            const auto inicio = i;
            while (i < texto.size() && texto[i] != U' ') ++i;
            out.push_back ({ texto.substr (inicio, i - inicio), inicio });
        }
    }

    Elemento elemento (Clase clase, std::u32string_view texto, std::uint64_t columna)
    {
        // The column stays in code points although the text is converted, so it is no byte offset
        // into a converted row. The repeat count keeps whatever a new Elemento starts with.
        Elemento e;
        e.clase = clase;
        e.texto = aTexto (texto);
        e.columna = columna;
        return e;
    }

    Elemento elementoDeAcorde (std::u32string_view texto, std::uint64_t columna, const Lectura& lectura)
    {
        auto e = elemento (Clase::Acorde, texto, columna);
        e.acorde = aTexto (lectura.acorde);
        e.latina = lectura.latina;
        e.dudosa = lectura.dudosa;
        return e;
    }

    std::vector<Elemento> elementosDe (std::u32string_view fila)
    {
        thread_local Taller compartido;
        // A split inside a split (none today) would take a store of its own.
        std::optional<Taller> propio;
        auto& taller = compartido.ocupado ? propio.emplace() : compartido;
        // Releases the store on every way out, exceptions included. It is destroyed after the
        // results have been copied, which matters because letting go of a large store discards
        // them.
        struct Ocupado
        {
            Taller& t;
            explicit Ocupado (Taller& tIn) : t (tIn) { t.ocupado = true; }
            ~Ocupado() { t.ocupado = false; t.soltarSiEsGrande(); }
        } ocupado (taller);
        Divisor (fila, taller).dividir();
        std::vector<Elemento> out;
        out.reserve (taller.usados);
        // Written in place: most texts are a word short enough to need no allocation, and
        // most elements are no chord and have no reading to write.
        for (std::size_t k = 0; k < taller.usados; ++k)
        {
            const auto& t = taller.salida[k];
            auto& e = out.emplace_back();
            e.clase = t.clase;
            aTextoEn (t.texto(), e.texto);
            e.columna = t.columna;
            if (! t.acorde.empty()) aTextoEn (t.acorde, e.acorde);
            e.latina = t.latina;
            e.dudosa = t.dudosa;
            e.repeticiones = t.repeticiones;
        }
        return out;
    }
}
