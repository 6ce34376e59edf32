/*
 * Runs a core method chosen by name and answers with a success or failure envelope, either as a
 * JSON document or as text written piece by piece. Both routes look the name up in one constant
 * table. The document route turns what a method throws into a failure value. The text route reads
 * the argument, runs the method, then writes; if writing breaks halfway it restarts the output and
 * writes a failure in its place. Apart from the table, nothing is kept between calls.
 */
#include "core/calls/Gateway.h"

#include "core/calls/Methods.h"
#include "core/calls/PayloadJson.h"

#include <exception>

namespace corvantix::cloud
{
    // Callers scan the table from the top and stop at the first matching name, so a second entry
    // with the same name would never be reached. Entries with a third member also have a prepare
    // function, which writeCall prefers over call; the two must give the same result.
    const std::vector<CoreMethod>& coreMethods()
    {
        // Dispatch order. A null call is a method whose rules belong to parts of the core
        // not built yet: it answers "method not available" until they are.
        static const std::vector<CoreMethod> table {
            { "parseAbletonXML", m_parseAbletonXML },
            { "parseAbletonFile", m_parseAbletonFile },
            { "parseCSVSections", m_parseCSVSections, p_parseCSVSections },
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
            { "parseChordChart", m_parseChordChart, p_parseChordChart },
            { "companionBuildBundle", m_companionBuildBundle },
            { "companionBuildEventBundle", m_companionBuildEventBundle },
            { "companionBuildVersionsForEvent", m_companionBuildVersionsForEvent },
            { "companionCancionesARecortar", m_companionCancionesARecortar },
            { "parseUsbDescriptors", m_parseUsbDescriptors },
            { "segmentarGuia", m_segmentarGuia },
        };
        // The table is built on the first call and lives until the program ends, so the reference
        // and the names in it stay valid for callers.
        return table;
    }

    // Two pairs that each start with a string make the JSON library build an object here, not an
    // array of arrays.
    nlohmann::json failure (std::string error)
    {
        return { { "ok", false }, { "error", std::move (error) } };
    }

    // The payload is only read, and prepare is not used on this route. An unlisted name such as
    // "nope" gives the error "unknown method: nope", while a listed name with a null call gives
    // "method not available: " and the name.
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
                // The method runs while the envelope is being built, so whatever it throws lands
                // in the handlers below and no half-made success is returned.
                return { { "ok", true }, { "result", m.call (payload) } };
            }
            return failure ("unknown method: " + std::string (method));
        }
        catch (const std::exception& e)
        {
            // Joining the text and building the object both allocate and can throw again; the
            // inner try keeps that second exception from leaving the function.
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
            // This is a JSON null, not an envelope: the last answer left when even the fixed
            // failure cannot be built.
            return {};
        }
    }

    std::string envelopeText (const nlohmann::json& envelope)
    {
        // Indent -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
        // With the replace handler a bad byte does not throw, as the library's default strict
        // handling would.
        return envelope.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    namespace
    {
        // Ready-made text, so sending it needs no JSON object. Its members stand in key order, as
        // envelopeText would write them.
        constexpr std::string_view kUnknownFailure = R"({"error":"core threw unknown exception","ok":false})";

        // Collects the envelope in memory. The expected size is added to what is already held, and
        // a restart drops all text so that a failure can replace a partial answer.
        struct TextOut final : EnvelopeOut
        {
            std::string text;
            void write (const char* bytes, std::size_t count) override { text.append (bytes, count); }
            void expect (std::size_t bytes) override { text.reserve (text.size() + bytes); }
            void restart() override { text.clear(); }
        };

        /** The envelope of a parsed call. Whatever a method raises before it writes becomes
            the failure invokeMethod would give; the caller mends a failure midway. */
        void writeCall (std::string_view method, nlohmann::json payload, JsonOut& out)
        {
            for (const auto& m : coreMethods())
            {
                if (m.name != method)
                    continue;
                // Leaves the loop with the payload not yet moved, so the call at the end can still
                // pass it on.
                if (m.call == nullptr)
                    break;
                ResultWriter writer;
                nlohmann::json result;
                try
                {
                    // prepare takes the payload over and may free it before writing begins; call
                    // only borrows it. Either way the work is finished before the first byte goes
                    // out, so a failure here needs no restart.
                    if (m.prepare != nullptr)
                        writer = m.prepare (std::move (payload));
                    else
                        result = m.call (payload);
                }
                catch (const std::exception& e)
                {
                    // The method's own failure, worded as invokeMethod words it.
                    out.value (failure (std::string ("core threw: ") + e.what()));
                    return;
                }
                catch (...)
                {
                    out.value (failure ("core threw unknown exception"));
                    return;
                }
                // From here on the envelope is open: an exception from the writer leaves it cut
                // short, and writeResponse has to restart the output.
                out.raw (R"({"ok":true,"result":)");
                if (writer)
                    writer (out);
                else
                    out.value (result);
                out.raw ("}");
                return;
            }
            // Reached only for an unknown name or a null call; invokeMethod searches again and
            // words the matching failure.
            out.value (invokeMethod (method, payload));
        }
    }

    namespace
    {
        /** The envelope of a call whose argument is `read` gives, written to `out`; never throws. */
        template <class Read>
        void writeResponse (std::string_view method, Read&& read, EnvelopeOut& out) noexcept
        {
            try
            {
                JsonOut json (out);
                try
                {
                    nlohmann::json payload;
                    try
                    {
                        // Only reading the argument sits inside this try, so a parse error raised
                        // by a method is not reported as a bad payloadJson.
                        payload = read();
                    }
                    catch (const nlohmann::json::parse_error& e)
                    {
                        json.value (failure (std::string ("payloadJson parse error: ") + e.what()));
                        return;
                    }
                    writeCall (method, std::move (payload), json);
                    return;
                }
                catch (const std::exception& e)
                {
                    // Out of memory while parsing or writing: the page still gets its one answer.
                    out.restart();
                    json.value (failure (std::string ("core threw: ") + e.what()));
                    return;
                }
            }
            catch (...)
            {
            }
            try
            {
                // Restarts again because the failure written above may itself have stopped
                // partway. If this write throws too, the exception is swallowed, since the
                // function is noexcept.
                out.restart();
                out.write (kUnknownFailure.data(), kUnknownFailure.size());
            }
            catch (...)
            {
            }
        }
    }

    void writeCoreInvokeResponse (std::string_view method, std::string_view payloadJson, EnvelopeOut& out) noexcept
    {
        // The parse is handed over as a function so that it runs inside writeResponse's try
        // blocks, and malformed text becomes a failure envelope.
        writeResponse (method, [payloadJson] { return parsePayloadJson (payloadJson); }, out);
    }

    void writeCoreInvokeResponse (std::string_view method, nlohmann::json& payload, EnvelopeOut& out) noexcept
    {
        // The move happens when writeResponse calls the function, so the caller must not count on
        // the payload's contents afterwards.
        writeResponse (method, [&payload] { return std::move (payload); }, out);
    }

    std::string coreInvokeResponse (std::string_view method, std::string_view payloadJson)
    {
        TextOut out;
        writeCoreInvokeResponse (method, payloadJson, out);
        // A member of a local is not moved implicitly on return; without the move the whole text
        // would be copied.
        return std::move (out.text);
    }
}
