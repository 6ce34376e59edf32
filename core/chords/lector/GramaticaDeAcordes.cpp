/*
 * Reads one word as a chord written with Latin or letter note names and gives it back in letter
 * notation. leerAcorde strips the tail marks, finds the possible roots, looks in a small
 * per-thread table of past readings and otherwise tries the roots in order with probar. That
 * function rewrites the quality into spellings the chord-symbol test takes, and the test has the
 * last word on what is a chord. An empty acorde means no chord throughout. The table and the
 * working buffers belong to the thread, so calls on different threads do not share them.
 */
#include "core/chords/lector/GramaticaDeAcordes.h"

#include "core/chords/ChordToken.h"
#include "core/chords/Sanitizer.h"
#include "core/chords/lector/TextoDeFila.h"

#include <array>
#include <cstdint>

namespace corvantix::acordes::lector
{
    namespace
    {
        // One spelling of a note name. minuscula marks the spellings that are tried only when the
        // caller admits lower case.
        struct NotaLatina { std::u32string_view nombre; char32_t letra; bool minuscula; };

        // No name here is the start of another, so at most one can match a word. raicesEn files
        // the rows by first character in a table of 128 initials with 8 places each; a new name
        // must begin with an ASCII letter and fit in those places.
        constexpr NotaLatina kNotas[] = {
            { U"SOL", U'G', false }, { U"Sol", U'G', false }, { U"sol", U'G', true },
            { U"DO", U'C', false },  { U"Do", U'C', false },  { U"Dó", U'C', false }, { U"do", U'C', true }, { U"dó", U'C', true },
            { U"RE", U'D', false },  { U"Re", U'D', false },  { U"Ré", U'D', false }, { U"re", U'D', true }, { U"ré", U'D', true },
            { U"MI", U'E', false },  { U"Mi", U'E', false },  { U"mi", U'E', true },
            { U"FA", U'F', false },  { U"Fa", U'F', false },  { U"Fá", U'F', false }, { U"fa", U'F', true }, { U"fá", U'F', true },
            { U"LA", U'A', false },  { U"La", U'A', false },  { U"Lá", U'A', false }, { U"la", U'A', true }, { U"lá", U'A', true },
            { U"SI", U'B', false },  { U"Si", U'B', false },  { U"si", U'B', true },
        };

        // Lower-case note names that are also everyday words. The whole word is compared, so "la"
        // is refused as a chord while "la7" still goes on to be tried.
        bool esPalabraComun (std::u32string_view t)
        {
            static constexpr std::u32string_view kPalabras[] = { U"a", U"e", U"la", U"lá", U"mi", U"si", U"do",
                                                                 U"dó", U"re", U"ré", U"sol", U"fa", U"fá" };
            for (const auto p : kPalabras)
                if (p == t) return true;
            return false;
        }

        bool esDigito (char32_t c) { return c >= U'0' && c <= U'9'; }

        // "#", "b" and the two signs; 0 when the character is no accidental.
        char32_t accidental (char32_t c)
        {
            if (c == U'#' || c == 0x266F) return U'#';
            if (c == U'b' || c == 0x266D) return U'b';
            return 0;
        }

        bool empiezaCon (std::u32string_view t, std::size_t pos, std::u32string_view w)
        {
            return t.size() >= pos + w.size() && t.compare (pos, w.size(), w) == 0;
        }

        // The first match wins, so "maj" must stand before "m"; otherwise "maj7" would leave
        // "aj7", which is no tension list.
        constexpr std::u32string_view kPrefijos[] = { U"add", U"sus", U"omit", U"no", U"maj", U"m" };

        std::size_t largoDelPrefijo (std::u32string_view t)
        {
            for (const auto p : kPrefijos)
                if (empiezaCon (t, 0, p)) return p.size();
            return 0;
        }

        // One tension as written: "b9" fills alteracion, "-9" fills signoAntes and "9-" fills
        // signoDespues. digitos holds one or two digits.
        struct Item { char32_t alteracion = 0; char32_t signoAntes = 0; std::u32string digitos; char32_t signoDespues = 0; };

        // Reads the items of a tension list after its prefix; false when the text is none.
        bool leerItems (std::u32string_view t, std::vector<Item>& items)
        {
            std::size_t i = 0;
            while (true)
            {
                Item it;
                if (i < t.size() && (t[i] == U'b' || t[i] == U'#')) it.alteracion = t[i++];
                if (i < t.size() && (t[i] == U'-' || t[i] == U'+')) it.signoAntes = t[i++];
                const auto d = i;
                while (i < t.size() && esDigito (t[i]) && i - d < 2) ++i;
                // An item without digits fails the whole list. This is also where an empty text
                // and a trailing separator, as in "9,", end.
                if (i == d) return false;
                // The loop above stops after two digits, so a third one here means the number is
                // too long for a tension.
                if (i < t.size() && esDigito (t[i])) return false;
                it.digitos = std::u32string (t.substr (d, i - d));
                if (i < t.size() && (t[i] == U'-' || t[i] == U'+')) it.signoDespues = t[i++];
                items.push_back (std::move (it));
                if (i == t.size()) return true;
                if (t[i] != U'/' && t[i] != U',') return false;
                ++i;
            }
        }

        // Gives the tensions one pair of parentheses apiece, with signs turned into accidentals:
        // "b9,#11" becomes "(b9)(#11)" and "5+" becomes "(#5)". The text must already have passed
        // esTensionEntreParentesis, as the result of leerItems is not looked at here.
        std::u32string reescribirTensiones (std::u32string_view t)
        {
            const auto pre = largoDelPrefijo (t);
            std::vector<Item> items;
            leerItems (t.substr (pre), items);
            std::u32string out;
            for (std::size_t k = 0; k < items.size(); ++k)
            {
                const auto& it = items[k];
                out += U'(';
                // The prefix was cut off once for the whole list and goes back on the first item
                // alone: "add9,11" becomes "(add9)(11)".
                if (k == 0) out += t.substr (0, pre);
                char32_t alt = it.alteracion;
                // A written "b" or "#" wins over a plus or minus sign, and a sign before the
                // digits wins over one after them.
                if (alt == 0)
                {
                    const auto signo = it.signoAntes != 0 ? it.signoAntes : it.signoDespues;
                    if (signo == U'+') alt = U'#';
                    else if (signo == U'-') alt = U'b';
                }
                if (alt != 0) out += alt;
                out += it.digitos;
                out += U')';
            }
            return out;
        }

        void quitarPrimera (std::u32string& t, std::u32string_view palabra, bool& quitada)
        {
            const auto p = t.find (palabra);
            quitada = p != std::u32string::npos;
            if (quitada) t.erase (p, palabra.size());
        }

        // Tells an added tension from a bass after a slash: one or two digits, with an accidental
        // allowed in front, as the "9" of "C6/9".
        bool esNumeroDeBajo (std::u32string_view parte)
        {
            std::size_t i = 0;
            if (i < parte.size() && (parte[i] == U'#' || parte[i] == U'b')) ++i;
            const auto d = parte.size() - i;
            if (d < 1 || d > 2) return false;
            for (; i < parte.size(); ++i)
                if (! esDigito (parte[i])) return false;
            return true;
        }

        // Whether c can stand in a chord's quality, before its bass: the characters the
        // chord-symbol test accepts after a root, and those the rewrite below removes or
        // replaces (the letters of "alt" and of the omissions, "Δ", "-", tension commas).
        bool cabeEnLaCalidad (char32_t c)
        {
            // A new spelling handled in probar needs its characters listed here too, or
            // calidadPosible turns the word away before probar rewrites it.
            if (esDigito (c) || (c >= U'A' && c <= U'G')) return true;
            switch (c)
            {
                case U'a': case U'd': case U'g': case U'i': case U'j': case U'l': case U'm': case U'n':
                case U'o': case U's': case U't': case U'u': case U'M': case U'b': case U'#': case U'+':
                case U'-': case U'(': case U')': case U',': case U'/': case 0x00B0: case 0x00F8: case 0x0394:
                case 0x266D: case 0x266F:
                    return true;
                default:
                    return false;
            }
        }

        // Whether the quality (the text after the root up to the first slash outside
        // parentheses) holds only such characters. Most lyric words that begin like a note
        // name fail here, before any copy is made; a word that passes still takes the full
        // test, so the answer is the same either way.
        bool calidadPosible (std::u32string_view cola)
        {
            int abiertos = 0;
            for (const auto c : cola)
            {
                if (c == U'(') ++abiertos;
                else if (c == U')') --abiertos;
                else if (c == U'/' && abiertos == 0) return true;
                if (! cabeEnLaCalidad (c)) return false;
            }
            return true;
        }

        // Working texts of one try, kept per thread so that their storage outlives the
        // call: the reader tries every word of every row, and fresh strings for each try
        // were a large share of an import.
        struct Borradores
        {
            // partes holds views into cola, so cola must not change from the split until the last
            // bass part has been read.
            std::u32string cola, plano, tensiones, omisiones, prueba;
            std::vector<std::u32string_view> partes;
            std::string utf8;
        };

        Borradores& borradores()
        {
            thread_local Borradores b;
            return b;
        }

        // The chord-symbol test on a code-point text, through a reused UTF-8 buffer.
        bool pasaLaPrueba (std::u32string_view acorde, std::string& utf8)
        {
            aTextoEn (acorde, utf8);
            return music::isChordToken (utf8);
        }

        // Tries one root. The text after it is split at the slashes, its quality rewritten and
        // tested, and then the bass parts are added and the result tested again. The rewriting
        // steps build on one another, so their order matters. Each refusal returns an empty
        // Lectura, on which leerAcorde goes to the next root.
        Lectura probar (std::u32string_view cuerpo, const Raiz& raiz, bool admitirMinusculas)
        {
            if (raiz.minuscula && esPalabraComun (cuerpo))
                return {};
            auto i = raiz.largo;
            // The accidental after the root is skipped for this check and nothing is copied yet;
            // most words that fail leave here without touching the buffers.
            const auto trasLaNota = i < cuerpo.size() && accidental (cuerpo[i]) != 0 ? i + 1 : i;
            if (! calidadPosible (cuerpo.substr (trasLaNota)))
                return {};
            auto& b = borradores();
            char32_t acc = 0;
            if (i < cuerpo.size() && accidental (cuerpo[i]) != 0) acc = accidental (cuerpo[i++]);

            auto& cola = b.cola;
            cola.assign (cuerpo.substr (i));
            // From here on accidentals are plain "b" and "#", the forms that leerItems and
            // esNumeroDeBajo look for.
            for (auto& c : cola)
            {
                if (c == 0x266D) c = U'b';
                else if (c == 0x266F) c = U'#';
            }

            auto& partes = b.partes;
            partes.clear();
            {
                int abiertos = 0;
                std::size_t desde = 0;
                const std::u32string_view vista (cola);
                for (std::size_t k = 0; k < vista.size(); ++k)
                {
                    const auto c = vista[k];
                    if (c == U'(') ++abiertos;
                    else if (c == U')') --abiertos;
                    // A slash inside parentheses separates tensions, not a bass: "7(b9/13)/E"
                    // splits into "7(b9/13)" and "E".
                    if (c == U'/' && abiertos == 0) { partes.push_back (vista.substr (desde, k - desde)); desde = k + 1; }
                }
                // Pushed even when empty, so partes[0] exists for a bare root such as "C".
                partes.push_back (vista.substr (desde));
            }

            auto& plano = b.plano;
            auto& tensiones = b.tensiones;
            plano.clear();
            tensiones.clear();
            const auto calidad = partes[0];
            for (std::size_t k = 0; k < calidad.size();)
            {
                if (calidad[k] == U'(')
                {
                    const auto cierre = calidad.find (U')', k + 1);
                    if (cierre != std::u32string_view::npos)
                    {
                        const auto dentro = calidad.substr (k + 1, cierre - k - 1);
                        // Only a tension list is moved out, to be written after the rest of the
                        // quality. Other groups, and a parenthesis that is not closed, stay in
                        // plano and are left to the test.
                        if (esTensionEntreParentesis (dentro))
                        {
                            tensiones += reescribirTensiones (dentro);
                            k = cierre + 1;
                            continue;
                        }
                    }
                }
                plano.push_back (calidad[k++]);
            }

            // A dash means minor only as the first character of the quality, so "-7" becomes "m7";
            // a later one is left as it is.
            if (! plano.empty() && plano[0] == U'-') plano[0] = U'm';
            if (empiezaCon (plano, 0, U"Maj")) plano[0] = U'm';
            if (const auto d = plano.find (U'Δ'); d != std::u32string::npos)
            {
                const bool digito = d + 1 < plano.size() && esDigito (plano[d + 1]);
                plano.replace (d, 1, digito ? U"maj" : U"maj7");
            }
            bool quitada = false;
            quitarPrimera (plano, U"alt", quitada);
            if (quitada)
            {
                // The digits are looked for before "#5#9" is added, since its own digits would
                // hide a missing seventh. Both "alt" and "7alt" end as "7#5#9".
                bool hayDigito = false;
                for (const auto c : plano) hayDigito = hayDigito || esDigito (c);
                if (! hayDigito) plano += U'7';
                plano += U"#5#9";
            }
            auto& omisiones = b.omisiones;
            omisiones.clear();
            // Omissions are cut out of the quality and put in parentheses behind it, in the order
            // of this list and not as written: "7no3" becomes "7(no3)".
            for (const auto palabra : { std::u32string_view (U"no3"), std::u32string_view (U"no5"),
                                        std::u32string_view (U"omit3"), std::u32string_view (U"omit5") })
            {
                quitarPrimera (plano, palabra, quitada);
                if (quitada) { omisiones += U'('; omisiones += palabra; omisiones += U')'; }
            }
            auto& prueba = b.prueba;
            // The first test uses C as the root and leaves the bass out, so it judges the quality
            // alone and a word that is no chord stops before the bass is read.
            prueba.assign (1, U'C');
            if (acc != 0) prueba += acc;
            prueba += plano;
            prueba += omisiones;
            prueba += tensiones;
            if (! pasaLaPrueba (prueba, b.utf8))
                return {};

            // The same text with the real root: the chord unless its bass fails.
            prueba[0] = raiz.nota;
            bool bajoEnMinuscula = false, yaHayBajo = false;
            for (std::size_t k = 1; k < partes.size(); ++k)
            {
                const auto parte = partes[k];
                // An empty part, as in "C/" or "C//E", is refused, and so is anything that follows
                // a bass.
                if (parte.empty() || yaHayBajo) return {};
                // A number after a slash becomes a tension and does not count as the bass, so
                // "6/9" on C gives "C6(9)" and a bass may still follow.
                if (esNumeroDeBajo (parte)) { prueba += U'('; prueba += parte; prueba += U')'; continue; }
                const auto bajo = bajoEnAmericano (parte, admitirMinusculas);
                if (bajo.empty()) return {};
                // Asking again without lower case tells whether the bass was read only thanks to
                // it; the reading is then flagged just as for a lower-case root.
                if (bajoEnAmericano (parte, false).empty()) bajoEnMinuscula = true;
                prueba += U'/';
                prueba += bajo;
                yaHayBajo = true;
            }
            if (! pasaLaPrueba (prueba, b.utf8))
                return {};
            // The text is copied out, so the buffer keeps its storage for the next try.
            return { prueba, raiz.latina, raiz.minuscula || bajoEnMinuscula };
        }
    }

    namespace
    {
        // The possible roots in order, at most a Latin name and a letter, without a heap
        // allocation: the reader asks this of every word of every row.
        struct Raices
        {
            // Two places are enough because raicesEn stops at the first Latin name that matches
            // and then adds at most one letter.
            Raiz raices[2];
            std::size_t cuantas = 0;
            const Raiz* begin() const { return raices; }
            const Raiz* end() const { return raices + cuantas; }
        };

        // The Latin name goes first, so "Do7" is tried as C before D. The letter remains as a
        // second chance: for "Fadd9", should "Fa" with "dd9" fail, F with "add9" is tried.
        Raices raicesEn (std::u32string_view texto, bool admitirMinusculas)
        {
            Raices out;
            // Every Latin name begins with an ASCII letter: a word is compared only with the
            // names that begin with its own first letter, in the table's order.
            struct PorInicial
            {
                std::array<std::array<std::uint8_t, 8>, 128> indices {};
                std::array<std::uint8_t, 128> cuantas {};
            };
            // Built once, on the first call, and only read afterwards.
            static const PorInicial porInicial = []
            {
                PorInicial t;
                for (std::size_t i = 0; i < std::size (kNotas); ++i)
                {
                    const auto c = static_cast<std::size_t> (kNotas[i].nombre[0]);
                    t.indices[c][t.cuantas[c]++] = static_cast<std::uint8_t> (i);
                }
                return t;
            }();
            // An empty text takes slot 0, where no name is filed, and an initial of 128 or more
            // gets no candidates, so the table is not read out of range.
            const auto inicial = texto.empty() ? std::size_t (0) : static_cast<std::size_t> (texto[0]);
            const auto candidatas = inicial < 128 ? porInicial.cuantas[inicial] : std::uint8_t (0);
            for (std::size_t k = 0; k < candidatas; ++k)
            {
                const auto& n = kNotas[porInicial.indices[inicial][k]];
                if (n.minuscula && ! admitirMinusculas) continue;
                if (empiezaCon (texto, 0, n.nombre))
                {
                    out.raices[out.cuantas++] = { n.letra, n.nombre.size(), true, n.minuscula };
                    break;
                }
            }
            if (! texto.empty())
            {
                const auto c = texto[0];
                // H is read as B. Its lower-case form is not taken, even when lower case is
                // admitted.
                if (c >= U'A' && c <= U'G') out.raices[out.cuantas++] = { c, 1, false, false };
                else if (c == U'H') out.raices[out.cuantas++] = { U'B', 1, false, false };
                else if (admitirMinusculas && c >= U'a' && c <= U'g')
                    out.raices[out.cuantas++] = { static_cast<char32_t> (c - U'a' + U'A'), 1, false, true };
            }
            return out;
        }
    }

    namespace
    {
        // The last readings, one per slot of a small table per thread: a sheet spells the
        // same few chords again and again, and the reading depends on the text alone.
        struct LecturaRecordada
        {
            // cuerpo and admitirMinusculas together are the key. Both are compared on a lookup,
            // because different words can land in the same slot.
            std::u32string cuerpo;
            bool admitirMinusculas = false;
            bool usada = false;
            Lectura lectura;
        };

        LecturaRecordada& lecturaRecordada (std::u32string_view cuerpo, bool admitirMinusculas)
        {
            constexpr std::size_t kCasillas = 1024;
            // The vector keeps its size for the life of the thread, so a reference to a slot stays
            // valid. A new word simply replaces the one in its slot, which bounds the number of
            // entries.
            thread_local std::vector<LecturaRecordada> tabla (kCasillas);
            // The two starting values keep the strict and the lower-case readings of one word in
            // different slots.
            std::uint32_t h = admitirMinusculas ? 0x9E3779B9u : 2166136261u;
            for (const auto c : cuerpo)
                h = (h ^ static_cast<std::uint32_t> (c)) * 16777619u;
            return tabla[h % kCasillas];
        }
    }

    std::vector<Raiz> raicesPosibles (std::u32string_view texto, bool admitirMinusculas)
    {
        const auto r = raicesEn (texto, admitirMinusculas);
        return std::vector<Raiz> (r.begin(), r.end());
    }

    // The whole text must be one note with at most one accidental: "Sol#" gives "G#", while "Gm"
    // and an empty text give nothing.
    std::u32string bajoEnAmericano (std::u32string_view texto, bool admitirMinusculas)
    {
        for (const auto& r : raicesEn (texto, admitirMinusculas))
        {
            std::u32string nota (1, r.nota);
            auto usados = r.largo;
            if (usados < texto.size() && accidental (texto[usados]) != 0) nota += accidental (texto[usados++]);
            if (usados == texto.size()) return nota;
        }
        return {};
    }

    // The prefix may be missing but the list may not: "add9" and "b9,#11" pass, "add" does not.
    bool esTensionEntreParentesis (std::u32string_view texto)
    {
        std::vector<Item> items;
        return leerItems (texto.substr (largoDelPrefijo (texto)), items);
    }

    // The length limit of 40 code points counts the tail marks as well, since it is checked before
    // they are removed.
    Lectura leerAcorde (std::u32string_view token, bool admitirMinusculas)
    {
        if (token.empty() || token.size() > 40)
            return {};
        auto fin = token.size();
        // Tail marks are no part of the reading: "C7*" and "C7" give the same chord and share one
        // slot. A caller that wants the marks has to take them from its own text.
        while (fin > 0 && (token[fin - 1] == U'*' || token[fin - 1] == U',' || token[fin - 1] == U'.' || token[fin - 1] == U';'
                           || token[fin - 1] == U'?'))
            --fin;
        if (fin == 0)
            return {};
        const auto cuerpo = token.substr (0, fin);
        const auto raices = raicesEn (cuerpo, admitirMinusculas);
        // Words that cannot begin a chord leave here, so they push no reading out of the table.
        if (raices.cuantas == 0)
            return {};
        // The reference is held while probar runs, which works because probar does not call
        // leerAcorde and so cannot refill the slot.
        auto& recordada = lecturaRecordada (cuerpo, admitirMinusculas);
        if (recordada.usada && recordada.admitirMinusculas == admitirMinusculas && recordada.cuerpo == cuerpo)
            return recordada.lectura;
        Lectura leida;
        for (const auto& raiz : raices)
            if (auto l = probar (cuerpo, raiz, admitirMinusculas); ! l.acorde.empty())
            {
                leida = std::move (l);
                break;
            }
        // A failed reading is stored too, so a repeated word that is no chord is not tried again
        // while it keeps its slot.
        recordada.cuerpo.assign (cuerpo);
        recordada.admitirMinusculas = admitirMinusculas;
        recordada.lectura = leida;
        recordada.usada = true;
        return leida;
    }

    std::string acordeEnAmericano (std::string_view texto, bool admitirMinusculas)
    {
        // leerAcorde compares code points one by one with names such as "Dó" and does no
        // normalising itself, so the text is normalised before it gets there. A text that is no
        // chord gives an empty string.
        const auto chars = aCaracteres (chord_import::sanitizer::normalize_unicode_nfc_lite (texto));
        return aTexto (leerAcorde (chars, admitirMinusculas).acorde);
    }
}
