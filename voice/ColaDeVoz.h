#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvantix::voice
{
/** The microphone's mono samples on their way from the voice device's audio thread (the one
    producer) to the recogniser's thread (the one consumer). A fixed ring: writing never waits
    and never overwrites unread samples; what does not fit is dropped and counted. */
class ColaDeVoz
{
public:
    explicit ColaDeVoz (std::size_t capacidad);

    /** Producer: returns the number written (the rest of the block counts in perdidas). */
    std::size_t escribir (const float* muestras, std::size_t n) noexcept;
    /** Consumer: returns the number read. */
    std::size_t leer (float* destino, std::size_t n) noexcept;
    std::size_t disponible() const noexcept;
    /** Both indices and the loss count to 0; only while neither side runs, or by the consumer
        while the producer is known to be idle. */
    void reiniciar() noexcept;

    std::size_t getCapacidad() const noexcept { return (std::size_t) capacidad; }
    std::uint64_t getPerdidas() const noexcept { return perdidas.load (std::memory_order_relaxed); }

private:
    std::uint64_t capacidad;
    std::vector<float> almacen;
    std::atomic<std::uint64_t> escritura { 0 };
    std::atomic<std::uint64_t> lectura { 0 };
    std::atomic<std::uint64_t> perdidas { 0 };
};
} // namespace corvantix::voice
