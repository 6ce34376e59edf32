// The direct sends of a whole file or of one part: no queue, no retries.
#include "cloud/UploadWorker.h"

#include "cloud/HttpClient.h"
#include "platform/json/Utf8Text.h"

namespace
{
std::string s8 (const juce::String& s) { return s.toStdString(); }

// The limit counts bytes and is applied before decoding, so accented text may give fewer
// characters than max.
juce::String textOf (const std::string& s, size_t max = std::string::npos)
{
    const auto n = std::min (s.size(), max);
    return corvantix::json::textFromUtf8Checked (s.data(), n);
}

// Allows just the characters of a plain type, so no line break can reach the header. "audio/wav"
// passes; "text/plain; charset=utf-8" doesn't, because of the semicolon and the space.
bool contentTypeIsClean (const juce::String& t)
{
    return t.isNotEmpty() && t.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/.+-");
}
} // namespace

// Sends the whole file in one POST and compares the size the server reports with the one sent.
// httpStatus is filled only for an answer outside 200 to 299; other failures are told by detalle
// alone.
UploadWorker::EnvioAAudioUpload UploadWorker::enviarArchivoAAudioUpload (const juce::String& base, const juce::String& key, const juce::String& token,
                                                                       const juce::String& audioFileId, const juce::File& file, Progreso progress,
                                                                       std::function<bool()> shouldStop)
{
    EnvioAAudioUpload r;
    if (! file.existsAsFile())
    {
        r.detalle = "local_file_missing: " + file.getFullPathName();
        return r;
    }
    // Held by pointer so that the whole file can be released as soon as the request ends.
    auto data = std::make_unique<juce::MemoryBlock>();
    if (! file.loadFileAsData (*data))
    {
        r.detalle = "local_file_unreadable";
        return r;
    }
    if (token.isEmpty() || key.isEmpty() || base.isEmpty())
    {
        r.detalle = "missing_auth";
        return r;
    }
    const auto url = base + "/audio-upload";
    // The request carries the token and the key in its headers, so plain http is accepted only
    // towards this same machine.
    if (! corvantix::cloud::http::isSecureOrLoopback (s8 (url)))
    {
        r.detalle = "insecure_backend_url";
        return r;
    }
    corvantix::cloud::http::Request q;
    q.method = "POST";
    q.url = s8 (url);
    q.headers = { "Authorization: Bearer " + s8 (token), "apikey: " + s8 (key), "X-Audio-File-Id: " + s8 (audioFileId),
                  "Content-Type: application/octet-stream" };
    // A raw pointer into data, which must stay alive until perform returns.
    q.body = data->getData();
    q.bodySize = data->getSize();
    q.hasBody = true;
    q.timeoutMs = 300000;
    q.maxRedirects = 0; // the bearer token never follows a redirect
    if (progress)
        q.onUpload = [progress] (int64_t sent, int64_t total) { return progress (sent, total); };
    q.shouldStop = std::move (shouldStop);
    const auto answer = corvantix::cloud::http::perform (q);
    // Taken before the buffer is released, because the check below still needs it.
    const auto localSize = (juce::int64) data->getSize();
    data.reset();
    if (! answer.connected)
    {
        r.detalle = "edge_connection_failed";
        return r;
    }
    const auto text = textOf (answer.body);
    if (answer.status >= 200 && answer.status <= 299)
    {
        juce::var parsed;
        if (juce::JSON::parse (text, parsed).wasOk() && parsed.isObject() && parsed.hasProperty ("sizeBytes"))
        {
            r.sizeBytes = (juce::int64) parsed["sizeBytes"];
            // A 2xx answer isn't enough when it reports a size: 1000 bytes sent and 990 stored is
            // a failure. Without sizeBytes in the answer, the status alone decides and r.sizeBytes
            // keeps its default.
            r.ok = r.sizeBytes == localSize;
            if (! r.ok)
                r.detalle = juce::String::fromUTF8 ("el servidor guard\xc3\xb3 ") + juce::String (r.sizeBytes) + " bytes de los " + juce::String (localSize)
                            + " que se enviaron";
        }
        else
            r.ok = true;
        return r;
    }
    r.httpStatus = answer.status;
    r.detalle = "HTTP " + juce::String (answer.status) + ": " + text;
    return r;
}

// Sends the file to a URL that needs no token header from here. Unlike the POST above, httpStatus
// is also filled on success.
UploadWorker::EnvioAAudioUpload UploadWorker::enviarArchivoPorPut (const juce::String& url, const juce::String& contentType, const juce::File& file,
                                                                 Progreso progress)
{
    EnvioAAudioUpload r;
    if (! file.existsAsFile())
    {
        r.detalle = "local_file_missing";
        return r;
    }
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
    {
        r.detalle = "local_file_unreadable";
        return r;
    }
    auto type = contentType.trim();
    // An unusual type doesn't stop the upload; it is sent as generic bytes.
    if (! contentTypeIsClean (type))
        type = "application/octet-stream";
    // Stricter than the POST: loopback gets no exception.
    if (! corvantix::cloud::http::isHttps (s8 (url)))
    {
        r.detalle = "url_no_https";
        return r;
    }
    corvantix::cloud::http::Request q;
    q.method = "PUT";
    q.url = s8 (url);
    q.headers = { "Content-Type: " + s8 (type) };
    q.body = data.getData();
    q.bodySize = data.getSize();
    q.hasBody = true;
    q.timeoutMs = 300000;
    q.maxRedirects = 5;
    q.bodyCap = 4096;
    // Without a callback the answer is true, the same as one that lets the send go on.
    q.onUpload = [progress] (int64_t sent, int64_t total) { return ! progress || progress (sent, total); };
    const auto answer = corvantix::cloud::http::perform (q);
    if (! answer.connected)
    {
        r.httpStatus = answer.status;
        r.detalle = "put_connection_failed";
        return r;
    }
    r.httpStatus = answer.status;
    if (answer.status >= 200 && answer.status <= 299)
    {
        r.ok = true;
        // The local size, not one confirmed by the server.
        r.sizeBytes = (juce::int64) data.getSize();
        return r;
    }
    r.detalle = "HTTP " + juce::String (answer.status) + ": " + textOf (answer.body).substring (0, 300);
    return r;
}

// Reads one slice of the file and sends it, leaving the outcome in resultado. A local problem
// fills error; a request that got no answer leaves status 0.
void UploadWorker::mandarParte (const std::shared_ptr<CanalDePartes>& canal, const juce::String& ruta, juce::int64 posicion, juce::int64 largo,
                               const juce::String& url, ResultadoDeParte& resultado)
{
    juce::MemoryBlock data;
    {
        juce::FileInputStream in { juce::File (ruta) };
        // largo is checked before it sizes the buffer and is narrowed to int for the read.
        if (! in.openedOk() || largo < 0 || largo > tamanoDeParte || ! in.setPosition (posicion))
        {
            resultado.error = "local_file_unreadable";
            return;
        }
        data.setSize ((size_t) largo);
        // A short read means the file no longer holds the whole slice: 10 bytes asked at position
        // 8 of a 15-byte file give 7, and nothing is sent.
        if (in.read (data.getData(), (int) largo) != (int) largo)
        {
            resultado.error = "local_file_unreadable";
            return;
        }
    }
    if (! corvantix::cloud::http::isHttps (s8 (url)))
    {
        resultado.error = "url_no_https";
        return;
    }
    // Checked after the disk read, so a channel closed meanwhile doesn't start a request.
    if (canal->cerrado)
        return; // no request: status 0
    corvantix::cloud::http::Request q;
    q.method = "PUT";
    q.url = s8 (url);
    q.headers = { "Content-Type: application/octet-stream" };
    q.body = data.getData();
    q.bodySize = data.getSize();
    q.hasBody = true;
    q.timeoutMs = 300000;
    q.bodyCap = 2048;
    // The lambda holds its own shared_ptr, which keeps the channel alive during the request and
    // lets closing it stop a send under way.
    q.shouldStop = [canal] { return canal->cerrado.load(); };
    const auto answer = corvantix::cloud::http::perform (q);
    resultado.status = answer.connected ? answer.status : 0;
    resultado.respuesta = textOf (answer.body, 2048);
}
