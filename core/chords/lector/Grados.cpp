/*
 * Reads rows written in scale degrees and spells them as chords in a given key. leerGrado turns
 * one word into semitones, quality and slash part; filaDeGrados uses it to decide whether a whole
 * row is degrees; gradosEnLetras asks that first, then reads the words again and writes the chord
 * names. Qualities are checked by putting them after a C and asking the chord-symbol test, so a
 * degree takes the same qualities as a chord. Nothing is kept between calls.
 */
#include "core/chords/lector/Grados.h"

#include "core/chords/ChordToken.h"
#include "core/chords/KeyNames.h"
#include "core/chords/lector/Elementos.h"
#include "core/chords/lector/PruebasDeFichas.h"
#include "core/chords/lector/TextoDeFila.h"

#include <array>
#include <vector>

namespace corvantix::acordes::lector
{
    namespace
    {
        bool esDigito (char32_t c) { return c >= U'0' && c <= U'9'; }

        // Both tables are indexed by semitones above C, 0 to 11, and must stay in step; the key
        // decides which one spells the row.
        constexpr std::array<std::u32string_view, 12> kSostenidos { U"C", U"C#", U"D", U"D#", U"E", U"F", U"F#", U"G", U"G#", U"A", U"A#", U"B" };
        constexpr std::array<std::u32string_view, 12> kBemoles { U"C", U"Db", U"D", U"Eb", U"E", U"F", U"Gb", U"G", U"Ab", U"A", U"Bb", U"B" };

        int indiceDeLetra (char32_t letra)
        {
            switch (letra)
            {
                case U'A': return 9;
                case U'B': return 11;
                case U'C': return 0;
                case U'D': return 2;
                case U'E': return 4;
                case U'F': return 5;
                // The letters come from raicesPosibles, which yields A to G and turns H into B, so
                // the case left here is G.
                default: return 7;
            }
        }

        struct Tono { int tonica = 0; bool menor = false; bool bemoles = false; };

        bool leerTono (std::string_view texto, Tono& tono)
        {
            const auto t = recortar (aCaracteres (texto));
            // Lower-case roots are not admitted, so "c" is no key. A root is passed over when more
            // than a minor sign follows it; "Fa#m" gives F raised to 6, and minor.
            for (const auto& r : raicesPosibles (t, false))
            {
                int tonica = indiceDeLetra (r.nota);
                bool sostenido = false, bemol = false;
                auto i = r.largo;
                if (i < t.size() && (t[i] == U'#' || t[i] == 0x266F)) { ++tonica; sostenido = true; ++i; }
                else if (i < t.size() && (t[i] == U'b' || t[i] == 0x266D)) { --tonica; bemol = true; ++i; }
                const auto resto = std::u32string_view (t).substr (i);
                bool menor = false;
                if (resto == U"m" || resto == U"-" || resto == U"min") menor = true;
                else if (! resto.empty()) continue;
                // Cb arrives as -1 and B# as 12, while the name tables need 0 to 11.
                tono.tonica = music::pitchClassOf (tonica);
                tono.menor = menor;
                // An accidental in the key's name settles the spelling. Without one, F major and
                // C, D, F and G minor take flats, and the other keys take sharps.
                if (bemol) tono.bemoles = true;
                else if (sostenido) tono.bemoles = false;
                else if (! menor) tono.bemoles = tono.tonica == 5;
                else tono.bemoles = tono.tonica == 0 || tono.tonica == 2 || tono.tonica == 5 || tono.tonica == 7;
                return true;
            }
            return false;
        }

        // The degree quality as the chord-symbol test sees it: tension groups out, the
        // usual alternative spellings rewritten, omissions and "alt" removed.
        std::u32string calidadNormalizada (std::u32string_view calidad)
        {
            std::u32string c;
            for (std::size_t k = 0; k < calidad.size();)
            {
                // A closed group holding a tension list is dropped, so "7(b9)" is tested as "7".
                // Other parentheses stay for the test to judge.
                if (calidad[k] == U'(')
                {
                    const auto cierre = calidad.find (U')', k + 1);
                    if (cierre != std::u32string_view::npos && esTensionEntreParentesis (calidad.substr (k + 1, cierre - k - 1)))
                    {
                        k = cierre + 1;
                        continue;
                    }
                }
                c.push_back (calidad[k++]);
            }
            if (! c.empty() && c[0] == U'-') c[0] = U'm';
            if (c.compare (0, 3, U"Maj") == 0) c[0] = U'm';
            // With a digit behind it the sign stands for "maj" alone: "Δ9" gives "maj9", a bare
            // "Δ" gives "maj7".
            if (const auto d = c.find (U'Δ'); d != std::u32string::npos)
                c.replace (d, 1, d + 1 < c.size() && esDigito (c[d + 1]) ? U"maj" : U"maj7");
            for (const auto w : { U"alt", U"no3", U"no5", U"omit3", U"omit5" })
                if (const auto p = c.find (w); p != std::u32string::npos)
                    c.erase (p, std::u32string_view (w).size());
            return c;
        }

        std::u32string_view sinComaFinal (std::u32string_view t, bool& quitada)
        {
            // One comma at most is taken off, and quitada lets the caller write it back after the
            // chord.
            quitada = ! t.empty() && t.back() == U',';
            return quitada ? t.substr (0, t.size() - 1) : t;
        }

        bool soloMarcas (std::u32string_view t)
        {
            for (const auto c : t)
                if (! esCaracterDeMarca (c)) return false;
            return true;
        }
    }

    // g must arrive fresh, because numero and conBarra are set but not cleared here. After false
    // it may be half filled and must not be used.
    bool leerGrado (std::u32string_view t, Grado& g)
    {
        std::size_t pos = 0;
        bool romano = false, minuscula = false;
        if (! leerNumeroDeGrado (t, pos, g.semitonos, romano, minuscula))
            return false;
        g.menor = minuscula;
        const auto barra = t.find (U'/', pos);
        const auto finCalidad = barra == std::u32string_view::npos ? t.size() : barra;
        g.calidad = std::u32string (t.substr (pos, finCalidad - pos));
        // A lone digit is noted so that gradosEnLetras can add the scale's own quality. "b7" has
        // pos 2 and "5sus4" has a quality, so both keep numero at 0.
        if (! romano && pos == 1 && g.calidad.empty())
            g.numero = static_cast<std::int32_t> (t[0] - U'0');

        if (! g.calidad.empty())
        {
            // A digit right after an Arabic degree is refused: in "47" the 7 could not be told
            // from part of a number.
            if (! romano && esDigito (g.calidad[0]))
                return false;
            if (! music::isChordToken (aTexto (U"C" + calidadNormalizada (g.calidad))))
                return false;
        }
        if (barra == std::u32string_view::npos)
            return true;

        auto p2 = barra + 1;
        std::int32_t semis = 0;
        bool romano2 = false, min2 = false;
        // The slash part must be a bare degree up to the end of the word, so "V/V7" is refused.
        if (! leerNumeroDeGrado (t, p2, semis, romano2, min2) || p2 != t.size())
            return false;
        g.conBarra = true;
        g.barraEsBajo = ! romano2;
        g.barra = semis;
        return true;
    }

    bool filaDeGrados (std::string_view linea, bool deSuSeccion) { return filaDeGrados (aCaracteres (linea), deSuSeccion); }

    bool filaDeGrados (std::u32string_view caracteres, bool deSuSeccion)
    {
        // Asked of most lines of a sheet and answered no by the first word of most: the
        // pieces are walked in place, and only how many read and whether they count "1 2 3"
        // is kept of them.
        std::size_t leidos = 0;
        // Stays true while the degrees read so far are exactly 1, 2, 3 and so on, up to 9; marks
        // between them do not break the count.
        bool cuentaCompases = true;
        std::size_t i = 0;
        const auto n = caracteres.size();
        while (i < n)
        {
            if (caracteres[i] == U' ') { ++i; continue; }
            const auto inicio = i;
            while (i < n && caracteres[i] != U' ') ++i;
            const auto pieza = caracteres.substr (inicio, i - inicio);
            if (soloMarcas (pieza)) continue;
            bool coma = false;
            const auto t = sinComaFinal (pieza, coma);
            Grado g;
            if (! leerGrado (t, g))
                return false;
            cuentaCompases = cuentaCompases && leidos < 9 && t.size() == 1 && t[0] == static_cast<char32_t> (U'1' + leidos);
            ++leidos;
        }
        if (leidos < (deSuSeccion ? 1u : 2u)) return false;
        // This must come before the counting test, which would refuse a lone "1" under its
        // heading.
        if (leidos == 1) return true;
        return ! cuentaCompases;  // "1 2 3 ..." counts bars or beats
    }

    std::string gradosEnLetras (std::string_view grados, std::string_view tonoTexto, bool deSuSeccion)
    {
        Tono tono;
        if (! leerTono (tonoTexto, tono)) return {};
        if (! filaDeGrados (grados, deSuSeccion)) return {};
        const auto& nombres = tono.bemoles ? kBemoles : kSostenidos;
        auto nombre = [&] (long long semis) { return nombres[static_cast<std::size_t> (music::pitchClassOf (tono.tonica + semis))]; };

        std::u32string out;
        const auto caracteres = aCaracteres (grados);
        for (const auto& p : piezasDe (caracteres))
        {
            bool coma = false;
            Grado g;
            std::u32string reemplazo;
            if (leerGrado (sinComaFinal (p.texto, coma), g))
            {
                // A Roman slash part shifts the root itself: "V/V" in C is 7 + 7 = 14 semitones,
                // which is D. An Arabic one leaves the root alone and is added below as the bass,
                // so "1/3" in C gives "C/E".
                reemplazo = nombre (static_cast<long long> (g.semitonos) + (g.conBarra && ! g.barraEsBajo ? g.barra : 0));
                const auto& c = g.calidad;
                // Keeps a lower-case numeral from getting a second minor sign: "ii7" in C gives
                // "Dm7", and "iim7" gives the same.
                const bool yaMenor = (! c.empty() && (c[0] == U'm' || c[0] == 0xB0 || c[0] == 0xF8)) || c.compare (0, 3, U"dim") == 0;
                if (g.menor && ! yaMenor) reemplazo += U'm';
                reemplazo += c;
                // Plain digits take the major scale's chords: in C, "2" gives "Dm" and "7" gives
                // "Bdim".
                if (g.numero == 2 || g.numero == 3 || g.numero == 6) reemplazo += U'm';
                else if (g.numero == 7) reemplazo += U"dim";
                if (g.conBarra && g.barraEsBajo) { reemplazo += U'/'; reemplazo += nombre (g.barra); }
                if (coma) reemplazo += U',';
            }
            else
            {
                // After filaDeGrados has accepted the row, a piece that fails to read here holds
                // mark characters alone and is copied.
                reemplazo = p.texto;
            }
            // A piece keeps its column unless the text before has outgrown it; then one space
            // parts them. "1 6 5" in C gives "C Am G", with the G moved from column 4 to 5.
            const auto hasta = out.empty() ? p.columna : std::max<std::uint64_t> (p.columna, out.size() + 1);
            while (out.size() < hasta) out.push_back (U' ');
            out += reemplazo;
        }
        return aTexto (out);
    }
}
