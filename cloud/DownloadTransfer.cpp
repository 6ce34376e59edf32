// The network and disk work of one download: the signed-URL request, the peer fetch, and the
// transfer into a partial file of its own that is checked (size, content hash) before it is
// moved over its target.
#include "cloud/DownloadWorker.h"
#include "platform/json/JsonWriter.h"

#include "cloud/DownloadPartial.h"
#include "cloud/HttpClient.h"
#include "core/crypto/Pairing.h"
#include "core/crypto/Sha256.h"
#include "media/ContenedorOpus.h"
#include "platform/linux/RegularFile.h"
#include "platform/json/Utf8Text.h"

#include <cstdio>

namespace
{
void log (const juce::String& text) { juce::Logger::writeToLog ("[DownloadWorker] " + text); }
std::string s8 (const juce::String& s) { return s.toStdString(); }
juce::String fixed (double v, int decimals) { return juce::String (v, decimals); }
} // namespace

// True means that an HTTP answer came back, even a 404 or a 500, so the caller has to look at
// status. False means that nothing was sent or no connection was made, and status is then 0.
bool DownloadWorker::postJson (const juce::String& url, const juce::var& body, juce::var& answer, int& status, juce::String& error)
{
    juce::String token, key;
    {
        // The credentials are copied under the lock and used outside it, so a slow request does
        // not hold up setCloudConfig.
        const juce::ScopedLock sl (configLock);
        token = authToken;
        key = anonKey;
    }
    status = 0;
    if (token.isEmpty() || key.isEmpty())
    {
        error = "missing_auth";
        return false;
    }
    if (! corvantix::cloud::http::isSecureOrLoopback (s8 (url)))
    {
        error = "insecure_backend_url"; // the bearer token goes to no plain-http address outside this machine
        return false;
    }
    // The request gets its body as data and size taken from this string, so keep json alive and
    // unchanged until perform returns.
    const auto json = corvantix::json::jsonOf (body);
    corvantix::cloud::http::Request r;
    r.method = "POST";
    r.url = s8 (url);
    r.headers = { "Authorization: Bearer " + s8 (token), "apikey: " + s8 (key), "Content-Type: application/json", "Accept: application/json" };
    r.body = json.data();
    r.bodySize = json.size();
    r.hasBody = true;
    r.timeoutMs = 30000;
    r.limits.plazoTotalMs = corvantix::limits::transferencias().plazoTotalMs;
    // Only the end of the thread stops this request. A cancelled job waits for the answer here,
    // and processOne notices the cancel afterwards.
    r.shouldStop = [this] { return threadShouldExit(); };
    const auto a = corvantix::cloud::http::perform (r);
    if (! a.connected)
    {
        error = "connection_failed";
        return false;
    }
    status = a.status;
    // An empty body or one that is not JSON leaves answer void. Property reads then give their
    // fallback, so callGetDownloadUrl ends with no_download_url_in_response instead of reading
    // stale data.
    answer = juce::var();
    if (! a.body.empty())
    {
        juce::var parsed;
        if (juce::JSON::parse (corvantix::json::textFromUtf8Checked (a.body.data(), a.body.size()), parsed).wasOk())
            answer = parsed;
    }
    return true;
}

// Asks the backend for a short description of the file: where to fetch it, its MIME type and its
// size. The outputs count only when it returns true.
bool DownloadWorker::callGetDownloadUrl (const Job& job, juce::String& url, juce::String& mimeType, juce::int64& sizeBytes, juce::String& error)
{
    const bool image = job.kind == "image";
    // The raw pointer is not leaked: the juce::var built around it in the postJson call takes
    // shared ownership and frees it.
    auto* b = new juce::DynamicObject();
    b->setProperty (image ? "imageFileId" : "audioFileId", job.audioFileId);
    juce::String base;
    {
        const juce::ScopedLock sl (configLock);
        base = backendUrl;
    }
    juce::var answer;
    int status = 0;
    if (! postJson (base + "/functions/v1" + (image ? "/image-download-url" : "/audio-download-url"), juce::var (b), answer, status, error))
        return false;
    if (status >= 400)
    {
        error = "HTTP " + juce::String (status) + ": " + corvantix::json::jsonText (answer);
        return false;
    }
    // signedUrl wins when both fields are present; downloadUrl is only the fallback.
    url = answer.getProperty ("signedUrl", {}).toString();
    if (url.isEmpty())
        url = answer.getProperty ("downloadUrl", {}).toString();
    mimeType = answer.getProperty ("mimeType", {}).toString();
    // 0 stands for a size the answer does not give; processOne then keeps the size the job was
    // queued with.
    sizeBytes = (juce::int64) answer.getProperty ("sizeBytes", 0);
    if (url.isEmpty())
    {
        error = "no_download_url_in_response";
        return false;
    }
    if (! corvantix::cloud::http::isHttps (s8 (url)))
    {
        error = "signed_url_no_https"; // an outside address of the answer is fetched only over https
        return false;
    }
    return true;
}

// False with an empty reason means that the peer was not an option for this job (no source, no
// usable hash). False with a reason means that the gate refused or the transfer failed, and
// processOne logs just that case before it turns to the cloud.
bool DownloadWorker::intentarPorLan (const Job& job, juce::File& outFile, juce::String& reason)
{
    LanSource source;
    std::function<bool()> gate;
    {
        // Source and gate are copied so that the gate, which is foreign code, runs without
        // configLock held.
        const juce::ScopedLock sl (configLock);
        source = lan;
        gate = transferenciaPermitida;
    }
    reason = {};
    if (! source.activa || source.host.isEmpty() || source.puerto <= 0)
        return false;
    // The hash is the file's name on the peer, the nonce of the stream and the final check, so
    // without a valid one there is nothing to ask for.
    if (! esHashValido (job.contentHash))
        return false;
    if (gate && ! gate())
    {
        reason = "la reja de transporte no lo permite ahora";
        return false;
    }
    const auto url = "http://" + source.host + ":" + juce::String (source.puerto) + "/lib/" + job.contentHash;
    // Key and nonce must be the ones the peer enciphered with; otherwise the bytes come out wrong
    // and the hash check discards them. The offset starts at 0 because the whole file is
    // requested.
    DescifradoLan decipher;
    decipher.activo = true;
    decipher.clave = source.clave;
    decipher.nonce = s8 (job.contentHash);
    decipher.desde = 0;
    // The token header goes on a copy, so the job that processOne may later send to the cloud
    // address never carries it. Having extra headers also keeps redirects off for this request.
    auto copy = job;
    copy.cabecerasExtra = "X-Corvantix-Token: " + juce::String (source.token);
    juce::String error;
    if (downloadAndWrite (url, copy, decipher, outFile, error))
    {
        log (job.jobId + " traido por LAN de " + source.host);
        return true;
    }
    // A cancelled transfer leaves error empty, so a general text fills in.
    reason = error.isNotEmpty() ? error : juce::String ("fallo la transferencia");
    return false;
}

// Runs in three stages: skip if the target is already there, stream the body into the partial
// while counting and hashing, then check the result and move it into place. The callbacks only
// record why they stopped; the code after perform turns that into an error text, and the order of
// those tests decides which cause is reported. Returns false with an empty error for a cancel.
bool DownloadWorker::downloadAndWrite (const juce::String& url, const Job& job, const DescifradoLan& decipher, juce::File& outFile, juce::String& error)
{
    auto target = rutaDeSalida (job, true);
    if (target == juce::File())
    {
        error = "destino_invalido";
        return false;
    }
    // The size the file must have; 0 or less means that it is not known.
    const auto E = job.expectedBytes;
    // Equal size is what counts as already present here; the file on disk is not read or hashed.
    if (target.existsAsFile() && E > 0 && target.getSize() == E)
    {
        log (job.jobId + " ya presente (" + juce::String (E) + " bytes) -> skip re-descarga");
        sendProgress (job.jobId, E, E);
        outFile = target;
        return true;
    }
    if (job.refKind == "pad_file")
        if (const auto opus = padOpusSiCoincide (target, E); opus != juce::File())
        {
            log (job.jobId + " ya presente en Opus (" + juce::String (E) + " bytes) -> skip re-descarga");
            sendProgress (job.jobId, E, E);
            outFile = opus;
            return true;
        }
    sendProgress (job.jobId, 0, E);

    // There is no resume: each attempt starts at byte 0. A leftover must go first because
    // FileOutputStream appends to an existing file. The link test is separate because exists() is
    // false for a link whose destination is gone.
    const auto partial = corvantix::downloads::partialOf (target);
    if (partial.exists() || partial.isSymbolicLink())
        partial.deleteFile();

    // The answer's head decides before anything is written: the first bytes come to the
    // writer only after the status and length are known.
    struct Estado
    {
        bool decided = false, refused = false, skipped = false;
        // R is the size the body is held to, -1 while unknown. minRead is -1 until the first read,
        // so that 0 is not taken for the smallest.
        juce::int64 R = -1, written = 0, reads = 0, minRead = -1, maxRead = 0;
        double readMs = 0, writeMs = 0;
        std::unique_ptr<juce::FileOutputStream> out;
        corvantix::crypto::Sha256 hash;
        bool writeFailed = false, tooLong = false, diskFull = false;
        juce::uint32 lastProgress = 0, lastRate = 0;
        juce::int64 events = 0;
        double lastChunkEnd = 0;
    } st;
    st.hash.reset();
    const bool checkHash = esHashValido (job.contentHash);
    const auto loopStart = juce::Time::getMillisecondCounterHiRes();
    bool counted = false;
    juce::String decision;

    corvantix::cloud::http::Request r;
    r.method = "GET";
    r.url = s8 (url);
    if (job.cabecerasExtra.isNotEmpty())
        r.headers.push_back (s8 (job.cabecerasExtra));
    else
        r.maxRedirects = 5; // a signed URL carries no credentials of ours; the peer's token never follows a redirect
    r.timeoutMs = 300000;
    r.limits = corvantix::limits::transferencias();
    const auto unsizedCap = corvantix::limits::limiteSinTamano();
    const auto diskMargin = corvantix::limits::margenDeDisco();
    // Starting at 0 makes the first chunk ask for the free space.
    juce::int64 nextDiskCheck = 0;
    r.shouldStop = [this] { return threadShouldExit() || cancelRequested.load() == 1; };
    juce::int64 contentLength = 0;
    int status = 0;

    // Called for each piece of the body. Returning false ends the transfer, with the cause left in
    // decision or in one of the st flags. The first call settles whether the body is wanted at
    // all, so a skipped or refused download creates no partial file.
    r.onData = [&] (char* data, size_t n) -> bool
    {
        if (! st.decided)
        {
            st.decided = true;
            // headers are complete before the first body byte
            const auto S = target.existsAsFile() ? target.getSize() : (juce::int64) -1;
            const auto L = contentLength;
            if (E > 0 && S == E)
            {
                decision = "skipE";
                return false;
            }
            // Two known sizes that differ mean another file. With E=1000 and L=1200 it is refused;
            // with E=0 and L=1200 the body is held to 1200; with E=1000 and no length it is held
            // to 1000.
            const bool mismatch = E > 0 && L > 0 && L != E;
            if (! mismatch)
                st.R = E > 0 ? E : (L > 0 ? L : -1);
            // Matters when the job had no expected size and the length header supplied R; with E
            // known, the test above has already caught an equal file.
            if (! mismatch && st.R > 0 && S == st.R)
            {
                decision = "skipR";
                return false;
            }
            if (mismatch)
            {
                decision = "mismatch";
                return false;
            }
            st.out = std::make_unique<juce::FileOutputStream> (partial, 16384);
            if (! st.out->openedOk())
            {
                decision = "cannotOpen";
                return false;
            }
            // Counted only once the partial is open; the flag lets finish take back exactly what
            // was added.
            ++corvantix::dlstats::activos;
            counted = true;
        }
        // The time from the end of the previous chunk to the arrival of this one counts as
        // reading, and the rest of the call as writing. The first chunk is measured from
        // loopStart.
        const auto t0 = st.lastChunkEnd > 0 ? st.lastChunkEnd : loopStart;
        const auto readEnd = juce::Time::getMillisecondCounterHiRes();
        st.readMs += readEnd - t0;
        auto* chunk = reinterpret_cast<uint8_t*> (data);
        // Deciphered in place before the write and the hash, so both see plain bytes. The position
        // in the key stream is the count of bytes already taken: after 16384 bytes the next chunk
        // starts at 16384, whatever the chunk sizes are.
        if (decipher.activo)
            corvantix::crypto::aplicarFlujo (decipher.clave, decipher.nonce, decipher.desde + st.written, chunk, n);
        // Checked before writing, so the partial never grows past the cap. With R=1000, 900
        // written and a chunk of 200, the chunk is refused and written becomes 1100, which makes
        // the later comparison with R fail.
        const auto cap = st.R > 0 ? st.R : unsizedCap;
        if (st.written + (juce::int64) n > cap)
        {
            st.tooLong = true;
            st.written += (juce::int64) n;
            return false;
        }
        // The disk is asked every few megabytes: a body of no announced size must not fill it.
        if (st.written >= nextDiskCheck)
        {
            // The next question comes 4194304 bytes further on; asking at every chunk would cost a
            // system call each time.
            nextDiskCheck = st.written + (4 << 20);
            if (partial.getBytesFreeOnVolume() - (juce::int64) n < diskMargin)
            {
                st.diskFull = true;
                return false;
            }
        }
        if (! st.out->write (chunk, n))
        {
            st.writeFailed = true;
            return false;
        }
        if (checkHash)
            st.hash.update (chunk, n);
        st.written += (juce::int64) n;
        ++st.reads;
        st.minRead = st.minRead < 0 ? (juce::int64) n : std::min (st.minRead, (juce::int64) n);
        st.maxRead = std::max (st.maxRead, (juce::int64) n);
        corvantix::dlstats::bytesTotal += n;
        ++corvantix::dlstats::lecturasTotal;
        st.lastChunkEnd = juce::Time::getMillisecondCounterHiRes();
        st.writeMs += st.lastChunkEnd - readEnd;
        const auto nowMs = juce::Time::getMillisecondCounter();
        // At most one event a second, and none without a known size, since there would be nothing
        // to divide by. 500 of 2000 bytes gives 25.
        if (st.R > 0 && nowMs - (st.lastProgress == 0 ? (juce::uint32) loopStart : st.lastProgress) >= 1000)
        {
            st.lastProgress = nowMs;
            updateStatus (job.jobId, DOWNLOADING, (int) std::min<juce::int64> (st.written * 100 / st.R, 100), {});
            sendProgress (job.jobId, st.written, st.R);
            ++st.events;
            ++corvantix::dlstats::eventosTotal;
        }
        if (nowMs - (st.lastRate == 0 ? (juce::uint32) loopStart : st.lastRate) >= 1000)
        {
            st.lastRate = nowMs;
            const double secs = (st.lastChunkEnd - loopStart) / 1000.0;
            const double mb = (double) st.written / 1048576.0;
            log ("[DL-RATE] " + job.jobId.substring (0, 8) + " MB=" + fixed (mb, 1) + " MB/s=" + fixed (secs > 0 ? mb / secs : 0, 2));
        }
        return true;
    };
    // The head comes before the first body byte: status and length are known when it is written.
    r.onHeaders = [&] (int code, const std::map<std::string, std::string>& h)
    {
        // Refusing anything outside 200-299 here keeps the body of an error page away from onData
        // and so out of the partial.
        status = code;
        if (const auto it = h.find ("content-length"); it != h.end())
            contentLength = juce::String (it->second).getLargeIntValue();
        return code >= 200 && code <= 299;
    };
    const auto answer = corvantix::cloud::http::perform (r);
    // Covers a request that ended before onHeaders ran.
    if (status == 0)
        status = answer.status;

    // The stream is closed before the file is deleted, so no buffered data is written out later.
    auto dropPartial = [&]
    {
        st.out.reset();
        partial.deleteFile();
    };
    // Every return below goes through this, or the count of active downloads would stay one too
    // high.
    auto finish = [&] (bool ok) {
        if (counted)
            --corvantix::dlstats::activos;
        return ok;
    };

    // Tested before the status, because a transfer cut by a limit can already have a 200 and part
    // of its body. A cancel is left to the tests below, which report it without an error.
    if (answer.limitHit != nullptr && cancelRequested.load() != 1)
    {
        dropPartial();
        error = juce::String (answer.limitHit) + " tras " + juce::String (st.written) + " bytes";
        log (job.jobId + juce::String::fromUTF8 (" CORTADA \xe2\x80\x94 ") + error);
        return finish (false);
    }
    if (status == 0)
    {
        dropPartial();
        if (cancelRequested.load() == 1)
        {
            error = {};
            return finish (false);
        }
        error = "r2_connection_failed";
        return finish (false);
    }
    if (status < 200 || status > 299)
    {
        dropPartial();
        error = "HTTP " + juce::String (status);
        return finish (false);
    }
    if (decision == "skipE" || decision == "skipR")
    {
        const auto S = target.getSize();
        log (job.jobId + " ya presente (" + juce::String (S) + " bytes; se entregan " + juce::String (contentLength) + ") -> skip");
        sendProgress (job.jobId, S, S);
        outFile = target;
        return finish (true);
    }
    // The text before the colon is matched by processOne to mark the job as permanently refused;
    // change both together.
    if (decision == "mismatch")
    {
        if (job.refKind == "pad_file")
            if (const auto opus = padOpusSiCoincide (target, E); opus != juce::File())
            {
                log (job.jobId + " ya presente en Opus (" + juce::String (E) + " bytes) -> skip");
                sendProgress (job.jobId, E, E);
                outFile = opus;
                return finish (true);
            }
        error = "copia_distinta_de_lo_anotado: se entregan " + juce::String (contentLength) + " bytes y lo anotado es " + juce::String (E);
        log (job.jobId + juce::String::fromUTF8 (" RECHAZADA \xe2\x80\x94 ") + error);
        return finish (false);
    }
    if (decision == "cannotOpen")
    {
        st.out.reset();
        error = "cannot_open_output_file: " + partial.getFullPathName();
        return finish (false);
    }
    if (st.diskFull)
    {
        dropPartial();
        error = "sin-espacio: quedarian menos de " + juce::String (diskMargin / 1048576) + " MB libres en el disco";
        log (job.jobId + juce::String::fromUTF8 (" RECHAZADA \xe2\x80\x94 ") + error);
        return finish (false);
    }
    if (st.writeFailed)
    {
        dropPartial();
        error = "fallo_al_escribir_en_disco (posible disco lleno) tras " + juce::String (st.written) + " bytes";
        log (job.jobId + juce::String::fromUTF8 (" ABORTADA \xe2\x80\x94 ") + error);
        return finish (false);
    }
    if (st.out != nullptr)
    {
        // Writes are buffered, so a full disk may show up only at the flush. The status has to be
        // read before the stream is destroyed.
        st.out->flush();
        const bool streamOk = st.out->getStatus().wasOk();
        st.out.reset();
        if (! streamOk)
        {
            partial.deleteFile();
            error = "fallo_al_escribir_en_disco (posible disco lleno) tras " + juce::String (st.written) + " bytes";
            return finish (false);
        }
    }
    // Comes before the size checks; otherwise a body cut short by the cancel would be reported as
    // truncated.
    if (cancelRequested.load() == 1)
    {
        partial.deleteFile();
        log (job.jobId + " CORTADA tras " + juce::String (st.written) + " bytes (se cancelo)");
        error = {};
        return finish (false);
    }
    corvantix::dlstats::lecturaPromB = st.reads > 0 ? st.written / st.reads : 0;
    corvantix::dlstats::lecturaMinB = std::max<juce::int64> (st.minRead, 0);
    {
        const double secs = (juce::Time::getMillisecondCounterHiRes() - loopStart) / 1000.0;
        const double mb = (double) st.written / 1048576.0;
        log ("[DL-PERFIL] " + job.jobId.substring (0, 8) + " MB=" + fixed (mb, 2) + " s=" + fixed (secs, 2) + " MB/s=" + fixed (secs > 0 ? mb / secs : 0, 2)
             + " | lecturas=" + juce::String (st.reads) + " | eventos=" + juce::String (st.events) + " | leer=" + juce::String ((juce::int64) st.readMs)
             + "ms escribir=" + juce::String ((juce::int64) st.writeMs) + "ms");
    }

    if (st.written == 0 && ! st.tooLong)
    {
        partial.deleteFile();
        error = "empty_response_body";
        return finish (false);
    }
    // Compares what the disk holds with what was counted. An oversized body is left out because
    // its count includes a chunk that was never written.
    if (! st.tooLong && partial.getSize() != st.written)
    {
        error = "escritura_incompleta: " + juce::String (partial.getSize()) + " en disco de " + juce::String (st.written) + " recibidos";
        partial.deleteFile();
        log (job.jobId + juce::String::fromUTF8 (" DESCARTADA \xe2\x80\x94 ") + error);
        return finish (false);
    }
    // 700 bytes of an announced 1000 is "truncada" and may be tried again. More bytes than the job
    // expects gets the prefix that processOne treats as permanent.
    if (st.R > 0 && st.written != st.R)
    {
        partial.deleteFile();
        if (E > 0 && st.written > E)
        {
            error = "copia_distinta_de_lo_anotado: llegaron " + juce::String (st.written) + " bytes y lo anotado es " + juce::String (E);
            log (job.jobId + juce::String::fromUTF8 (" RECHAZADA \xe2\x80\x94 ") + error);
        }
        else
        {
            error = "truncada: " + juce::String (st.written) + " de " + juce::String (st.R) + " bytes";
            log (job.jobId + juce::String::fromUTF8 (" DESCARTADA \xe2\x80\x94 ") + error);
        }
        return finish (false);
    }
    // Only bodies of unknown size get this far with tooLong set; with R known, the test above has
    // already returned.
    if (st.tooLong)
    {
        partial.deleteFile();
        error = juce::String (demasiadoGrande) + " la respuesta pasa de " + juce::String (unsizedCap) + " bytes";
        log (job.jobId + juce::String::fromUTF8 (" RECHAZADA \xe2\x80\x94 ") + error);
        return finish (false);
    }
    if (st.R <= 0)
    {
        // Without a size, a body cut off by the thread's end looks just like a complete one, so it
        // is not kept.
        if (threadShouldExit())
        {
            partial.deleteFile();
            error = "interrumpida_sin_tamano_de_referencia";
            return finish (false);
        }
        log (job.jobId + " sin tamano esperado (ni Content-Length ni sizeBytes) -> no verificada");
    }
    if (checkHash)
    {
        // a transfer that arrived whole but changed on the way (or the wrong file) never reaches the library
        const auto got = corvantix::crypto::aHex (st.hash.finish());
        if (got != s8 (job.contentHash))
        {
            partial.deleteFile();
            error = "huella_distinta: llego " + juce::String (got) + " y se esperaba " + job.contentHash;
            log (job.jobId + juce::String::fromUTF8 (" DESCARTADA \xe2\x80\x94 ") + error);
            return finish (false);
        }
    }
    // The first bytes, not the requested name, decide the extension: Opus content goes to .cxop
    // beside the .flac name, where padOpusSiCoincide looks for it next time. A failed read gives a
    // negative count, which is raised to 0.
    if (job.refKind == "pad_file")
    {
        uint8_t head[4] {};
        size_t got = 0;
        if (auto in = partial.createInputStream())
            got = (size_t) std::max (0, in->read (head, 4));
        if (corvantix::audio::formatoPorFirma (head, got) == "cxop")
            target = target.getSiblingFile (target.getFileNameWithoutExtension() + ".cxop");
    }
    // Last look at the cancel; once the move below is done, the file is in the library.
    if (cancelRequested.load() == 1)
    {
        partial.deleteFile();
        error = {};
        return finish (false);
    }
    // The target is touched only here, after the checks, so readers of the library do not meet a
    // half-written file under its name.
    if (! partial.replaceFileIn (target))
    {
        error = "no_se_pudo_publicar: " + target.getFullPathName();
        log (job.jobId + " " + error + " (el archivo previo queda intacto; el .part se conserva para el reintento)");
        return finish (false);
    }
    sendProgress (job.jobId, st.written, st.written);
    outFile = target;
    return finish (true);
}
