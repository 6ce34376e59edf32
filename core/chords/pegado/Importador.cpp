/*
 * Reads pasted sheet text into blocks and can write the result as JSON. The text is cut into
 * lines, each line gets a type, and passes over neighbouring lines then settle lone chords that
 * may be words and rows of degrees. The typed lines are divided into spans, each span is built
 * into blocks, and the rules over the whole list run last. That order matters: every line needs
 * its type before its neighbours are judged, and a span's lines are emptied once its blocks stand,
 * so later steps must not read them again.
 */
#include "core/chords/pegado/Importador.h"

#include "core/chords/lector/Grados.h"
#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Bloques.h"
#include "core/chords/pegado/Clasificacion.h"
#include "core/chords/pegado/Filas.h"
#include "core/chords/pegado/Preparacion.h"
#include "core/chords/pegado/TextoPegado.h"

namespace corvantix::acordes::pegado
{
    namespace
    {
        using nlohmann::json;

        // A half-open range of lines, desde up to but not including hasta. With a heading, desde
        // is the heading line itself and the body starts at desde + 1. The pointer is good only
        // until soltarLineas empties that line.
        struct Tramo
        {
            bool conEncabezado = false;
            const Encabezado* encabezado = nullptr;   // its heading line's, not a copy
            std::size_t desde = 0, hasta = 0;
        };

        bool encabezadoSinResto (const Linea& l) { return l.tipo == TipoDeLinea::encabezado && l.encabezado->resto.empty(); }

        // A lone chord that is also a word ("Mi", "La", "A") stays a chord only where the sheet
        // has chord lines of its notation and the neighbours make it look like one.
        void acordesAmbiguos (std::vector<Linea>& lineas, const Contexto& ctx)
        {
            // Goes forward in place, so the line below has not been settled yet. With two "La"
            // lines above a lyric, the first sees a chord line below it and becomes a lyric, while
            // the second sees the lyric and can stay a chord.
            const auto n = lineas.size();
            for (std::size_t i = 0; i < n; ++i)
            {
                auto& l = lineas[i];
                if (l.tipo != TipoDeLinea::acordes || ! l.acordes->acordeAmbiguo) continue;
                const bool flag = l.acordes->latina ? ctx.hayAcordesLatinos : ctx.hayAcordesEnLetras;
                bool queda = false;
                // The first line has no heading above to vouch for it, so only a lyric right below
                // can keep it a chord.
                if (i == 0)
                    queda = n >= 2 && lineas[1].tipo == TipoDeLinea::letra && flag;
                else if (i < n - 1)
                    queda = (lineas[i + 1].tipo == TipoDeLinea::letra && flag)
                         || (lineas[i + 1].tipo != TipoDeLinea::letra && encabezadoSinResto (lineas[i - 1]) && lineas[i + 1].tipo == TipoDeLinea::vacia && flag);
                else
                    queda = encabezadoSinResto (lineas[i - 1]) && flag;
                // Only the type changes and the chord record stays on the line, so later steps
                // must go by tipo and not by whether acordes is set.
                if (! queda) l.tipo = TipoDeLinea::letra;
            }
        }

        // Decides whether lyrics may end the heading's span. A heading of fixed text never counts,
        // whatever its family, and any other heading counts when chords follow it on its own line.
        bool esInstrumental (const Encabezado& e)
        {
            if (e.textoFijo) return false;
            if (e.familia == "Solo" || e.familia == "Intro" || e.familia == "Interludio" || e.familia == "Instrumental") return true;
            return ! e.resto.empty() && lector::leerFila (e.resto).tipo == lector::TipoDeFila::Acordes;
        }

        std::vector<Tramo> tramosDe (const std::vector<Linea>& lineas)
        {
            std::vector<Tramo> tramos;
            Tramo t;
            bool instrumental = false;
            const auto n = lineas.size();
            for (std::size_t i = 0; i < n; ++i)
            {
                const auto& l = lineas[i];
                if (l.tipo == TipoDeLinea::encabezado)
                {
                    t.hasta = i;
                    tramos.push_back (std::move (t));
                    t = Tramo { true, l.encabezado.get(), i, 0 };
                    instrumental = esInstrumental (*l.encabezado);
                    continue;
                }
                // An instrumental section ends where sung lines begin. The chord line right above
                // a lyric must go with it, or the lyric would lose its chords to the section
                // before. The flag is then cleared, so a heading's span is cut this way once at
                // most.
                if (t.conEncabezado && instrumental
                    && (l.tipo == TipoDeLinea::letra || (l.tipo == TipoDeLinea::acordes && i + 1 < n && lineas[i + 1].tipo == TipoDeLinea::letra)))
                {
                    t.hasta = i;
                    tramos.push_back (std::move (t));
                    t = Tramo { false, nullptr, i, 0 };
                    instrumental = false;
                }
            }
            t.hasta = n;
            tramos.push_back (std::move (t));
            return tramos;
        }

        // Builds the block of one heading: its own fields, then the row written on the heading
        // line, then the rows of the body. pendiente runs from call to call, bringing in an
        // indication found at the end of the span before and taking out one meant for the next.
        BloqueP bloqueConEncabezado (const std::vector<Linea>& lineas, const std::vector<Tramo>& tramos, std::size_t s, const Contexto& ctx,
                                     std::optional<std::u32string>& tonoDeOrigen, std::u32string& pendiente)
        {
            const auto& S = tramos[s];
            const auto& H = *S.encabezado;
            BloqueP b;
            b.conNombre = true;
            b.nombre = H.nombre;
            b.indicacion = H.indicacion;
            b.familia = H.familia;
            b.numero = H.numero;
            b.textoFijo = H.textoFijo;
            // Zero means that the heading states no count; the block then keeps its default and is
            // not marked as having a written one.
            if (H.repeticiones > 0)
            {
                b.repeticiones = H.repeticiones;
                b.repeticionesEscritas = true;
            }
            // The heading's own indication wins over the one carried in. The carried one is
            // cleared either way, so it can't reach a later block.
            if (b.indicacion.empty() && ! pendiente.empty()) b.indicacion = pendiente;
            pendiente.clear();

            // Looks only at the last line that is not blank. With a heading at 4, a lyric at 5, a
            // blank at 6, an indication at 7, a blank at 8 and the next heading at 9, the walk
            // skips 8 and stops at 7: fin becomes 7 and the text goes to the next block. The walk
            // ends before the heading line, so k - 1 stays inside the span.
            auto fin = S.hasta;
            for (auto k = S.hasta; k-- > S.desde + 1;)
            {
                if (lineas[k].tipo == TipoDeLinea::vacia) continue;
                if (lineas[k].indicacionReconocida && lineas[k - 1].tipo == TipoDeLinea::vacia && s + 1 < tramos.size()
                    && tramos[s + 1].conEncabezado && tramos[s + 1].desde == S.hasta)
                {
                    pendiente = recortar (lector::aCaracteres (lineas[k].texto));
                    fin = k;
                }
                break;
            }

            // The readings matter only to a block of one row: they are gathered at the end, and
            // only for such a block.
            std::optional<CuentaDeFila> lecturaDelResto;
            // Rows from the heading line that have no count of their own; empty counts stand in
            // for them below.
            std::size_t filasDelRestoSinLectura = 0;
            if (! H.resto.empty())
            {
                auto f = lector::leerFila (H.resto);
                if (f.tipo == lector::TipoDeFila::Acordes)
                {
                    b.filas.push_back (filaDeAcordes (H.resto, f));
                    lecturaDelResto = cuentaDe (f);
                }
                else
                {
                    auto l = clasificar (H.resto, tonoDeOrigen);
                    // Text after a heading can't open another block here, so whatever reads as a
                    // heading or as blank is kept as a lyric, with the reading already made of it.
                    if (l.tipo == TipoDeLinea::vacia || l.tipo == TipoDeLinea::encabezado)
                    {
                        l.tipo = TipoDeLinea::letra;
                        l.lectura = std::make_unique<const lector::Fila> (std::move (f));
                    }
                    // Read as a range of its own, so it is not paired with the lines below the
                    // heading.
                    std::vector<Linea> una;
                    una.push_back (std::move (l));
                    for (auto& fila : filasDe (una, 0, 1, ctx))
                    {
                        b.filas.push_back (std::move (fila));
                        ++filasDelRestoSinLectura;
                    }
                }
            }

            // Fixed text is never read for chords: each line that is not blank becomes a row as
            // written, less its trailing blanks.
            if (b.textoFijo)
            {
                for (auto j = S.desde + 1; j < fin; ++j)
                    if (lineas[j].tipo != TipoDeLinea::vacia)
                    {
                        FilaP f;
                        f.tipo = "textoFijo";
                        f.texto = sinEspaciosFinales (std::string_view (lineas[j].texto));
                        b.filas.push_back (std::move (f));
                    }
            }
            else
            {
                auto filas = filasDe (lineas, S.desde + 1, fin, ctx);
                if (b.filas.empty())
                    b.filas = std::move (filas);
                else
                {
                    b.filas.reserve (b.filas.size() + filas.size());
                    for (auto& f : filas) b.filas.push_back (std::move (f));
                }
            }
            b.filas.shrink_to_fit();   // kept until the answer is written: no room past its rows
            b.vacio = b.filas.empty();
            if (b.filas.size() == 1)
            {
                // The counts go in the order of the rows: the heading line's first, then the
                // body's. Fixed text adds none for its body.
                std::vector<CuentaDeFila> lecturas;
                if (lecturaDelResto) lecturas.push_back (*lecturaDelResto);
                lecturas.resize (lecturas.size() + filasDelRestoSinLectura);
                if (! b.textoFijo)
                    for (const auto& l : lecturasDeAcordes (lineas, S.desde + 1, fin)) lecturas.push_back (l);
                repeticionDeLaUnicaFila (b, lecturas);
            }
            return b;
        }

        // A span's lines are in its blocks once they are built: their texts and readings go
        // then, so a long sheet never holds all its lines and all its rows at once.
        void soltarLineas (std::vector<Linea>& lineas, std::size_t desde, std::size_t hasta)
        {
            for (auto i = desde; i < hasta && i < lineas.size(); ++i)
            {
                auto& l = lineas[i];
                // Swapping with an empty string gives the storage back, where clear() could keep
                // it. The type is left as it was.
                std::string().swap (l.texto);
                l.indicacion.reset();
                l.lectura.reset();
                l.acordes.reset();
                l.encabezado.reset();
            }
        }

        json filaAJson (const FilaP& f)
        {
            json r = { { "tipo", f.tipo }, { "texto", f.texto } };
            // Unlike the block's keys, which are always written, a row's optional keys are left
            // out when empty.
            if (! f.indicacion().empty()) r["indicacion"] = f.indicacion();
            if (! f.sugerencias().empty()) r["sugerencias"] = f.sugerencias();
            return r;
        }
    }

    json bloqueAJson (const BloqueP& b)
    {
        json filas = json::array();
        for (const auto& f : b.filas) filas.push_back (filaAJson (f));
        json vinculo = nullptr;
        // A link needs both a name and a family. A number below 1 means none, so a plain "Coro"
        // gives that family with a null number.
        if (b.conNombre && ! b.familia.empty())
            vinculo = { { "familia", b.familia }, { "numero", b.numero >= 1 ? json (b.numero) : json (nullptr) } };
        return {
            { "nombre", b.conNombre ? json (lector::aTexto (b.nombre)) : json (nullptr) },
            { "indicacion", b.indicacion.empty() ? json (nullptr) : json (lector::aTexto (b.indicacion)) },
            { "repeticiones", b.repeticiones },
            { "vinculo", vinculo },
            { "repiteA", b.repiteA >= 0 ? json (b.repiteA) : json (nullptr) },
            { "sugerencias", b.sugerencias.empty() ? json::array() : json (b.sugerencias) },
            { "filas", filas },
        };
    }

    namespace
    {
        // The lines of a sheet, cut and cleaned, read into its blocks.
        HojaLeida leerLineas (HojaLeida hoja, std::deque<std::string> textos, const Opciones& opciones)
        {
            auto& sugerencias = hoja.sugerencias;

            auto& tonoDeOrigen = hoja.tonoDeOrigen;
            std::vector<Linea> lineas;
            lineas.reserve (textos.size());
            // Each text goes into its line: the deque gives its storage back as it empties.
            for (; ! textos.empty(); textos.pop_front())
                lineas.push_back (clasificar (std::move (textos.front()), tonoDeOrigen));

            Contexto ctx;
            ctx.tono = opciones.tono;
            // Only a line of two or more chords proves that the sheet uses a notation, as a lone
            // chord may be a word. The whole sheet is scanned before acordesAmbiguos, so a chord
            // line at the foot counts for a lone chord at the top.
            for (const auto& l : lineas)
                if (l.tipo == TipoDeLinea::acordes && l.acordes->fila.acordes.size() >= 2)
                    (l.acordes->latina ? ctx.hayAcordesLatinos : ctx.hayAcordesEnLetras) = true;

            acordesAmbiguos (lineas, ctx);

            // Comes after acordesAmbiguos, which makes new lyric lines, and before tramosDe, where
            // a line still typed as a lyric would end an instrumental section.
            for (std::size_t i = 1; i < lineas.size(); ++i)
            {
                auto& l = lineas[i];
                if (l.tipo == TipoDeLinea::letra && encabezadoSinResto (lineas[i - 1])
                    && (i + 1 == lineas.size() || lineas[i + 1].tipo == TipoDeLinea::vacia)
                    && lector::esFilaDeGradosDeSuSeccion (l.texto))
                {
                    l.tipo = TipoDeLinea::grados;
                    l.gradosDeSuSeccion = true;
                }
            }

            const auto tramos = tramosDe (lineas);
            auto& bloques = hoja.bloques;
            bloques.reserve (tramos.size());
            // Filled only when the next span has a heading, so the very next call takes it.
            std::u32string pendiente;
            for (std::size_t s = 0; s < tramos.size(); ++s)
            {
                const auto& t = tramos[s];
                if (t.conEncabezado)
                    bloques.push_back (bloqueConEncabezado (lineas, tramos, s, ctx, tonoDeOrigen, pendiente));
                else
                {
                    bool algo = false;
                    for (auto i = t.desde; i < t.hasta && ! algo; ++i) algo = lineas[i].tipo != TipoDeLinea::vacia;
                    if (algo) bloquesSinNombre (lineas, t.desde, t.hasta, ctx, bloques);
                }
                soltarLineas (lineas, t.desde, t.hasta);
            }

            // The lines are in the blocks now: the rules over the whole list need only those.
            std::vector<Linea>().swap (lineas);
            repeticionesYSugerencias (bloques, tonoDeOrigen, sugerencias);
            return hoja;
        }
    }

    HojaLeida leerHoja (std::string_view texto, const Opciones& opciones)
    {
        HojaLeida hoja;
        auto textos = prepararLineas (texto, hoja.sugerencias);
        return leerLineas (std::move (hoja), std::move (textos), opciones);
    }

    HojaLeida leerHojaSoltandoTexto (std::string texto, const Opciones& opciones)
    {
        HojaLeida hoja;
        auto textos = prepararLineas (texto, hoja.sugerencias);
        // The lines own their text, so the sheet can go before they are read. A caller gains from
        // this only by moving its string in.
        std::string().swap (texto);
        return leerLineas (std::move (hoja), std::move (textos), opciones);
    }

    json leerPegado (std::string_view texto, const Opciones& opciones)
    {
        // The blocks stay alive until the JSON is complete, so both are held at once here.
        const auto hoja = leerHoja (texto, opciones);
        json lista = json::array();
        for (const auto& b : hoja.bloques) lista.push_back (bloqueAJson (b));
        return {
            { "tonoDeOrigen", hoja.tonoDeOrigen ? json (lector::aTexto (*hoja.tonoDeOrigen)) : json (nullptr) },
            { "sugerencias", hoja.sugerencias.empty() ? json::array() : json (hoja.sugerencias) },
            { "bloques", lista },
        };
    }
}
