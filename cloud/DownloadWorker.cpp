/*
 * Runs a queue of downloads on one background thread. Jobs enter through enqueue, which merges
 * repeats; the loop picks one, tries the disk, then a peer on the local network, then a signed
 * cloud address, and ends it as done, failed or cancelled. Failed jobs stay in the map and are
 * taken again after a wait until their retries run out. Two locks divide the shared state:
 * configLock covers credentials, peer and gate, while jobsLock covers the job map and the id of
 * the running job. A cancel of the running job is only a flag, which the worker thread acts on
 * itself.
 */
#include "cloud/DownloadWorker.h"

#include "cloud/DownloadPartial.h"
#include "storage/StorageRoot.h"

#include <filesystem>
#include <system_error>

namespace corvantix::dlstats
{
std::atomic<int> activos { 0 };
std::atomic<juce::uint64> bytesTotal { 0 }, lecturasTotal { 0 }, eventosTotal { 0 };
std::atomic<juce::int64> lecturaPromB { 0 }, lecturaMinB { 0 };
} // namespace corvantix::dlstats

namespace
{
juce::int64 now() { return juce::Time::currentTimeMillis(); }
void log (const juce::String& text) { juce::Logger::writeToLog ("[DownloadWorker] " + text); }

/** The job's id and references, in the order every event and snapshot writes them. */
void ponerReferencias (juce::DynamicObject& o, const DownloadWorker::Job& j)
{
    o.setProperty ("jobId", j.jobId);
    o.setProperty ("audioFileId", j.audioFileId);
    o.setProperty ("kind", j.kind);
    o.setProperty ("refKind", j.refKind);
    o.setProperty ("songId", j.songId);
    o.setProperty ("trackId", j.trackId);
    o.setProperty ("padId", j.padId);
    o.setProperty ("padFileId", j.padFileId);
    o.setProperty ("indicationId", j.indicationId);
    o.setProperty ("eventId", j.eventId);
}
} // namespace

// Any value without a case of its own, PENDING included, reads as "PENDING".
const char* DownloadWorker::statusName (int status)
{
    switch (status)
    {
        case FETCHING_URL: return "FETCHING_URL";
        case DOWNLOADING: return "DOWNLOADING";
        case DONE: return "DONE";
        case FAILED: return "FAILED";
        default: return "PENDING";
    }
}

// Reduces the job to what the shared retry rules need. referencia is the later of the first
// attempt and the last progress, with the creation time standing in if no progress is noted: a
// first attempt at 5000 and progress at 9000 give 9000, so a job that advances keeps its window
// open.
corvantix::transfer::Reintento DownloadWorker::Job::reintento() const
{
    corvantix::transfer::Reintento r;
    r.failed = status == FAILED;
    r.done = status == DONE;
    r.rechazoPermanente = rechazoPermanente;
    r.attempts = attempts;
    r.updatedAt = updatedAt;
    r.referencia = std::max (primerIntentoAt, ultimoAvanceAt != 0 ? ultimoAvanceAt : createdAt);
    return r;
}

DownloadWorker::DownloadWorker() : juce::Thread ("CloudSyncDownloadWorker") {}

// The wake-up is needed because the loop may be sleeping for up to a minute. After 15 seconds the
// delay is logged and the wait goes on without limit, since the thread uses members of this
// object.
DownloadWorker::~DownloadWorker()
{
    signalThreadShouldExit();
    cancelRequested = 1;
    wakeEvent.signal();
    // a transfer sees the request at its next read; the thread is never killed
    if (! waitForThreadToExit (15000))
    {
        log ("al cerrar, el hilo tarda mas de 15000 ms: se sigue esperando");
        waitForThreadToExit (-1);
    }
}

void DownloadWorker::setCloudConfig (const juce::String& url, const juce::String& key, const juce::String& token)
{
    {
        const juce::ScopedLock sl (configLock);
        backendUrl = url;
        anonKey = key;
        authToken = token;
    }
    // The thread starts with the first usable configuration and keeps running if the token is
    // cleared later; run then idles until the values are complete. The signal makes a sleeping
    // loop see new credentials at once.
    if (token.isNotEmpty() && url.isNotEmpty() && ! isThreadRunning())
        startThread();
    wakeEvent.signal();
}

// Takes effect at the next peer attempt; a transfer already running works on its own copy.
void DownloadWorker::setLanSource (LanSource source)
{
    const juce::ScopedLock sl (configLock);
    lan = std::move (source);
}

void DownloadWorker::setTransferenciaPermitida (std::function<bool()> gate)
{
    const juce::ScopedLock sl (configLock);
    transferenciaPermitida = std::move (gate);
}

// Compares what is downloaded and for whom, not the job id, size or hash. The same audio file
// wanted by two songs therefore makes two jobs.
bool DownloadWorker::mismaIdentidad (const Job& a, const Job& b)
{
    return a.audioFileId == b.audioFileId && a.kind == b.kind && a.refKind == b.refKind && a.songId == b.songId && a.trackId == b.trackId
           && a.padId == b.padId && a.padFileId == b.padFileId && a.indicationId == b.indicationId && a.eventId == b.eventId;
}

// A request that matches a live job is folded into it instead of queued twice, and the new job id
// is then not used. Finished jobs and those with no retries left do not absorb it; the spent ones
// are removed so that the new job replaces them.
void DownloadWorker::enqueue (Job job)
{
    if (job.jobId.isEmpty())
        job.jobId = juce::Uuid().toDashedString();
    const auto t = now();
    if (job.createdAt == 0) job.createdAt = t;
    job.updatedAt = t;
    // A fresh job counts its creation as progress, so its retry window does not begin in the past.
    if (job.ultimoAvanceAt == 0) job.ultimoAvanceAt = t;
    job.status = PENDING;
    {
        const juce::ScopedLock sl (jobsLock);
        for (auto& [id, j] : jobs)
        {
            if (id == job.jobId || j.status == DONE || corvantix::transfer::agotado (j.reintento(), t) || ! mismaIdentidad (j, job))
                continue;
            // A new size replaces the old one only if it is known, so a request without a size
            // cannot erase it.
            if (job.expectedBytes > 0)
                j.expectedBytes = job.expectedBytes;
            // Asking again gives a failed job its full set of attempts back and shortens its wait
            // to that of zero attempts. It stays FAILED, and pickNextJob takes it from there.
            if (j.status == FAILED)
                j.attempts = 0;
            // A smaller number is more urgent, so merging can raise a job's urgency but not lower
            // it.
            j.prioridad = std::min (j.prioridad, job.prioridad);
            wakeEvent.signal();
            return;
        }
        for (auto it = jobs.begin(); it != jobs.end();)
            if (corvantix::transfer::agotado (it->second.reintento(), t) && mismaIdentidad (it->second, job))
                it = jobs.erase (it);
            else
                ++it;
        // The rising number keeps jobs of equal priority in arrival order; see better in
        // pickNextJob.
        job.secuencia = ++secuencia;
        jobs[job.jobId] = job;
    }
    wakeEvent.signal();
}

// Missing text fields become empty strings, and kind and refKind fall back to "audio" and "stem".
// Id, sizes, hash and priority are not read here, so the caller has to set them.
DownloadWorker::Job DownloadWorker::trabajoDelMensaje (const juce::var& m)
{
    Job k;
    auto text = [&m] (const char* key) { return m.getProperty (key, {}).toString(); };
    k.audioFileId = text ("audioFileId");
    k.kind = text ("kind");
    if (k.kind.isEmpty()) k.kind = "audio";
    k.refKind = text ("refKind");
    if (k.refKind.isEmpty()) k.refKind = "stem";
    k.songId = text ("songId");
    k.trackId = text ("trackId");
    k.padId = text ("padId");
    k.padFileId = text ("padFileId");
    k.indicationId = text ("indicationId");
    k.eventId = text ("eventId");
    return k;
}

DownloadWorker::Job DownloadWorker::pedidoDeCancelacion (const juce::var& m)
{
    auto k = trabajoDelMensaje (m);
    k.jobId = m.getProperty ("jobId", {}).toString();
    return k;
}

// With a job id only that job matches; without one the references must match and audioFileId must
// be present, so an empty message cancels nothing. Returns how many jobs matched, the running one
// included.
int DownloadWorker::cancelar (const Job& key)
{
    const juce::ScopedLock sl (jobsLock);
    int matched = 0;
    for (auto it = jobs.begin(); it != jobs.end();)
    {
        const auto& j = it->second;
        const bool match = j.status != DONE
                           && (key.jobId.isNotEmpty() ? key.jobId == j.jobId : (key.audioFileId.isNotEmpty() && mismaIdentidad (key, j)));
        if (! match)
        {
            ++it;
            continue;
        }
        ++matched;
        // The running job is only flagged, since the worker is still using its entry and its
        // partial file; seCancelo removes it later. Holding jobsLock ensures that the flag hits
        // this job and not the next one picked.
        if (j.jobId == currentJobId)
        {
            cancelRequested.exchange (1);
            ++it;
        }
        else
        {
            log (j.jobId + " cancelado antes de bajar");
            it = jobs.erase (it);
        }
    }
    return matched;
}

// The jobs are copied under the lock and the JSON is built outside it, so the worker is not held
// up. A failed job that still has retries counts as in flight; one without them counts as dead.
DownloadWorker::Snapshot DownloadWorker::snapshotForBridge() const
{
    std::vector<Job> copies;
    {
        const juce::ScopedLock sl (jobsLock);
        for (const auto& [id, j] : jobs)
            copies.push_back (j);
    }
    std::sort (copies.begin(), copies.end(), [] (const Job& a, const Job& b) { return a.createdAt < b.createdAt; });
    Snapshot s;
    const auto t = now();
    for (const auto& j : copies)
    {
        const bool dead = corvantix::transfer::agotado (j.reintento(), t);
        const bool inFlight = j.status != DONE && ! dead;
        s.dead += dead ? 1 : 0;
        s.inFlight += inFlight ? 1 : 0;
        auto* o = new juce::DynamicObject();
        ponerReferencias (*o, j);
        o->setProperty ("expectedBytes", j.expectedBytes);
        o->setProperty ("status", statusName (j.status));
        o->setProperty ("progress", j.progress);
        o->setProperty ("attempts", j.attempts);
        o->setProperty ("inFlight", inFlight);
        o->setProperty ("dead", dead);
        o->setProperty ("lastError", j.lastError);
        o->setProperty ("lastErrorB64", juce::Base64::toBase64 (j.lastError.toRawUTF8(), j.lastError.getNumBytesAsUTF8()));
        o->setProperty ("createdAt", j.createdAt);
        o->setProperty ("updatedAt", j.updatedAt);
        s.jobs.add (juce::var (o));
    }
    return s;
}

// One pass handles one job or sleeps. Since this thread does both the sweep and the downloads, the
// sweep at the start cannot meet a partial file that this worker is still writing.
void DownloadWorker::run()
{
    log ("started");
    while (! threadShouldExit())
    {
        if (! swept)
        {
            swept = true;
            sweepStalePartFiles();
        }
        bool complete = false;
        {
            const juce::ScopedLock sl (configLock);
            complete = authToken.isNotEmpty() && backendUrl.isNotEmpty() && anonKey.isNotEmpty();
        }
        if (! complete)
        {
            // The timeout is only a fallback; setCloudConfig signals the event.
            wakeEvent.wait (30000);
            continue;
        }
        if (auto job = pickNextJob())
        {
            processOne (*job);
            // Id and flag are cleared together under the lock, so a late cancel of this job does
            // not spill over to the next one.
            const juce::ScopedLock sl (jobsLock);
            currentJobId = {};
            cancelRequested.exchange (0);
            continue;
        }
        // Sleeps until the earliest retry is due, at most a minute. If a job has to wait 5000 ms
        // and failed 2000 ms ago, the sleep is 3000; an overdue one gives 0, which is raised to 1.
        juce::int64 wait = 60000;
        {
            const juce::ScopedLock sl (jobsLock);
            const auto t = now();
            for (const auto& [id, j] : jobs)
                if (j.status == FAILED && ! corvantix::transfer::agotado (j.reintento(), t))
                    wait = std::min (wait, std::max<juce::int64> (0, corvantix::transfer::esperaDeReintento (j.attempts) - (t - j.updatedAt)));
        }
        wakeEvent.wait ((int) juce::jlimit<juce::int64> (1, 60000, wait));
    }
    log ("stopped");
}

void DownloadWorker::sweepStalePartFiles()
{
    namespace fs = std::filesystem;
    const auto root = corvantix::storage::getRoot();
    if (! root.isDirectory())
    {
        log ("limpieza: raiz no es directorio -> " + root.getFullPathName());
        return;
    }
    // Only what a download left, in the folders downloads write into, and no link is followed:
    // other jobs' temporaries there may be work in progress, and a link never leads the sweep
    // out of the library.
    int seen = 0, deleted = 0;
    juce::int64 freed = 0;
    for (const char* folder : { "Songs", "Pads", "Covers", "indications" })
    {
        const fs::path top = fs::path (root.getFullPathName().toStdString()) / folder;
        std::error_code ec;
        // symlink_status looks at the entry itself, so a top folder that is a link is skipped, as
        // is one that does not exist.
        if (! fs::is_directory (fs::symlink_status (top, ec)))
            continue;
        for (fs::recursive_directory_iterator it (top, fs::directory_options::skip_permission_denied, ec), end; ! ec && it != end; it.increment (ec))
        {
            std::error_code e2;
            if (! fs::is_regular_file (it->symlink_status (e2)))
                continue;
            if (! corvantix::downloads::isPartialName (juce::String (it->path().filename().string())))
                continue;
            ++seen;
            const auto size = (juce::int64) fs::file_size (it->path(), e2);
            if (fs::remove (it->path(), e2))
            {
                ++deleted;
                freed += size;
            }
        }
    }
    log ("limpieza: raiz=" + root.getFullPathName() + " vistos=" + juce::String (seen) + " borrados=" + juce::String (deleted) + " ("
         + juce::String (freed / 1048576) + " MB)");
}

// Jobs not yet tried go before retries, whatever their priority. Only when none is pending are
// failed jobs considered, and of those just the ones that are not permanently refused, are still
// within their retry limits and have waited long enough.
std::optional<DownloadWorker::Job> DownloadWorker::pickNextJob()
{
    const juce::ScopedLock sl (jobsLock);
    auto better = [] (const Job& a, const Job& b) { return a.prioridad < b.prioridad || (a.prioridad == b.prioridad && a.secuencia < b.secuencia); };
    const Job* chosen = nullptr;
    for (const auto& [id, j] : jobs)
        if (j.status == PENDING && (chosen == nullptr || better (j, *chosen)))
            chosen = &j;
    if (chosen == nullptr)
    {
        const auto t = now();
        for (const auto& [id, j] : jobs)
        {
            if (j.status != FAILED || j.rechazoPermanente || ! corvantix::transfer::sigueEnVuelo (j.reintento(), t))
                continue;
            if (t - j.updatedAt < corvantix::transfer::esperaDeReintento (j.attempts))
                continue;
            if (chosen == nullptr || better (j, *chosen))
                chosen = &j;
        }
    }
    if (chosen == nullptr)
        return std::nullopt;
    // The id is set and the flag cleared in the same locked section as the choice, so cancelar
    // sees the job either as queued or as running. The caller gets a copy, because the map entry
    // can change or vanish once the lock is released.
    currentJobId = chosen->jobId;
    cancelRequested.exchange (0);
    return *chosen;
}

// Goes from the cheapest source to the dearest: disk, peer, cloud. It works on a copy of the job;
// changes that others must see go through updateStatus, markDone or failJob.
void DownloadWorker::processOne (Job job)
{
    log ("processing " + job.jobId + " (kind=" + job.kind + ", refKind=" + job.refKind + ", attempt=" + juce::String (job.attempts + 1) + ")");
    // Images skip this test because their extension depends on the MIME type, which is known only
    // from the backend's answer.
    if (job.kind != "image")
    {
        const auto target = rutaDeSalida (job, false);
        if (target.existsAsFile() && job.expectedBytes > 0 && target.getSize() == job.expectedBytes)
        {
            log (job.jobId + " ya presente (" + juce::String (job.expectedBytes) + " bytes) -> ni se pide la URL");
            sendProgress (job.jobId, job.expectedBytes, job.expectedBytes);
            markDone (job, target);
            return;
        }
        if (job.refKind == "pad_file" && target != juce::File())
            if (const auto opus = padOpusSiCoincide (target, job.expectedBytes); opus != juce::File())
            {
                log (job.jobId + " ya presente en Opus (" + juce::String (job.expectedBytes) + " bytes) -> ni se pide la URL");
                sendProgress (job.jobId, job.expectedBytes, job.expectedBytes);
                markDone (job, opus);
                return;
            }
    }

    juce::File brought;
    juce::String reason;
    if (intentarPorLan (job, brought, reason))
    {
        markDone (job, brought);
        return;
    }
    if (reason.isNotEmpty())
        log (job.jobId + " por LAN no salio (" + reason + ") -> se baja de la nube");
    // At shutdown the job is left without a failure, so no attempt is charged to it.
    if (threadShouldExit())
        return;

    updateStatus (job.jobId, FETCHING_URL, -1, {});
    juce::String url, mime, error;
    juce::int64 size = 0;
    if (! callGetDownloadUrl (job, url, mime, size, error))
    {
        // A cancel during the request wins over its error: the job is dropped rather than marked
        // for a retry.
        if (! seCancelo (job))
            failJob (job.jobId, "signed_url_failed: " + error, false);
        return;
    }
    if (seCancelo (job))
        return;
    // The size in the fresh answer beats the one from the queue; with neither it becomes 0, which
    // downloadAndWrite reads as unknown.
    job.expectedBytes = size > 0 ? size : std::max<juce::int64> (job.expectedBytes, 0);
    if (job.kind == "image")
        job.extensionDeImagen = mime == "image/png" ? "png" : (mime == "image/webp" ? "webp" : (mime == "image/gif" ? "gif" : "jpg"));

    updateStatus (job.jobId, DOWNLOADING, 0, {});
    juce::File out;
    if (downloadAndWrite (url, job, DescifradoLan {}, out, error))
    {
        markDone (job, out);
        return;
    }
    if (seCancelo (job) || threadShouldExit())
        return;
    // These two prefixes mark answers of the wrong size, which would come back the same on a
    // retry, so the job is refused for good. Other errors leave it open to a retry.
    failJob (job.jobId, "download_failed: " + error, error.startsWith ("copia_distinta_de_lo_anotado:") || error.startsWith (demasiadoGrande));
}

// Has a side effect: on a cancel it also removes the job from the map, so there is no retry and no
// completion event. Callers must return straight away when it gives true.
bool DownloadWorker::seCancelo (const Job& job)
{
    if (cancelRequested.load() != 1)
        return false;
    {
        const juce::ScopedLock sl (jobsLock);
        jobs.erase (job.jobId);
    }
    log (job.jobId + " cancelado: se corto y no se reintenta");
    return true;
}

// Does nothing if the job has already been removed. The time of the first attempt is set once, at
// the first cloud request, so peer attempts do not start it. An empty error keeps the previous
// text, and each move to FAILED counts one attempt.
void DownloadWorker::updateStatus (const juce::String& jobId, Status status, int progress, const juce::String& error)
{
    const juce::ScopedLock sl (jobsLock);
    const auto it = jobs.find (jobId);
    if (it == jobs.end())
        return;
    auto& j = it->second;
    const auto t = now();
    if (status == FETCHING_URL && j.primerIntentoAt == 0)
        j.primerIntentoAt = t;
    j.status = status;
    corvantix::transfer::anotarProgreso (j, progress, t);
    if (error.isNotEmpty())
        j.lastError = error;
    if (status == FAILED)
        ++j.attempts;
    j.updatedAt = t;
}

// The job is DONE while the event goes out, so a cancel no longer matches it and a repeated
// request makes a new job; only then is the entry erased.
void DownloadWorker::markDone (const Job& job, const juce::File& file)
{
    updateStatus (job.jobId, DONE, 100, {});
    sendComplete (job, true, file.getFullPathName(), {});
    log (job.jobId + " downloaded to " + file.getFullPathName());
    const juce::ScopedLock sl (jobsLock);
    jobs.erase (job.jobId);
}

// The status is updated before the copy is taken, so the event reports an attempt count that
// includes this failure and already knows about a permanent refusal.
void DownloadWorker::failJob (const juce::String& jobId, const juce::String& error, bool permanent)
{
    updateStatus (jobId, FAILED, -1, error);
    Job copy;
    {
        const juce::ScopedLock sl (jobsLock);
        if (const auto it = jobs.find (jobId); it != jobs.end())
        {
            if (permanent)
                it->second.rechazoPermanente = true;
            copy = it->second;
        }
    }
    sendComplete (copy, false, {}, error);
    log (jobId + " FAILED: " + error);
}

void DownloadWorker::sendProgress (const juce::String& jobId, juce::int64 bytes, juce::int64 total)
{
    if (! hasEventSink())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "DOWNLOAD_PROGRESS");
    o->setProperty ("jobId", jobId);
    o->setProperty ("bytesDownloaded", bytes);
    o->setProperty ("totalBytes", total);
    // An unknown total gives 0 instead of a division by zero; 50 of 200 bytes gives 25.
    o->setProperty ("progress", total < 1 ? 0 : (int) juce::jlimit<juce::int64> (0, 100, bytes * 100 / total));
    report (juce::var (o));
}

void DownloadWorker::sendComplete (const Job& j, bool success, const juce::String& localPath, const juce::String& detail)
{
    if (! hasEventSink())
        return;
    const auto localUrl = localPath.isEmpty() ? juce::String() : "file://" + localPath;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "DOWNLOAD_COMPLETE");
    ponerReferencias (*o, j);
    o->setProperty ("localUrl", localUrl);
    // Carries the same address in Base64 of its UTF-8 bytes, so that names outside ASCII survive a
    // receiver that handles only plain text.
    o->setProperty ("localUrlB64", juce::Base64::toBase64 (localUrl.toRawUTF8(), localUrl.getNumBytesAsUTF8()));
    o->setProperty ("success", success);
    o->setProperty ("detail", detail);
    o->setProperty ("intentos", j.attempts);
    // Tells the listener whether to expect another try: a permanent refusal rules it out,
    // otherwise either attempts left or a reference time still inside the window is enough.
    o->setProperty ("reintentara", ! j.rechazoPermanente && (j.attempts < corvantix::transfer::limiteDeIntentos
                                                              || now() - j.reintento().referencia <= corvantix::transfer::ventanaDeVueloMs));
    report (juce::var (o));
}
