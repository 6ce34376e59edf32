#include "core/calls/Gateway.h"

#include "core/calls/Methods.h"

#include <exception>

namespace corvantix::cloud
{
    const std::vector<CoreMethod>& coreMethods()
    {
        // Dispatch order. A null call is a method whose rules belong to parts of the core
        // not built yet: it answers "method not available" until they are.
        static const std::vector<CoreMethod> table {
            { "parseAbletonXML", m_parseAbletonXML },
            { "parseAbletonFile", m_parseAbletonFile },
            { "parseCSVSections", m_parseCSVSections },
            { "cancionesDelArchivo", m_cancionesDelArchivo },
            { "nombreDeEntradaDelZip", m_nombreDeEntradaDelZip },
            { "mapMarkerToSectionType", m_mapMarkerToSectionType },
            { "isCountSection", m_isCountSection },
            { "planificarIgualarLargos", m_planificarIgualarLargos },
            { "recorridoDebeOfrecerse", m_recorridoDebeOfrecerse },
            { "recorridoPasosVigentes", m_recorridoPasosVigentes },
            { "planificarNivelacion", m_planificarNivelacion },
            { "calculateCountInDuration", m_calculateCountInDuration },
            { "detectTimeSignatureFromBeatmap", m_detectTimeSignatureFromBeatmap },
            { "detectTimeSignatureMapFromBeatmap", m_detectTimeSignatureMapFromBeatmap },
            { "transposeChord", m_transposeChord },
            { "transformChordLine", m_transformChordLine },
            { "getSongKeyIndex", m_getSongKeyIndex },
            { "countSyllables", m_countSyllables },
            { "tempoMapToBeatmap", m_tempoMapToBeatmap },
            { "calculatePreciseTime", m_calculatePreciseTime },
            { "resolveEditedGrid", m_resolveEditedGrid },
            { "desplazarGrilla", m_desplazarGrilla },
            { "extractCuesInSection", m_extractCuesInSection },
            { "buildClipboardSnapshot", m_buildClipboardSnapshot },
            { "computePasteForSection", m_computePasteForSection },
            { "destinationHasExistingCues", m_destinationHasExistingCues },
            { "computeDeleteForSection", m_computeDeleteForSection },
            { "replicarMarcadores", m_replicarMarcadores },
            { "detectSongOptionsChanges", m_detectSongOptionsChanges },
            { "buildSongOptionsApplyPlan", m_buildSongOptionsApplyPlan },
            { "decideBoundaryAction", m_decideBoundaryAction },
            { "parseChordChart", m_parseChordChart },
            { "companionBuildBundle", m_companionBuildBundle },
            { "companionBuildEventBundle", m_companionBuildEventBundle },
            { "companionBuildVersionsForEvent", m_companionBuildVersionsForEvent },
            { "companionCancionesARecortar", m_companionCancionesARecortar },
            { "parseUsbDescriptors", m_parseUsbDescriptors },
            { "segmentarGuia", m_segmentarGuia },
        };
        return table;
    }

    nlohmann::json failure (std::string error)
    {
        return { { "ok", false }, { "error", std::move (error) } };
    }

    nlohmann::json invokeMethod (std::string_view method, const nlohmann::json& payload)
    {
        try
        {
            for (const auto& m : coreMethods())
            {
                if (m.name != method)
                    continue;
                if (m.call == nullptr)
                    return failure ("method not available: " + std::string (method));
                return { { "ok", true }, { "result", m.call (payload) } };
            }
            return failure ("unknown method: " + std::string (method));
        }
        catch (const std::exception& e)
        {
            try
            {
                return failure (std::string ("core threw: ") + e.what());
            }
            catch (...)
            {
            }
        }
        catch (...)
        {
        }
        // Either the method raised something that is not a standard error, or building
        // the failure itself ran out of memory: answer with what needs no new text.
        try
        {
            return failure ("core threw unknown exception");
        }
        catch (...)
        {
            return {};
        }
    }

    std::string envelopeText (const nlohmann::json& envelope)
    {
        return envelope.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::string coreInvokeResponse (std::string_view method, const std::string& payloadJson)
    {
        try
        {
            nlohmann::json payload;
            try
            {
                payload = nlohmann::json::parse (payloadJson);
            }
            catch (const nlohmann::json::parse_error& e)
            {
                return envelopeText (failure (std::string ("payloadJson parse error: ") + e.what()));
            }
            return envelopeText (invokeMethod (method, payload));
        }
        catch (const std::exception& e)
        {
            // Out of memory while parsing or writing: the page still gets its one answer.
            try
            {
                return envelopeText (failure (std::string ("core threw: ") + e.what()));
            }
            catch (...)
            {
            }
        }
        return R"({"error":"core threw unknown exception","ok":false})";
    }
}
