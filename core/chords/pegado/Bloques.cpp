/*
 * Turns a range of pasted lines without a section name into blocks of rows. Lines are first
 * grouped by the blank lines between them; each range is then read into rows, the rows are paired
 * into units, and the units' lyric keys show where a passage comes back, which is where the range
 * is cut. Each piece becomes a block that may take its first row as its indication and fold two
 * equal halves into a repeat count. Ranges are half-open throughout, and blocks are appended to
 * the caller's vector in line order.
 */
#include "core/chords/pegado/Bloques.h"

#include "core/chords/IndicacionDeFila.h"
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Filas.h"
#include "core/chords/pegado/TextoPegado.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

namespace corvantix::acordes::pegado
{
    namespace
    {
        // A half-open run of line indexes with no blank line inside.
        struct Trozo { std::size_t desde = 0, hasta = 0; };

        // Units [l, l + r) come back as [l + d, l + d + r).
        struct Repeticion
        {
            std::size_t l = 0, d = 0, r = 0;   // r == 0: none
        };

        // The coincidence table of a range: M(i, j) = run length of equal, non-empty keys from i and j.
        class Coincidencias
        {
        public:
            // The table has one more row and column than there are keys, left at zero, so the cell
            // below and to the right exists even for the last key. Filling goes from the end
            // because each cell extends that one. Only cells with j > i are filled: for keys A B X
            // A B, M(1, 4) is 1 and M(0, 3) is 2.
            explicit Coincidencias (const std::vector<std::u32string>& claves)
                : n (claves.size() + 1), m (n * n, 0)
            {
                for (std::size_t i = claves.size(); i-- > 0;)
                    for (std::size_t j = claves.size(); j-- > i + 1;)
                        if (! claves[i].empty() && claves[i] == claves[j])
                            m[i * n + j] = static_cast<std::uint16_t> (m[(i + 1) * n + j + 1] + 1);
            }
            std::size_t operator() (std::size_t i, std::size_t j) const { return m[i * n + j]; }

        private:
            std::size_t n;
            std::vector<std::uint16_t> m;
        };

        // The first longest repeat inside one segment [a, b).
        Repeticion mejorEnSegmento (const Coincidencias& M, std::size_t a, std::size_t b, std::size_t mejorHastaAhora)
        {
            Repeticion mejor;
            std::size_t largo = mejorHastaAhora;
            for (std::size_t l = a; l + 3 < b; ++l)
                for (std::size_t d = 3; l + d < b; ++d)
                {
                    const auto r = M (l, l + d);
                    // The two copies must have something between them. In A B C A B C the run from
                    // 0 at distance 3 is 3 long, so it is passed over and no cut is made between
                    // copies that touch.
                    if (r >= d) continue;
                    // A run that already began one unit earlier was considered there. At the
                    // segment's start the earlier unit lies outside, so the run counts from here.
                    if (l > a && M (l - 1, l + d - 1) != 0) continue;
                    // The table knows nothing of segments, so the second copy is clipped at b. The
                    // first needs no clipping, because r < d.
                    const auto rp = std::min (r, b - (l + d));
                    // A repeat needs two units, and the strict comparison keeps the earliest among
                    // equally long ones.
                    if (rp >= 2 && rp > largo)
                    {
                        largo = rp;
                        mejor = { l, d, rp };
                    }
                }
            return mejor;
        }

        // Four code points or more ending in "...", or one ending in U+2026.
        bool terminaEnPuntos (std::string_view t)
        {
            return (t.size() >= 4 && t.substr (t.size() - 3) == "...") || (t.size() >= 3 && t.substr (t.size() - 3) == "\xE2\x80\xA6");
        }
    }

    void agregarSugerencia (std::vector<std::string>& sugerencias, const std::string& codigo)
    {
        // Keeps the codes unique and in the order they were first added.
        if (std::find (sugerencias.begin(), sugerencias.end(), codigo) == sugerencias.end())
            sugerencias.push_back (codigo);
    }

    namespace
    {
        // One code point of a lyric key: blanks fold into one, only letters and digits stay.
        void anadirALaClave (std::u32string& r, std::size_t inicio, char32_t c)
        {
            // Folding comes before the tests, so blanks, letters and digits are judged on the
            // folded character.
            c = plegar (c);
            if (c == 0x2007) c = U' ';
            if (c == U' ')
            {
                // inicio guards what r held before this key: a leading blank is dropped instead of
                // being folded against earlier text. Dropped punctuation does not break a run of
                // blanks, so a hyphen with a blank on each side leaves one blank.
                if (r.size() > inicio && r.back() != U' ') r.push_back (U' ');
                return;
            }
            if (esLetraP (c) || esDigito (c)) r.push_back (c);
        }

        void cerrarLaClave (std::u32string& r, std::size_t inicio)
        {
            while (r.size() > inicio && r.back() == U' ') r.pop_back();
        }

        // A UTF-8 text's lyric key one code point at a time, as anadirClaveDeLetra builds it:
        // two keys are compared without either being made.
        class LectorDeClave
        {
        public:
            explicit LectorDeClave (std::string_view t) : s (t) {}

            /** The key's next code point; 0 past its end. */
            char32_t siguiente()
            {
                // A folded blank and the character after it are found in the same scan; the blank
                // goes out first and the character waits here for the next call.
                if (pendiente != 0) return std::exchange (pendiente, U'\0');
                bool blanco = false;
                while (i < s.size())
                {
                    auto c = plegar (lector::leerCaracter (s, i));
                    if (c == 0x2007) c = U' ';
                    if (c == U' ')
                    {
                        // Blanks before the first kept character do not count. One at the end is
                        // never returned either, because a blank goes out only once another
                        // character is found, which matches the trimming in cerrarLaClave.
                        blanco = blanco || empezada;
                        continue;
                    }
                    if (! esLetraP (c) && ! esDigito (c)) continue;
                    empezada = true;
                    if (! blanco) return c;
                    pendiente = c;
                    return U' ';
                }
                return U'\0';
            }

        private:
            std::string_view s;
            std::size_t i = 0;
            bool empezada = false;
            char32_t pendiente = U'\0';
        };

        bool mismaClave (std::string_view a, std::string_view b)
        {
            LectorDeClave x (a), y (b);
            while (true)
            {
                const auto c = x.siguiente();
                // Both readers advance once per round. If one key ends first, its 0 differs from
                // the other's character, so a key that is only a prefix of the other does not
                // match.
                if (c != y.siguiente()) return false;
                if (c == U'\0') return true;
            }
        }

        std::size_t caracteresDe (std::string_view s)
        {
            std::size_t n = 0;
            for (std::size_t i = 0; i < s.size(); ++n) lector::leerCaracter (s, i);
            return n;
        }
    }

    void anadirClaveDeLetra (std::u32string& r, std::u32string_view s)
    {
        // The key is appended, so r may already hold other text, which is left untouched.
        const auto inicio = r.size();
        for (const char32_t c : s) anadirALaClave (r, inicio, c);
        cerrarLaClave (r, inicio);
    }

    void anadirClaveDeLetra (std::u32string& r, std::string_view s)
    {
        const auto inicio = r.size();
        for (std::size_t i = 0; i < s.size();) anadirALaClave (r, inicio, lector::leerCaracter (s, i));
        cerrarLaClave (r, inicio);
    }

    std::u32string claveDeLetra (std::u32string_view s)
    {
        std::u32string r;
        r.reserve (s.size());
        anadirClaveDeLetra (r, s);
        return r;
    }

    std::u32string claveDeLetra (std::string_view s)
    {
        std::u32string r;
        r.reserve (s.size());
        anadirClaveDeLetra (r, s);
        return r;
    }

    // Groups rows into units: a chord row with the lyric right below it, or a single row. The
    // units cover the rows without gaps, each starting where the last one ended. A unit without a
    // lyric keeps an empty key, which the coincidence table never matches.
    std::vector<Unidad> unidadesDe (const std::vector<FilaP>& filas)
    {
        std::vector<Unidad> r;
        for (std::size_t i = 0; i < filas.size();)
        {
            Unidad u;
            u.desde = i;
            const FilaP* letra = filas[i].tipo == "letra" ? &filas[i] : nullptr;
            if (filas[i].tipo == "acordes" && i + 1 < filas.size() && filas[i + 1].tipo == "letra")
            {
                letra = &filas[i + 1];
                ++i;
            }
            ++i;
            u.hasta = i;
            if (letra)
            {
                // The key of the lyric without its end indication: U+2060 marks where one starts.
                std::string_view t = letra->texto;
                // Owns the text that t views in the first branch, so it must live until the key is
                // built.
                std::string sinIndicacion;
                if (t.find ("\xE2\x81\xA0") != std::string_view::npos)
                    t = sinIndicacion = filaSinIndicacionFinal (t);
                else if (! letra->indicacion().empty())
                {
                    // Without the marker, the indication is taken to be the tail of the text and
                    // is removed by length in code points: 20 characters with an indication of 4
                    // keep the first 16. An indication longer than the text removes nothing.
                    const auto quitar = caracteresDe (letra->indicacion());
                    auto resto = caracteresDe (t);
                    if (quitar <= resto)
                    {
                        resto -= quitar;
                        std::size_t corte = 0;
                        for (std::size_t k = 0; k < resto; ++k) lector::leerCaracter (t, corte);
                        t = t.substr (0, corte);
                    }
                }
                u.clave = claveDeLetra (t);
            }
            r.push_back (std::move (u));
        }
        return r;
    }

    bool mismoContenido (const std::vector<FilaP>& a, std::size_t desdeA, const std::vector<FilaP>& b, std::size_t desdeB, std::size_t n)
    {
        // Rows missing on either side mean different content, and the check keeps the indexes
        // below in range.
        if (a.size() < desdeA + n || b.size() < desdeB + n) return false;
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto& x = a[desdeA + i];
            const auto& y = b[desdeB + i];
            if (x.tipo != y.tipo) return false;
            if (x.tipo == "acordes")
            {
                if (x.acordes.size() != y.acordes.size()) return false;
                for (std::size_t k = 0; k < x.acordes.size(); ++k)
                {
                    const auto cx = x.acordes[k].columna, cy = y.acordes[k].columna;
                    // Chord names must be equal, but columns may drift by two: 10 and 12 match, 10
                    // and 13 do not. The larger is on the left of the subtraction because unsigned
                    // columns would wrap.
                    if (x.acordes[k].acorde != y.acordes[k].acorde || (cx > cy ? cx - cy : cy - cx) > 2) return false;
                }
                if (x.indicacion() != y.indicacion() && ! mismaClave (x.indicacion(), y.indicacion())) return false;
            }
            else if (x.tipo == "textoFijo")
            {
                // Fixed text has to match exactly, with no key to forgive case or spacing.
                if (x.texto != y.texto) return false;
            }
            // A block written again mostly has the very same texts: they need no key.
            else if (x.texto != y.texto && ! mismaClave (x.texto, y.texto))
                return false;
        }
        return true;
    }

    // Returns ascending unit indexes, from 0 to the number of keys, that bound the blocks. For A B
    // X A B the repeat is l = 0, d = 3, r = 2, which gives 0, 2, 3, 5: the passage, what lies
    // between, and the passage again.
    std::vector<std::size_t> cortesDeRepeticion (const std::vector<std::u32string>& claves)
    {
        const auto N = claves.size();
        std::vector<std::size_t> cortes { 0, N };
        // A repeat takes at least two units at a distance of three, so it cannot fit in fewer than
        // five. The upper limit holds the table to 1501 by 1501 cells and its run lengths well
        // within 16 bits.
        if (N < 5 || N > 1500) return cortes;

        const Coincidencias M (claves);
        // A segment's best repeat depends only on its bounds: each segment is searched once,
        // so a pass costs only the segments the previous pass cut.
        std::map<std::pair<std::size_t, std::size_t>, Repeticion> mejorDe;
        // Each pass cuts around the longest repeat left in any segment. It ends because l + r
        // falls strictly inside the segment, so each pass adds at least one cut.
        while (true)
        {
            Repeticion mejor;
            for (std::size_t k = 0; k + 1 < cortes.size(); ++k)
            {
                const std::pair segmento { cortes[k], cortes[k + 1] };
                auto it = mejorDe.find (segmento);
                if (it == mejorDe.end())
                    it = mejorDe.emplace (segmento, mejorEnSegmento (M, segmento.first, segmento.second, 0)).first;
                // On a tie the earlier segment wins.
                if (it->second.r > mejor.r)
                    mejor = it->second;
            }
            if (mejor.r == 0) break;
            // The repeat may start or end on an existing cut; adding that cut twice would give an
            // empty piece, and construirBloque needs at least one unit.
            for (const auto c : { mejor.l, mejor.l + mejor.r, mejor.l + mejor.d, mejor.l + mejor.d + mejor.r })
                if (std::find (cortes.begin(), cortes.end(), c) == cortes.end())
                    cortes.push_back (c);
            std::sort (cortes.begin(), cortes.end());
        }
        return cortes;
    }

    namespace
    {
        // Builds one block from units [a, b). lecturas must run parallel to filas, since both are
        // sliced with the same row indexes.
        void construirBloque (const std::vector<FilaP>& filas, const std::vector<CuentaDeFila>& lecturas, const std::vector<Unidad>& unidades,
                              std::size_t a, std::size_t b, const Linea* primeraLinea, std::vector<BloqueP>& bloques)
        {
            BloqueP bloque;
            const auto desde = unidades[a].desde, hasta = unidades[b - 1].hasta;
            bloque.filas.assign (filas.begin() + static_cast<std::ptrdiff_t> (desde), filas.begin() + static_cast<std::ptrdiff_t> (hasta));
            std::vector<CuentaDeFila> suyas (lecturas.begin() + static_cast<std::ptrdiff_t> (desde), lecturas.begin() + static_cast<std::ptrdiff_t> (hasta));

            // Only the piece that opens the range can give up its first row as the block's
            // indication, and only if another row remains under it.
            if (a == 0 && bloque.filas.size() >= 2 && primeraLinea && primeraLinea->indicacionReconocida)
            {
                bloque.indicacion = primeraLinea->textoDeIndicacion();
                if (primeraLinea->repeticiones > 0)
                {
                    bloque.repeticiones = primeraLinea->repeticiones;
                    bloque.repeticionesEscritas = true;
                }
                bloque.filas.erase (bloque.filas.begin());
                // Erased along with the row so that the readings still line up with the rows.
                suyas.erase (suyas.begin());
            }

            if (bloque.filas.size() == 1 && bloque.filas[0].tipo == "letra")
            {
                const auto t = sinEspaciosFinales (std::string_view (bloque.filas[0].texto));
                // A lone lyric line that trails off in dots is turned into an indication row and
                // flagged as a shortened reference.
                if (terminaEnPuntos (t))
                {
                    auto& f = bloque.filas[0];
                    f.tipo = "indicacion";
                    f.texto = lector::aTexto (recortar (lector::aCaracteres (t)));
                    f.ponerIndicacion ({});
                    agregarSugerencia (f.sugerenciasPropias(), "referencia_abreviada");
                }
            }

            // Last use of suyas, so the halving below can drop rows without touching it.
            repeticionDeLaUnicaFila (bloque, suyas);

            // Counted again from the block's own rows, which may have lost the first one or
            // changed type since the range was read.
            const auto u = unidadesDe (bloque.filas);
            if (u.size() >= 2 && u.size() % 2 == 0)
            {
                // m is the row where the second half of the units begins. The halves must also
                // have the same number of rows, as mismoContenido compares row by row.
                const auto m = u[u.size() / 2].desde;
                if (bloque.filas.size() == 2 * m && mismoContenido (bloque.filas, 0, bloque.filas, m, m))
                {
                    bloque.filas.resize (m);
                    // Multiplies a count already set: a block marked to play 2 times and written
                    // out twice ends with 4. Folding happens once, so four equal units become two.
                    bloque.repeticiones *= 2;
                }
            }
            bloque.filas.shrink_to_fit();
            bloques.push_back (std::move (bloque));
        }

        void bloquesDeRango (const std::vector<Linea>& lineas, std::size_t desde, std::size_t hasta, const Contexto& contexto, bool buscar,
                             std::vector<BloqueP>& bloques)
        {
            const auto filas = filasDe (lineas, desde, hasta, contexto);
            const auto lecturas = lecturasDeAcordes (lineas, desde, hasta);
            const auto unidades = unidadesDe (filas);
            if (unidades.empty()) return;

            // Without a search the whole range is one block.
            std::vector<std::size_t> cortes { 0, unidades.size() };
            if (buscar)
            {
                std::vector<std::u32string> claves;
                claves.reserve (unidades.size());
                for (const auto& un : unidades) claves.push_back (un.clave);
                cortes = cortesDeRepeticion (claves);
            }

            // The indication is looked for in the first line that is not blank, the one expected
            // to have given row 0.
            const Linea* primera = nullptr;
            for (auto i = desde; i < hasta && ! primera; ++i)
                if (lineas[i].tipo != TipoDeLinea::vacia) primera = &lineas[i];

            for (std::size_t k = 0; k + 1 < cortes.size(); ++k)
                construirBloque (filas, lecturas, unidades, cortes[k], cortes[k + 1], primera, bloques);
        }
    }

    // Appends the blocks of lines [desde, hasta) to bloques, which may already hold earlier ones.
    // Chunks split by one blank line share a group, and two or more blank lines start another.
    void bloquesSinNombre (const std::vector<Linea>& lineas, std::size_t desde, std::size_t hasta, const Contexto& contexto,
                           std::vector<BloqueP>& bloques)
    {
        // An end past the last line is allowed and clipped.
        hasta = std::min (hasta, lineas.size());
        std::vector<std::vector<Trozo>> grupos;
        std::size_t blancas = 2;
        for (auto i = desde; i < hasta;)
        {
            if (lineas[i].tipo == TipoDeLinea::vacia)
            {
                ++blancas;
                ++i;
                continue;
            }
            Trozo t { i, i };
            while (t.hasta < hasta && lineas[t.hasta].tipo != TipoDeLinea::vacia) ++t.hasta;
            if (blancas >= 2 || grupos.empty()) grupos.emplace_back();
            grupos.back().push_back (t);
            blancas = 0;
            i = t.hasta;
        }

        for (const auto& grupo : grupos)
        {
            // A recognised indication standing alone, away from other text, is added as a row at
            // the end of the previous block. With no block before it, it goes through the normal
            // path.
            if (grupo.size() == 1 && grupo[0].hasta - grupo[0].desde == 1 && lineas[grupo[0].desde].indicacionReconocida && ! bloques.empty())
            {
                FilaP f;
                f.tipo = "indicacion";
                f.texto = lector::aTexto (recortar (lector::aCaracteres (lineas[grupo[0].desde].texto)));
                f.sugerenciasPropias().push_back ("posible_indicacion");
                bloques.back().filas.push_back (std::move (f));
                continue;
            }

            bool juntos = grupo.size() == 1;
            if (! juntos)
            {
                juntos = true;
                // Chunks of a single unit each are taken as one passage written with blank lines
                // between its rows, so they are read as one range. One chunk with two or more
                // units is enough to make each chunk a block of its own.
                for (const auto& t : grupo)
                    if (unidadesDe (filasDe (lineas, t.desde, t.hasta, contexto)).size() >= 2) juntos = false;
            }
            // The repeat search runs only on a whole group, never on chunks that the blank lines
            // already separate.
            if (juntos)
                bloquesDeRango (lineas, grupo.front().desde, grupo.back().hasta, contexto, true, bloques);
            else
                for (const auto& t : grupo)
                    bloquesDeRango (lineas, t.desde, t.hasta, contexto, false, bloques);
        }
    }
}
