// The resumable upload of a large audio file in parts of 5 MiB, at most three at a time, its
// state saved in the job after every confirmed part.
#include "cloud/UploadWorker.h"

#include "cloud/HttpClient.h"
#include "cloud/TransferRules.h"

#include <algorithm>

using corvantix::cloud::AccionPorPartes;
using corvantix::cloud::ClaseDeRespuesta;
using corvantix::cloud::EstadoDePartes;

namespace
{
juce::int64 now() { return juce::Time::currentTimeMillis(); }
std::string s8 (const juce::String& s) { return s.toStdString(); }

// How long the part path stays off after apagarPorPartes: 30 minutes.
constexpr juce::int64 apagadoMs = 1800000;
// From this age on, a saved upload is aborted and begun again instead of resumed.
constexpr juce::int64 seisDias = 518400000;
constexpr int maxPartes = 10000;

// Rounds up, so a short tail gets its own part: 12 MiB in parts of 5 MiB gives 3. Returns 0 when
// there is no usable layout, either because a size is below 1 or because more than maxPartes would
// be needed. Callers must check for 0 before using n - 1.
int numeroDePartes (juce::int64 size, juce::int64 tamano)
{
    if (size < 1 || tamano < 1)
        return 0;
    const auto n = (size + tamano - 1) / tamano;
    return n > maxPartes ? 0 : (int) n;
}

// Forgets the upload but leaves intentosEnCero and intentosSinRespuesta alone, so those counts
// survive a restart under a new uploadId.
void resetear (EstadoDePartes& e, bool noAplica = false)
{
    e.uploadId.clear();
    e.tamano = 0;
    e.hechas.clear();
    e.desde = 0;
    e.noAplica = noAplica;
}

// Binary search: the list must be sorted, which anadir and the sort after a resume keep true.
bool tiene (const std::vector<int>& v, int n) { return std::binary_search (v.begin(), v.end(), n); }

// Inserts at the sorted position and ignores a number already there, so a part is not counted
// twice in the progress.
void anadir (std::vector<int>& v, int n)
{
    if (! tiene (v, n))
        v.insert (std::upper_bound (v.begin(), v.end(), n), n);
}

// Text that is not JSON leaves a void var, on which getProperty gives the caller's default, so
// callers read fields without checking first.
juce::var parse (const juce::String& text)
{
    juce::var v;
    juce::JSON::parse (text, v);
    return v;
}

/** Job-relative progress: the bytes of the parts the backend holds. */
juce::int64 bytesHechos (const EstadoDePartes& e, juce::int64 size, int n)
{
    // The last part has its own length. For 12 MiB in three parts of 5 MiB, last is 2 MiB, and
    // parts 1 and 3 done make 7 MiB. Numbers outside 1..n add nothing.
    juce::int64 done = 0;
    const auto last = size - e.tamano * (n - 1);
    for (int p : e.hechas)
        if (p >= 1 && p <= n)
            done += p < n ? e.tamano : last;
    return done;
}

/** A part job: reads its slice and PUTs it; leaves its result in the channel. */
class EnvioDeParte : public juce::ThreadPoolJob
{
public:
    // The part holds the file's handle as long as it runs: its path names that very file.
    EnvioDeParte (std::shared_ptr<UploadWorker::CanalDePartes> c, std::shared_ptr<corvantix::files::Descriptor> f, int number, juce::int64 pos,
                  juce::int64 len, juce::String u)
        : juce::ThreadPoolJob ("Parte " + juce::String (number)), canal (std::move (c)), archivo (std::move (f)),
          ruta (juce::String (archivo->procPath())), n (number), posicion (pos), largo (len), url (std::move (u))
    {
    }

    // Leaves a result even when the channel is closed and nothing was sent: the collector takes a
    // part out of flight by its number, so a part without a result would stay in flight.
    JobStatus runJob() override
    {
        UploadWorker::ResultadoDeParte result;
        result.n = n;
        if (! canal->cerrado)
            UploadWorker::mandarParte (canal, ruta, posicion, largo, url, result);
        {
            const std::lock_guard<std::mutex> lock (canal->resultadosLock);
            canal->resultados.push_back (result);
        }
        // Signalled after the push, so the collector that wakes up finds the result already in the
        // list.
        canal->hayResultados.signal();
        return jobHasFinished;
    }

private:
    // Shared, because a part may still be running when subirPorPartes has returned on a stop.
    std::shared_ptr<UploadWorker::CanalDePartes> canal;
    // Must stay declared before ruta: members are initialised in this order, and ruta is built
    // from archivo->procPath() after the pointer was moved in.
    std::shared_ptr<corvantix::files::Descriptor> archivo;
    juce::String ruta;
    int n;
    juce::int64 posicion, largo;
    juce::String url;
};
} // namespace

void UploadWorker::anotarPorPartes (const juce::String& jobId, const juce::String& text)
{
    juce::Logger::writeToLog ("[UploadWorker] " + jobId + " por partes: " + text);
}

// The switch-off is held in the worker, not in the job's state, so it also holds for other jobs
// this worker takes up in that time.
void UploadWorker::apagarPorPartes() { porPartesApagadoHasta.exchange (now() + apagadoMs); }

// Sends one action to the backend function and classifies the answer. It adds accion and
// audioFileId to the caller's body, which must not be null. httpStatus is 0 when the request
// itself failed; text is handed back raw for the caller to parse.
ClaseDeRespuesta UploadWorker::llamarPorPartes (const UploadQueue::Job& job, AccionPorPartes accion, juce::DynamicObject::Ptr body, int timeoutMs,
                                               int& httpStatus, juce::String& text)
{
    body->setProperty ("accion", corvantix::cloud::palabraDeAccion (accion));
    body->setProperty ("audioFileId", job.audioFileId);
    juce::String base;
    {
        // The address is copied under the lock and the lock released before the request, which may
        // last up to timeoutMs.
        const juce::ScopedLock sl (configLock);
        base = supabaseUrl;
    }
    const auto url = base + "/functions/v1" + "/audio-upload-partes";
    httpStatus = 0;
    text = {};
    // A failed request counts as status 0 whatever was written to httpStatus; the later steps read
    // 0 as "no answer".
    if (! postJsonCrudo (url, juce::var (body.get()), timeoutMs, httpStatus, text))
        httpStatus = 0;
    const auto clase = corvantix::cloud::clasificarRespuestaPorPartes (accion, httpStatus, s8 (text));
    // Counts consecutive puertaSinError answers. A 2xx of another class clears the count, other
    // failures leave it as it is, and an abort neither adds nor clears, since its outcome is
    // ignored.
    if (accion != AccionPorPartes::abortar)
    {
        if (clase == ClaseDeRespuesta::puertaSinError)
            ++puertaSinErrorSeguidas;
        else if (httpStatus >= 200 && httpStatus <= 299)
            puertaSinErrorSeguidas = 0;
    }
    if (clase != ClaseDeRespuesta::aceptada && clase != ClaseDeRespuesta::verificando)
        anotarPorPartes (job.jobId, juce::String (corvantix::cloud::palabraDeAccion (accion)) + " " + juce::String (corvantix::cloud::http::hostOf (s8 (url)))
                                        + " HTTP " + juce::String (httpStatus));
    return clase;
}

// Best effort: a short timeout, and the answer is only logged. It does not touch the saved state,
// so callers must clear that themselves, and after this call, because the uploadId is needed here.
void UploadWorker::abortarPorPartes (const UploadQueue::Job& job, const std::string& uploadId)
{
    juce::DynamicObject::Ptr b = new juce::DynamicObject();
    b->setProperty ("uploadId", juce::String (uploadId));
    int status = 0;
    juce::String text;
    llamarPorPartes (job, AccionPorPartes::abortar, b, 5000, status, text);
    anotarPorPartes (job.jobId, "abortar HTTP " + juce::String (status) + " (se ignora)");
}

// Ends the attempt as failed. The raw status and text, not the message, decide whether the
// rejection is permanent; status 0 is outside 4xx, so a lost connection can be retried. A
// permanent rejection also drops the saved parts.
UploadWorker::DesenlacePorPartes UploadWorker::fallarPorPartes (UploadQueue::Job& job, const juce::String& message, int status, const juce::String& text)
{
    const bool permanent = corvantix::transfer::esRechazoPermanente (status, s8 (text));
    if (permanent)
    {
        juce::Logger::writeToLog ("[UploadWorker] " + job.jobId + " rechazo PERMANENTE del servidor en la subida por partes, no se reintenta: " + text);
        queue.borrarPartes (job.jobId);
    }
    failJob (job.jobId, "edge_upload_failed: " + message, permanent);
    return DesenlacePorPartes::fallida;
}

// Gives up on parts for this job, not just for this attempt: the noAplica mark is saved with the
// state. The abort comes first because resetear empties uploadId.
UploadWorker::DesenlacePorPartes UploadWorker::pasarANoAplica (UploadQueue::Job& job, EstadoDePartes& state, const juce::String& reason)
{
    if (! state.uploadId.empty())
        abortarPorPartes (job, state.uploadId);
    resetear (state, true);
    queue.actualizarPartes (job.jobId, state);
    anotarPorPartes (job.jobId, reason + ": no aplica a este trabajo, camino de siempre");
    return DesenlacePorPartes::caminoDeSiempre;
}

// Turns an answer the caller could not use into the outcome of the attempt. Callers deal with
// accepted answers and with a first perdida or faltanPartes themselves; when one of those two
// comes a second time it reaches the default case and fails the job.
UploadWorker::DesenlacePorPartes UploadWorker::tratarRespuestaDeLaFuncion (UploadQueue::Job& job, EstadoDePartes& state, AccionPorPartes accion,
                                                                         int status, const juce::String& text, ClaseDeRespuesta clase)
{
    const juce::String palabra (corvantix::cloud::palabraDeAccion (accion));
    // The body is cut to 500 characters for the message only; the check for a permanent rejection
    // still gets the full text.
    const auto message = "por partes " + palabra + " HTTP " + juce::String (status) + ": " + (status == 0 ? juce::String ("edge_connection_failed") : text.substring (0, 500));
    switch (clase)
    {
        case ClaseDeRespuesta::apagado:
            apagarPorPartes();
            anotarPorPartes (job.jobId, "el camino nuevo no esta (HTTP " + juce::String (status) + "): camino de siempre por 30 min");
            // A 501 closes the open upload and forgets it. With another status of this class the
            // uploadId stays saved, so a later attempt can resume it.
            if (status == 501 && ! state.uploadId.empty())
            {
                abortarPorPartes (job, state.uploadId);
                resetear (state);
                queue.actualizarPartes (job.jobId, state);
            }
            return DesenlacePorPartes::caminoDeSiempre;
        case ClaseDeRespuesta::noAplica:
            return pasarANoAplica (job, state, palabra + " HTTP " + juce::String (status));
        case ClaseDeRespuesta::puertaSinError:
            // A single answer of this kind fails the attempt as usual; the second in a row
            // switches the path off. The count is not cleared here, so without a 2xx in between
            // the next such answer switches it off again at once.
            if (puertaSinErrorSeguidas >= 2)
            {
                apagarPorPartes();
                anotarPorPartes (job.jobId, "la funcion no arranca (dos respuestas de la puerta sin error): camino de siempre por 30 min");
                return DesenlacePorPartes::caminoDeSiempre;
            }
            break;
        case ClaseDeRespuesta::sesionRechazada:
            // When the job could not be paused, the rejection is handled as an ordinary failure.
            if (pausarPorSesion (job, status))
                return DesenlacePorPartes::enPausa;
            break;
        default:
            break;
    }
    return fallarPorPartes (job, message, status, text);
}

// Merges the signed URLs into firmas by part number; a newer URL replaces an older one. Entries
// without a number of at least 1 or without a URL are skipped, so callers must check that the part
// they need did arrive.
void UploadWorker::leerFirmas (const juce::var& answer, std::map<int, juce::String>& firmas)
{
    if (const auto* urls = answer.getProperty ("urls", {}).getArray())
        for (const auto& u : *urls)
        {
            const int n = (int) u.getProperty ("n", 0);
            const auto url = u.getProperty ("url", {}).toString();
            if (n >= 1 && url.isNotEmpty())
                firmas[n] = url;
        }
}

// How many parts may be in flight now: one while motorSonando() is true or descargasActivas() is
// above 0, otherwise three. The two callbacks are tested before being called, since calling an
// empty one would throw. It is asked before each launch, so a lower limit takes effect as running
// parts end; none is cancelled.
int UploadWorker::limiteDePartes()
{
    if (threadShouldExit() || canal->cerrado || ! motorSonando || ! descargasActivas)
        return 1;
    return (motorSonando() || descargasActivas() > 0) ? 1 : 3;
}

// Runs one attempt as a state machine: start or resume, then send, then complete. A lost upload
// leads back to start and missing parts lead back to send, each at most once per call. The result
// tells the caller whether the upload is complete, failed, paused, stopped, or to be done the
// usual way.
UploadWorker::DesenlacePorPartes UploadWorker::subirPorPartes (UploadQueue::Job& job)
{
    if (job.partesNoAplica)
    {
        anotarPorPartes (job.jobId, "no aplica a este trabajo, camino de siempre");
        return DesenlacePorPartes::caminoDeSiempre;
    }
    if (now() < porPartesApagadoHasta.load())
        return DesenlacePorPartes::caminoDeSiempre;
    juce::String why;
    const auto archivo = abrirParaSubir (job.localPath, why);
    // Status 0 and no text keep this failure from being permanent.
    if (archivo == nullptr)
        return fallarPorPartes (job, why, 0, {});
    const juce::File file (juce::String (archivo->procPath()));
    auto state = UploadQueue::estadoDePartes (job);
    // The part layout is computed from job.sizeBytes, so a file of another size would be cut
    // wrongly. The 400 and the text "size_mismatch" are passed on purpose: esRechazoPermanente
    // recognises the pair and the job is not retried.
    if (file.getSize() != job.sizeBytes)
    {
        if (! state.uploadId.empty())
            abortarPorPartes (job, state.uploadId);
        return fallarPorPartes (job, "size_mismatch (local): el archivo mide " + juce::String (file.getSize()) + " y se declararon " + juce::String (job.sizeBytes),
                                400, "size_mismatch (local)");
    }
    // Created on first use, with three threads to match the highest value of limiteDePartes.
    if (poolDePartes == nullptr)
        poolDePartes = std::make_unique<juce::ThreadPool> (3, 0, juce::Thread::Priority::low);
    {
        // Results still waiting here come from parts launched before this call.
        const std::lock_guard<std::mutex> lock (canal->resultadosLock);
        canal->resultados.clear();
    }

    std::map<int, juce::String> firmas;
    juce::String hostDeFirmas;
    int confirmadas = 0;
    // These flags last for one call. perdidaTratada and faltanTratadas allow one recovery each,
    // which keeps the phases from circling for ever; the others feed the attempt counts at the end
    // of a failed pass.
    bool funcionContesta = false, huboRespuestaHttp = false, sinRespuestaDosVeces = false, perdidaTratada = false, faltanTratadas = false;
    const auto size = job.sizeBytes;

    enum class Fase { resume, start, send, complete };
    auto fase = state.uploadId.empty() ? Fase::start : Fase::resume;
    auto save = [&] { queue.actualizarPartes (job.jobId, state); };

    for (;;)
    {
        if (threadShouldExit())
            return DesenlacePorPartes::detenida;

        if (fase == Fase::resume)
        {
            // The unsigned cast also catches a clock set back: an age of -1000 ms becomes a huge
            // number and the state is treated as too old.
            if ((juce::uint64) (now() - state.desde) >= (juce::uint64) seisDias)
            {
                anotarPorPartes (job.jobId, "el estado guardado tiene 6 dias o mas: se aborta y se empieza de nuevo");
                abortarPorPartes (job, state.uploadId);
                resetear (state);
                save();
                // The abort may have taken seconds, so a stop is checked again before a new upload
                // is opened.
                if (threadShouldExit())
                    return DesenlacePorPartes::detenida;
                fase = Fase::start;
                continue;
            }
            juce::DynamicObject::Ptr b = new juce::DynamicObject();
            b->setProperty ("uploadId", juce::String (state.uploadId));
            int status = 0;
            juce::String text;
            const auto clase = llamarPorPartes (job, AccionPorPartes::estado, b, 30000, status, text);
            // The backend no longer has this upload, so there is nothing to abort: the state is
            // cleared and a new upload begins.
            if (clase == ClaseDeRespuesta::perdida && ! perdidaTratada)
            {
                resetear (state);
                save();
                perdidaTratada = true;
                fase = Fase::start;
                continue;
            }
            if (clase != ClaseDeRespuesta::aceptada)
                return tratarRespuestaDeLaFuncion (job, state, AccionPorPartes::estado, status, text, clase);
            const auto answer = parse (text);
            // With "armada" no parts are sent; the attempt goes straight to completing.
            if (answer.getProperty ("fase", {}).toString() == "armada")
            {
                fase = Fase::complete;
                continue;
            }
            // The backend's list replaces the saved one. If the answer carries no list, all parts
            // are sent again.
            state.hechas.clear();
            if (const auto* hechas = answer.getProperty ("hechas", {}).getArray())
                for (const auto& h : *hechas)
                    state.hechas.push_back ((int) h.getProperty ("n", 0));
            // tiene searches by halves, so the list must be sorted; an entry without a number
            // becomes 0 and matches no part.
            std::sort (state.hechas.begin(), state.hechas.end());
            state.hechas.erase (std::unique (state.hechas.begin(), state.hechas.end()), state.hechas.end());
            save();
            anotarPorPartes (job.jobId, "retoma con " + juce::String ((int) state.hechas.size()) + " parte(s) hecha(s)");
            fase = Fase::send;
            continue;
        }

        if (fase == Fase::start)
        {
            juce::DynamicObject::Ptr b = new juce::DynamicObject();
            b->setProperty ("tamanoDeParte", tamanoDeParte);
            int status = 0;
            juce::String text;
            const auto clase = llamarPorPartes (job, AccionPorPartes::iniciar, b, 30000, status, text);
            if (clase != ClaseDeRespuesta::aceptada)
                return tratarRespuestaDeLaFuncion (job, state, AccionPorPartes::iniciar, status, text, clase);
            const auto answer = parse (text);
            state.uploadId = s8 (answer.getProperty ("uploadId", {}).toString());
            state.tamano = (juce::int64) answer.getProperty ("tamanoDeParte", 0);
            state.desde = now();
            state.hechas.clear();
            const int n = numeroDePartes (size, state.tamano);
            // The answer is accepted only if both sides agree on the layout: the part size asked
            // for, an uploadId, and the same count, for example 3 for 12 MiB in parts of 5 MiB.
            // Otherwise the offsets sent could differ from those the backend expects.
            if (state.tamano == tamanoDeParte && ! state.uploadId.empty() && n != 0 && n == (int) answer.getProperty ("partes", 0))
            {
                // Saved before the first part goes out, so an interruption from here on can resume
                // this upload.
                save();
                // URLs left from a lost upload were signed for its uploadId and must not be used
                // for this one.
                firmas.clear();
                leerFirmas (answer, firmas);
                funcionContesta = true;
                fase = Fase::send;
                continue;
            }
            return pasarANoAplica (job, state, "iniciar contesto algo que esta version no entiende");
        }

        if (fase == Fase::send)
        {
            // The layout may come from saved state, so it is checked again before n - 1 is used.
            const int n = numeroDePartes (size, state.tamano);
            if (n == 0)
                return pasarANoAplica (job, state, "la disposicion no da partes");
            const auto lastLength = size - state.tamano * (n - 1);
            // Keeps the highest value reached, so the reported progress does not fall back when a
            // lost upload starts again from zero.
            mayorEnviado = std::max (mayorEnviado, bytesHechos (state, size, n));
            sendProgress (job.jobId, mayorEnviado, size);

            // Both sets belong to one pass: the parts sent and not yet collected, and the parts
            // that have used their one resend.
            std::set<int> enVuelo, reintentadas;
            struct PrimerError
            {
                bool set = false;
                AccionPorPartes accion = AccionPorPartes::parte;
                ClaseDeRespuesta clase = ClaseDeRespuesta::otroFallo;
                int status = 0;
                juce::String text, message;
            } primerError;
            // Keeps the first failure only. Once it is set no new part is launched, but those in
            // flight are still collected, so what they achieved is saved.
            auto record = [&] (AccionPorPartes a, ClaseDeRespuesta c, int st, const juce::String& text, const juce::String& message)
            {
                if (! primerError.set)
                    primerError = { true, a, c, st, text, message };
            };

            bool restart = false;
            for (;;)
            {
                // a. launch
                while (! primerError.set)
                {
                    if ((int) enVuelo.size() >= limiteDePartes() || canal->cerrado)
                        break;
                    int next = 0;
                    // The lowest part neither done nor in flight; a part to be resent turns up
                    // here again because it was taken out of enVuelo.
                    for (int p = 1; p <= n; ++p)
                        if (! tiene (state.hechas, p) && enVuelo.count (p) == 0)
                        {
                            next = p;
                            break;
                        }
                    if (next == 0)
                        break;
                    if (firmas.count (next) == 0)
                    {
                        juce::Array<juce::var> batch;
                        // Asks for up to 16 signatures in one call, skipping parts that have one.
                        // With 40 parts, 1 to 3 done and nothing signed, it asks for 4 to 19.
                        for (int p = next; p <= n && batch.size() < 16; ++p)
                            if (! tiene (state.hechas, p) && enVuelo.count (p) == 0 && firmas.count (p) == 0)
                                batch.add (p);
                        juce::DynamicObject::Ptr b = new juce::DynamicObject();
                        b->setProperty ("uploadId", juce::String (state.uploadId));
                        b->setProperty ("tamanoDeParte", (juce::int64) state.tamano);
                        b->setProperty ("partes", batch);
                        int status = 0;
                        juce::String text;
                        const auto clase = llamarPorPartes (job, AccionPorPartes::firmar, b, 30000, status, text);
                        if (clase != ClaseDeRespuesta::aceptada)
                        {
                            record (AccionPorPartes::firmar, clase, status, text, {});
                            break;
                        }
                        leerFirmas (parse (text), firmas);
                        funcionContesta = true;
                        // An accepted answer may still lack the part needed. The message recorded
                        // here makes the end of the pass fail the job directly, without going by
                        // the class of the answer.
                        if (firmas.count (next) == 0)
                        {
                            record (AccionPorPartes::firmar, ClaseDeRespuesta::otroFallo, status, text,
                                    "por partes firmar no devolvio la parte " + juce::String (next));
                            break;
                        }
                    }
                    const auto url = firmas[next];
                    // A URL is used once: a resend then has to ask for a new signature, which is
                    // what an expired one needs.
                    firmas.erase (next);
                    if (hostDeFirmas.isEmpty())
                        hostDeFirmas = juce::String (corvantix::cloud::http::hostOf (s8 (url)));
                    enVuelo.insert (next);
                    // Part numbers start at 1, offsets at 0: in a 12 MiB file, part 3 starts at 10
                    // MiB and has 2 MiB. The final true hands the job to the pool, which deletes
                    // it.
                    poolDePartes->addJob (new EnvioDeParte (canal, archivo, next, (juce::int64) (next - 1) * state.tamano,
                                                            next < n ? state.tamano : lastLength, url),
                                          true);
                }

                // b. nothing in flight
                if (enVuelo.empty())
                {
                    // A pass ends on a failure only here, with nothing in flight, so no part is
                    // still writing when the upload is aborted or restarted below.
                    if (primerError.set)
                        break;
                    bool all = true;
                    for (int p = 1; p <= n && all; ++p)
                        all = tiene (state.hechas, p);
                    if (all)
                    {
                        fase = Fase::complete;
                        break;
                    }
                    if (threadShouldExit() || canal->cerrado)
                        return DesenlacePorPartes::detenida;
                    restart = true; // send again from the top
                    break;
                }

                // c. collect
                canal->hayResultados.wait (250);
                // Returns without waiting for the parts in flight; they hold the channel and the
                // file themselves.
                if (threadShouldExit())
                    return DesenlacePorPartes::detenida;
                std::vector<ResultadoDeParte> results;
                {
                    // The swap keeps the lock short, so parts that finish meanwhile hardly wait to
                    // leave their result.
                    const std::lock_guard<std::mutex> lock (canal->resultadosLock);
                    results.swap (canal->resultados);
                }
                for (const auto& r : results)
                {
                    if (enVuelo.erase (r.n) == 0)
                        continue; // not of this pass
                    // An error reported by the part itself is not resent within this pass, and
                    // does not count as an HTTP answer.
                    if (r.error.isNotEmpty())
                    {
                        anotarPorPartes (job.jobId, "parte " + juce::String (r.n) + ": " + r.error);
                        record (AccionPorPartes::parte, ClaseDeRespuesta::otroFallo, 0, r.error, "por partes parte " + juce::String (r.n) + ": " + r.error);
                        continue;
                    }
                    if (r.status != 0)
                        huboRespuestaHttp = true;
                    const auto clase = corvantix::cloud::clasificarRespuestaPorPartes (AccionPorPartes::parte, r.status, s8 (r.respuesta));
                    if (clase == ClaseDeRespuesta::aceptada)
                    {
                        anadir (state.hechas, r.n);
                        // One confirmed part shows that the path works, so both counts of
                        // fruitless attempts start again.
                        state.intentosEnCero = 0;
                        state.intentosSinRespuesta = 0;
                        save();
                        mayorEnviado = std::max (mayorEnviado, bytesHechos (state, size, n));
                        sendProgress (job.jobId, mayorEnviado, size);
                        ++confirmadas;
                        continue;
                    }
                    anotarPorPartes (job.jobId, "parte " + juce::String (r.n) + " " + hostDeFirmas + " HTTP " + juce::String (r.status));
                    // A part with no answer or with an expired signature gets one resend per pass;
                    // any other failure is recorded at once. If part 4 gets status 0, is resent
                    // and gets 0 again, the failure is recorded and sinRespuestaDosVeces is set.
                    const bool second = reintentadas.count (r.n) > 0;
                    if (r.status == 0 && ! second)
                        reintentadas.insert (r.n);
                    else if (r.status != 0 && clase == ClaseDeRespuesta::firmaVencida && ! second)
                        reintentadas.insert (r.n);
                    else
                    {
                        if (r.status == 0)
                            sinRespuestaDosVeces = true;
                        record (AccionPorPartes::parte, clase, r.status, r.respuesta,
                                "por partes parte " + juce::String (r.n) + " HTTP " + juce::String (r.status) + ": "
                                    + (r.status == 0 ? juce::String ("edge_connection_failed") : r.respuesta.substring (0, 300)));
                    }
                }
            }
            if (restart)
                continue;
            if (fase == Fase::complete)
                continue;

            // 4. end of a pass with a failure recorded
            const auto& e = primerError;
            // Signing failures came from the function, not from a part, so they are handled as its
            // other answers and do not touch the attempt counts.
            if (e.accion == AccionPorPartes::firmar)
            {
                if (e.message.isNotEmpty())
                    return fallarPorPartes (job, e.message, e.status, e.text);
                return tratarRespuestaDeLaFuncion (job, state, AccionPorPartes::firmar, e.status, e.text, e.clase);
            }
            if (e.clase == ClaseDeRespuesta::perdida && ! perdidaTratada)
            {
                resetear (state);
                save();
                perdidaTratada = true;
                fase = Fase::start;
                continue;
            }
            // Here the refusal came from the storage for a part, so the upload is dropped whatever
            // the status, unlike an apagado from the function.
            if (e.clase == ClaseDeRespuesta::apagado)
            {
                apagarPorPartes();
                anotarPorPartes (job.jobId, "R2 rechaza la firma: camino de siempre por 30 min");
                abortarPorPartes (job, state.uploadId);
                resetear (state);
                save();
                return DesenlacePorPartes::caminoDeSiempre;
            }
            if (confirmadas > 0)
            {
                state.intentosEnCero = 0;
                state.intentosSinRespuesta = 0;
            }
            else
            {
                // Counts attempts in which the function and the storage both answered but no part
                // was confirmed.
                if (funcionContesta && huboRespuestaHttp)
                    ++state.intentosEnCero;
                // An attempt without any HTTP answer to a part counts only if the function did
                // answer and a part went unanswered twice. With the network down altogether
                // neither count grows, so the job keeps its part path.
                if (huboRespuestaHttp)
                    state.intentosSinRespuesta = 0;
                else if (funcionContesta && sinRespuestaDosVeces)
                    ++state.intentosSinRespuesta;
            }
            save();
            // The second attempt in a row without a confirmed part, or the third without an
            // answer, marks the job noAplica. This attempt still ends as failed below; the saved
            // mark is for later ones.
            if (state.intentosEnCero > 1 || state.intentosSinRespuesta > 2)
            {
                anotarPorPartes (job.jobId, state.intentosSinRespuesta > 2 ? "partes sin respuesta en 3 intentos con la funcion contestando, camino de siempre"
                                                                           : "sin partes confirmadas en 2 intentos, camino de siempre");
                if (! state.uploadId.empty())
                    abortarPorPartes (job, state.uploadId);
                resetear (state, true);
                save();
            }
            return fallarPorPartes (job, e.message, e.status, e.text);
        }

        // Phase Complete
        juce::int64 verificadosPrevio = -1;
        // The previous value starts at -1, so a first answer of 0 verified bytes counts as
        // progress.
        int vueltas = 0, sinAvance = 0;
        for (;;)
        {
            if (threadShouldExit())
                return DesenlacePorPartes::detenida;
            juce::DynamicObject::Ptr b = new juce::DynamicObject();
            b->setProperty ("uploadId", juce::String (state.uploadId));
            int status = 0;
            juce::String text;
            const auto clase = llamarPorPartes (job, AccionPorPartes::completar, b, 120000, status, text);
            const auto answer = parse (text);
            if (clase == ClaseDeRespuesta::verificando)
            {
                const auto v = (juce::int64) answer.getProperty ("verificados", 0);
                // Two polls in a row without progress fail the attempt: 0, 5, 5, 5 gives sinAvance
                // 0, 0, 1, 2 and stops at the fourth. Even with steady progress, the 4096th such
                // answer ends it.
                sinAvance = v > verificadosPrevio ? 0 : sinAvance + 1;
                if (sinAvance > 1 || vueltas >= 4095)
                    return fallarPorPartes (job, "por partes completar: la verificacion no avanza (" + juce::String (v) + " de " + juce::String (size) + ")",
                                            status, text);
                ++vueltas;
                verificadosPrevio = v;
                // a short breath between polls: the backend is hashing what it holds
                despertar.wait (100);
                continue;
            }
            if (clase == ClaseDeRespuesta::aceptada)
            {
                // The stored size is compared only when the answer gives one; an answer without
                // sizeBytes is accepted as it is.
                if (answer.isObject() && answer.hasProperty ("sizeBytes") && (juce::int64) answer["sizeBytes"] != file.getSize())
                    return fallarPorPartes (job, juce::String::fromUTF8 ("el servidor guard\xc3\xb3 ") + juce::String ((juce::int64) answer["sizeBytes"])
                                                     + " bytes de los " + juce::String (file.getSize()) + " que se enviaron",
                                            status, text);
                mayorEnviado = std::max (mayorEnviado, size);
                sendProgress (job.jobId, mayorEnviado, size);
                anotarPorPartes (job.jobId, "completar HTTP 200 tras " + juce::String (vueltas) + " vuelta(s) de verificacion");
                return DesenlacePorPartes::completa;
            }
            // The parts the backend lacks are taken off the done list and the send phase fills the
            // gaps. If the answer has no list, send finds nothing to do and comes back to
            // complete.
            if (clase == ClaseDeRespuesta::faltanPartes && ! faltanTratadas)
            {
                if (const auto* faltan = answer.getProperty ("faltan", {}).getArray())
                    for (const auto& f : *faltan)
                        state.hechas.erase (std::remove (state.hechas.begin(), state.hechas.end(), (int) f), state.hechas.end());
                save();
                faltanTratadas = true;
                fase = Fase::send;
                // Leaves only the polling loop; the outer loop then goes on with the phase just
                // set.
                break;
            }
            if (clase == ClaseDeRespuesta::perdida && ! perdidaTratada)
            {
                resetear (state);
                save();
                perdidaTratada = true;
                fase = Fase::start;
                break;
            }
            // Whatever is left, including a second perdida or faltanPartes, ends the attempt here.
            return tratarRespuestaDeLaFuncion (job, state, AccionPorPartes::completar, status, text, clase);
        }
    }
}
