/*
 * Parses a pasted chord chart and answers with the sheet, by two routes that give the same keys.
 * m_parseChordChart builds the answer as a Json value; p_parseChordChart keeps the parsed sheet
 * and returns a writer that produces the text later. The writer goes from sheet to block to row
 * through the escribir functions, which put commas, brackets and keys in alphabetical order by
 * hand. A key added to one route has to be added to the other, in its alphabetical place.
 */
#include "core/calls/Methods.h"

#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Importador.h"
#include "core/song/JsonReaders.h"

namespace corvantix::cloud
{
    namespace
    {
        // Shared by both routes, so the same payload is parsed under the same key. Without a
        // songKey the key is an empty string.
        acordes::pegado::Opciones opcionesDe (const Json& p)
        {
            acordes::pegado::Opciones opciones;
            opciones.tono = getString (getObject (p, "options"), "songKey", "");
            return opciones;
        }

        // The view points into p and is valid only while p lives unchanged. A missing or
        // non-string rawText gives an empty view.
        std::string_view rawTextOf (const Json& p)
        {
            // Read where the payload holds it: a pasted sheet can be megabytes.
            const auto it = p.is_object() ? p.find ("rawText") : p.end();
            // For a payload that is not an object, the iterator is already p.end(), so the first
            // test fails and nothing is dereferenced.
            return it != p.end() && it->is_string() ? std::string_view (it->get_ref<const std::string&>()) : std::string_view();
        }

        // A block's members are gathered and handed over at once: the plain ASCII texts of most
        // rows need no escaping pass of their own.
        void texto (JsonBlocks& out, std::u32string_view t) { out.text (acordes::lector::aTexto (t)); }

        void entero (JsonBlocks& out, std::int32_t n) { out.raw (std::to_string (n)); }

        void lista (JsonBlocks& out, const std::vector<std::string>& textos)
        {
            out.raw ("[");
            for (std::size_t i = 0; i < textos.size(); ++i)
            {
                // The comma goes before each item but the first, so an empty list comes out as []
                // and no comma is left trailing.
                if (i > 0) out.raw (",");
                out.text (textos[i]);
            }
            out.raw ("]");
        }

        /** filaAJson's text: its members in the document's key order. */
        void escribirFila (JsonBlocks& out, const acordes::pegado::FilaP& f)
        {
            out.raw ("{");
            // The two optional members come first and each brings its own trailing comma. That
            // works because texto and tipo are always written after them.
            if (! f.indicacion().empty())
            {
                out.raw (R"("indicacion":)");
                out.text (f.indicacion());
                out.raw (",");
            }
            if (! f.sugerencias().empty())
            {
                out.raw (R"("sugerencias":)");
                lista (out, f.sugerencias());
                out.raw (",");
            }
            out.raw (R"("texto":)");
            out.text (f.texto);
            out.raw (R"(,"tipo":)");
            out.text (f.tipo);
            out.raw ("}");
        }

        /** bloqueAJson's text, likewise. */
        void escribirBloque (JsonBlocks& out, const acordes::pegado::BloqueP& b)
        {
            out.raw (R"({"filas":[)");
            for (std::size_t i = 0; i < b.filas.size(); ++i)
            {
                if (i > 0) out.raw (",");
                escribirFila (out, b.filas[i]);
            }
            out.raw (R"(],"indicacion":)");
            if (b.indicacion.empty()) out.raw ("null"); else texto (out, b.indicacion);
            out.raw (R"(,"nombre":)");
            // The flag decides here, not the text: a block with conNombre set and an empty name
            // writes "", whereas indicacion above turns into null when empty.
            if (b.conNombre) texto (out, b.nombre); else out.raw ("null");
            out.raw (R"(,"repeticiones":)");
            entero (out, b.repeticiones);
            out.raw (R"(,"repiteA":)");
            // Zero is a real value and is written; only a negative number stands for none. The
            // numero below differs: it starts at 1, so 0 becomes null there.
            if (b.repiteA >= 0) entero (out, b.repiteA); else out.raw ("null");
            out.raw (R"(,"sugerencias":)");
            lista (out, b.sugerencias);
            out.raw (R"(,"vinculo":)");
            // A link needs both a name and a family. With family "x" and numero 2 this writes
            // {"familia":"x","numero":2}; with numero 0 the object stays and its numero is null.
            if (b.conNombre && ! b.familia.empty())
            {
                out.raw (R"({"familia":)");
                out.text (b.familia);
                out.raw (R"(,"numero":)");
                if (b.numero >= 1) entero (out, b.numero); else out.raw ("null");
                out.raw ("}");
            }
            else
                out.raw ("null");
            out.raw ("}");
        }

        // About the answer's length, so a long sheet's answer is made room for once instead of
        // doubling past its size: the rows' texts and codes and the keys around them.
        std::size_t bytesDeLaHoja (const acordes::pegado::HojaLeida& hoja)
        {
            // Length in UTF-8 without converting: U+0041 counts 1, U+00E9 counts 2, U+266D counts
            // 3 and anything above U+FFFF counts 4.
            const auto utf8 = [] (std::u32string_view t)
            {
                std::size_t n = 0;
                for (const auto c : t) n += c <= 0x7F ? 1 : c <= 0x7FF ? 2 : c <= 0xFFFF ? 3 : 4;
                return n;
            };
            // Room for the fixed outer keys. The sum is only handed to expect; the writing itself
            // does not consult it.
            std::size_t bytes = 256;
            for (const auto& b : hoja.bloques)
            {
                bytes += 140 + utf8 (b.nombre) + utf8 (b.indicacion) + b.familia.size();
                for (const auto& s : b.sugerencias) bytes += 3 + s.size();
                for (const auto& f : b.filas)
                {
                    // The 24 covers {"texto":"","tipo":""} and a separating comma, 23 characters;
                    // the 16 is exactly "indicacion":"" and its comma.
                    bytes += 24 + f.tipo.size() + f.texto.size() + (f.indicacion().empty() ? 0 : 16 + f.indicacion().size());
                    for (const auto& s : f.sugerencias()) bytes += 18 + s.size();
                }
            }
            // Adds one part in 64: an estimate of 64000 bytes becomes 65000.
            return bytes + bytes / 64;   // a few quotes and control characters escaped
        }

        void escribirHoja (JsonOut& json, const acordes::pegado::HojaLeida& hoja)
        {
            // Comes before any output, since the room is of use only ahead of the writing.
            json.expect (bytesDeLaHoja (hoja));
            JsonBlocks out (json);
            // The key appears twice in the answer, as metadata.sourceKey and as tonoDeOrigen; one
            // lambda keeps the two alike.
            const auto tono = [&] { if (hoja.tonoDeOrigen) texto (out, *hoja.tonoDeOrigen); else out.raw ("null"); };
            out.raw (R"({"appliedRules":[],"bloques":[)");
            for (std::size_t i = 0; i < hoja.bloques.size(); ++i)
            {
                if (i > 0) out.raw (",");
                escribirBloque (out, hoja.bloques[i]);
                // Handing over after each block keeps the gathered text to about one block instead
                // of the whole sheet.
                out.flush();
            }
            out.raw (R"(],"diagnosticNotes":[],"metadata":{"artist":null,"bpm":null,"capo":null,"sourceKey":)");
            tono();
            out.raw (R"(,"timeSignature":null,"title":null},"sugerencias":)");
            lista (out, hoja.sugerencias);
            out.raw (R"(,"tonoDeOrigen":)");
            tono();
            out.raw (R"(,"warnings":[]})");
            // Hands over the tail written since the last block. For a sheet without blocks this is
            // the only flush.
            out.flush();
        }
    }

    Json m_parseChordChart (const Json& p)
    {
        // The view from rawTextOf stays valid during the parse because p is a reference that
        // outlives the call.
        auto leido = acordes::pegado::leerPegado (rawTextOf (p), opcionesDe (p));
        // tonoDeOrigen is needed in two places and so is copied; sugerencias and bloques are each
        // used once and moved out of leido.
        return {
            { "metadata", { { "title", nullptr }, { "artist", nullptr }, { "bpm", nullptr }, { "timeSignature", nullptr }, { "capo", nullptr },
                            { "sourceKey", leido["tonoDeOrigen"] } } },
            { "warnings", Json::array() },
            { "diagnosticNotes", Json::array() },
            { "appliedRules", Json::array() },
            { "tonoDeOrigen", leido["tonoDeOrigen"] },
            { "sugerencias", std::move (leido["sugerencias"]) },
            { "bloques", std::move (leido["bloques"]) },
        };
    }

    ResultWriter p_parseChordChart (Json p)
    {
        // The pasted text is taken out of the payload and let go once its lines are cut.
        std::string texto;
        // p was taken by value, so moving the string out of it changes nothing for the caller. A
        // missing or non-string rawText leaves texto empty.
        if (p.is_object())
            if (const auto it = p.find ("rawText"); it != p.end() && it->is_string()) texto = std::move (it->get_ref<std::string&>());
        // Must be read before the next line, which drops the rest of the payload ahead of the
        // parse.
        const auto opciones = opcionesDe (p);
        p = nullptr;
        auto hoja = acordes::pegado::leerHojaSoltandoTexto (std::move (texto), opciones);
        // The sheet is moved into the lambda, which then owns all it needs and can run after this
        // function has returned.
        return [hoja = std::move (hoja)] (JsonOut& out) { escribirHoja (out, hoja); };
    }
}
