#pragma once

#include <cstddef>

namespace corvantix::voice
{
/** Converts the microphone's samples to the recogniser's rate by linear interpolation, block
    after block: the position carries over between blocks so the time base stays exact. */
class Remuestreador
{
public:
    Remuestreador (double frecuenciaDeEntrada, double frecuenciaDeSalida);

    /** The number of output samples written (at most maxSalida). */
    std::size_t procesar (const float* entrada, std::size_t nEntrada, float* salida, std::size_t maxSalida) noexcept;
    /** A bound on the outputs of nEntrada inputs, for callers that size buffers. */
    std::size_t salidaMaxima (std::size_t nEntrada) const noexcept;
    void reiniciar() noexcept;

    double getRazon() const noexcept { return razon; }

private:
    double razon;
    double posicion = 0.0;
    float ultimaMuestra = 0.0f;
    bool hayUltimaMuestra = false;
};

/** n mono samples from c channels (the mean; null channels count as silence). */
void mezclarAMono (const float* const* canales, int numCanales, std::size_t n, float* salida) noexcept;
} // namespace corvantix::voice
