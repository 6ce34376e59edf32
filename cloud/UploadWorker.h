#pragma once

#include "platform/EventSink.h"
#include "cloud/PartsVocabulary.h"
#include "cloud/UploadQueue.h"
#include "platform/linux/Beneath.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

/** Empties the upload queue into the cloud backend on a thread of its own: claim the content
    hash, send the bytes (in 5 MiB parts, at most three at once, for large audio files), complete,
    and report "UPLOAD_PROGRESS" and "UPLOAD_COMPLETE". The bearer token goes only to https
    addresses (or a loopback stand-in) and never follows a redirect. Owned by the main component. */
class UploadWorker : public ReportsThroughSink, private juce::Thread
{
public:
    /** The outcome of one direct send of a file. */
    struct EnvioAAudioUpload
    {
        bool ok = false;
        int httpStatus = 0;
        juce::int64 sizeBytes = -1;
        juce::String detalle;
    };
    using Progreso = std::function<bool (juce::int64 sent, juce::int64 total)>;

    /** One part's outcome, left in the channel by its part job. */
    struct ResultadoDeParte
    {
        int n = 0;
        int status = 0;
        juce::String respuesta;
        juce::String error;
    };

    /** Shared between the worker and its part jobs; outlives either. */
    struct CanalDePartes
    {
        std::mutex resultadosLock;
        std::vector<ResultadoDeParte> resultados;
        juce::WaitableEvent hayResultados;
        std::atomic<bool> cerrado { false };
    };

    explicit UploadWorker (UploadQueue& queue);
    ~UploadWorker() override;

    /** Message thread. */
    void setCloudConfig (const juce::String& supabaseUrl, const juce::String& anonKey, const juce::String& authToken, const juce::String& workspaceId);
    void wake() { despertar.signal(); }
    bool isRunning() const { return isThreadRunning(); }

    std::function<bool()> motorSonando;
    std::function<int()> descargasActivas;

    static bool jobSigueEnVuelo (const UploadQueue::Job& job);
    static bool jobAgotado (const UploadQueue::Job& job);

    /** The functions base and the anonymous key as configured now. */
    std::pair<juce::String, juce::String> destinoDeAudioUpload() const;

    /** POST of the whole file to base + "/audio-upload". The base must be https (or loopback). */
    static EnvioAAudioUpload enviarArchivoAAudioUpload (const juce::String& functionsBase, const juce::String& anonKey, const juce::String& authToken,
                                                        const juce::String& audioFileId, const juce::File& file, Progreso progress,
                                                        std::function<bool()> shouldStop = {});
    /** PUT of the whole file to an https URL, taken byte for byte. */
    static EnvioAAudioUpload enviarArchivoPorPut (const juce::String& url, const juce::String& contentType, const juce::File& file, Progreso progress);
    /** One part's PUT: its slice of the file to its signed URL. */
    /** The queued file, opened once for one send: beneath the storage root's handle with no
        link followed when it lies in the library, as it stands otherwise (a file the person
        chose when it was queued). Invalid, with the reason in `why`, when it is missing, not a
        regular file or a link stands on the way; every read of the send goes through it. */
    static std::shared_ptr<corvantix::files::Descriptor> abrirParaSubir (const juce::String& localPath, juce::String& why);

    static void mandarParte (const std::shared_ptr<CanalDePartes>& canal, const juce::String& ruta, juce::int64 posicion, juce::int64 largo,
                             const juce::String& url, ResultadoDeParte& resultado);

    static constexpr juce::int64 tamanoDeParte = 5242880;

private:
    enum class DesenlacePorPartes { completa, caminoDeSiempre, fallida, detenida, enPausa };
    struct Configuracion
    {
        juce::String base, key, token;
    };

    void run() override;
    std::optional<UploadQueue::Job> pickNextJob();
    int esperaHastaElProximo (int cap);
    void processOne (UploadQueue::Job job);
    bool callClaim (UploadQueue::Job& job, juce::String& uploadStatus, juce::String& detail, int& httpStatus);
    bool proxyUploadImageToEdgeFunction (const UploadQueue::Job& job, juce::String& detail, int& httpStatus);
    bool proxyUploadToEdgeFunction (const UploadQueue::Job& job, juce::String& detail, int& httpStatus);
    bool callCompleteUpload (const juce::String& audioFileId, juce::String& detail);
    bool postJson (const juce::String& url, const juce::var& body, juce::var& response, int& httpStatus, juce::String& detail);
    bool postJsonCrudo (const juce::String& url, const juce::var& body, int timeoutMs, int& httpStatus, juce::String& text);
    /** Token and key for one request, remembered as the last token sent; empty when incomplete. */
    std::optional<Configuracion> credenciales();
    bool pausarPorSesion (const UploadQueue::Job& job, int httpStatus);
    void failJob (const juce::String& jobId, const juce::String& error, bool permanent);
    void sendComplete (const juce::String& jobId, const juce::String& fileId, bool success, const juce::String& detail);
    void sendProgress (const juce::String& jobId, juce::int64 bytes, juce::int64 total);
    void clearSesionRenovada();

    // resumable upload by parts
    DesenlacePorPartes subirPorPartes (UploadQueue::Job& job);
    corvantix::cloud::ClaseDeRespuesta llamarPorPartes (const UploadQueue::Job& job, corvantix::cloud::AccionPorPartes accion, juce::DynamicObject::Ptr body,
                                                        int timeoutMs, int& httpStatus, juce::String& text);
    void abortarPorPartes (const UploadQueue::Job& job, const std::string& uploadId);
    void anotarPorPartes (const juce::String& jobId, const juce::String& text);
    DesenlacePorPartes tratarRespuestaDeLaFuncion (UploadQueue::Job& job, corvantix::cloud::EstadoDePartes& state, corvantix::cloud::AccionPorPartes accion,
                                                   int httpStatus, const juce::String& text, corvantix::cloud::ClaseDeRespuesta clase);
    DesenlacePorPartes pasarANoAplica (UploadQueue::Job& job, corvantix::cloud::EstadoDePartes& state, const juce::String& reason);
    DesenlacePorPartes fallarPorPartes (UploadQueue::Job& job, const juce::String& message, int httpStatus, const juce::String& text);
    static void leerFirmas (const juce::var& answer, std::map<int, juce::String>& firmas);
    int limiteDePartes();
    void apagarPorPartes();

    UploadQueue& queue;
    juce::CriticalSection configLock;
    juce::String supabaseUrl, anonKey, authToken, tokenRechazado, tokenEnviado;
    bool sesionRenovada = false;
    juce::WaitableEvent despertar;
    std::shared_ptr<CanalDePartes> canal = std::make_shared<CanalDePartes>();
    std::unique_ptr<juce::ThreadPool> poolDePartes;
    std::atomic<juce::int64> porPartesApagadoHasta { 0 };
    int puertaSinErrorSeguidas = 0;
    juce::int64 mayorEnviado = 0;

    JUCE_DECLARE_NON_COPYABLE (UploadWorker)
};
