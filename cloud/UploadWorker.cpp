/*
 * Drains the upload queue on a single background thread. The loop sleeps until url, key and token
 * are all set and the token is not one the server has refused; then it takes one job, claims its
 * content hash, sends the bytes unless the server already holds them, and confirms audio files
 * with a last call. Settings arrive from another thread, so credentials and session flags are
 * touched only under configLock here. The queue holds each job's state and is written before the
 * matching event goes out, because the event is filled from it.
 */
#include "cloud/UploadWorker.h"
#include "platform/json/JsonWriter.h"

#include "cloud/HttpClient.h"
#include "cloud/TransferRules.h"
#include "platform/json/Utf8Text.h"
#include "storage/ChosenPaths.h"
#include "storage/LibraryHandles.h"
#include "storage/StorageRoot.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
juce::int64 now() { return juce::Time::currentTimeMillis(); }

void log (const juce::String& text) { juce::Logger::writeToLog ("[UploadWorker] " + text); }

juce::String oneLine (const juce::var& v) { return corvantix::json::jsonText (v); }

std::string s8 (const juce::String& s) { return s.toStdString(); }
} // namespace

UploadWorker::UploadWorker (UploadQueue& q) : juce::Thread ("CloudSyncUploadWorker"), queue (q) {}

UploadWorker::~UploadWorker()
{
    const auto start = juce::Time::getMillisecondCounter();
    // The flags are raised before the events are signalled: a thread woken first would find
    // nothing changed and could go back to sleep for its full wait.
    canal->cerrado = true;
    signalThreadShouldExit();
    despertar.signal();
    canal->hayResultados.signal();
    // Every transfer looks at the exit flags between reads, so the wait is short; the thread is
    // never killed: it may be in the middle of a queue update.
    if (! waitForThreadToExit (15000))
    {
        log ("al cerrar, el hilo tarda mas de 15000 ms: se sigue esperando");
        waitForThreadToExit (-1);
    }
    if (poolDePartes != nullptr)
    {
        // The pool gets what is left of the 15000 ms counted from the start of the destructor: if
        // the thread took 4000 ms, 11000 remain. The floor of 1 matters because a negative timeout
        // makes the pool wait without limit.
        const int left = std::max (1, 15000 - (int) (juce::Time::getMillisecondCounter() - start));
        poolDePartes->removeAllJobs (true, left);
        poolDePartes.reset(); // waits for a job still running: it holds only its own channel
    }
}

void UploadWorker::setCloudConfig (const juce::String& url, const juce::String& key, const juce::String& token, const juce::String&)
{
    bool start = false;
    {
        const juce::ScopedLock sl (configLock);
        const auto previous = authToken;
        supabaseUrl = url;
        anonKey = key;
        authToken = token;
        // While a refused token is on record, only a different, non-empty token lifts the pause;
        // receiving the same one again changes nothing. The renewed mark makes a 401 on the
        // replacement count as an ordinary failure instead of a second pause.
        if (tokenRechazado.isNotEmpty())
        {
            if (token.isNotEmpty() && token != tokenRechazado)
            {
                tokenRechazado = {};
                sesionRenovada = true;
            }
        }
        else if (token.isNotEmpty() && token != previous)
        {
            // A token change with no refusal pending is routine, so a later 401 may pause the
            // queue again.
            sesionRenovada = false;
        }
        start = token.isNotEmpty() && url.isNotEmpty();
    }
    // The thread starts lazily, on the first usable url and token. A missing key does not hold it
    // back, since run() waits for that itself.
    if (start && ! isThreadRunning())
        startThread (juce::Thread::Priority::low);
    // Wakes a loop that is already running, which could otherwise sleep up to 30 seconds before it
    // saw the new settings.
    despertar.signal();
}

std::pair<juce::String, juce::String> UploadWorker::destinoDeAudioUpload() const
{
    const juce::ScopedLock sl (configLock);
    // Both values are copied under one lock so that they belong to the same configuration. Without
    // a url the base stays empty instead of becoming a bare "/functions/v1".
    return { supabaseUrl.isEmpty() ? juce::String() : supabaseUrl + "/functions/v1", anonKey };
}

bool UploadWorker::jobSigueEnVuelo (const UploadQueue::Job& job) { return corvantix::transfer::sigueEnVuelo (job.reintento(), now()); }
bool UploadWorker::jobAgotado (const UploadQueue::Job& job) { return corvantix::transfer::agotado (job.reintento(), now()); }

void UploadWorker::run()
{
    log ("started");
    while (! threadShouldExit())
    {
        bool complete = false, paused = false;
        {
            const juce::ScopedLock sl (configLock);
            complete = supabaseUrl.isNotEmpty() && anonKey.isNotEmpty() && authToken.isNotEmpty();
            // With no refusal on record tokenRechazado is empty, so it cannot equal a usable
            // token.
            paused = authToken == tokenRechazado;
        }
        if (! complete || paused)
        {
            // A signal sent just before this wait is kept by the event and ends the wait at once,
            // so a configuration change in between is not lost.
            despertar.wait (30000);
            continue;
        }
        if (auto job = pickNextJob())
            processOne (std::move (*job));
        else
            despertar.wait (esperaHastaElProximo (60000));
    }
    log ("stopped");
}

std::optional<UploadQueue::Job> UploadWorker::pickNextJob()
{
    auto better = [] (const UploadQueue::Job& a, const UploadQueue::Job& b)
    {
        // The lower prioridad goes first, and the older job wins a tie: priority 0 created at 900
        // beats priority 1 created at 100, which beats priority 1 created at 200.
        return a.prioridad < b.prioridad || (a.prioridad == b.prioridad && a.createdAt < b.createdAt);
    };
    std::optional<UploadQueue::Job> chosen;
    for (auto& j : queue.getByStatus (UploadQueue::PENDING))
        if (! chosen || better (j, *chosen))
            chosen = j;
    // Failed jobs are considered only when nothing is pending, so a retry does not overtake new
    // work even if its priority is better.
    if (chosen)
        return chosen;
    const auto t = now();
    for (auto& j : queue.getByStatus (UploadQueue::FAILED))
    {
        const auto r = j.reintento();
        // A failed job qualifies when its refusal was not permanent, it is still within its retry
        // limits, and the delay for its number of attempts has passed since its last update.
        // esperaHastaElProximo applies the same conditions; if the two disagreed, the loop could
        // wake every millisecond for a job that is never picked.
        if (r.rechazoPermanente || ! corvantix::transfer::sigueEnVuelo (r, t) || t - j.updatedAt < corvantix::transfer::esperaDeReintento (j.attempts))
            continue;
        if (! chosen || better (j, *chosen))
            chosen = j;
    }
    return chosen;
}

int UploadWorker::esperaHastaElProximo (int cap)
{
    juce::int64 wait = cap;
    const auto t = now();
    for (const auto& j : queue.getByStatus (UploadQueue::FAILED))
    {
        const auto r = j.reintento();
        if (r.rechazoPermanente || ! corvantix::transfer::sigueEnVuelo (r, t))
            continue;
        // Time left until this retry is due: with a delay of 30000 ms and an update 12000 ms ago,
        // 18000 ms remain. An overdue job gives 0, and the smallest value over all the jobs wins.
        wait = std::min (wait, std::max<juce::int64> (0, corvantix::transfer::esperaDeReintento (j.attempts) - (t - j.updatedAt)));
    }
    // A job that came due after pickNextJob looked yields 1 ms, so the loop returns to it almost
    // at once. The result stays between 1 and cap, and never turns negative, which the event would
    // take as an endless wait.
    return wait <= 0 ? 1 : (int) std::min<juce::int64> (wait, cap);
}

// Called after a job succeeds: the renewed token has proved itself, so the next 401 may pause the
// queue again.
void UploadWorker::clearSesionRenovada()
{
    const juce::ScopedLock sl (configLock);
    sesionRenovada = false;
}

void UploadWorker::processOne (UploadQueue::Job job)
{
    // Highest byte count reached for this job. It is reset per job but kept within one, so that a
    // switch from parts to a single send does not start its progress lower.
    mayorEnviado = 0;
    const bool image = job.kind == "image";
    log ("processing " + job.jobId + " (kind=" + job.kind + ", refKind=" + job.refKind + ", attempt=" + juce::String (job.attempts + 1) + ")");
    queue.updateStatus (job.jobId, UploadQueue::CLAIMING, -1, {}, false);

    juce::String uploadStatus, detail;
    int status = 0;
    if (! callClaim (job, uploadStatus, detail, status))
    {
        // The order of these checks matters. A call cut short by shutdown says nothing about the
        // job, and a 401 concerns the session, so both are ruled out before the job is marked as
        // failed.
        if (threadShouldExit())
            return;
        if (pausarPorSesion (job, status))
            return;
        const bool permanent = corvantix::transfer::esRechazoPermanente (status, s8 (detail));
        if (permanent)
            log (job.jobId + juce::String::fromUTF8 (" rechazo PERMANENTE del servidor \xe2\x80\x94 no se reintenta: ") + detail);
        failJob (job.jobId, "claim_failed: " + detail, permanent);
        return;
    }

    // The server already has this content, so no bytes are sent. An upload by parts left open by
    // an earlier attempt is aborted first, as nothing will finish it now.
    if (uploadStatus == "uploaded")
    {
        if (job.partesUploadId.isNotEmpty())
            abortarPorPartes (job, s8 (job.partesUploadId));
        queue.updateStatus (job.jobId, UploadQueue::DONE, 100, {}, false);
        clearSesionRenovada();
        sendComplete (job.jobId, job.audioFileId, true, "deduped");
        return;
    }

    queue.updateStatus (job.jobId, UploadQueue::UPLOADING, 0, {}, false);
    bool ok = false;
    detail = {};
    status = 0;
    if (image)
        ok = proxyUploadImageToEdgeFunction (job, detail, status);
    else if (job.sizeBytes <= tamanoDeParte)
        ok = proxyUploadToEdgeFunction (job, detail, status);
    else
    {
        switch (subirPorPartes (job))
        {
            // These three outcomes end the job's turn without any queue update or event from here.
            case DesenlacePorPartes::fallida:
            case DesenlacePorPartes::detenida:
            case DesenlacePorPartes::enPausa:
                return;
            case DesenlacePorPartes::completa:
                ok = true;
                break;
            // The route by parts does not apply to this job, so the whole file goes in one request
            // and its result is judged below like that of a small file.
            case DesenlacePorPartes::caminoDeSiempre:
                ok = proxyUploadToEdgeFunction (job, detail, status);
                break;
        }
    }
    // A send that succeeded carries on even during shutdown; only an unfinished one is dropped
    // without a verdict.
    if (threadShouldExit() && ! ok)
        return; // stopped mid-send: the job is put back in line at the next start
    if (! ok)
    {
        if (pausarPorSesion (job, status))
            return;
        const bool permanent = corvantix::transfer::esRechazoPermanente (status, s8 (detail));
        if (permanent)
            log (job.jobId + " rechazo PERMANENTE del servidor en el PUT, no se reintenta: " + detail);
        failJob (job.jobId, "edge_upload_failed: " + detail, permanent);
        return;
    }

    queue.updateStatus (job.jobId, UploadQueue::COMPLETING, 100, {}, false);
    // Images need no confirmation, as the 2xx answer to their send is final. For audio, a failure
    // here is recorded as retryable whatever the status, and the retry begins again from the
    // claim.
    if (! image && ! callCompleteUpload (job.audioFileId, detail))
    {
        if (threadShouldExit())
            return;
        failJob (job.jobId, "complete_failed: " + detail, false);
        return;
    }
    queue.updateStatus (job.jobId, UploadQueue::DONE, 100, {}, false);
    clearSesionRenovada();
    sendComplete (job.jobId, job.audioFileId, true, {});
    log (job.jobId + " uploaded successfully");
}

// Registers the content hash and obtains the file id that the later calls need. The id is written
// both to the caller's job and to the queue. A missing upload_status comes back empty, which
// processOne treats as not yet uploaded.
bool UploadWorker::callClaim (UploadQueue::Job& job, juce::String& uploadStatus, juce::String& detail, int& httpStatus)
{
    const bool image = job.kind == "image";
    juce::String base;
    {
        const juce::ScopedLock sl (configLock);
        base = supabaseUrl;
    }
    auto* b = new juce::DynamicObject();
    b->setProperty ("p_content_hash", job.contentHash);
    if (image)
    {
        b->setProperty ("p_mime_type", job.mimeType);
        b->setProperty ("p_size_bytes", job.sizeBytes);
        // Image dimensions that are not positive are left out of the body. The audio properties
        // below keep their key and carry a void value instead.
        if (job.imageWidth > 0) b->setProperty ("p_width", job.imageWidth);
        if (job.imageHeight > 0) b->setProperty ("p_height", job.imageHeight);
    }
    else
    {
        b->setProperty ("p_size_bytes", job.sizeBytes);
        b->setProperty ("p_duration", job.duration);
        b->setProperty ("p_sample_rate", job.sampleRate > 0 ? juce::var ((juce::int64) job.sampleRate) : juce::var());
        b->setProperty ("p_bit_depth", job.bitDepth >= 1 ? juce::var (job.bitDepth) : juce::var());
        b->setProperty ("p_channels", job.channels >= 1 ? juce::var (job.channels) : juce::var());
        if (job.workspaceId.isNotEmpty())
            b->setProperty ("p_workspace_id", job.workspaceId);
        b->setProperty ("p_format", juce::String (corvantix::cloud::formatoDeNubeParaSubida (s8 (job.localPath))));
    }
    juce::var answer;
    httpStatus = 0;
    // postJson fails only when no answer arrived. An HTTP error still returns true, hence the
    // separate status check that follows.
    if (! postJson (base + "/rest/v1" + (image ? "/rpc/claim_image_file" : "/rpc/claim_audio_file"), juce::var (b), answer, httpStatus, detail))
        return false;
    if (httpStatus >= 400)
    {
        detail = "HTTP " + juce::String (httpStatus) + ": " + oneLine (answer);
        return false;
    }
    if (! answer.isObject())
    {
        detail = "unexpected_response_shape";
        return false;
    }
    const auto id = answer.getProperty ("id", {}).toString();
    if (id.isEmpty())
    {
        detail = image ? "no_image_file_id_in_response" : "no_audio_file_id_in_response";
        return false;
    }
    job.audioFileId = id;
    uploadStatus = answer.getProperty ("upload_status", {}).toString();
    queue.setAudioFileId (job.jobId, id);
    return true;
}

std::optional<UploadWorker::Configuracion> UploadWorker::credenciales()
{
    const juce::ScopedLock sl (configLock);
    // Records which token this request carries. If another one is configured while the request is
    // in flight, a 401 is then blamed on the token that was sent and not on the new one.
    tokenEnviado = authToken;
    if (authToken.isEmpty() || anonKey.isEmpty())
        return std::nullopt;
    return Configuracion { supabaseUrl, anonKey, authToken };
}

// Returns true for any HTTP answer, errors included. On false, httpStatus is 0 and text holds the
// reason, so a lost connection cannot be mistaken for a 401 and pause the session.
bool UploadWorker::postJsonCrudo (const juce::String& url, const juce::var& body, int timeoutMs, int& httpStatus, juce::String& text)
{
    httpStatus = 0;
    const auto c = credenciales();
    if (! c)
    {
        text = "missing_auth";
        return false;
    }
    if (! corvantix::cloud::http::isSecureOrLoopback (s8 (url)))
    {
        // the token goes to no plain-http address outside this machine
        text = "insecure_backend_url";
        return false;
    }
    const auto json = oneLine (body).toStdString();
    corvantix::cloud::http::Request r;
    r.method = "POST";
    r.url = s8 (url);
    r.headers = { "Authorization: Bearer " + s8 (c->token), "apikey: " + s8 (c->key), "Content-Type: application/json", "Accept: application/json" };
    // The request holds a pointer into json, not a copy, so json has to live until perform
    // returns.
    r.body = json.data();
    r.bodySize = json.size();
    r.hasBody = true;
    r.timeoutMs = timeoutMs;
    r.shouldStop = [this] { return threadShouldExit(); };
    const auto answer = corvantix::cloud::http::perform (r);
    if (! answer.connected)
    {
        text = "connection_failed";
        return false;
    }
    httpStatus = answer.status;
    text = corvantix::json::textFromUtf8Checked (answer.body.data(), answer.body.size());
    return true;
}

// Adds parsing to postJsonCrudo. A body that is empty or not valid JSON gives a void response and
// still returns true, so callers check the shape themselves.
bool UploadWorker::postJson (const juce::String& url, const juce::var& body, juce::var& response, int& httpStatus, juce::String& detail)
{
    juce::String text;
    if (! postJsonCrudo (url, body, 30000, httpStatus, text))
    {
        detail = text;
        return false;
    }
    response = juce::var();
    if (text.isNotEmpty())
    {
        juce::var parsed;
        if (juce::JSON::parse (text, parsed).wasOk())
            response = parsed;
    }
    // A result that comes as a list of rows is reduced to its first: [{"id":"a"}] becomes
    // {"id":"a"}, and [] becomes void.
    if (response.isArray())
        response = response.size() > 0 ? response[0] : juce::var();
    return true;
}

std::shared_ptr<corvantix::files::Descriptor> UploadWorker::abrirParaSubir (const juce::String& localPath, juce::String& why)
{
    // A relative path is turned into an empty File, which is never opened and ends as
    // local_file_missing.
    const juce::File file (juce::File::isAbsolutePath (localPath) ? juce::File (localPath) : juce::File());
    auto in = std::make_shared<corvantix::files::Descriptor>();
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the regular-file test
    // below then turns the pipe away.
    if (file != juce::File())
        *in = corvantix::storage::relativaALaRaiz (file, corvantix::storage::getRoot())
                  ? corvantix::storage::abrirEnLaBiblioteca (file, O_RDONLY | O_NONBLOCK)
                  : corvantix::files::Descriptor (::open (localPath.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // errno is examined before fstat runs, since another system call could overwrite the reason
    // the open failed.
    if (! *in && corvantix::storage::esFueraDeLaBiblioteca (errno))
        why = corvantix::storage::rutaFueraDeLaBiblioteca;
    else if (! *in || ::fstat (in->get(), &info) != 0 || ! S_ISREG (info.st_mode))
        why = "local_file_missing: " + localPath;
    else
        return in;
    return {};
}

bool UploadWorker::proxyUploadImageToEdgeFunction (const UploadQueue::Job& job, juce::String& detail, int& httpStatus)
{
    httpStatus = 0;
    const auto in = abrirParaSubir (job.localPath, detail);
    if (in == nullptr)
        return false;
    // Reading through the open descriptor keeps the send on the file that was checked, even if
    // another takes its path meanwhile. For that, in must stay alive until the data is loaded.
    const juce::File file (juce::String (in->procPath()));
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
    {
        detail = "local_file_unreadable";
        return false;
    }
    sendProgress (job.jobId, std::max<juce::int64> (mayorEnviado, 0), (juce::int64) data.getSize());
    const auto c = credenciales();
    if (! c)
    {
        detail = "missing_auth";
        return false;
    }
    const auto url = c->base + "/functions/v1" + "/image-upload";
    if (! corvantix::cloud::http::isSecureOrLoopback (s8 (url)))
    {
        detail = "insecure_backend_url";
        return false;
    }
    corvantix::cloud::http::Request r;
    r.method = "POST";
    r.url = s8 (url);
    r.headers = { "Authorization: Bearer " + s8 (c->token), "apikey: " + s8 (c->key), "X-Image-File-Id: " + s8 (job.audioFileId),
                  "Content-Type: " + s8 (job.mimeType) };
    // The image is held in memory as a whole, and the request points into data, which therefore
    // has to outlive perform.
    r.body = data.getData();
    r.bodySize = data.getSize();
    r.hasBody = true;
    // Five minutes, against 30 seconds for the JSON calls, because the bytes travel in this
    // request.
    r.timeoutMs = 300000;
    r.shouldStop = [this] { return threadShouldExit(); };
    const auto answer = corvantix::cloud::http::perform (r);
    if (! answer.connected)
    {
        detail = "edge_connection_failed";
        return false;
    }
    if (answer.status >= 200 && answer.status <= 299)
    {
        mayorEnviado = std::max<juce::int64> (mayorEnviado, (juce::int64) data.getSize());
        sendProgress (job.jobId, mayorEnviado, (juce::int64) data.getSize());
        return true;
    }
    httpStatus = answer.status;
    detail = "HTTP " + juce::String (answer.status) + ": " + corvantix::json::textFromUtf8Checked (answer.body.data(), answer.body.size());
    return false;
}

bool UploadWorker::proxyUploadToEdgeFunction (const UploadQueue::Job& job, juce::String& detail, int& httpStatus)
{
    httpStatus = 0;
    const auto in = abrirParaSubir (job.localPath, detail);
    if (in == nullptr)
        return false;
    const juce::File file (juce::String (in->procPath()));
    sendProgress (job.jobId, std::max<juce::int64> (mayorEnviado, 0), file.getSize());
    Configuracion c;
    {
        const juce::ScopedLock sl (configLock);
        // Token and copy are taken under the same lock, so pausarPorSesion can later name exactly
        // the token used here.
        tokenEnviado = authToken;
        c = { supabaseUrl, anonKey, authToken };
    }
    // The empty argument is the progress callback, so this route reports progress only before the
    // send and after it succeeds.
    const auto result = enviarArchivoAAudioUpload (c.base + "/functions/v1", c.key, c.token, job.audioFileId, file, {}, [this] { return threadShouldExit(); });
    if (result.ok)
    {
        mayorEnviado = std::max (mayorEnviado, file.getSize());
        sendProgress (job.jobId, mayorEnviado, file.getSize());
        return true;
    }
    httpStatus = result.httpStatus;
    detail = result.detalle;
    return false;
}

bool UploadWorker::callCompleteUpload (const juce::String& audioFileId, juce::String& detail)
{
    juce::String base;
    {
        const juce::ScopedLock sl (configLock);
        base = supabaseUrl;
    }
    auto* b = new juce::DynamicObject();
    b->setProperty ("p_audio_file_id", audioFileId);
    juce::var answer;
    int status = 0;
    if (! postJson (base + "/rest/v1" + "/rpc/complete_audio_upload", juce::var (b), answer, status, detail))
        return false;
    // Any status below 400 counts as confirmed; the body is read only to describe an error.
    if (status >= 400)
    {
        detail = "HTTP " + juce::String (status) + ": " + oneLine (answer);
        return false;
    }
    return true;
}

// Deals with a 401 by pausing the whole queue instead of failing the job. If token A is refused,
// the job returns to PENDING and the loop sleeps until token B arrives. If B is refused before any
// job succeeds, this returns false and the caller records a normal failure, which prevents an
// endless cycle of pauses.
bool UploadWorker::pausarPorSesion (const UploadQueue::Job& job, int httpStatus)
{
    if (httpStatus != 401)
        return false;
    {
        const juce::ScopedLock sl (configLock);
        if (sesionRenovada)
            return false;
        tokenRechazado = tokenEnviado.isNotEmpty() ? tokenEnviado : authToken;
    }
    queue.updateStatus (job.jobId, UploadQueue::PENDING, -1, {}, false);
    sendComplete (job.jobId, {}, false, "sesion_rechazada");
    log (job.jobId + " sesion rechazada (HTTP 401): en pausa hasta recibir otro token");
    return true;
}

void UploadWorker::failJob (const juce::String& jobId, const juce::String& error, bool permanent)
{
    // The status goes in before the report, because sendComplete reads the job back from the queue
    // to say whether it will be retried.
    queue.updateStatus (jobId, UploadQueue::FAILED, -1, error, permanent);
    sendComplete (jobId, {}, false, error);
    log (jobId + " FAILED: " + error);
}

void UploadWorker::sendComplete (const juce::String& jobId, const juce::String& fileId, bool success, const juce::String& detail)
{
    if (! hasEventSink())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "UPLOAD_COMPLETE");
    o->setProperty ("jobId", jobId);
    o->setProperty ("audioFileId", fileId);
    o->setProperty ("success", success);
    o->setProperty ("detail", detail);
    // The job is read afresh so that the attempts and status are current. If it has left the
    // queue, the event goes out without these fields.
    for (const auto& j : queue.getAll())
        if (j.jobId == jobId)
        {
            o->setProperty ("intentos", j.attempts);
            // A finished job gives false, and a failed one depends on its retry limits. Any other
            // state gives true, such as PENDING after a session pause.
            o->setProperty ("reintentara", j.status == UploadQueue::DONE ? false : (j.status == UploadQueue::FAILED ? jobSigueEnVuelo (j) : true));
            o->setProperty ("refKind", j.refKind);
            o->setProperty ("trackId", j.trackId);
            o->setProperty ("songId", j.songId);
            o->setProperty ("padFileId", j.padFileId);
            o->setProperty ("padId", j.padId);
            o->setProperty ("eventId", j.eventId);
            break;
        }
    report (juce::var (o));
}

void UploadWorker::sendProgress (const juce::String& jobId, juce::int64 bytes, juce::int64 total)
{
    // With no listener, the progress stored in the queue is left alone too, not just the event.
    if (! hasEventSink())
        return;
    // Whole percent, rounded down and held to 0..100: 2621440 of 5242880 gives 50, and 999 of 1000
    // gives 99. An empty or unknown total gives 0 and avoids dividing by zero.
    const int progress = total < 1 ? 0 : (int) juce::jlimit<juce::int64> (0, 100, bytes * 100 / total);
    queue.updateStatus (jobId, UploadQueue::UPLOADING, progress, {}, false);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "UPLOAD_PROGRESS");
    o->setProperty ("jobId", jobId);
    o->setProperty ("bytesUploaded", bytes);
    o->setProperty ("totalBytes", total);
    o->setProperty ("progress", progress);
    report (juce::var (o));
}
