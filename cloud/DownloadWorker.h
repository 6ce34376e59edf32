#pragma once

#include "platform/EventSink.h"
#include "cloud/TransferRules.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

/** Process-wide download counters, read by the metrics and by the upload worker. */
namespace corvantix::dlstats
{
extern std::atomic<int> activos;
extern std::atomic<juce::uint64> bytesTotal, lecturasTotal, eventosTotal;
extern std::atomic<juce::int64> lecturaPromB, lecturaMinB;
} // namespace corvantix::dlstats

namespace corvantix::indications
{
/** The indication's file name: the id + ".wav"; empty for an id that is no plain name. */
std::string nombreDelWav (std::string_view id);
std::string rutaRelativaDelWav (std::string_view id);

struct EstadoDeCache
{
    std::string id;
    bool enDisco = false, enMemoria = false, pedido = false;
};
struct Clasificacion
{
    std::vector<std::string> listas, pedir, bajar;
};
int decidirAccion (const EstadoDeCache& state);
Clasificacion clasificar (const std::vector<EstadoDeCache>& states);
} // namespace corvantix::indications

/** Fetches library files into the storage root on a thread of its own, one job at a time:
    the file already in place, else the backup peer (when one is paired and the transfer gate
    allows it), else a signed URL from the cloud backend. Every file lands beside its target as
    ".part" and is moved over it only after its size and content hash check. Jobs live in memory
    only. Owned by the main component. */
class DownloadWorker : public ReportsThroughSink, private juce::Thread
{
public:
    enum Status : int { PENDING = 0, FETCHING_URL = 1, DOWNLOADING = 2, DONE = 3, FAILED = 4 };
    static const char* statusName (int status);

    struct Job
    {
        juce::String jobId, audioFileId, kind { "audio" }, refKind { "stem" }, songId, trackId, padId, padFileId, indicationId, eventId;
        juce::String extensionDeImagen;
        juce::int64 expectedBytes = 0;
        juce::String contentHash, cabecerasExtra;
        Status status = PENDING;
        int progress = 0, attempts = 0;
        juce::String lastError;
        juce::int64 createdAt = 0, updatedAt = 0, ultimoAvanceAt = 0, primerIntentoAt = 0;
        int mejorProgreso = 0;
        bool rechazoPermanente = false;
        juce::uint64 secuencia = 0;
        int prioridad = 2;

        corvantix::transfer::Reintento reintento() const;
    };

    struct ReferenciasDelTrabajo
    {
        std::string kind, refKind, songId, trackId, padId, padFileId, indicationId, eventId;
        corvantix::transfer::ReferenciasDeDescarga vista() const
        {
            return { kind, refKind, songId, trackId, padId, padFileId, indicationId, eventId };
        }
    };
    static ReferenciasDelTrabajo referenciasDe (const Job& job);

    /** The backup peer's library server as the download worker asks it. */
    struct LanSource
    {
        bool activa = false;
        juce::String host;
        int puerto = 0;
        juce::uint32 token = 0;
        std::array<uint8_t, 32> clave {};
    };

    struct DescifradoLan
    {
        bool activo = false;
        std::array<uint8_t, 32> clave {};
        std::string nonce;
        juce::int64 desde = 0;
    };

    struct Snapshot
    {
        juce::Array<juce::var> jobs;
        int inFlight = 0, dead = 0;
    };

    DownloadWorker();
    ~DownloadWorker() override;

    /** Message thread. */
    void setCloudConfig (const juce::String& backendUrl, const juce::String& anonKey, const juce::String& authToken);
    void setLanSource (LanSource source);
    /** Asked before every peer fetch, on the worker's thread: whether the link lets a transfer
        run now (the redundancy engine's judgement); unset means no gate. Any thread. */
    void setTransferenciaPermitida (std::function<bool()> gate);

    void enqueue (Job job);
    /** The file and the references a message names; what else a job carries stays at its default. */
    static Job trabajoDelMensaje (const juce::var& message);
    static Job pedidoDeCancelacion (const juce::var& message);
    int cancelar (const Job& key);
    Snapshot snapshotForBridge() const;
    bool isRunning() const { return isThreadRunning(); }

    static bool mismaIdentidad (const Job& a, const Job& b);
    /** Where a job's file goes under the storage root; none for a job whose ids are no plain names. */
    static juce::File rutaDeSalida (const Job& job, bool crear);
    static juce::File padOpusSiCoincide (const juce::File& target, juce::int64 size);
    /** Exactly 64 lower-case hexadecimal digits. */
    static bool esHashValido (const juce::String& hash);

    /** A body of no announced size that passes its cap (corvantix::limits::limiteSinTamano) is
        refused for good: the same address would send it again. */
    static constexpr const char* demasiadoGrande = "demasiado_grande:";

private:
    void run() override;
    void sweepStalePartFiles();
    std::optional<Job> pickNextJob();
    void processOne (Job job);
    void updateStatus (const juce::String& jobId, Status status, int progress, const juce::String& error);
    void markDone (const Job& job, const juce::File& file);
    void failJob (const juce::String& jobId, const juce::String& error, bool permanent);
    bool seCancelo (const Job& job);
    void sendProgress (const juce::String& jobId, juce::int64 bytes, juce::int64 total);
    void sendComplete (const Job& job, bool success, const juce::String& localPath, const juce::String& detail);
    bool intentarPorLan (const Job& job, juce::File& outFile, juce::String& reason);
    bool callGetDownloadUrl (const Job& job, juce::String& url, juce::String& mimeType, juce::int64& sizeBytes, juce::String& error);
    bool postJson (const juce::String& url, const juce::var& body, juce::var& answer, int& status, juce::String& error);
    bool downloadAndWrite (const juce::String& url, const Job& job, const DescifradoLan& decipher, juce::File& outFile, juce::String& error);

    juce::CriticalSection configLock;
    juce::String backendUrl, anonKey, authToken;
    LanSource lan;
    std::function<bool()> transferenciaPermitida;
    juce::CriticalSection jobsLock;
    std::unordered_map<juce::String, Job> jobs;
    juce::uint64 secuencia = 0;
    juce::String currentJobId;
    std::atomic<juce::uint8> cancelRequested { 0 };
    bool swept = false;
    juce::WaitableEvent wakeEvent;

    JUCE_DECLARE_NON_COPYABLE (DownloadWorker)
};
