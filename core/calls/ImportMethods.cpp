#include "core/calls/Methods.h"

#include "core/calls/AbletonSet.h"
#include "core/calls/ArchiveSongs.h"
#include "core/calls/FieldReaders.h"
#include "core/calls/MarkerCsv.h"
#include "core/calls/TimeForms.h"
#include "core/calls/ZipDirectory.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvantix::cloud
{
    namespace
    {
        Json abletonToJson (const song::AbletonParseResult& r)
        {
            return { { "parsed", r.parsed },
                     { "timeSignature", r.timeSignature ? tsToJson (*r.timeSignature) : Json (nullptr) },
                     { "timeSignatureMap", tsMapToJson (r.timeSignatureMap) },
                     { "tempoMap", tempoMapToJson (r.tempoMap) },
                     { "duration", r.duration },
                     { "sections", sectionsToJson (r.sections) } };
        }

        const Json* findMember (const Json& payload, const char* key)
        {
            if (! payload.is_object())
                return nullptr;
            const auto it = payload.find (key);
            return it != payload.end() ? &*it : nullptr;
        }
    }

    Json m_parseAbletonXML (const Json& p)
    {
        return abletonToJson (song::parseAbletonXML (getString (p, "xmlText", "")));
    }

    Json m_parseAbletonFile (const Json& p)
    {
        return abletonToJson (song::parseAbletonFile (parseBase64 (getString (p, "bytesBase64", ""))));
    }

    namespace
    {
        /** The marker list of a payload, read by `read` (readMarkerList or readMarkerTable). */
        template <class Read>
        auto readMarkers (const Json& p, Read read)
        {
            // Read where the payload holds it: a list of a million markers is tens of megabytes.
            const auto* csv = findMember (p, "csvText");
            const std::string_view text = csv != nullptr && csv->is_string() ? std::string_view (csv->get_ref<const std::string&>()) : std::string_view();
            const auto bpm = getDouble (p, "bpm", 0.0);
            const auto* ts = findMember (p, "timeSignature");
            const auto* map = findMember (p, "timeSignatureMap");
            auto list = read (text, bpm, ts != nullptr ? parseTs (*ts) : timing::TimeSignature {},
                              map != nullptr ? parseTsMap (*map) : timing::TimeSignatureMap {});
            if (! list.error.empty())
                throw std::invalid_argument (list.error);   // the page is told why, not handed []
            return list;
        }

        song::ParsedSections markerSections (const Json& p) { return readMarkers (p, song::readMarkerList).sections; }

        /** What the JSON writer puts as it is between the quotes of a string. */
        bool plainInJson (std::string_view s)
        {
            for (const char c : s)
                if ((unsigned char) c < 0x20 || (unsigned char) c > 0x7e || c == '"' || c == '\\')
                    return false;
            return true;
        }

        /** sectionsToJson's text for the markers of a table, the members in the document's key
            order, written in the form the out hands over: the pieces every marker shares are
            put in that form once, and each marker's own values are added to them in blocks.
            A list of different names has about as many mappings as markers, so a mapping's
            texts are written where its marker is, not worked out ahead for each. */
        void writeSections (const song::MarkerTable& table, JsonOut& out)
        {
            std::string first, next, name, startTime, type, close, quote, open, end;
            out.encode (R"({"duration":)", first);
            out.encode (R"(,{"duration":)", next);
            out.encode (R"(,"name":)", name);
            out.encode (R"(,"startTime":)", startTime);
            out.encode (R"(,"type":)", type);
            out.encode ("}", close);
            out.encode ("\"", quote);
            out.encode ("[", open);
            out.encode ("]", end);

            std::string block, piece;
            const auto number = [&] (double v) {
                piece.clear();
                appendJsonNumber (v, piece);
                out.encode (piece, block);
            };
            const auto text = [&] (const std::string& s) {
                if (plainInJson (s))
                {
                    block += quote;
                    out.encode (s, block);
                    block += quote;
                    return;
                }
                piece = Json (s).dump (-1, ' ', false, Json::error_handler_t::replace);
                out.encode (piece, block);
            };

            const auto shared = next.size() + name.size() + startTime.size() + type.size() + close.size() + 4 * quote.size();
            std::size_t bytes = open.size() + end.size();
            for (const auto& m : table.markers)
                bytes += shared + 24 + table.names[m.name].cleanName.size() + table.names[m.name].type.size();
            out.expect (bytes);

            // Handed over in blocks of many markers: each hand-over costs a call down the writer.
            constexpr std::size_t kBlock = 1 << 15;
            block.reserve (kBlock + 1024);
            block += open;
            for (std::size_t i = 0; i < table.markers.size(); ++i)
            {
                const auto& m = table.markers[i];
                const auto& mapping = table.names[m.name];
                block += i == 0 ? first : next;
                number (m.duration);
                block += name;
                text (mapping.cleanName);
                block += startTime;
                number (m.startTime);
                block += type;
                text (mapping.type);
                block += close;
                if (block.size() >= kBlock)
                {
                    out.writeEncoded (block);
                    block.clear();
                }
            }
            block += end;
            out.writeEncoded (block);
        }
    }

    Json m_parseCSVSections (const Json& p)
    {
        return sectionsToJson (markerSections (p));
    }

    ResultWriter p_parseCSVSections (Json p)
    {
        auto table = std::make_shared<song::MarkerTable> (readMarkers (p, song::readMarkerTable));
        p = nullptr;   // the list's text goes before its answer is written
        return [table = std::move (table)] (JsonOut& out) { writeSections (*table, out); };
    }

    Json m_cancionesDelArchivo (const Json& p)
    {
        const auto result = song::cancionesDelArchivo (parseStringArrayDirect (getArray (p, "rutas")));
        auto grupos = Json::array();
        for (const auto& c : result.canciones)
            grupos.push_back ({ { "nombre", c.nombre }, { "rutas", c.rutas } });
        return { { "grupos", std::move (grupos) }, { "varias", result.varias } };
    }

    Json m_nombreDeEntradaDelZip (const Json& p)
    {
        std::vector<std::uint8_t> bytes;
        for (const auto& e : getArray (p, "bytes"))
        {
            if (e.is_number_unsigned())
            {
                if (e.get<std::uint64_t>() <= 255)
                    bytes.push_back (static_cast<std::uint8_t> (e.get<std::uint64_t>()));
            }
            else if (e.is_number_integer())
            {
                const auto v = e.get<std::int64_t>();
                if (v >= 0 && v <= 255)
                    bytes.push_back (static_cast<std::uint8_t> (v));
            }
        }
        return { { "nombre", storage::nombreDeEntradaDelZip (bytes, getBool (p, "banderaUtf8", false)) } };
    }
}
