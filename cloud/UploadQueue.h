#pragma once

#include "cloud/PartsVocabulary.h"
#include "cloud/TransferRules.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvantix::io
{
/** The whole text written to a temporary in the target's folder and renamed over it (retried
    up to five times); true when the new content is in place. */
bool reemplazarTextoAtomico (const juce::File& target, const juce::String& text);
} // namespace corvantix::io

namespace corvantix::storage::cola
{
/** One job read from the queue file of a new storage folder. */
struct TrabajoLeido
{
    std::string jobId;
    int status = 0;
    int64_t updatedAt = 0;
};

enum Decision : int { Juntar = 0, YaEnLaSesion = 1, RepetidoMasAdelante = 2, SinId = 3, HechoViejo = 4 };

struct ParaElLeido
{
    int decision = SinId;
    int status = 0;
    int prioridad = 2;
};

/** Which jobs of a new folder's queue join the session's queue, and in which state. */
std::vector<ParaElLeido> juntarLaDeLaCarpetaNueva (const std::vector<std::string>& enLaSesion, const std::vector<TrabajoLeido>& leidos,
                                                  int64_t now, int64_t edadMs);
} // namespace corvantix::storage::cola

/** The persisted queue of library uploads: "upload-queue.json" in the storage root, rewritten
    whole (temporary name, then rename) by a writer thread of its own after every change, so
    the file is valid after a kill at any moment. Any thread; every list returned is a copy. */
class UploadQueue
{
public:
    enum Status : int { PENDING = 0, CLAIMING = 1, UPLOADING = 2, COMPLETING = 3, DONE = 4, FAILED = 5 };
    static const char* statusName (int status);
    static Status statusFromName (const juce::String& name);

    struct Job
    {
        juce::String jobId, audioFileId, contentHash, localPath;
        juce::int64 sizeBytes = 0;
        double sampleRate = 0;
        int channels = 0, bitDepth = 0;
        double duration = 0;
        juce::String workspaceId, kind { "audio" }, refKind { "stem" }, trackId, songId, padFileId, padId, eventId, mimeType;
        int imageWidth = 0, imageHeight = 0;
        Status status = PENDING;
        int progress = 0, attempts = 0;
        juce::String lastError;
        juce::int64 createdAt = 0, updatedAt = 0, ultimoAvanceAt = 0;
        bool rechazoPermanente = false;
        int mejorProgreso = 0;
        int prioridad = 2;
        // the saved state of an upload by parts (file form only)
        juce::String partesUploadId;
        juce::int64 partesTamano = 0;
        juce::String partesHechas;
        juce::int64 partesDesde = 0;
        int partesIntentosEnCero = 0, partesIntentosSinRespuesta = 0;
        bool partesNoAplica = false;
        juce::int64 empezoAt = 0;

        /** The bridge form: 32 keys, jobId to prioridad. */
        juce::var toJson() const { return toJson (false); }
        /** With true, also the saved state of an upload by parts and empezoAt (the file form). */
        juce::var toJson (bool fileForm) const;
        static Job fromJson (const juce::var& value);
        corvantix::transfer::Reintento reintento() const;
    };

    explicit UploadQueue (const juce::File& queueFile);
    ~UploadQueue();

    void enqueue (Job job);
    bool updateStatus (const juce::String& jobId, Status status, int progress, const juce::String& error, bool permanent);
    void setAudioFileId (const juce::String& jobId, const juce::String& audioFileId);
    std::vector<Job> getAll() const;
    /** Any thread. The jobs as they are in the file: whatever changed since the last write is
        written first, on the caller's thread, so a job shown to the page survives a kill. */
    std::vector<Job> getAllSaved();
    std::vector<Job> getByStatus (Status status) const;

    static corvantix::cloud::EstadoDePartes estadoDePartes (const Job& job);
    bool actualizarPartes (const juce::String& jobId, const corvantix::cloud::EstadoDePartes& state);
    bool borrarPartes (const juce::String& jobId);

    /** Message thread. The queue of a new storage root: merged into this one and written there
        from the writer's next pass on; the old file is neither moved nor deleted. */
    void rebindStorageFile (const juce::File& file);
    juce::File getStorageFile() const;
    int sweepDoneJobs (juce::int64 ageMs);

    static std::vector<Job> load (const juce::File& file);
    static bool mismaIdentidad (const Job& a, const Job& b);
    static bool mismoDestino (const Job& existing, const Job& nuevo);

    static constexpr juce::int64 edadDeLosHechos = 259200000; // three days

private:
    class HiloDeEscritura : public juce::Thread
    {
    public:
        explicit HiloDeEscritura (UploadQueue& q) : juce::Thread ("Guardado de la cola de subidas"), queue (q) {}
        void run() override;
        juce::WaitableEvent aviso;

    private:
        UploadQueue& queue;
    };

    void cambio();
    int descartarMuertoConMismaIdentidad (Job& nuevo);
    void juntarLaCarpetaNuevaPendiente();
    void escribirLoPendiente();
    std::vector<Job> escribirYListar();

    juce::File archivo;
    juce::CriticalSection queueLock;
    std::mutex escrituraLock;   // one write at a time, so an older snapshot never lands last
    std::unordered_map<juce::String, Job> jobs;
    juce::File archivoNuevoPendiente;
    juce::uint64 cambios = 0, cambiosGuardados = 0;
    HiloDeEscritura escritor { *this };

    JUCE_DECLARE_NON_COPYABLE (UploadQueue)
};
