/*
 * Holds the tuning tables and the state of the reverb. The tables give delays in milliseconds,
 * which largoMs turns into prime sample counts for the prepared rate. The object keeps three
 * layers of settings: targets stored by the caller, values gliding towards them, and the ramp ends
 * of the current control block. The static helpers need no prepared object.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvantix::audio
{
    namespace DisenoDelReverbDePad
    {
        // One tuning point along the space axis; parametros blends the two neighbours.
        struct Zona
        {
            // posicion must rise from row to row, since the interpolation divides by the gap.
            // Decay times are in seconds, and the two corrections multiply them before the filters
            // are computed.
            double posicion, decaimiento250, decaimiento4k, predelayMs, escala, correccionGraves, correccionAgudos, humedoDb;
        };
        inline constexpr Zona kZona[4] = {
            { 0.0,    2.72,  1.58, 20, 0.7387, 0.99939, 0.91835, 9.044 },
            { 0.3333, 4.79,  2.78, 25, 0.8269, 1.0077,  0.91713, 6.185 },
            { 0.6667, 8.26,  4.8,  32, 0.9221, 1.00971, 0.9442,  3.773 },
            { 1.0,    12.38, 7.2,  40, 1.0,    1.00735, 0.95485, 2.033 },
        };
        // Line lengths at scale 1; smaller spaces shrink them by escala.
        inline constexpr double kRetardosMs[8] = { 73, 99, 130, 163, 199, 237, 277, 323 };
        inline constexpr double kPasaTodoEnLazoMs[8] = { 19.1, 25.3, 31.7, 37.9, 44.3, 51.1, 57.7, 64.9 };
        inline constexpr double kDifusoresMs[6] = { 1.9, 2.9, 4.3, 6.4, 9.3, 10.1 };
        // Capacity in samples. The longest delays add up to 1907.9 ms, about 183,160 samples at
        // 96000 before margins and prime rounding, so longer tables need a larger value.
        inline constexpr int kMemoria = 185107;
    }

    namespace detalleReverb
    {
        struct Biquad { double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0; };
    }

    /** Stereo feedback-delay-network reverb of eight lines, steered by a mix and a space between
        0 and 1. It holds its delay memory inline (about 724 KiB): allocate the object on the heap.
        Every member runs on the owner's audio thread; nothing allocates or locks. */
    class ReverbDePad
    {
    public:
        struct Parametros
        {
            double decaimiento250 = 0, decaimiento4k = 0, correccionGraves = 0, correccionAgudos = 0;
            double predelayMs = 0, escala = 0, humedoDb = 0;
        };

        ReverbDePad();

        // Call again after a rate change; it also clears the sound.
        void preparar (double sampleRate) noexcept;
        void fijarObjetivos (double mezcla, double espacio) noexcept;
        void procesar (float* const* canales, int numCanales, int muestras) noexcept;
        // Jumps the mix to its target and, if prepared, clears the tail.
        void reiniciarEstado() noexcept;
        void limpiar() noexcept;

        bool estaPreparado() const noexcept { return preparado; }
        double getFrecuencia() const noexcept { return frecuencia; }
        double getMezclaObjetivo() const noexcept { return mezclaObjetivo; }
        double getMezclaActual() const noexcept { return mezclaActual; }
        int getMemoriaEnUso() const noexcept { return totalEnUso; }
        int getLargoPasaTodo (int k) const noexcept { return largoPasaTodo[(std::size_t) k]; }
        int getLargoDifusor (int k) const noexcept { return largoDifusor[(std::size_t) k]; }
        /** Delay of line k as applied now (samples). */
        double getRetardoAplicado (int k) const noexcept { return aplicado.retardo[(std::size_t) k]; }

        static Parametros parametros (double espacio) noexcept;
        // Writes eight values, or returns false and leaves the array alone when unprepared or
        // given null.
        bool retardosEn (double espacio, int* ocho) const noexcept;
        bool coeficientesEn (double espacio, double* polos, double* ganancias) const noexcept;
        static double gananciaHumeda (double espacio) noexcept;
        static int primoCercano (double x) noexcept;
        static void coeficientesAbsorcion (double largo, double t250, double t4k, double rate, double& polo, double& ganancia) noexcept;
        static double magnitudAbsorcion (double polo, double ganancia, double omega) noexcept;
        static void hadamard (double* ocho) noexcept;

    private:
        // A ring buffer inside memoria: first index, length and next slot to write, counted from
        // inicio.
        struct Region { int inicio = 0, largo = 0, escritura = 0; };
        // Everything that shapes the loop for one space, with delays in samples as doubles so they
        // can glide through fractions.
        struct Lazo
        {
            std::array<double, 8> retardo {}, polo {}, ganancia {};
            double predelay = 0;
        };
        using Biquad = detalleReverb::Biquad;

        // At 48000, 73 ms is 3504 samples and becomes the prime 3499. Needs frecuencia set.
        int largoMs (double ms) const noexcept { return primoCercano (ms * frecuencia / 1000.0); }
        Lazo calcularObjetivos (double espacio) const noexcept;
        void reobjetivar() noexcept;
        void avanzarElControl() noexcept;
        void procesarMuestra (float* izq, float* der, int i, int k) noexcept;
        float leer (const Region& r, double atras) const noexcept;
        float leerEntero (const Region& r, int atras) const noexcept;
        void escribir (Region& r, float v) noexcept;
        double pasaTodo (Region& r, int largo, double g, double x) noexcept;
        void aplanar() noexcept;

        bool preparado = false;
        double frecuencia = 0;
        std::array<float, DisenoDelReverbDePad::kMemoria> memoria {};
        std::array<Region, 23> regiones {};   // 8 lines, 8 in-loop all-passes, 6 diffusers, predelay
        // Samples of memoria in use; limpiar zeroes only these.
        int totalEnUso = 0;
        std::array<int, 8> largoPasaTodo {};
        std::array<int, 6> largoDifusor {};

        double profundidad = 0;
        std::array<double, 4> incremento {}, fase {}, valorLfo {};

        Biquad pasaAltos1, pasaAltos2;
        double coefPasaBajos = 0, estadoPasaBajos = 0;
        double polaDc = 0;
        std::array<double, 2> dcEntrada {}, dcSalida {};
        // States of the two absorption sections in series, one per line.
        std::array<double, 8> absorcion1 {}, absorcion2 {};

        // A glide runs from desde to objetivo, and aplicado is where it stands now.
        Lazo objetivo, desde, aplicado;
        double mezclaObjetivo = 0, mezclaActual = 0;
        // espacioObjetivo is the latest request, espacioDelObjetivo the one objetivo was computed
        // for; a difference triggers reobjetivar.
        double espacioObjetivo = 0.5, espacioDelObjetivo = 0.5, espacioDesde = 0.5, espacioAplicado = 0.5;
        // Share of the glide still to go, falling from 1 towards 0.
        double posicionDelDeslizamiento = 1.0;
        bool deslizando = false;
        double kPorMuestra = 0, kPorBloque = 0, kMezclaPorBloque = 0;

        // ramps of the current control block: start and end values
        std::array<double, 8> retardoInicio {}, retardoFin {};
        std::array<double, 4> modInicio {}, modFin {};
        double predelayInicio = 0, predelayFin = 0;
        double secoInicio = 1, secoFin = 1, humedoInicio = 0, humedoFin = 0;
        double gananciaHumedaLineal = 1;
        // Mix and space behind the current gains, which are recomputed only when either changes.
        // -1 lies outside their range.
        double ultimaMezclaDeRampa = -1, ultimoEspacioDeRampa = -1;
        // Samples left in the control block; 0 means a new one is due.
        int cuentaAtras = 0;
        // Set while idle at zero mix, so the clearing waits until the reverb is needed again.
        bool limpiarAntes = false;
    };
}
