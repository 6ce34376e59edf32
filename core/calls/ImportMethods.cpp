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

        /** sectionsToJson's text for the markers of a table: the members in the document's key
            order, each name's and type's text written once and copied for every marker. */
        void writeSections (const song::MarkerTable& table, JsonOut& out)
        {
            struct Texts
            {
                std::string name, type;
            };
            std::vector<Texts> texts;
            texts.reserve (table.names.size());
            const auto quoted = [] (const std::string& s) { return Json (s).dump (-1, ' ', false, Json::error_handler_t::replace); };
            for (const auto& n : table.names)
                texts.push_back ({ R"(,"name":)" + quoted (n.cleanName) + R"(,"startTime":)", R"(,"type":)" + quoted (n.type) + "}" });

            std::size_t bytes = 2;
            for (const auto& m : table.markers)
                bytes += 64 + texts[m.name].name.size() + texts[m.name].type.size();
            out.expect (bytes);
            // Handed over in blocks of many markers: each hand-over costs a call down the writer.
            constexpr std::size_t kBlock = 1 << 15;
            JsonBlocks blocks (out);
            blocks.raw ("[");
            for (std::size_t i = 0; i < table.markers.size(); ++i)
            {
                const auto& m = table.markers[i];
                blocks.raw (i == 0 ? R"({"duration":)" : R"(,{"duration":)");
                blocks.value (m.duration);
                blocks.raw (texts[m.name].name);
                blocks.value (m.startTime);
                blocks.raw (texts[m.name].type);
                if (blocks.size() >= kBlock)
                    blocks.flush();
            }
            blocks.raw ("]");
            blocks.flush();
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
