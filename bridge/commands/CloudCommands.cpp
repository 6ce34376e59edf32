/*
 * Connects page messages to the upload queue and the two cloud workers. An upload is built from
 * the message, checked for its fields and then for its path, stored in the queue, and only then is
 * the worker woken; a download is checked and handed straight to its worker, which keeps its own
 * jobs. Snapshot requests answer the page with the current jobs, and the configuration message
 * gives both workers the same backend.
 */
#include "bridge/commands/CloudCommands.h"

#include "analysis/StemPaths.h"
#include "storage/ChosenPaths.h"
#include "bridge/MessageNumbers.h"
#include "cloud/DownloadWorker.h"
#include "cloud/TransferRules.h"
#include "cloud/UploadQueue.h"
#include "cloud/UploadWorker.h"

namespace
{
juce::String text (const juce::var& m, const char* key) { return m.getProperty (key, {}).toString(); }

// The fallback also replaces a key that is present but empty, not just a missing one.
juce::String textOr (const juce::var& m, const char* key, const char* fallback)
{
    const auto t = text (m, key);
    return t.isEmpty() ? juce::String (fallback) : t;
}

// Builds the job without judging it: missing texts stay empty, and the enqueue handler decides
// whether the result is complete.
UploadQueue::Job uploadJobFrom (const juce::var& m)
{
    using namespace corvantix::bridge;
    UploadQueue::Job j;
    j.contentHash = text (m, "contentHash");
    j.localPath = corvantix::stems::rutaDelJson (m, "localPath", "ENQUEUE_UPLOAD.localPathB64");
    // Read as 64 bits because a size in bytes can pass the 2147483647 that an int holds.
    j.sizeBytes = toInt64 (m.getProperty ("sizeBytes", {}));
    j.sampleRate = toDouble (m.getProperty ("sampleRate", {}));
    j.channels = toInt (m.getProperty ("channels", {}));
    j.bitDepth = toInt (m.getProperty ("bitDepth", {}));
    j.duration = toDouble (m.getProperty ("duration", {}));
    j.workspaceId = text (m, "workspaceId");
    // A message that names neither kind is treated as audio for a stem, and the reference check
    // then applies to those values.
    j.kind = textOr (m, "kind", "audio");
    j.refKind = textOr (m, "refKind", "stem");
    j.trackId = text (m, "trackId");
    j.songId = text (m, "songId");
    j.padFileId = text (m, "padFileId");
    j.padId = text (m, "padId");
    j.eventId = text (m, "eventId");
    j.mimeType = text (m, "mimeType");
    j.imageWidth = toInt (m.getProperty ("imageWidth", {}));
    j.imageHeight = toInt (m.getProperty ("imageHeight", {}));
    j.prioridad = corvantix::transfer::leerPrioridad (text (m, "prioridad").toStdString());
    return j;
}

// The worker's own parser fills the shared part of the job; the size, hash and priority are added
// on top, so these assignments win over anything it set for them.
DownloadWorker::Job downloadJobFrom (const juce::var& m)
{
    auto j = DownloadWorker::trabajoDelMensaje (m);
    j.expectedBytes = corvantix::bridge::toInt64 (m.getProperty ("expectedBytes", {}));
    j.contentHash = text (m, "contentHash");
    j.prioridad = corvantix::transfer::leerPrioridad (text (m, "prioridad").toStdString());
    return j;
}
} // namespace

void registerCloudQueueHandlers (ActionTable& table, CloudCommandsHost& host)
{
    table.add ("SET_CLOUD_CONFIG", [&host] (const juce::var& m)
    {
        const auto url = text (m, "supabaseUrl"), key = text (m, "anonKey"), token = text (m, "authToken");
        // The workspace goes to the upload worker alone; the download worker is configured without
        // one.
        host.uploadWorker().setCloudConfig (url, key, token, text (m, "workspaceId"));
        host.downloadWorker().setCloudConfig (url, key, token);
    });

    table.add ("ENQUEUE_UPLOAD", [&host] (const juce::var& m)
    {
        auto job = uploadJobFrom (m);
        // These named copies live until the handler ends, so the reference check can look at their
        // text without outliving it.
        const auto kind = job.kind.toStdString(), refKind = job.refKind.toStdString(), songId = job.songId.toStdString(),
                   trackId = job.trackId.toStdString(), padId = job.padId.toStdString(), padFileId = job.padFileId.toStdString(),
                   eventId = job.eventId.toStdString();
        // Hash, path and workspace are required for any kind, and the references must suit the
        // kind and refKind. An image also needs its MIME type: "image" without one is refused,
        // while "audio" without one passes.
        const bool complete = job.contentHash.isNotEmpty() && job.localPath.isNotEmpty() && job.workspaceId.isNotEmpty()
                              && corvantix::transfer::referenciasDeSubidaSonValidas ({ kind, refKind, songId, trackId, padId, padFileId, eventId })
                              && (job.kind != "image" || job.mimeType.isNotEmpty());
        if (! complete)
        {
            // This refusal is only logged, and the page gets no answer; a refused path, further
            // down, does get one.
            juce::Logger::writeToLog ("[UploadWorker] ENQUEUE_UPLOAD rejected: missing fields (kind=" + job.kind + ", refKind=" + job.refKind + ")");
            return;
        }
        // Only library content, the page's own temporary sources or a file the person chose
        // this session goes to a backend: never a key or document the page merely names.
        // (the worker opens the text as it is: only an absolute path names a file there)
        if (! juce::File::isAbsolutePath (job.localPath) || ! corvantix::storage::rutaDeLaPaginaPermitida (juce::File (job.localPath)))
        {
            juce::Logger::writeToLog ("[UploadWorker] ENQUEUE_UPLOAD rejected: " + juce::String (corvantix::storage::rutaFueraDeLaBiblioteca));
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "UPLOAD_COMPLETE");
            // No job was created, so both ids are empty and the page has to match the answer by
            // the hash and references echoed below.
            o->setProperty ("jobId", juce::String());
            o->setProperty ("audioFileId", juce::String());
            o->setProperty ("success", false);
            o->setProperty ("detail", corvantix::storage::rutaFueraDeLaBiblioteca);
            // Tells the page that this failure is final: nothing was queued, so nothing will be
            // tried again.
            o->setProperty ("reintentara", false);
            o->setProperty ("contentHash", job.contentHash);
            o->setProperty ("refKind", job.refKind);
            o->setProperty ("trackId", job.trackId);
            o->setProperty ("songId", job.songId);
            o->setProperty ("padFileId", job.padFileId);
            o->setProperty ("padId", job.padId);
            o->setProperty ("eventId", job.eventId);
            // The var takes shared ownership of the raw object, which is freed with the last var
            // that refers to it.
            host.replyJson (juce::var (o));
            return;
        }
        // The job is moved from here on and must not be read again. Queueing comes before the wake
        // so that the worker finds the job when it looks.
        host.uploadQueue().enqueue (std::move (job));
        host.uploadWorker().wake();
    });

    table.add ("GET_UPLOAD_QUEUE", [&host] (const juce::var& m)
    {
        juce::Array<juce::var> list;
        // Only jobs already on disk are shown: one the page saw listed survives a kill.
        for (const auto& job : host.uploadQueue().getAllSaved())
        {
            auto o = job.toJson();
            // The flags are added only when the job's JSON is an object; any other value is still
            // listed, just without them.
            if (auto* d = o.getDynamicObject())
            {
                d->setProperty ("inFlight", UploadWorker::jobSigueEnVuelo (job));
                d->setProperty ("dead", UploadWorker::jobAgotado (job));
            }
            list.add (o);
        }
        auto* r = new juce::DynamicObject();
        r->setProperty ("action", "UPLOAD_QUEUE_SNAPSHOT");
        // The request's id is sent back unchanged so that the page can pair the snapshot with its
        // question.
        r->setProperty ("id", text (m, "id"));
        r->setProperty ("jobs", list);
        r->setProperty ("count", list.size());
        host.replyJson (juce::var (r));
    });

    table.add ("ENQUEUE_DOWNLOAD", [&host] (const juce::var& m)
    {
        auto job = downloadJobFrom (m);
        // Held in a local so that the references stay alive while the check reads its view of
        // them.
        const auto refs = DownloadWorker::referenciasDe (job);
        if (job.audioFileId.isEmpty() || ! corvantix::transfer::referenciasDeDescargaSonValidas (refs.vista()))
        {
            juce::Logger::writeToLog ("[DownloadWorker] ENQUEUE_DOWNLOAD rejected: missing fields (kind=" + job.kind + ", refKind=" + job.refKind + ")");
            return;
        }
        // No separate wake is made here, unlike for uploads: the worker receives the job itself.
        host.downloadWorker().enqueue (std::move (job));
    });

    table.add ("CANCEL_DOWNLOAD", [&host] (const juce::var& m)
    {
        // One request may cancel several jobs; the count goes to the log and no reply is sent.
        const int n = host.downloadWorker().cancelar (DownloadWorker::pedidoDeCancelacion (m));
        juce::Logger::writeToLog ("[DownloadWorker] CANCEL_DOWNLOAD: " + juce::String (n) + " trabajo(s)");
    });

    table.add ("GET_DOWNLOAD_QUEUE", [&host] (const juce::var& m)
    {
        // Jobs and both counters come from one call, so the reply is built from a single snapshot
        // instead of separate queries.
        const auto s = host.downloadWorker().snapshotForBridge();
        auto* r = new juce::DynamicObject();
        r->setProperty ("action", "DOWNLOAD_QUEUE_SNAPSHOT");
        r->setProperty ("id", text (m, "id"));
        r->setProperty ("jobs", s.jobs);
        r->setProperty ("count", s.jobs.size());
        r->setProperty ("inFlight", s.inFlight);
        r->setProperty ("dead", s.dead);
        host.replyJson (juce::var (r));
    });
}
