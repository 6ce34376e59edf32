#pragma once

#include "engine/click/DiagRecord.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace corvantix::diag
{
    /** The audio thread's diagnostic record and its texts (engine/click/DiagRecord.h). */
    using EventoDeDiag = ::EventoDeDiag;

    /** Single-producer (audio thread), single-consumer (message thread) ring of events that
        never blocks: a full ring drops the new event and counts it. */
    template <typename Evento, std::uint32_t Capacidad>
    class ColaDeEventos
    {
    public:
        //==== producer: no allocation, no locks ====
        bool push (const Evento& e) noexcept
        {
            const auto w = escritura.load (std::memory_order_relaxed);
            if (w - lectura.load (std::memory_order_acquire) >= Capacidad)
            {
                descartados.fetch_add (1, std::memory_order_relaxed);
                return false;
            }
            slots[w % Capacidad] = e;
            escritura.store (w + 1, std::memory_order_release);
            return true;
        }

        //==== consumer ====
        template <typename Handler>
        std::uint32_t drenar (Handler&& handler)
        {
            const auto hasta = escritura.load (std::memory_order_acquire);
            auto r = lectura.load (std::memory_order_relaxed);
            std::uint32_t n = 0;
            for (; r != hasta; ++r, ++n)
            {
                auto& slot = slots[r % Capacidad];
                handler (static_cast<const Evento&> (slot));
                slot = Evento {};
            }
            lectura.store (hasta, std::memory_order_release);
            return n;
        }

        std::uint32_t tomarDescartados() noexcept { return descartados.exchange (0, std::memory_order_relaxed); }

    private:
        std::array<Evento, Capacidad> slots {};
        std::atomic<std::uint32_t> escritura { 0 }, lectura { 0 }, descartados { 0 };
    };

    /** The line of an event: its formatter's text, else its own text. */
    inline juce::String lineaDe (const EventoDeDiag& e) { return e.line(); }
}

