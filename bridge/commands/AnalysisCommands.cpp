/*
 * Turns messages from the page into background audio jobs and sends back what they produce. A
 * typical handler reads its fields from the message, copies them into a closure and passes that to
 * startJob, which queues it and arranges for the answer to reach the page under the same id. When
 * the queue refuses a job, the page is answered at once with a refusal instead. A few handlers
 * only forward to the host, and the one that releases a folder submits its job directly because it
 * has no answer to send.
 */
#include "bridge/commands/AnalysisCommands.h"

#include "bridge/commands/MessageKeys.h"
#include "analysis/DetectorGroupsJob.h"
#include "analysis/FileJobs.h"
#include "analysis/FingerprintJob.h"
#include "analysis/LoudnessJobs.h"
#include "analysis/DetectorFolder.h"
#include "analysis/OffsetJob.h"
#include "analysis/StemPaths.h"
#include "bridge/MessageNumbers.h"

#include <limits>

namespace
{
using Trabajo = corvantix::analysis::ColaDeAnalisis::Trabajo;
using Respuesta = corvantix::analysis::ColaDeAnalisis::Respuesta;

juce::var refusal (const char* action, const juce::String& id, const juce::String& error)
{
    // Nothing owns this raw pointer until the var built at the return takes a counted reference,
    // so an early exit added in between would leak it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    o->setProperty ("id", id);
    o->setProperty ("ok", false);
    o->setProperty ("error", error);
    // This refusal also carries an empty list, so code that reads "grupos" finds an array and not
    // a missing member.
    if (juce::String (action) == "GRUPOS_DEL_DETECTOR_ARMADOS")
        o->setProperty ("grupos", juce::Array<juce::var>());
    return juce::var (o);
}

/** A job whose answer (a void value: nothing to send) goes to the page as it is. */
void startJob (AnalysisCommandsHost& host, const char* request, const char* answerAction, const juce::String& id,
               std::function<juce::var (const std::function<bool()>&)> work)
{
    // The work runs in two steps: the job computes the answer, then returns a callable that sends
    // it. The callable holds the answer by value, since the job's locals are gone once it has
    // returned, but holds the host by reference, so the host must outlive queued jobs and unsent
    // answers alike.
    Trabajo job = [&host, work = std::move (work)] (const std::function<bool()>& stop) -> Respuesta
    {
        auto answer = work (stop);
        if (answer.isVoid())
            return {};
        return [&host, answer] { host.sendToFrontend (answer); };
    };
    // A false return means the job was not taken. The refusal goes out under the answer's action,
    // not the request's, so whoever waits on that id gets a reply in the place expected.
    if (! host.submit (request, std::move (job)))
    {
        host.writeToLog (juce::String (request) + ": cola llena, pedido rechazado id=" + id);
        host.sendToFrontend (refusal (answerAction, id, "cola llena"));
    }
}

} // namespace

// The handlers keep a reference to the host, which therefore has to outlive the table they are
// added to.
void registerAnalysisCommandHandlers (ActionTable& table, AnalysisCommandsHost& host)
{
    // These five bypass startJob, so no refusal is sent from here for them; the two cancels ignore
    // the message's contents.
    table.add ("PRECACHE_WAVEFORM", [&host] (const juce::var& m) { host.requestWaveformPrecache (m); });
    table.add ("CANCEL_WAVEFORM_PRECACHE", [&host] (const juce::var&) { host.cancelWaveformPrecache(); });
    table.add ("MEASURE_GRID_PHASE", [&host] (const juce::var& m) { host.requestGridPhaseMeasurement (m); });
    table.add ("MEASURE_HEAD_PULSE", [&host] (const juce::var& m) { host.requestHeadPulseMeasurement (m); });
    table.add ("CANCEL_GRID_PHASE", [&host] (const juce::var&) { host.cancelGridPhase(); });

    table.add ("MEASURE_MIX_LOUDNESS", [&host] (const juce::var& m)
    {
        const auto id = corvantix::bridge::textOf (m, "id");
        std::vector<corvantix::analysis::StemDeMezcla> stems;
        // The temporary var dies at once, but its array is shared by reference count with the
        // message, so the pointer stays valid through the loop. A missing or non-array member
        // gives null, and the job is then queued with no stems.
        if (const auto* a = m.getProperty ("stems", {}).getArray())
            for (const auto& s : *a)
                stems.push_back ({ corvantix::stems::rutaDelGemelo (s, "pathB64", "path"), (float) corvantix::bridge::numberOr (s, "gain", 1.0) });
        startJob (host, "MEASURE_MIX_LOUDNESS", "MIX_LOUDNESS_RESULT", id,
                  [id, stems] (const std::function<bool()>& stop) { return corvantix::analysis::medirLaMezcla (id, stems, stop); });
    });

    table.add ("MEASURE_GROUP_LOUDNESS", [&host] (const juce::var& m)
    {
        const auto id = corvantix::bridge::textOf (m, "id");
        const auto groupId = corvantix::bridge::textOf (m, "groupId");
        const auto paths = corvantix::stems::textosDe (m.getProperty ("paths", {}));
        startJob (host, "MEASURE_GROUP_LOUDNESS", "LOUDNESS_RESULT", id, [id, groupId, paths] (const std::function<bool()>& stop)
                  { return corvantix::analysis::medirElGrupo (id, groupId, paths, stop); });
    });

    table.add ("MEASURE_TIMELINE_OFFSET", [&host] (const juce::var& m)
    {
        const auto id = corvantix::bridge::textOf (m, "id");
        const auto original = corvantix::stems::rutaDelJson (m, "originalPath", "MEASURE_TIMELINE_OFFSET.originalPathB64");
        const auto stems = corvantix::stems::rutasDelJson (m, "stemPaths", "MEASURE_TIMELINE_OFFSET.stemPathsB64");
        // The same 15 seconds serves a missing member and the fallback given to numberOr; change
        // both together.
        const double window = m.hasProperty ("windowSeconds") ? corvantix::bridge::numberOr (m, "windowSeconds", 15.0) : 15.0;
        juce::StringArray paths;
        // Only the path of each entry goes on to the job, in the same order and with duplicates
        // kept.
        for (const auto& s : stems)
            paths.add (s.ruta);
        startJob (host, "MEASURE_TIMELINE_OFFSET", "TIMELINE_OFFSET_RESULT", id, [id, original, paths, window] (const std::function<bool()>& stop)
                  { return corvantix::stems::trabajoDeDesfase (id, original, paths, window, stop); });
    });

    table.add ("FINGERPRINT_AUDIO_FILE", [&host] (const juce::var& m)
    {
        const auto id = corvantix::bridge::textOf (m, "id");
        const auto path = m.getProperty ("path", {}).toString();
        // Absent means false, so the source is marked for deletion only when the message asks for
        // it.
        const bool deleteAfter = m.getProperty ("deleteSourceAfterRead", false);
        startJob (host, "FINGERPRINT_AUDIO_FILE", "FINGERPRINT_AUDIO_RESULT", id, [id, path, deleteAfter] (const std::function<bool()>& stop)
                  { return corvantix::analysis::huellaDelArchivo (id, path, deleteAfter, stop); });
    });

    table.add ("PAD_AUDIO_FILE", [&host] (const juce::var& m)
    {
        const auto id = corvantix::bridge::textOf (m, "id");
        const auto path = corvantix::stems::rutaDelGemelo (m, "pathB64", "path");
        const double wanted = corvantix::bridge::numberOr (m, "targetSamples", 0.0);
        // Converting a double beyond the range of int64 is undefined, so both ends are caught just
        // inside it, near 9.22e18. A request of 1e19 becomes the largest int64, -1e19 becomes 0,
        // and 48000.7 is cut to 48000; a small negative such as -5 passes through as it is.
        const auto target = wanted >= 9.2e18 ? std::numeric_limits<juce::int64>::max() : wanted <= -9.2e18 ? 0 : (juce::int64) wanted;
        // The stop callback is not handed on, so this work cannot notice a request to stop once it
        // has begun.
        startJob (host, "PAD_AUDIO_FILE", "PAD_AUDIO_FILE_RESULT", id, [id, path, target] (const std::function<bool()>&)
                  { return corvantix::audio_io::rellenarYResponder (id, path, target); });
    });

    table.add ("MIX_STEMS_FOR_BPM", [&host] (const juce::var& m)
    {
        const auto id = corvantix::bridge::textOf (m, "id");
        const auto outPath = m.getProperty ("outPath", {}).toString();
        const auto paths = corvantix::stems::textosDe (m.getProperty ("paths", {}));
        // The paths have to be read first, because their count is what the gains are read against.
        const auto gains = corvantix::stems::gananciasDelJson (m, "gains", paths.size());
        startJob (host, "MIX_STEMS_FOR_BPM", "MIX_FOR_BPM_COMPLETE", id, [id, outPath, paths, gains] (const std::function<bool()>& stop)
                  { return corvantix::stems::mezclaParaBpm (id, outPath, paths, gains, stop); });
    });

    table.add ("SUBTRACT_STEMS", [&host] (const juce::var& m)
    {
        corvantix::stems::PedidoDeResta p;
        p.id = corvantix::bridge::textOf (m, "id");
        p.original = corvantix::stems::rutaDelJson (m, "originalPath", "SUBTRACT_STEMS.originalPathB64");
        p.trackId = corvantix::bridge::textOf (m, "trackId");
        p.subfolder = m.getProperty ("subfolder", {}).toString();
        p.filename = m.getProperty ("filename", {}).toString();
        p.computeRms = m.getProperty ("computeRms", false);
        // Each gain is read at its stem's own index, so dropping an empty path moves no gain.
        const auto stems = corvantix::stems::rutasDelJson (m, "stemPaths", "SUBTRACT_STEMS.stemPathsB64");
        // With paths a, empty, c and gains 1, 0.5, 0.8, losing the middle path must leave c with
        // 0.8. The loop below indexes both lists together, so it needs a gain for every stem kept.
        const auto gains = corvantix::stems::gananciasDeLasRutas (m, "stemGains", stems);
        for (size_t i = 0; i < stems.size(); ++i)
            p.stems.push_back ({ corvantix::stems::resolverArchivo (stems[i].ruta), gains[i] });
        // The whole request is copied into the job, which then needs nothing from the message.
        startJob (host, "SUBTRACT_STEMS", "SUBTRACT_COMPLETE", p.id, [p] (const std::function<bool()>& stop)
                  { return corvantix::stems::restaYRespuesta (p, stop); });
    });

    table.add ("ARMAR_GRUPOS_DEL_DETECTOR", [&host] (const juce::var& m)
    {
        const auto id = corvantix::bridge::textOf (m, "id");
        std::vector<corvantix::PistaDelDetector> stems;
        if (const auto* a = m.getProperty ("pistas", {}).getArray())
            for (const auto& p : *a)
                stems.push_back ({ corvantix::stems::rutaDelGemelo (p, "rutaB64", "ruta"), p.getProperty ("tipo", {}).toString() });
        // The folder is worked out here, before queueing, so the job carries a finished path and
        // never asks the host for its root.
        const auto folder = corvantix::carpetaDeLosGruposDelDetector (host.storageRoot(), id);
        startJob (host, "ARMAR_GRUPOS_DEL_DETECTOR", "GRUPOS_DEL_DETECTOR_ARMADOS", id, [id, stems, folder] (const std::function<bool()>&)
                  { return corvantix::armarYResponder (id, stems, folder); });
    });

    // Nothing is answered: the folder goes when every check holds.
    table.add ("SOLTAR_GRUPOS_DEL_DETECTOR", [&host] (const juce::var& m)
    {
        const auto id = corvantix::bridge::textOf (m, "id");
        const auto root = host.storageRoot();
        // The empty response tells the queue there is nothing to send. A full queue leaves only a
        // log line, and the folder stays where it is.
        if (! host.submit ("SOLTAR_GRUPOS_DEL_DETECTOR", [id, root] (const std::function<bool()>&) -> corvantix::analysis::ColaDeAnalisis::Respuesta
                           {
                               corvantix::soltarGruposDelDetector (root, id);
                               return {};
                           }))
            host.writeToLog ("SOLTAR_GRUPOS_DEL_DETECTOR: cola llena, pedido rechazado id=" + id);
    });
}
