#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace corvantix::streaming
{
    /** Pool of 16-bit buffers a dropped song leaves for the next one. Message thread only. */
    class BolsaDeBufers
    {
    public:
        /** Exactly n samples: a pooled buffer whose capacity lies in n .. n + n/128 + 64, else a new one. */
        std::vector<int16_t> tomar (uint64_t n, bool zero, bool* reused);
        /** Frees pooled buffers, smallest first, until at least n samples of capacity are gone. */
        void soltarLosMasChicosHastaCubrir (uint64_t n);
        void dar (std::vector<int16_t>&& buffer) { if (buffer.capacity() > 0) bufers.push_back (std::move (buffer)); }
        size_t size() const noexcept { return bufers.size(); }

        std::vector<std::vector<int16_t>> bufers;
    };

    /** One span of a track: first frame, length, already decoded. */
    struct TramoResidente
    {
        int64_t inicio = 0;
        int64_t largo = 0;
        bool lista = false;
    };

    /** Two rings of interleaved 16-bit frames between one producer and the audio thread. The
        producer seeds the ring the reader does not hold and switches the active index by exchange,
        so the reader never sees one ring holding two positions. */
    class DobleAnillo
    {
    public:
        struct Anillo
        {
            std::vector<int16_t> datos;
            uint64_t capacidad = 0;
            uint64_t paso = 1;
            std::atomic<uint64_t> escritas { 0 };
            std::atomic<uint64_t> leidas { 0 };
        };

        DobleAnillo() = default;
        DobleAnillo (const DobleAnillo&) = delete;
        DobleAnillo& operator= (const DobleAnillo&) = delete;

        void preparar (uint64_t frames, uint64_t channels, BolsaDeBufers* pool);

        //==== producer ====
        bool empezarSiembra (int64_t frame);
        void escribir (const int16_t* interleaved, uint64_t frames) noexcept;
        void publicarSiembra() noexcept;

        //==== audio thread: no allocation, no locks ====
        uint64_t leer (int64_t frame, int16_t* destination, uint64_t most) noexcept;
        /** Tells the producer which ring the reader holds, as leer does. */
        void reconocerActivo() noexcept;

        void devolverA (BolsaDeBufers& pool);

        // Producer-side views of the ring writes go to, and of the active ring.
        int objetivo() const noexcept { return haySiembra ? sembrando : activo.load(); }
        int getActivo() const noexcept { return activo.load(); }
        int64_t frameDeLectura (int k) const noexcept;
        int64_t frameDeEscritura (int k) const noexcept;
        uint64_t framesEnAnillo (int k) const noexcept;
        uint64_t framesLibres (int k) const noexcept;
        uint64_t capacidadEnFrames() const noexcept { return anillos[0].capacidad / canales; }
        uint64_t capacidadEnMuestras() const noexcept { return anillos[0].capacidad; }
        bool sembrandoAhora() const noexcept { return haySiembra; }

    private:
        Anillo anillos[2];
        std::atomic<int64_t> origen[2] { { 0 }, { 0 } };
        std::atomic<int32_t> activo { -1 };
        std::atomic<int32_t> visto { -1 };
        uint64_t canales = 1;
        int32_t sembrando = -1;
        bool haySiembra = false;
        int32_t ultimoVisto = -1;
    };
}
