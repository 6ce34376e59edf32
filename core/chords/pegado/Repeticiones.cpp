/*
 * Finds the blocks of a pasted sheet that repeat an earlier one and leaves suggestions on the
 * blocks and on the sheet. Three passes change the block list in place: one may name the first
 * block, one fills empty headings from an earlier block of the same family and number, and one
 * links blocks whose content matches. A repeat holds a copy of the earlier block's rows and that
 * block's index in repiteA, so the indices hold only while blocks are neither inserted, removed
 * nor reordered. The suggestions are worked out last, from the linked blocks.
 */
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Bloques.h"
#include "core/chords/pegado/Importador.h"
#include "core/chords/pegado/TextoPegado.h"

#include <algorithm>
#include <unordered_map>

namespace corvantix::acordes::pegado
{
    namespace
    {
        // An empty Intro heading lends its name, family and number to block 0 when that block is
        // unnamed and holds nothing but chord rows. The heading stays empty here; encabezadoVacio
        // then finds block 0 under the same family and number and fills the heading from it.
        void introVacia (std::vector<BloqueP>& bloques)
        {
            for (std::size_t i = 0; i < bloques.size(); ++i)
            {
                if (! bloques[i].vacio || bloques[i].familia != "Intro") continue;
                const bool antes = std::any_of (bloques.begin(), bloques.begin() + static_cast<std::ptrdiff_t> (i),
                                                [] (const BloqueP& b) { return b.familia == "Intro"; });
                auto& b0 = bloques[0];
                if (antes || b0.conNombre || b0.filas.empty()) continue;
                if (! std::all_of (b0.filas.begin(), b0.filas.end(), [] (const FilaP& f) { return f.tipo == "acordes"; })) continue;
                b0.conNombre = true;
                b0.nombre = bloques[i].nombre;
                b0.familia = bloques[i].familia;
                b0.numero = bloques[i].numero;
            }
        }

        void encabezadoVacio (std::vector<BloqueP>& bloques)
        {
            for (std::size_t i = 1; i < bloques.size(); ++i)
            {
                auto& b = bloques[i];
                if (! b.vacio || b.familia.empty()) continue;
                // The search runs from the start, so the source is the earliest filled block. With
                // matching blocks at 0, 2 and 4, the last two empty, both get repiteA 0: block 4
                // never points at block 2, though 2 is filled by then.
                for (std::size_t j = 0; j < i; ++j)
                {
                    const auto& o = bloques[j];
                    if (o.vacio || o.familia != b.familia || o.numero != b.numero) continue;
                    b.filas = o.filas;
                    if (b.indicacion.empty()) b.indicacion = o.indicacion;
                    // A count written in the heading itself wins; otherwise the source's count
                    // comes along with its rows.
                    if (! b.repeticionesEscritas) b.repeticiones = o.repeticiones;
                    b.repiteA = static_cast<std::int32_t> (j);
                    b.vacio = false;
                    break;
                }
            }
        }

        // Everything the content comparison checks exactly, in one text: blocks with
        // different keys can never match, so each block is compared only with the earlier
        // blocks of its own key, and the sheet is not compared block by block.
        // Appends a UTF-8 text as code points; ASCII, the usual case, without a decoded copy.
        void anadirCaracteres (std::u32string& f, std::string_view texto)
        {
            for (const auto ch : texto)
                if (static_cast<unsigned char> (ch) >= 0x80)
                {
                    // The whole text is decoded at once, which is why nothing may be appended
                    // before the scan ends.
                    f += lector::aCaracteres (texto);
                    return;
                }
            for (const auto ch : texto)
                f += static_cast<char32_t> (ch);
        }

        // Control characters keep the pieces apart, so chords "A" and "B" cannot read as one chord
        // "AB". An unnamed block with one row of Am and G gives 0, \x01, "acordes", \x02, "Am",
        // \x03, "G", \x03, then the key of the row's indication. Chord columns are left out, so
        // spacing does not change the key.
        void firma (const BloqueP& b, std::u32string& f)
        {
            f.clear();
            f += b.conNombre ? U'1' : U'0';
            if (b.conNombre) f += normalizar (b.nombre);
            for (const auto& fila : b.filas)
            {
                f += U'\x01';
                anadirCaracteres (f, fila.tipo);
                f += U'\x02';
                if (fila.tipo == "acordes")
                {
                    for (const auto& a : fila.acordes) { anadirCaracteres (f, a.acorde); f += U'\x03'; }
                    anadirClaveDeLetra (f, fila.indicacion());
                }
                else if (fila.tipo == "textoFijo")
                    anadirCaracteres (f, fila.texto);
                else
                    anadirClaveDeLetra (f, fila.texto);
            }
        }

        void mismoContenidoQueOtro (std::vector<BloqueP>& bloques)
        {
            // Blocks are grouped by a hash of their key, built in one buffer: holding every key
            // at once cost a long sheet as much as its rows. Blocks whose keys differ but share
            // a hash are told apart by the content comparison, as blocks of one key are.
            std::unordered_map<std::size_t, std::vector<std::size_t>> porFirma;
            std::u32string clave;
            for (std::size_t i = 0; i < bloques.size(); ++i)
            {
                firma (bloques[i], clave);
                auto& candidatos = porFirma[std::hash<std::u32string_view> {} (clave)];
                auto& b = bloques[i];
                // Blocks linked by encabezadoVacio keep that link. Blocks without rows, or with
                // only indications, have too little content to count as a repeat.
                const bool buscar = i >= 1 && b.repiteA == -1 && ! b.filas.empty() && ! b.textoFijo
                    && ! std::all_of (b.filas.begin(), b.filas.end(), [] (const FilaP& f) { return f.tipo == "indicacion"; });
                if (buscar)
                    for (const auto j : candidatos)
                    {
                        const auto& o = bloques[j];
                        if (o.repiteA != -1 || o.textoFijo || o.conNombre != b.conNombre) continue;
                        if (b.conNombre && normalizar (o.nombre) != normalizar (b.nombre)) continue;
                        if (o.filas.size() != b.filas.size() || ! mismoContenido (o.filas, 0, b.filas, 0, b.filas.size())) continue;
                        b.repiteA = static_cast<std::int32_t> (j);
                        // The first copy's rows replace this block's own, so both end up identical
                        // even where the comparison let a difference pass.
                        b.filas = o.filas;
                        break;
                    }
                // Only a first copy is ever taken as the block another repeats.
                if (b.repiteA == -1 && ! b.textoFijo) candidatos.push_back (i);
            }
        }

        // Takes what follows the root: "m7" is minor, while "maj7" and an empty rest are not.
        bool esMenor (std::string_view resto)
        {
            return ! resto.empty() && resto[0] == 'm' && resto.substr (0, 3) != "maj";
        }

        // Doubts the declared key only when at least 8 chords were read and none has its root and
        // mode; a single match is enough to keep quiet. For "F#m" the root is "F#" and the mode
        // minor, so "F#m7" matches and "F#" does not. Rows copied into repeats count again.
        void tonoDudoso (const std::vector<BloqueP>& bloques, const std::u32string& tono, std::vector<std::string>& sugerencias)
        {
            const auto k = lector::aTexto (tono);
            const bool menor = k.size() >= 2 && k.back() == 'm';
            const std::string raiz = menor ? k.substr (0, k.size() - 1) : k;
            std::size_t total = 0, aciertos = 0;
            for (const auto& b : bloques)
                for (const auto& f : b.filas)
                    for (const auto& a : f.acordes)
                    {
                        const auto& c = a.acorde;
                        if (c.empty()) continue;   // a chord symbol always has a root; guard the byte reads
                        // An accidental belongs to the root: "Bb7" gives "Bb", not "B".
                        const std::size_t largo = (c.size() >= 2 && (c[1] == '#' || c[1] == 'b')) ? 2 : 1;
                        ++total;
                        if (c.substr (0, largo) == raiz && esMenor (std::string_view (c).substr (largo)) == menor) ++aciertos;
                    }
            if (total >= 8 && aciertos == 0)
                agregarSugerencia (sugerencias, "tono_declarado_dudoso");
        }
    }

    void repeticionesYSugerencias (std::vector<BloqueP>& bloques, const std::optional<std::u32string>& tonoDeOrigen,
                                   std::vector<std::string>& sugerencias)
    {
        // The order matters: block 0 must have its Intro name before empty headings look for a
        // source, and headings must be filled before contents are compared.
        introVacia (bloques);
        encabezadoVacio (bloques);
        mismoContenidoQueOtro (bloques);

        std::vector<BloqueP*> sinNombre;
        for (auto& b : bloques)
            if (! b.conNombre && ! b.textoFijo) sinNombre.push_back (&b);
        // One unnamed block alone suggests no cuts; from two on, only the first carries the
        // suggestion.
        if (sinNombre.size() >= 2) agregarSugerencia (sinNombre.front()->sugerencias, "cortes_propuestos");

        for (auto& b : bloques)
            if (b.repiteA >= 0) agregarSugerencia (b.sugerencias, "repite_otro_bloque");

        if (tonoDeOrigen) tonoDudoso (bloques, *tonoDeOrigen, sugerencias);
    }
}
