/*
 * Brings audio to another sample rate and mixes channels down to one. The converter walks a
 * fractional read position over each block and interpolates between the two samples around it.
 * Position and last sample survive the call, so blocks must arrive in order, with reiniciar()
 * before an unrelated stream.
 */
#include "voice/Remuestreador.h"

#include <cmath>

namespace corvantix::voice
{
Remuestreador::Remuestreador (double entrada, double salida)
    : razon (entrada > 0 && salida > 0 ? entrada / salida : 1.0)
{
}

std::size_t Remuestreador::salidaMaxima (std::size_t nEntrada) const noexcept
{
    if (! (razon > 0))
        return nEntrada;
    return (std::size_t) std::ceil ((double) nEntrada / razon) + 1;
}

void Remuestreador::reiniciar() noexcept
{
    posicion = 0.0;
    ultimaMuestra = 0.0f;
    hayUltimaMuestra = false;
}

std::size_t Remuestreador::procesar (const float* entrada, std::size_t nEntrada, float* salida, std::size_t maxSalida) noexcept
{
    if (entrada == nullptr || nEntrada == 0 || salida == nullptr || maxSalida == 0)
        return 0;

    if (std::abs (razon - 1.0) < 1e-9)
    {
        const auto n = nEntrada < maxSalida ? nEntrada : maxSalida;
        for (std::size_t i = 0; i < n; ++i)
            salida[i] = entrada[i];
        return n;
    }

    const auto total = (long long) nEntrada;
    std::size_t i = 0;
    while (i < maxSalida)
    {
        // A negative position lies before this block: at -1 the left sample is the one kept from
        // the previous call and the right one is entrada[0].
        const auto k = (long long) std::floor (posicion);
        float a;
        if (k >= 0)
        {
            if (k >= total)
                break;
            a = entrada[k];
        }
        else
            a = hayUltimaMuestra ? ultimaMuestra : entrada[0];

        if (k >= -1 && k + 1 >= total)
            break;   // the right-hand neighbour is in the next block
        const float b = k < -1 ? a : entrada[k + 1];
        salida[i++] = a + (b - a) * (float) (posicion - (double) k);
        posicion += razon;
    }

    // Makes the position relative to the next block. With ratio 3 and 10 inputs, outputs come from
    // 0, 3 and 6; position 9 lacks its neighbour, becomes -1 and is produced first next time.
    posicion -= (double) nEntrada;
    ultimaMuestra = entrada[nEntrada - 1];
    hayUltimaMuestra = true;
    return i;
}

void mezclarAMono (const float* const* canales, int numCanales, std::size_t n, float* salida) noexcept
{
    if (n == 0 || salida == nullptr)
        return;
    if (canales == nullptr || numCanales <= 0)
    {
        for (std::size_t i = 0; i < n; ++i)
            salida[i] = 0.0f;
        return;
    }
    if (numCanales == 1)
    {
        for (std::size_t i = 0; i < n; ++i)
            salida[i] = canales[0] != nullptr ? canales[0][i] : 0.0f;
        return;
    }
    // Null channels still count in the divisor: 0.5 on one of two channels gives 0.25.
    const float escala = 1.0f / (float) numCanales;
    for (std::size_t i = 0; i < n; ++i)
    {
        float suma = 0.0f;
        for (int c = 0; c < numCanales; ++c)
            if (canales[c] != nullptr)
                suma += canales[c][i];
        salida[i] = suma * escala;
    }
}
} // namespace corvantix::voice
