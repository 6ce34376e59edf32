#include "core/chords/pegado/Preparacion.h"

#include "core/chords/Sanitizer.h"
#include "core/chords/lector/ChordPro.h"
#include "core/chords/lector/GramaticaDeAcordes.h"
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Recordados.h"
#include "core/chords/pegado/TextoPegado.h"

#include <algorithm>
#include <array>

namespace corvantix::acordes::pegado
{
    namespace
    {
        constexpr std::array<std::string_view, 10> kLineasDePublicidad {
            "continua despues del anuncio", "el contenido continua despues del anuncio", "continua despues de la publicidad",
            "el contenido continua despues de la publicidad", "continua apos o anuncio", "continua apos a publicidade",
            "advertisement", "publicidad", "publicidade", "sponsored" };
        constexpr std::array<std::string_view, 6> kDirectivasDeComentario { "c", "comment", "ci", "comment italic", "cb", "comment box" };
        struct DirectivaDeSeccion { std::string_view corta, larga, encabezado; };
        constexpr std::array<DirectivaDeSeccion, 3> kDirectivasDeSeccion { {
            { "soc", "start of chorus", "Coro" }, { "sov", "start of verse", "Verso" }, { "sob", "start of bridge", "Puente" } } };

        bool esUna (std::u32string_view n, std::string_view ascii) { return igualAscii (n, ascii); }

        template <std::size_t N>
        bool enTabla (std::u32string_view n, const std::array<std::string_view, N>& tabla)
        {
            return std::any_of (tabla.begin(), tabla.end(), [&] (std::string_view s) { return esUna (n, s); });
        }

        // The text as normalizar folds it, in a buffer longer than any advertisement line;
        // a longer text gives an empty view, which matches none of them.
        struct NormalizadaCorta
        {
            std::array<char32_t, 48> letras {};
            std::size_t n = 0;
            operator std::u32string_view() const { return { letras.data(), n }; }
        };

        NormalizadaCorta normalizadaCorta (std::u32string_view t)
        {
            NormalizadaCorta r;
            for (const auto c : t)
            {
                auto p = plegar (c);
                if (p == 0x2013 || p == 0x2014 || p == U'-' || p == U'_') p = U' ';
                if (p == U' ' && (r.n == 0 || r.letras[r.n - 1] == U' ')) continue;
                if (r.n == r.letras.size()) return {};
                r.letras[r.n++] = p;
            }
            while (r.n > 0 && r.letras[r.n - 1] == U' ') --r.n;
            return r;
        }

        // The advertisement lines all start with one of these letters once folded: a line
        // whose first folded letter is another is no advertisement and needs no folding.
        bool esDePublicidad (std::u32string_view t)
        {
            for (const auto c : t)
            {
                const auto p = plegar (c);
                if (p == 0x2013 || p == 0x2014 || p == U'-' || p == U'_' || p == U' ') continue;
                if (p != U'c' && p != U'e' && p != U'a' && p != U'p' && p != U's') return false;
                return enTabla (normalizadaCorta (t), kLineasDePublicidad);
            }
            return false;
        }

        std::u32string entreCorchetes (std::u32string_view v)
        {
            std::u32string r;
            r.reserve (v.size() + 2);
            r += U'[';
            r += v;
            r += U']';
            return r;
        }

        // A chord the padding repair takes: read in letter notation, with no "." in it. The
        // line is composed already, so the reading needs no second composing pass unless a
        // combining mark is in the piece.
        bool esAcordeDeRelleno (std::u32string_view p)
        {
            if (std::any_of (p.begin(), p.end(), [] (char32_t c) { return c >= 0x300 && c <= 0x327; }))
            {
                const auto a = lector::acordeEnAmericano (lector::aTexto (p), false);
                return ! a.empty() && a.find ('.') == std::string::npos;
            }
            const auto a = lector::leerAcorde (p, false).acorde;
            return ! a.empty() && a.find (U'.') == std::u32string::npos;
        }

        // One line's repair for letter-"a" padding: nullopt for none.
        std::optional<std::u32string> sinSeparadoresA (std::u32string_view s, bool& soloA)
        {
            // A repair needs an "a": a line without one is no padded chord line.
            soloA = false;
            if (s.find (U'a') == std::u32string_view::npos) return std::nullopt;
            soloA = std::all_of (s.begin(), s.end(), [] (char32_t c) { return c == U'a'; });
            if (soloA) return std::u32string();

            std::u32string o;
            bool sawA = false, sawChord = false;
            std::size_t i = 0;
            while (i < s.size())
            {
                const char32_t c = s[i];
                if (c == U' ' || c == U'a')
                {
                    o.push_back (U' ');
                    sawA = sawA || c == U'a';
                    ++i;
                    continue;
                }
                if (c < U'A' || c > U'G') return std::nullopt;
                std::size_t fin = i + 1;
                while (fin < s.size() && s[fin] != U' ' && ! (s[fin] >= U'A' && s[fin] <= U'G' && s[fin - 1] != U'/'))
                    ++fin;
                const auto largo = std::min<std::size_t> (fin - i, 12);
                bool tomado = false;
                for (auto n = largo; n >= 1 && ! tomado; --n)
                {
                    const auto p = s.substr (i, n);
                    if (! esAcordeDeRelleno (p)) continue;
                    o += p;
                    sawChord = true;
                    i += n;
                    tomado = true;
                }
                if (! tomado) return std::nullopt;
            }
            if (! (sawA && sawChord)) return std::nullopt;
            while (! o.empty() && o.back() == U' ') o.pop_back();
            return o;
        }
    }

    std::optional<std::u32string> reemplazoDeDirectiva (std::u32string_view t)
    {
        if (t.size() < 3 || t.front() != U'{' || t.back() != U'}') return std::nullopt;
        const auto inner = t.substr (1, t.size() - 2);
        std::u32string nombre, valor;
        if (const auto p = inner.find (U':'); p != std::u32string_view::npos)
        {
            nombre = normalizar (inner.substr (0, p));
            valor = recortar (inner.substr (p + 1));
        }
        else
            nombre = normalizar (inner);

        if (enTabla (nombre, kDirectivasDeComentario))
            return valor.empty() ? std::u32string() : entreCorchetes (valor);
        for (const auto& d : kDirectivasDeSeccion)
            if (esUna (nombre, d.corta) || esUna (nombre, d.larga))
                return entreCorchetes (valor.empty() ? ancho (d.encabezado) : valor);
        if (esUna (nombre, "eoc") || esUna (nombre, "eov") || esUna (nombre, "eob") || (nombre.size() >= 7 && empiezaCon (nombre, U"end of ")))
            return std::u32string();
        if ((esUna (nombre, "key") || esUna (nombre, "k")) && ! valor.empty())
            return U"Tono: " + valor;
        return std::nullopt;
    }

    namespace
    {
        // What one pasted line becomes: none, one or two lines (inline chords raised over their
        // lyric), each with its padding repair when it has one.
        struct LineaPreparada
        {
            struct Parte
            {
                std::string texto;
                std::optional<std::u32string> reparada;
                bool soloA = false;
                bool larga = false;
            };
            std::array<Parte, 2> partes;
            std::size_t cuantas = 0;
        };

        void anadirParte (LineaPreparada& p, std::u32string_view c)
        {
            auto& parte = p.partes[p.cuantas++];
            parte.larga = c.size() > 500;
            parte.reparada = sinSeparadoresA (c, parte.soloA);
            lector::aTextoEn (c, parte.texto);
        }

        // c is storage for the decoded line, reused from line to line.
        void prepararUna (std::string_view cruda, bool enFormaCorta, std::u32string& c, LineaPreparada& p)
        {
            p.cuantas = 0;
            lector::limpiarLineaEnCaracteresEn (cruda, enFormaCorta, c);
            const auto t = recortado (c);   // read before c is replaced, never after
            if (esDePublicidad (t)) return;
            if (auto r = reemplazoDeDirectiva (t))
                c = std::move (*r);

            // Inline chords need a "[": most lines have none.
            if (c.find (U'[') != std::u32string::npos && c.find (U"](") == std::u32string::npos)
            {
                const auto s = lector::subirChordPro (lector::aTexto (c));
                if (s.hayAcordes)
                {
                    anadirParte (p, lector::aCaracteres (s.acordes));
                    if (! s.letra.empty())
                        anadirParte (p, lector::aCaracteres (s.letra));
                    return;
                }
            }
            while (! c.empty() && c.back() == U' ') c.pop_back();
            anadirParte (p, c);
        }
    }

    std::deque<std::string> prepararLineas (std::string_view texto, std::vector<std::string>& sugerencias)
    {
        namespace san = corvantix::chord_import::sanitizer;
        auto todo = san::normalize_line_endings (texto);
        todo = lector::textoPegadoDeAfuera (todo);
        todo = san::strip_bidi_overrides (todo);
        todo = san::strip_soft_hyphens (todo);

        // The lines are kept in UTF-8, a quarter of their decoded size: a pasted sheet can be
        // megabytes. Each line's padding repair is worked out while it is decoded, and only the
        // lines that have one keep it until the sheet shows whether to apply them.
        std::deque<std::string> lineas;
        bool largas = false;
        std::vector<std::pair<std::size_t, std::u32string>> reemplazos;
        std::size_t reparadas = 0;
        const auto tomar = [&] (const LineaPreparada& p)
        {
            for (std::size_t k = 0; k < p.cuantas; ++k)
            {
                const auto& parte = p.partes[k];
                largas = largas || parte.larga;
                if (parte.reparada)
                {
                    if (! parte.soloA) ++reparadas;
                    reemplazos.emplace_back (lineas.size(), *parte.reparada);
                }
                lineas.push_back (parte.texto);
            }
        };
        // A line of a text in shortest-form UTF-8 is in it too: the text is tested once. Each
        // line is decoded over the storage the one before it used. What a line becomes is a
        // function of its text: a line written again takes what it gave before.
        const bool enFormaCorta = san::is_shortest_form_utf8 (todo);
        std::u32string c;
        LineaPreparada preparada;
        thread_local Recordados<LineaPreparada> recordadas;
        std::size_t inicio = 0;
        while (true)
        {
            const auto fin = todo.find ('\n', inicio);
            const auto cruda = std::string_view (todo).substr (inicio, fin == std::string::npos ? std::string::npos : fin - inicio);

            if (cruda.empty() || cruda.size() > Recordados<LineaPreparada>::kLargoMaximo)
            {
                prepararUna (cruda, enFormaCorta, c, preparada);
                tomar (preparada);
            }
            else
            {
                bool nueva = false;
                auto& casilla = recordadas.lugarDe (cruda, nueva);
                if (! casilla.conValor)
                {
                    prepararUna (cruda, enFormaCorta, c, preparada);
                    if (! nueva)
                    {
                        casilla.valor = preparada;
                        casilla.conValor = true;
                    }
                    tomar (preparada);
                }
                else
                    tomar (casilla.valor);
            }
            if (fin == std::string::npos) break;
            inicio = fin + 1;
        }

        if (largas && std::find (sugerencias.begin(), sugerencias.end(), "sin_saltos_de_linea") == sugerencias.end())
            sugerencias.push_back ("sin_saltos_de_linea");

        if (reparadas >= 3)
            for (const auto& [i, r] : reemplazos) lineas[i] = lector::aTexto (r);
        return lineas;
    }
}
