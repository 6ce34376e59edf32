/*
 * Declares the value types and free functions that plan streaming memory, disk reads and looped
 * playback. Inputs arrive as arguments and plans come back by value, so keeping the current state
 * and applying a plan is the caller's part. Results can feed one another: resumirSondeo returns
 * the measurement that planificarLecturaDeDisco takes. Frames, bytes and seconds all occur, so
 * check the unit when chaining calls.
 */
#pragma once

#include <cstdint>
#include <vector>

// How much memory a load may take, where compressed bodies live, which stretches of a streamed
// track stay decoded and how long a disk ring must be. Pure: no state, no I/O, never throws.
namespace corvantix::streaming
{
    // Being 64-bit, it widens the products it takes part in: 2048 * kMiB is 2147483648, one more
    // than an int32_t can hold.
    constexpr int64_t kMiB = 1048576;
    constexpr int64_t kReservaMinima = 629145600;   // 600 MiB
    constexpr int64_t kReservaMaxima = 838860800;   // 800 MiB

    double pisoDeCabecitaPorRelleno (double fillSeconds);
    double largoDeCabecitaConMargen (double headSeconds, double fillSeconds);
    double colchonDeSeccionPorReSiembra (double fillSeconds);
    double actualizarRellenoEstimado (double previous, double sample);

    enum class ResidencyReason : uint8_t { Head = 0, Section = 1, LoopStart = 2, PlayWindow = 3 };

    // The defaults describe a track with no loop and no play window. Starts and lengths are 64-bit
    // frame counts, while durations stay in seconds: 4.0 seconds at 44100 Hz come to 176400
    // frames.
    struct ResidencyInput
    {
        std::vector<int64_t> sectionStarts;
        int64_t totalFrames = 0;
        int64_t headStart = 0;
        bool hasLoop = false;
        int64_t loopStart = 0;
        bool planPlayWindow = false;
        int64_t windowPosition = 0, windowLimit = 0, windowCurrentStart = 0, windowCurrentLength = 0;
        int32_t sampleRate = 44100;
        double sectionSeconds = 4.0, headSeconds = 4.0, fillSeconds = 0.0;
    };

    struct ResidentRegion
    {
        int64_t start = 0, length = 0;
        ResidencyReason reason = ResidencyReason::Head;
        int32_t priority = 100;
    };

    struct ResidencyPlan
    {
        std::vector<ResidentRegion> regions, windowRegions;
        int64_t residentFrames = 0, windowFrames = 0;
    };

    struct HeadRegion { int64_t start = 0, length = 0; };

    // The region in use is passed in because nothing here remembers it between calls. The first
    // three arguments share one type, so the compiler accepts them in the wrong order.
    HeadRegion computeNextHeadRegion (int64_t position, int64_t currentStart, int64_t currentLength, double seconds,
                                      int32_t sampleRate, int64_t limitFrames, double fillSeconds);
    ResidencyPlan computeResidencyPlan (const ResidencyInput& input);

    struct CompressedResidencyShape
    {
        int32_t tracks = 0;
        int64_t bodyBytes = 0;
        int32_t sectionCount = 0;
        double headSeconds = 4.0, sectionSeconds = 4.0, reseedSeconds = 4.0;
        int32_t sampleRate = 44100, channels = 2;
    };

    int64_t estimateCompressedResidentBytes (const CompressedResidencyShape& shape);
    int64_t estimateSongResidentBytes (int32_t tracks, double seconds, int32_t sampleRate, int32_t channels, bool asFloat);

    // The available and total amounts start at -1, which no real amount can equal, so 0 can still
    // mean that nothing is left.
    struct AdmissionInput { int64_t neededBytes = 0, availableBytes = -1, totalBytes = -1; };
    struct AdmissionDecision { bool admit = true, refused = false; int64_t reserveBytes = 0, remainingBytes = -1; };
    // Left untouched, a plan admits the job with one worker and the 600 MiB minimum reserve.
    struct StretchJobPlan { bool admit = true; int32_t workers = 1; int64_t neededBytes = 0, reserveBytes = kReservaMinima, remainingBytes = -1; };

    int64_t reservaDeAdmision (int64_t totalRamBytes);
    AdmissionDecision evaluateAdmission (const AdmissionInput& input);
    int32_t clampWorkersByMemory (int32_t workers, int64_t availableBytes, int64_t bytesPerWorker);
    StretchJobPlan planStretchJob (int64_t songBytes, int64_t largestTrackBytes, int32_t workers, double lengthFactor,
                                   int64_t availableBytes, bool halveEstimate);
    StretchJobPlan planCacheOnlyPreload (int64_t trackBytes, int32_t workers, double lengthFactor, int64_t availableBytes);

    struct EntradaDeRespaldo { int64_t compressedBytes = 0, availableBytes = -1, totalRamBytes = -1, capBytes = 0; };
    struct EleccionDeRespaldo { bool useDisk = false; uint8_t motivo = 2; int64_t reserveBytes = 0, budgetBytes = -1; };
    EleccionDeRespaldo chooseBackingStore (const EntradaDeRespaldo& input);

    struct MedicionDeDisco { double bytesPerSecond = 0.0, latencyMs = -1.0; };
    struct DemandaDeLectura { double bytesPerSecond = 0.0; };
    struct PlanDeLecturaDeDisco { uint8_t estado = 2; int32_t cushionSeconds = 30; double margin = 0.0; };
    struct ColchonAjustado { int32_t seconds = 4; bool cut = false; int64_t bytes = 0; };

    PlanDeLecturaDeDisco planificarLecturaDeDisco (const MedicionDeDisco& medicion, const DemandaDeLectura& demanda);
    // The pointer carries no length, so count must not exceed the number of doubles that latencies
    // points to.
    MedicionDeDisco resumirSondeo (int64_t bytesRead, double seconds, const double* latencies, int32_t count);
    int64_t bytesDeColchon (int32_t seconds, int32_t tracks, double sampleRate, int32_t channels);
    ColchonAjustado ajustarColchonAlPresupuesto (int32_t seconds, int32_t tracks, double sampleRate, int32_t channels, int64_t budgetBytes);

    struct MedidaDelPad { double compressedBytesPerSecond = 0, decodedBytesPerSecond = 0, durationSeconds = 0; };
    struct PlanDelPad
    {
        int32_t bodySeconds = 0, cushionSeconds = 0, readAheadSeconds = 0;
        int64_t bodyBytes = 0, cushionBytes = 0, readAheadBytes = 0, totalBytes = 0;
        bool shrunk = false, estimated = false;
    };
    PlanDelPad planificarPad (const MedidaDelPad& medida, int32_t pads, int32_t readers, int64_t budgetBytes);

    // One snapshot serves estaResidente, bytesQueSePuedenSoltar and decidirSiguienteLectura. They
    // take it by const reference, so after acting on an answer the caller must update the fields
    // before asking again.
    struct EstadoDelColchon { int64_t fileBytes = 0, prefixBytes = 0, wantedAheadBytes = 0, windowStart = 0, windowBytes = 0, readPosition = 0; };
    struct LecturaDecidida { int64_t start = 0; int32_t length = 0; bool restart = false; };
    bool estaResidente (const EstadoDelColchon& estado, int64_t offset, int64_t length);
    int64_t bytesQueSePuedenSoltar (const EstadoDelColchon& estado);
    LecturaDecidida decidirSiguienteLectura (const EstadoDelColchon& estado);
}

namespace corvantix::audio
{
    // The default is one end of an equal-power fade: the squares of 0 and 1 add up to 1, as do
    // those of 0.707 and 0.707 halfway.
    struct GananciasDeCruce { float gainIn = 0.0f, gainOut = 1.0f; };
    // The default describes a point outside any crossfade: position has gain 1, and the partner
    // has gain 0 and the impossible index -1.
    struct PuntoDelLoop { int64_t position = 0, partner = -1; float gainIn = 1.0f, gainOut = 0.0f; };

    GananciasDeCruce cruceIgualPotencia (double t);
    int64_t cruceEnMuestras (int64_t loopLength, double seconds, double sampleRate);
    int64_t muestrasPorVuelta (int64_t loopLength, int64_t crossfade);
    PuntoDelLoop posicionEnElLoop (int64_t position, int64_t loopLength, int64_t crossfade);
}
