/*
 * Keeps upload jobs in a map guarded by queueLock and saves that map as one JSON array. Changes to
 * a job go through cambio(), which raises a counter and wakes the writer thread; the writer copies
 * the map under the lock and writes the file without it, so callers don't wait for the disk. At
 * start the constructor reloads the file and returns interrupted jobs to PENDING before the thread
 * exists. A change of storage folder is only recorded by the caller; the writer then merges that
 * folder's queue and switches files. Lock order is escrituraLock first, then queueLock.
 */
#include "cloud/UploadQueue.h"
#include "platform/json/JsonWriter.h"

#include "platform/linux/FileWrite.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <unordered_set>

namespace
{
juce::int64 now() { return juce::Time::currentTimeMillis(); }

void log (const juce::String& text) { juce::Logger::writeToLog ("[UploadQueue] " + text); }

juce::String base64Of (const juce::String& text)
{
    return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Accepts a number stored as text as well as a JSON number, so "123" and 123 both give 123. Text
// without leading digits gives 0, and so does a missing key.
juce::int64 int64Of (const juce::var& v)
{
    if (v.isString())
        return v.toString().getLargeIntValue();
    if (v.isDouble())
    {
        // Converting a double outside the int64 range is undefined behaviour, so NaN becomes 0 and
        // values from 9.2e18 outwards, just inside the limit of about 9.22e18, are pinned to the
        // largest or smallest int64. For example 1e300 gives the maximum.
        const double d = (double) v;
        return d != d ? 0 : (d >= 9.2e18 ? std::numeric_limits<juce::int64>::max() : (d <= -9.2e18 ? std::numeric_limits<juce::int64>::min() : (juce::int64) d));
    }
    return (juce::int64) v;
}

// Goes through 64 bits and then clamps, so 3000000000 becomes 2147483647 instead of wrapping to a
// negative number.
int intOf (const juce::var& v)
{
    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), int64Of (v));
}

double doubleOf (const juce::var& v)
{
    return v.isString() ? v.toString().getDoubleValue() : (double) v;
}

std::string std8 (const juce::String& s) { return s.toStdString(); }

// Puts the part-upload fields back to their defaults, which also drops them from the file form of
// toJson. empezoAt is left alone: it belongs to the job, not to one attempt by parts.
void resetPartes (UploadQueue::Job& j)
{
    j.partesUploadId = {};
    j.partesTamano = 0;
    j.partesHechas = {};
    j.partesDesde = 0;
    j.partesIntentosEnCero = 0;
    j.partesIntentosSinRespuesta = 0;
    j.partesNoAplica = false;
}
} // namespace

namespace corvantix::io
{
bool reemplazarTextoAtomico (const juce::File& target, const juce::String& text)
{
    target.getParentDirectory().createDirectory();
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // The pause comes before a retry, not before the first try, so a target that keeps failing
        // costs 400 ms of sleep in total. This blocks the calling thread.
        if (attempt > 0)
            juce::Thread::sleep (100);
        if (corvantix::files::writeReplacing (target, text))
            return true;
    }
    return false;
}
} // namespace corvantix::io

namespace corvantix::storage::cola
{
// Answers one decision per job read, at the same index as in leidos, and changes no queue itself.
// The status and prioridad of an answer matter only when the decision is Juntar.
std::vector<ParaElLeido> juntarLaDeLaCarpetaNueva (const std::vector<std::string>& enLaSesion, const std::vector<TrabajoLeido>& leidos,
                                                  int64_t ahora, int64_t edadMs)
{
    std::vector<ParaElLeido> out (leidos.size());
    // Index of the last appearance of each id, so the later entry wins. With ids A, B, A, index 0
    // is answered RepetidoMasAdelante and index 2 goes on to the other tests.
    std::unordered_map<std::string, size_t> last;
    for (size_t i = 0; i < leidos.size(); ++i)
        if (! leidos[i].jobId.empty())
            last[leidos[i].jobId] = i;
    const std::unordered_set<std::string> session (enLaSesion.begin(), enLaSesion.end());
    for (size_t i = 0; i < leidos.size(); ++i)
    {
        const auto& l = leidos[i];
        auto& a = out[i];
        if (l.jobId.empty())
            a.decision = SinId;
        else if (last[l.jobId] != i)
            a.decision = RepetidoMasAdelante;
        else if (session.count (l.jobId) > 0)
            a.decision = YaEnLaSesion;
        else if (l.status == UploadQueue::DONE && l.updatedAt < ahora - edadMs)
            a.decision = HechoViejo;
        else
        {
            a.decision = Juntar;
            // A job read halfway through has no worker behind it in this session, so it starts
            // again from PENDING. PENDING, DONE and FAILED keep their state.
            const bool aMedias = l.status == UploadQueue::CLAIMING || l.status == UploadQueue::UPLOADING || l.status == UploadQueue::COMPLETING;
            a.status = aMedias ? UploadQueue::PENDING : l.status;
            a.prioridad = 2;
        }
    }
    return out;
}
} // namespace corvantix::storage::cola

const char* UploadQueue::statusName (int status)
{
    switch (status)
    {
        case CLAIMING: return "CLAIMING";
        case UPLOADING: return "UPLOADING";
        case COMPLETING: return "COMPLETING";
        case DONE: return "DONE";
        case FAILED: return "FAILED";
        default: return "PENDING";
    }
}

// The loop relies on the states from CLAIMING to FAILED being consecutive numbers. Text that
// matches none of them, empty text included, becomes PENDING, so such a job is queued again
// instead of lost. A state added after FAILED needs this bound and the switch in statusName
// extended.
UploadQueue::Status UploadQueue::statusFromName (const juce::String& name)
{
    for (int s = CLAIMING; s <= FAILED; ++s)
        if (name == statusName (s))
            return (Status) s;
    return PENDING;
}

juce::var UploadQueue::Job::toJson (bool fileForm) const
{
    // The raw pointer is reference counted and passes to the var returned at the end, which frees
    // it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("jobId", jobId);
    o->setProperty ("audioFileId", audioFileId);
    o->setProperty ("contentHash", contentHash);
    o->setProperty ("localPath", localPath);
    // Base64 of the UTF-8 bytes, written beside the plain text. fromJson reads the plain one and
    // ignores this copy.
    o->setProperty ("localPathB64", base64Of (localPath));
    o->setProperty ("sizeBytes", sizeBytes);
    o->setProperty ("sampleRate", sampleRate);
    o->setProperty ("channels", channels);
    o->setProperty ("bitDepth", bitDepth);
    o->setProperty ("duration", duration);
    o->setProperty ("workspaceId", workspaceId);
    o->setProperty ("kind", kind);
    o->setProperty ("refKind", refKind);
    o->setProperty ("trackId", trackId);
    o->setProperty ("songId", songId);
    o->setProperty ("padFileId", padFileId);
    o->setProperty ("padId", padId);
    o->setProperty ("eventId", eventId);
    o->setProperty ("mimeType", mimeType);
    o->setProperty ("imageWidth", imageWidth);
    o->setProperty ("imageHeight", imageHeight);
    o->setProperty ("status", statusName (status));
    o->setProperty ("progress", progress);
    o->setProperty ("attempts", attempts);
    o->setProperty ("lastError", lastError);
    o->setProperty ("lastErrorB64", base64Of (lastError));
    o->setProperty ("createdAt", createdAt);
    o->setProperty ("updatedAt", updatedAt);
    o->setProperty ("ultimoAvanceAt", ultimoAvanceAt);
    o->setProperty ("rechazoPermanente", rechazoPermanente);
    o->setProperty ("mejorProgreso", mejorProgreso);
    o->setProperty ("prioridad", corvantix::transfer::palabraDePrioridad (prioridad));
    // Fields at their default are left out. fromJson turns a missing key into the same 0, false or
    // empty text, so the round trip loses nothing.
    if (fileForm)
    {
        if (partesUploadId.isNotEmpty()) o->setProperty ("partesUploadId", partesUploadId);
        if (partesTamano > 0) o->setProperty ("partesTamano", partesTamano);
        if (partesHechas.isNotEmpty()) o->setProperty ("partesHechas", partesHechas);
        if (partesDesde > 0) o->setProperty ("partesDesde", partesDesde);
        if (partesIntentosEnCero > 0) o->setProperty ("partesIntentosEnCero", partesIntentosEnCero);
        if (partesIntentosSinRespuesta > 0) o->setProperty ("partesIntentosSinRespuesta", partesIntentosSinRespuesta);
        if (partesNoAplica) o->setProperty ("partesNoAplica", true);
        if (empezoAt > 0) o->setProperty ("empezoAt", empezoAt);
    }
    return juce::var (o);
}

// Tolerates missing keys and numbers written as text. A value that isn't an object gives a Job
// with an empty jobId, which the constructor and the folder merge both discard.
UploadQueue::Job UploadQueue::Job::fromJson (const juce::var& v)
{
    Job j;
    if (! v.isObject())
        return j;
    auto text = [&v] (const char* key) { return v.getProperty (key, {}).toString(); };
    j.jobId = text ("jobId");
    j.audioFileId = text ("audioFileId");
    j.contentHash = text ("contentHash");
    j.localPath = text ("localPath");
    j.sizeBytes = int64Of (v["sizeBytes"]);
    j.sampleRate = doubleOf (v["sampleRate"]);
    j.channels = intOf (v["channels"]);
    j.bitDepth = intOf (v["bitDepth"]);
    j.duration = doubleOf (v["duration"]);
    j.workspaceId = text ("workspaceId");
    j.kind = text ("kind");
    if (j.kind.isEmpty()) j.kind = "audio";
    j.refKind = text ("refKind");
    if (j.refKind.isEmpty()) j.refKind = "stem";
    j.trackId = text ("trackId");
    j.songId = text ("songId");
    j.padFileId = text ("padFileId");
    j.padId = text ("padId");
    j.eventId = text ("eventId");
    j.mimeType = text ("mimeType");
    j.imageWidth = intOf (v["imageWidth"]);
    j.imageHeight = intOf (v["imageHeight"]);
    j.status = statusFromName (text ("status"));
    j.progress = intOf (v["progress"]);
    j.attempts = intOf (v["attempts"]);
    j.lastError = text ("lastError");
    j.createdAt = int64Of (v["createdAt"]);
    j.updatedAt = int64Of (v["updatedAt"]);
    j.ultimoAvanceAt = int64Of (v["ultimoAvanceAt"]);
    j.rechazoPermanente = (bool) v["rechazoPermanente"];
    // An entry without this key takes its current progress as the best so far: progress 40 gives
    // 40, not 0.
    j.mejorProgreso = v.hasProperty ("mejorProgreso") ? intOf (v["mejorProgreso"]) : j.progress;
    j.prioridad = corvantix::transfer::leerPrioridad (std8 (text ("prioridad")));
    j.partesUploadId = text ("partesUploadId");
    j.partesTamano = int64Of (v["partesTamano"]);
    j.partesHechas = text ("partesHechas");
    j.partesDesde = int64Of (v["partesDesde"]);
    j.partesIntentosEnCero = intOf (v["partesIntentosEnCero"]);
    j.partesIntentosSinRespuesta = intOf (v["partesIntentosSinRespuesta"]);
    j.partesNoAplica = (bool) v["partesNoAplica"];
    j.empezoAt = int64Of (v["empezoAt"]);
    return j;
}

// Condenses the job into the values that the agotado and sigueEnVuelo rules take.
corvantix::transfer::Reintento UploadQueue::Job::reintento() const
{
    corvantix::transfer::Reintento r;
    r.failed = status == FAILED;
    r.done = status == DONE;
    r.rechazoPermanente = rechazoPermanente;
    r.attempts = attempts;
    r.updatedAt = updatedAt;
    // The reference time is the last advance, or the creation time if there was none, but not
    // earlier than the first claim. With no advance, createdAt 1000 and empezoAt 5000, it is 5000.
    r.referencia = std::max (ultimoAvanceAt != 0 ? ultimoAvanceAt : createdAt, empezoAt);
    return r;
}

namespace
{
/** Temporaries of the queue file left by a process that was killed mid-write. */
void borrarTemporalesHuerfanos (const juce::File& queueFile)
{
    const auto prefix = "." + queueFile.getFileName() + ".";
    for (const auto& f : queueFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, prefix + "*.tmp"))
    {
        // The number between the prefix and the first dash is the writer's process id: a name such
        // as ".upload-queue.json.1234-1.tmp" gives 1234.
        const auto pid = f.getFileName().fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf ("-", false, false).getIntValue();
        // Signal 0 delivers nothing and only tests whether the process exists. ESRCH means it is
        // gone; any other error, such as lack of permission, means it may be alive and still
        // writing, so its file stays. Names without a number give 0 and are skipped, since kill
        // with 0 would address the whole process group.
        if (pid > 0 && pid != (int) ::getpid() && ::kill (pid, 0) != 0 && errno == ESRCH)
            f.deleteFile();
    }
}
} // namespace

// Everything up to startThread runs before the writer exists, so the map is touched here without
// taking the lock.
UploadQueue::UploadQueue (const juce::File& queueFile) : archivo (queueFile)
{
    borrarTemporalesHuerfanos (queueFile);
    // Entries without an id are dropped, and of two with the same id the later one stays.
    for (auto& j : load (queueFile))
        if (j.jobId.isNotEmpty())
            jobs[j.jobId] = std::move (j);

    int devueltos = 0, repriorizados = 0;
    for (auto& [id, j] : jobs)
    {
        // No send survives a restart, so a job left in one of these states would otherwise stay
        // claimed with nobody working on it.
        if (j.status == CLAIMING || j.status == UPLOADING || j.status == COMPLETING)
        {
            j.status = PENDING;
            ++devueltos;
        }
        if (j.prioridad != 2)
        {
            j.prioridad = 2;
            ++repriorizados;
        }
    }
    if (devueltos > 0)
    {
        // Raising the counter is enough here: the writer's first pass compares counters before it
        // waits, so no signal is needed.
        ++cambios;
        log ("Boot: " + juce::String (devueltos) + " trabajo(s) a medio hacer devueltos a PENDING");
    }
    if (repriorizados > 0)
        ++cambios;
    if (const int swept = sweepDoneJobs (edadDeLosHechos); swept > 0)
        log ("Boot sweep: removed " + juce::String (swept) + " DONE job(s) >3d old");

    if (! escritor.startThread())
        log ("no arranco el hilo que guarda la cola: los cambios de esta sesion se guardan recien al cerrar la app");
}

// Ends with a last merge and write, made by the writer on its way out, or by this thread if the
// writer isn't running.
UploadQueue::~UploadQueue()
{
    if (escritor.isThreadRunning())
    {
        // The exit flag must be set before the signal. The other way round, the writer could wake,
        // see no flag and go back to an endless wait.
        escritor.signalThreadShouldExit();
        escritor.aviso.signal();
        // never killed: a write cut in the middle would only leave the temporary behind, but the
        // thread still touches this queue
        if (! escritor.waitForThreadToExit (5000))
        {
            log ("al cerrar, guardar la cola tardo mas de " + juce::String (5000) + " ms: se espera a que termine");
            escritor.waitForThreadToExit (-1);
        }
    }
    else
    {
        juntarLaCarpetaNuevaPendiente();
        escribirLoPendiente();
    }
}

// Call it with queueLock held, as the methods here do: the counter is a plain integer that the
// writer reads under that lock.
void UploadQueue::cambio()
{
    ++cambios;
    escritor.aviso.signal();
}

void UploadQueue::HiloDeEscritura::run()
{
    while (! threadShouldExit())
    {
        // Merging comes before writing so that the same pass already saves to the new folder's
        // file.
        queue.juntarLaCarpetaNuevaPendiente();
        queue.escribirLoPendiente();
        // The event resets itself and remembers a signal that arrives during a write, so that
        // change gets another pass at once. Several changes during one write are saved together by
        // the next.
        aviso.wait (-1);
    }
    // Picks up what changed between the last pass and the exit request.
    queue.juntarLaCarpetaNuevaPendiente();
    queue.escribirLoPendiente();
}

void UploadQueue::escribirLoPendiente()
{
    (void) escribirYListar();
}

std::vector<UploadQueue::Job> UploadQueue::getAllSaved()
{
    return escribirYListar();
}

// Must not be called with queueLock held: it takes escrituraLock first, and a thread doing the
// reverse could deadlock with the writer. Returns the copies taken in the snapshot, so changes
// made during the write aren't in the list.
std::vector<UploadQueue::Job> UploadQueue::escribirYListar()
{
    const std::lock_guard<std::mutex> writing (escrituraLock);
    juce::uint64 covered = 0;
    juce::File target;
    std::vector<Job> copies;
    {
        const juce::ScopedLock sl (queueLock);
        // Remembers which change the snapshot reaches. If cambios is 7 here and 9 when the write
        // ends, 7 is recorded as saved, the counters still differ and the next pass writes again.
        covered = cambios;
        target = archivo;
        copies.reserve (jobs.size());
        for (const auto& [id, j] : jobs)
            copies.push_back (j);
        // Nothing new since the last write (which this lock saw finish): the file holds these.
        if (cambios == cambiosGuardados)
            return copies;
    }
    juce::Array<juce::var> array;
    for (const auto& j : copies)
        array.add (j.toJson (true));
    const auto text = corvantix::json::jsonText (juce::var (array), true);
    if (! corvantix::io::reemplazarTextoAtomico (target, text))
        log ("no se pudo escribir la cola en " + target.getFullPathName());
    const juce::ScopedLock sl (queueLock);
    cambiosGuardados = std::max (cambiosGuardados, covered);
    return copies;
}

// Runs before each write of the writer. It takes the pending folder and clears it under the lock,
// so a rebind arriving during the read is kept for the next pass.
void UploadQueue::juntarLaCarpetaNuevaPendiente()
{
    juce::File nuevo;
    {
        const juce::ScopedLock sl (queueLock);
        if (archivoNuevoPendiente == juce::File())
            return;
        nuevo = archivoNuevoPendiente;
        archivoNuevoPendiente = juce::File();
    }
    // Read without queueLock, so the other threads can go on using the queue while the disk
    // answers.
    auto read = load (nuevo);
    std::vector<corvantix::storage::cola::TrabajoLeido> leidos;
    for (const auto& j : read)
        leidos.push_back ({ std8 (j.jobId), (int) j.status, j.updatedAt });
    int merged = 0;
    {
        const juce::ScopedLock sl (queueLock);
        archivo = nuevo;
        // The session's ids are collected after the read and under the same lock as the merge, so
        // a job enqueued meanwhile counts as already present and isn't overwritten.
        std::vector<std::string> session;
        for (const auto& [id, j] : jobs)
            session.push_back (std8 (id));
        const auto answers = corvantix::storage::cola::juntarLaDeLaCarpetaNueva (session, leidos, now(), edadDeLosHechos);
        for (size_t i = 0; i < read.size(); ++i)
            if (answers[i].decision == corvantix::storage::cola::Juntar)
            {
                auto j = read[i];
                j.status = (Status) answers[i].status;
                j.prioridad = answers[i].prioridad;
                jobs[j.jobId] = j;
                ++merged;
            }
        // Counts as a change even when nothing was merged, because the new file still has to
        // receive the session's jobs. The write that follows in the same pass makes a signal
        // unnecessary.
        ++cambios;
    }
    log ("carpeta nueva: " + juce::String (merged) + " trabajo(s) de su cola juntados con los de esta sesion, en " + nuevo.getFullPathName());
}

// Same content for the same use. Path, size and audioFileId aren't compared, so a moved file still
// matches.
bool UploadQueue::mismaIdentidad (const Job& a, const Job& b)
{
    return a.contentHash == b.contentHash && a.kind == b.kind && a.refKind == b.refKind && a.trackId == b.trackId && a.padFileId == b.padFileId
           && a.songId == b.songId && a.padId == b.padId && a.eventId == b.eventId;
}

// Same place of use, whatever the content: a new recording for the same track matches the old one.
bool UploadQueue::mismoDestino (const Job& e, const Job& n)
{
    // Without any reference there is no destination to compare. Otherwise two unrelated jobs with
    // empty ids and the same kind would match, and one could be discarded.
    if (n.trackId.isEmpty() && n.padFileId.isEmpty() && n.songId.isEmpty() && n.padId.isEmpty() && n.eventId.isEmpty())
        return false;
    return e.kind == n.kind && e.refKind == n.refKind && e.trackId == n.trackId && e.padFileId == n.padFileId && e.songId == n.songId
           && e.padId == n.padId && e.eventId == n.eventId;
}

// Removes exhausted jobs aimed at the same destination as nuevo and returns how many. An upload by
// parts that one of them left halfway is handed to nuevo, so that progress isn't thrown away.
int UploadQueue::descartarMuertoConMismaIdentidad (Job& nuevo)
{
    const juce::ScopedLock sl (queueLock);
    const auto t = now();
    juce::int64 newestTwin = -1;
    std::vector<juce::String> dead;
    for (const auto& [id, j] : jobs)
    {
        if (id == nuevo.jobId || ! corvantix::transfer::agotado (j.reintento(), t) || ! mismoDestino (j, nuevo))
            continue;
        // Parts are inherited only for identical content, since other bytes can't complete them.
        // The map has no order, so the newest updatedAt decides: of twins at 100 and 200, the one
        // at 200 gives its parts. Starting at -1 lets a job with updatedAt 0 qualify.
        if (j.contentHash == nuevo.contentHash && j.partesUploadId.isNotEmpty() && j.updatedAt > newestTwin)
        {
            newestTwin = j.updatedAt;
            nuevo.partesUploadId = j.partesUploadId;
            nuevo.partesTamano = j.partesTamano;
            nuevo.partesHechas = j.partesHechas;
            nuevo.partesDesde = j.partesDesde;
            nuevo.partesIntentosEnCero = j.partesIntentosEnCero;
            nuevo.partesIntentosSinRespuesta = j.partesIntentosSinRespuesta;
            nuevo.partesNoAplica = j.partesNoAplica;
        }
        log ("re-encolado: se descarta el intento agotado " + id + " del mismo archivo");
        dead.push_back (id);
    }
    // Erased in a second loop, because erasing inside the first would invalidate its iterator.
    for (const auto& id : dead)
        jobs.erase (id);
    if (! dead.empty())
        cambio();
    return (int) dead.size();
}

// Adds a job, or refreshes an equal one still in flight. An empty id gets a new one, and creation
// and advance times already set are kept.
void UploadQueue::enqueue (Job job)
{
    const auto t = now();
    if (job.jobId.isEmpty())
        job.jobId = juce::Uuid().toDashedString();
    if (job.createdAt == 0) job.createdAt = t;
    job.updatedAt = t;
    if (job.ultimoAvanceAt == 0) job.ultimoAvanceAt = t;

    const juce::ScopedLock sl (queueLock);
    // queueLock can be taken again by the same thread, so the nested call works and the discard
    // and insert are one step for other threads.
    descartarMuertoConMismaIdentidad (job);
    for (auto& [id, j] : jobs)
    {
        // A job with the same id isn't a duplicate: it is replaced as a whole after the loop.
        if (id == job.jobId || ! corvantix::transfer::sigueEnVuelo (j.reintento(), t) || ! mismaIdentidad (j, job))
            continue;
        // The surviving job keeps its id, state and parts but takes the new path, so it reads the
        // file from where it is now.
        j.localPath = job.localPath;
        j.sizeBytes = job.sizeBytes;
        j.workspaceId = job.workspaceId;
        if (j.status == FAILED)
            j.attempts = 0;
        // The lower number wins, so a repeated request can lower the value from 2 to 1 but not
        // raise it.
        j.prioridad = std::min (j.prioridad, job.prioridad);
        log ("ya encolado: se reusa " + id + " en vez de duplicar el mismo archivo");
        cambio();
        return;
    }
    jobs[job.jobId] = job;
    cambio();
}

// Returns false if the job is gone, for instance swept or discarded while it was being sent. An
// empty error keeps the previous lastError, and a permanent rejection isn't cleared here.
bool UploadQueue::updateStatus (const juce::String& jobId, Status status, int progress, const juce::String& error, bool permanent)
{
    bool becameDone = false;
    {
        const juce::ScopedLock sl (queueLock);
        const auto it = jobs.find (jobId);
        if (it == jobs.end())
            return false;
        auto& j = it->second;
        const auto t = now();
        // Set at the first claim and kept through later retries.
        if (status == CLAIMING && j.empezoAt == 0)
            j.empezoAt = t;
        if (status == DONE)
        {
            resetPartes (j);
            // Compared before the new status is stored, so repeating DONE doesn't start another
            // sweep.
            becameDone = j.status != DONE;
        }
        j.status = status;
        if (permanent)
            j.rechazoPermanente = true;
        corvantix::transfer::anotarProgreso (j, progress, t);
        if (error.isNotEmpty())
            j.lastError = error;
        if (status == FAILED)
            ++j.attempts;
        j.updatedAt = t;
        cambio();
    }
    if (becameDone)
        sweepDoneJobs (edadDeLosHechos);
    return true;
}

void UploadQueue::setAudioFileId (const juce::String& jobId, const juce::String& audioFileId)
{
    const juce::ScopedLock sl (queueLock);
    if (const auto it = jobs.find (jobId); it != jobs.end())
    {
        it->second.audioFileId = audioFileId;
        it->second.updatedAt = now();
        cambio();
    }
}

std::vector<UploadQueue::Job> UploadQueue::getAll() const
{
    const juce::ScopedLock sl (queueLock);
    std::vector<Job> out;
    for (const auto& [id, j] : jobs)
        out.push_back (j);
    return out;
}

std::vector<UploadQueue::Job> UploadQueue::getByStatus (Status status) const
{
    const juce::ScopedLock sl (queueLock);
    std::vector<Job> out;
    for (const auto& [id, j] : jobs)
        if (j.status == status)
            out.push_back (j);
    return out;
}

corvantix::cloud::EstadoDePartes UploadQueue::estadoDePartes (const Job& j)
{
    corvantix::cloud::EstadoDePartes e;
    e.uploadId = std8 (j.partesUploadId);
    e.tamano = j.partesTamano;
    e.hechas = corvantix::cloud::decodificarRangos (std8 (j.partesHechas));
    e.desde = j.partesDesde;
    e.intentosEnCero = j.partesIntentosEnCero;
    e.intentosSinRespuesta = j.partesIntentosSinRespuesta;
    e.noAplica = j.partesNoAplica;
    return e;
}

// The reverse of estadoDePartes, with the finished ranges packed into text. updatedAt isn't
// touched, so saving parts doesn't change the job's age.
bool UploadQueue::actualizarPartes (const juce::String& jobId, const corvantix::cloud::EstadoDePartes& e)
{
    const juce::ScopedLock sl (queueLock);
    const auto it = jobs.find (jobId);
    if (it == jobs.end())
        return false;
    auto& j = it->second;
    j.partesUploadId = juce::String (e.uploadId);
    j.partesTamano = e.tamano;
    j.partesHechas = juce::String (corvantix::cloud::codificarRangos (e.hechas));
    j.partesDesde = e.desde;
    j.partesIntentosEnCero = e.intentosEnCero;
    j.partesIntentosSinRespuesta = e.intentosSinRespuesta;
    j.partesNoAplica = e.noAplica;
    cambio();
    return true;
}

bool UploadQueue::borrarPartes (const juce::String& jobId)
{
    const juce::ScopedLock sl (queueLock);
    const auto it = jobs.find (jobId);
    if (it == jobs.end())
        return false;
    resetPartes (it->second);
    cambio();
    return true;
}

// Records the folder and returns without reading the disk. If called twice before the writer's
// pass, the last folder wins.
void UploadQueue::rebindStorageFile (const juce::File& file)
{
    const juce::ScopedLock sl (queueLock);
    archivoNuevoPendiente = file;
    escritor.aviso.signal();
}

// Answers the requested file even before the writer has moved to it.
juce::File UploadQueue::getStorageFile() const
{
    const juce::ScopedLock sl (queueLock);
    return archivoNuevoPendiente != juce::File() ? archivoNuevoPendiente : archivo;
}

int UploadQueue::sweepDoneJobs (juce::int64 ageMs)
{
    const juce::ScopedLock sl (queueLock);
    const auto cutoff = now() - ageMs;
    int removed = 0;
    for (auto it = jobs.begin(); it != jobs.end();)
    {
        // Strict comparison: with ageMs 1000 at time 5000 the cutoff is 4000, and a job updated at
        // 4000 stays.
        if (it->second.status == DONE && it->second.updatedAt < cutoff)
        {
            it = jobs.erase (it);
            ++removed;
        }
        else
            ++it;
    }
    if (removed > 0)
        cambio();
    return removed;
}

// A missing, empty or unparsable file gives an empty list. Entries that aren't objects come back
// with an empty jobId and count in the logged total, so callers filter by id.
std::vector<UploadQueue::Job> UploadQueue::load (const juce::File& file)
{
    std::vector<Job> out;
    if (! file.existsAsFile())
        return out;
    const auto text = file.loadFileAsString();
    if (text.isEmpty())
        return out;
    juce::var parsed;
    if (! juce::JSON::parse (text, parsed).wasOk() || ! parsed.isArray())
    {
        log ("Corrupted queue file (not array), starting fresh: " + file.getFullPathName());
        return out;
    }
    for (const auto& v : *parsed.getArray())
        out.push_back (Job::fromJson (v));
    log ("Loaded " + juce::String ((int) out.size()) + " jobs from " + file.getFullPathName());
    return out;
}
