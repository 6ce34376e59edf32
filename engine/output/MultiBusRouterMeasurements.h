#pragma once

#include "engine/output/MusicCrossfadeSource.h"
#include "engine/output/SharedTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace corvantix::audio
{
    /** The device's real sample rate, measured over windows of more than five seconds. */
    struct MedicionDeFrecuencia
    {
        double medida = 0, esperada = 0;
        double desviacionPorCiento = 0;   // (measured / expected - 1) x 100
        double bloqueMedio = 0;           // samples per callback
        bool desajuste = false;           // deviation above one per cent
    };

    /** Accumulates callback times and sample counts on the audio thread; a finished window is
        published as a fixed record that the engine tick takes. */
    class MedidorDeFrecuencia
    {
    public:
        static constexpr double ventanaMs = 5000.0;

        /** Device thread, while no callback runs: a new window for a newly prepared rate. */
        void reiniciar (double expectedRate) noexcept;
        /** Audio thread: drops the open window (the export renders faster than real time). */
        void vaciar() noexcept { anteriorMs = -1; acumuladoMs = 0; muestras = 0; callbacks = 0; }
        //==== audio thread only ====
        void alBloque (double nowMs, int numSamples) noexcept;
        /** Any one consumer thread: copies the finished window and frees the slot. */
        bool tomar (MedicionDeFrecuencia& out) noexcept;
        bool hayResultado() const noexcept { return listo.load (std::memory_order_acquire); }

    private:
        double esperada = 0, anteriorMs = -1, acumuladoMs = 0;
        juce::int64 muestras = 0, callbacks = 0;
        // written only while `listo` is clear, read only while it is set
        MedicionDeFrecuencia resultado;
        std::atomic<bool> listo { false };
    };

    /** What the boundary-click detector last found, as read by the health check. */
    struct SaltoDeBorde
    {
        int saltos = 0;                  // boundary clicks counted
        float mayorSalto = 0;            // largest edge jump seen
        float interior = 0;              // largest inner step of the block of the recorded click
        int canal = -1;
        juce::int64 muestra = 0;         // samples rendered when it was recorded
        int cruce[4] { -1, -1, -1, -1 }; // the crossfade statistics at that moment
        int veredicto = -1;              // 1: a crossfade followed; 0: none followed; -1: unknown
        int cruceAnotado = -1;           // crossfades started when it was recorded (-1 = no record)
        juce::int64 maxMicros = 0;       // the detector's longest run
    };

    /** Finds clicks at block boundaries: a jump between the last sample of one block and the
        first of the next that is much larger than any step inside the block. Single writer (the
        audio thread); readers take a consistent copy through a sequence counter. */
    class DetectorDeSaltoDeBorde
    {
    public:
        static constexpr int maxCanales = 8;
        static constexpr int bloquesDeVigilancia = 8;
        static constexpr float umbral = 0.05f;

        //==== audio thread only ====
        /** Returns the microseconds the look took, for the router's own record of it. */
        juce::int64 medir (const juce::AudioBuffer<float>& b, int start, int n,
                           juce::int64 samplesRendered, const EstadisticasDelCruce* cruce) noexcept;
        /** Any thread. */
        SaltoDeBorde leer() const noexcept;

    private:
        void publicar() noexcept;
        float anterior[maxCanales] {};
        bool hayAnterior = false;
        int vigilancia = 0;
        SaltoDeBorde estado;   // the writer's copy

        std::atomic<uint32_t> secuencia { 0 };
        std::atomic<int> pSaltos { 0 }, pCanal { -1 }, pVeredicto { -1 }, pCruceAnotado { -1 };
        std::atomic<int> pCruce[4] { { -1 }, { -1 }, { -1 }, { -1 } };
        std::atomic<float> pMayor { 0 }, pInterior { 0 };
        std::atomic<juce::int64> pMuestra { 0 }, pMaxMicros { 0 };
    };

    /** Transport clocks noted before a re-preparation that moved the music back. */
    struct RelojesReiniciados
    {
        std::atomic<bool> pendiente { false };   // set last, cleared by the consumer
        double posicionAntes = 0;                 // seconds
        juce::int64 lecturaAntes = 0;             // next read position
        bool sonabaAntes = false;
    };

    /** The first block that ran over its time budget, kept until the engine tick takes it. */
    struct RegistroDeExceso
    {
        std::atomic<bool> pendiente { false };
        juce::int64 micros = 0, musicMicros = 0, directMicros = 0, maxPullMicros = 0;
        int maxPullIndex = -1;
        juce::int64 samplesRendered = 0;
        int blockSize = 0;
        double cpuSobreRatio = -1;   // the block's CPU microseconds over the largest CPU ratio seen
    };

    /** Wall and thread-CPU clocks for one pull or one block. */
    juce::int64 microsDesde (juce::int64 startTicks) noexcept;
    /** Nanoseconds of CPU the calling thread has used (0 when the clock is unavailable). */
    juce::int64 cpuDelHiloNanos() noexcept;
}
