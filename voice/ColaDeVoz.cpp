/*
 * Passes samples from one writing thread to one reading thread through a ring, without locks. Each
 * side advances only its own index and reads the other's to learn how much room or data there is.
 * The store has one slot more than the capacity, so equal indices can only mean empty.
 */
#include "voice/ColaDeVoz.h"

#include <algorithm>

namespace corvantix::voice
{
ColaDeVoz::ColaDeVoz (std::size_t pedida)
    : capacidad (pedida == 0 ? 1 : (std::uint64_t) pedida),
      almacen ((std::size_t) capacidad + 1, 0.0f)
{
}

std::size_t ColaDeVoz::escribir (const float* muestras, std::size_t n) noexcept
{
    if (muestras == nullptr || n == 0)
        return 0;
    const auto total = capacidad + 1;
    const auto w0 = escritura.load (std::memory_order_relaxed);
    const auto r0 = lectura.load (std::memory_order_acquire);
    // Adding total first keeps the unsigned subtraction from wrapping. With capacity 4, w0 = 3 and
    // r0 = 1, this gives (1 + 5 - 3 - 1) % 5 = 2 free, and leer() finds the other 2.
    const auto libre = (r0 + total - w0 - 1) % total;
    const auto w = std::min<std::uint64_t> (libre, n);
    if (n > libre)
        perdidas.fetch_add (n - libre, std::memory_order_relaxed);
    for (std::uint64_t i = 0; i < w; ++i)
        almacen[(std::size_t) ((w0 + i) % total)] = muestras[i];
    // Published after the copy: the release pairs with the acquire in leer(), so the reader never
    // sees an index ahead of its samples.
    escritura.store ((w0 + w) % total, std::memory_order_release);
    return (std::size_t) w;
}

std::size_t ColaDeVoz::leer (float* destino, std::size_t n) noexcept
{
    if (destino == nullptr || n == 0)
        return 0;
    const auto total = capacidad + 1;
    const auto r0 = lectura.load (std::memory_order_relaxed);
    const auto w0 = escritura.load (std::memory_order_acquire);
    const auto hay = (w0 + total - r0) % total;
    const auto r = std::min<std::uint64_t> (hay, n);
    for (std::uint64_t i = 0; i < r; ++i)
        destino[i] = almacen[(std::size_t) ((r0 + i) % total)];
    lectura.store ((r0 + r) % total, std::memory_order_release);
    return (std::size_t) r;
}

std::size_t ColaDeVoz::disponible() const noexcept
{
    const auto total = capacidad + 1;
    return (std::size_t) ((escritura.load (std::memory_order_acquire) + total - lectura.load (std::memory_order_acquire)) % total);
}

void ColaDeVoz::reiniciar() noexcept
{
    escritura.store (0, std::memory_order_release);
    lectura.store (0, std::memory_order_release);
    perdidas.store (0, std::memory_order_relaxed);
}
} // namespace corvantix::voice
