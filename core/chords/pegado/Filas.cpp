/*
 * Makes the rows of a block out of classified lines. A chord line's row is built by filaDeAcordes
 * during classification, so filasDe just copies it; the other types get their rows in filasDe,
 * where the sheet's key is at hand for degrees. Tails after a mark are split from the row and
 * written back as its indication. lecturasDeAcordes walks the same range and gives one count per
 * row, and repeticionDeLaUnicaFila uses that pairing to move the count of a lone chord row to its
 * block.
 */
#include "core/chords/pegado/Filas.h"

#include "core/chords/IndicacionDeFila.h"
#include "core/chords/lector/FilaEnAmericano.h"
#include "core/chords/lector/Grados.h"
#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/SugerenciaDeFila.h"
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/TextoPegado.h"

#include <algorithm>

namespace corvantix::acordes::pegado
{
    namespace
    {
        std::u32string hastaLaColumna (std::u32string_view texto, std::uint64_t columna)
        {
            // A column past the end takes the whole text, so substr gets a length within bounds.
            return sinEspaciosFinales (texto.substr (0, std::min<std::uint64_t> (columna, texto.size())));
        }

        // "Y te alabaré        al coro...": a short tail after six blanks, ending in dots.
        std::optional<std::u32string> colaTrasHueco (std::u32string_view texto)
        {
            // Expects a text without final blanks, since the ending is judged on its last
            // characters: three dots or the single ellipsis character.
            const bool puntos = texto.size() >= 3 && texto.substr (texto.size() - 3) == U"...";
            if (texto.size() < 6 || ! (puntos || texto.back() == 0x2026)) return std::nullopt;
            const auto hueco = texto.find (U"      ");
            if (hueco == std::u32string_view::npos) return std::nullopt;
            // The gap may be wider than six blanks, and the tail begins at the first character
            // after it.
            auto i = hueco + 6;
            while (i < texto.size() && texto[i] == U' ') ++i;
            const auto cola = texto.substr (i);
            // A second wide gap means spaced-out text rather than one tail, and more than two
            // blanks make it too long: "al coro..." has one and passes.
            if (cola.find (U"      ") != std::u32string_view::npos) return std::nullopt;
            if (std::count (cola.begin(), cola.end(), U' ') > 2) return std::nullopt;
            return std::u32string (cola);
        }

        // The lyric under a chord line, its split syllables joined under the chords.
        std::u32string rellenoBajo (const LineaDeAcordes& acordes, std::u32string letra)
        {
            std::vector<std::uint64_t> columnas;
            columnas.reserve (acordes.fila.acordes.size());
            for (const auto& a : acordes.fila.acordes) columnas.push_back (a.columna);
            return lector::rellenoDeLaLetra (std::move (columnas), std::move (letra));
        }

        // Must name the same types that get a row in filasDe. If the two differ, lecturasDeAcordes
        // no longer has one entry per row.
        bool filaDeRenglon (TipoDeLinea t)
        {
            return t == TipoDeLinea::acordes || t == TipoDeLinea::letra || t == TipoDeLinea::indicacion || t == TipoDeLinea::tablatura
                || t == TipoDeLinea::grados;
        }
    }

    std::u32string sinEspaciosFinales (std::u32string_view texto)
    {
        // Leading blanks are kept, because the columns of chords and lyrics count from the start
        // of the line. Only the blank character is cut, not tabs.
        auto fin = texto.size();
        while (fin > 0 && texto[fin - 1] == U' ') --fin;
        return std::u32string (texto.substr (0, fin));
    }

    std::string_view sinEspaciosFinales (std::string_view texto)
    {
        auto fin = texto.size();
        while (fin > 0 && texto[fin - 1] == ' ') --fin;
        // The result looks into the caller's text, which has to outlive it.
        return texto.substr (0, fin);
    }

    // Finds a tail when the reading ends in a mark followed by one text, and gives the mark's
    // column. The flag is what tells success: column 0 is a possible place for a mark. With
    // soloAsterisco, used for lyrics, "*" is the only mark accepted; chord rows also take slashes,
    // angle signs and the arrow.
    std::pair<std::uint64_t, bool> corteDeLaCola (const lector::Fila& fila, bool soloAsterisco)
    {
        const auto& el = fila.elementos;
        if (el.size() < 2 || el.back().clase != lector::Clase::Texto || el[el.size() - 2].clase != lector::Clase::Marca) return { 0, false };
        // A text that opens with U+2060, the invisible word joiner, is not taken as a tail.
        if (el.back().texto.rfind ("\xE2\x81\xA0", 0) == 0) return { 0, false };
        const auto& m = el[el.size() - 2].texto;
        const bool vale = soloAsterisco ? m == "*" : (m == "*" || m == "//" || m == ">" || m == ">>" || m == "\xE2\x86\x92");
        if (! vale) return { 0, false };
        return { el[el.size() - 2].columna, true };
    }

    std::string conLaColaAlFinal (std::u32string_view texto, std::uint64_t columna, std::u32string_view cola)
    {
        // Everything from columna on, the mark included, is dropped first, so the tail is not
        // written twice.
        return ponerIndicacionFinalDeFila (lector::aTexto (hastaLaColumna (texto, columna)), lector::aTexto (cola));
    }

    FilaP filaDeAcordes (std::u32string_view texto, const lector::Fila& fila)
    {
        FilaP r;
        r.tipo = "acordes";
        const auto [c, hay] = corteDeLaCola (fila, false);
        if (hay)
        {
            const auto cola = lector::aCaracteres (fila.elementos.back().texto);
            // Only the part before the mark is converted to American names, which keeps the words
            // of the tail out of the conversion.
            const auto cabeza = lector::aCaracteres (lector::filaEnAmericano (lector::aTexto (hastaLaColumna (texto, c))));
            // The conversion can change the length, so the cut uses the converted head's own size
            // and not c, which belongs to the original text.
            r.texto = conLaColaAlFinal (cabeza, cabeza.size(), cola);
            r.ponerIndicacion (lector::aTexto (cola));
        }
        else
        {
            r.texto = lector::aTexto (sinEspaciosFinales (lector::filaEnAmericano (texto, fila)));
            r.ponerIndicacion (lector::aTexto (lector::aCaracteres (fila.texto)));
        }
        // Counted first so the list is allocated once at its exact size, as these rows are held
        // until the answer is written.
        r.acordes.reserve (static_cast<std::size_t> (std::count_if (fila.elementos.begin(), fila.elementos.end(),
                                                                    [] (const lector::Elemento& el) { return el.clase == lector::Clase::Acorde; })));
        // The columns are those of the reading, counted on the line as it was given.
        for (const auto& el : fila.elementos)
            if (el.clase == lector::Clase::Acorde)
                r.acordes.push_back ({ el.columna, el.acorde });
        return r;
    }

    std::vector<FilaP> filasDe (const std::vector<Linea>& lineas, std::size_t desde, std::size_t hasta, const Contexto& contexto)
    {
        // One row per line that is neither blank nor a heading: the list is sized once, to
        // what a block keeps until the answer is written.
        std::vector<FilaP> filas;
        std::size_t cuantas = 0;
        for (std::size_t i = desde; i < hasta && i < lineas.size(); ++i)
            if (lineas[i].tipo != TipoDeLinea::vacia && lineas[i].tipo != TipoDeLinea::encabezado) ++cuantas;
        filas.reserve (cuantas);
        for (std::size_t i = desde; i < hasta && i < lineas.size(); ++i)
        {
            const auto& l = lineas[i];
            switch (l.tipo)
            {
                case TipoDeLinea::vacia:
                case TipoDeLinea::encabezado:
                    break;
                case TipoDeLinea::acordes:
                    // A copy, because the chord reading is shared with other lines of the same
                    // text and must stay as it is.
                    filas.push_back (l.acordes->fila);
                    break;
                case TipoDeLinea::letra:
                {
                    FilaP f;
                    f.tipo = "letra";
                    // The first line of the range never counts as under chords, even if a chord
                    // line stands just before the range; the test also keeps i - 1 from going
                    // below zero.
                    const bool bajoAcordes = i > desde && lineas[i - 1].tipo == TipoDeLinea::acordes;
                    // The fill under chords changes only runs with a hyphen or an underscore, and a
                    // tail needs final dots or a "*": most lyric rows are their line without its
                    // final blanks, taken as they are written.
                    const auto llana = sinEspaciosFinales (std::string_view (l.texto));
                    // A cheap test on the bytes for the two endings colaTrasHueco accepts and for
                    // the star; just the lines that may have a tail, or syllables to join, are
                    // decoded.
                    const bool sinCola = ! llana.ends_with ("...") && ! llana.ends_with ("\xE2\x80\xA6") && llana.find ('*') == std::string_view::npos;
                    if (sinCola && (! bajoAcordes || l.texto.find_first_of ("-_") == std::string::npos))
                        f.texto = llana;
                    else
                    {
                        auto decodificada = lector::aCaracteres (l.texto);
                        const auto t = sinEspaciosFinales (bajoAcordes ? rellenoBajo (*lineas[i - 1].acordes, std::move (decodificada))
                                                                       : std::move (decodificada));
                        // The two tails end differently. One found after a gap becomes the
                        // indication while the text stays whole and is written below; one after a
                        // "*" is cut at the mark and rewritten, and escrito keeps the plain text
                        // from replacing it.
                        bool escrito = false;
                        if (auto cola = colaTrasHueco (t))
                            f.ponerIndicacion (lector::aTexto (*cola));
                        else if (t.find (U'*') != std::u32string::npos)
                            if (const auto [c, hay] = corteDeLaCola (l.fila(), true); hay)
                            {
                                const auto colaDeFila = lector::aCaracteres (l.fila().elementos.back().texto);
                                f.texto = conLaColaAlFinal (t, c, colaDeFila);
                                f.ponerIndicacion (lector::aTexto (colaDeFila));
                                escrito = true;
                            }
                        if (! escrito) f.texto = lector::aTexto (t);
                    }
                    // A line read past the degree test needs only its reading's suggestion.
                    if (l.sugerenciaDeLectura != nullptr)
                    {
                        // An empty suggestion means the reading was done and had nothing to
                        // propose, so the line is not read again. Only a null pointer leads to the
                        // full query with the sheet's key.
                        if (*l.sugerenciaDeLectura != '\0') f.sugerenciasPropias().emplace_back (l.sugerenciaDeLectura);
                    }
                    else if (auto s = lector::sugerenciaDeFila (l.texto, contexto.tono); ! s.empty())
                        f.sugerenciasPropias().push_back (std::move (s));
                    filas.push_back (std::move (f));
                    break;
                }
                case TipoDeLinea::indicacion:
                {
                    FilaP f;
                    f.tipo = "indicacion";
                    // Taken from the whole line, so the row still shows the mark, parentheses or
                    // count that classification set apart.
                    f.texto = lector::aTexto (recortar (lector::aCaracteres (l.texto)));
                    // Site text is kept as a row and only tagged, which leaves its removal to
                    // whoever handles the suggestion.
                    if (l.textoDelSitio) f.sugerenciasPropias().push_back ("texto_del_sitio");
                    filas.push_back (std::move (f));
                    break;
                }
                case TipoDeLinea::tablatura:
                {
                    FilaP f;
                    f.tipo = "textoFijo";
                    // Leading blanks stay, as the strings of a tablature are aligned by column.
                    f.texto = sinEspaciosFinales (std::string_view (l.texto));
                    filas.push_back (std::move (f));
                    break;
                }
                case TipoDeLinea::grados:
                {
                    // g stays empty without a key, and may come back empty with one; both cases
                    // share the fallback below.
                    std::string g;
                    if (! contexto.tono.empty())
                        g = lector::gradosEnLetras (l.texto, contexto.tono, l.gradosDeSuSeccion);
                    // Once in letters the row is read again as a chord row, so its columns belong
                    // to the new text g.
                    if (! g.empty())
                        filas.push_back (filaDeAcordes (lector::aCaracteres (g), lector::leerFila (g)));
                    else
                    {
                        FilaP f;
                        // Still typed as a chord row, but with an empty chord list and the degrees
                        // as written; the suggestion tells that they await a key.
                        f.tipo = "acordes";
                        f.texto = sinEspaciosFinales (std::string_view (l.texto));
                        f.sugerenciasPropias().push_back ("grados_sin_tono");
                        filas.push_back (std::move (f));
                    }
                    break;
                }
            }
        }
        return filas;
    }

    CuentaDeFila cuentaDe (const lector::Fila& fila)
    {
        CuentaDeFila c;
        c.repeticiones = fila.repeticiones;
        const auto& el = fila.elementos;
        // Searched from the end, so of several marks with a count the last one gives the column. A
        // reading may state a count with no such mark, and then marcada stays false.
        const auto it = std::find_if (el.rbegin(), el.rend(), [] (const lector::Elemento& e) { return e.clase == lector::Clase::Marca && e.repeticiones > 0; });
        if (it != el.rend())
        {
            c.columna = it->columna;
            c.marcada = true;
        }
        return c;
    }

    std::vector<CuentaDeFila> lecturasDeAcordes (const std::vector<Linea>& lineas, std::size_t desde, std::size_t hasta)
    {
        std::vector<CuentaDeFila> r;
        for (std::size_t i = desde; i < hasta && i < lineas.size(); ++i)
            if (filaDeRenglon (lineas[i].tipo))
            {
                // A row of another type gets a zeroed entry, which keeps the positions in step
                // with the rows of filasDe.
                auto& c = r.emplace_back();
                if (const auto* a = lineas[i].tipo == TipoDeLinea::acordes ? lineas[i].acordes.get() : nullptr)
                    c = CuentaDeFila { a->repeticiones, a->columnaDeLaCuenta, a->hayCuenta };
            }
        return r;
    }

    void repeticionDeLaUnicaFila (BloqueP& bloque, const std::vector<CuentaDeFila>& lecturas)
    {
        // Acts only on a block whose single row is a chord row with a count; with more rows the
        // count belongs to its row and stays in the text.
        if (bloque.filas.size() != 1 || bloque.filas[0].tipo != "acordes" || lecturas.size() != 1 || lecturas[0].repeticiones <= 0) return;
        // Without a mark there is no column to cut at, so the row is left whole.
        if (! lecturas[0].marcada) return;
        // With "Am G x2" and the mark at column 5, the text becomes "Am G" and the block repeats 2
        // times.
        bloque.filas[0].texto = lector::aTexto (hastaLaColumna (lector::aCaracteres (bloque.filas[0].texto), lecturas[0].columna));
        // A count already written for the block takes precedence, although the row's mark has been
        // cut by then.
        if (! bloque.repeticionesEscritas) bloque.repeticiones = lecturas[0].repeticiones;
    }
}
