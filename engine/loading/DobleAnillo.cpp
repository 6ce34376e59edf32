/*
 * Passes 16-bit samples from one writing thread to one reading thread through two rings, and
 * recycles their storage through a pool. For a jump, the writer seeds a ring with empezarSiembra
 * and escribir, then publicarSiembra makes it active in one step. The reader confirms the switch
 * through visto, which tells the writer which ring may still be in use. The escritas and leidas
 * counters count samples, not frames, and origen is the track frame at count zero. preparar and
 * devolverA reset plain fields of both threads, so neither may run alongside reading or writing.
 */
#include "engine/loading/DobleAnillo.h"

#include <algorithm>
#include <cstring>

namespace corvantix::streaming
{
    // Takes the smallest pooled buffer that fits. Without zero, a reused buffer keeps old samples,
    // so the caller must overwrite them.
    std::vector<int16_t> BolsaDeBufers::tomar (uint64_t n, bool zero, bool* reused)
    {
        // Caps the waste of a reuse: for n = 12800 the largest capacity accepted is 12964.
        const uint64_t limit = n + n / 128 + 64;
        size_t best = bufers.size();
        for (size_t i = 0; i < bufers.size(); ++i)
        {
            const uint64_t s = bufers[i].capacity();
            if (s >= n && s <= limit && (best == bufers.size() || s < bufers[best].capacity()))
                best = i;
        }
        if (best < bufers.size())
        {
            std::vector<int16_t> out = std::move (bufers[best]);
            // The last buffer fills the gap, so the pool keeps no order; the check avoids moving a
            // buffer onto itself.
            if (best + 1 != bufers.size())
                bufers[best] = std::move (bufers.back());
            bufers.pop_back();
            if (zero) out.assign (n, 0);
            else      out.resize (n, 0);
            if (reused != nullptr) *reused = true;
            return out;
        }
        // Nothing fitted, so pooled memory is released before the new allocation adds to the
        // total.
        soltarLosMasChicosHastaCubrir (n);
        if (reused != nullptr) *reused = false;
        return std::vector<int16_t> (n, 0);
    }

    // Frees the smallest buffers first until n samples are covered or the pool is empty. For n =
    // 1000 and capacities 300, 500 and 900, all three go, because the first two give only 800.
    void BolsaDeBufers::soltarLosMasChicosHastaCubrir (uint64_t n)
    {
        if (n == 0) return;
        uint64_t freed = 0;
        while (! bufers.empty() && freed < n)
        {
            size_t smallest = 0;
            for (size_t i = 1; i < bufers.size(); ++i)
                if (bufers[i].capacity() < bufers[smallest].capacity())
                    smallest = i;
            freed += bufers[smallest].capacity();
            bufers[smallest] = std::move (bufers.back());
            bufers.pop_back();
        }
    }

    void DobleAnillo::preparar (uint64_t frames, uint64_t channels, BolsaDeBufers* pool)
    {
        // At least one channel, because the frame counts below divide by this.
        canales = std::max<uint64_t> (channels, 1);
        for (auto& a : anillos)
        {
            a.capacidad = frames * canales;
            a.paso = canales;
            // Zeroing is not requested here because the assign below clears the buffer anyway.
            if (a.datos.capacity() == 0 && pool != nullptr)
                a.datos = pool->tomar (a.capacidad, false, nullptr);
            a.datos.assign (a.capacidad, 0);
            a.escritas.store (0);
            a.leidas.store (0);
        }
        origen[0].store (0); origen[1].store (0);
        activo.store (-1); visto.store (-1);
        sembrando = -1; ultimoVisto = -1; haySiembra = false;
    }

    int64_t DobleAnillo::frameDeLectura (int k) const noexcept
    {
        if (k < 0) return -1;
        // With an origin of 48000, two channels and 2000 samples read, the next frame is 49000.
        return origen[k].load (std::memory_order_acquire) + (int64_t) (anillos[k].leidas.load (std::memory_order_acquire) / canales);
    }

    int64_t DobleAnillo::frameDeEscritura (int k) const noexcept
    {
        if (k < 0) return -1;
        return origen[k].load (std::memory_order_acquire) + (int64_t) (anillos[k].escritas.load (std::memory_order_acquire) / canales);
    }

    uint64_t DobleAnillo::framesEnAnillo (int k) const noexcept
    {
        if (k < 0) return 0;
        const auto& a = anillos[k];
        return (a.escritas.load (std::memory_order_acquire) - a.leidas.load (std::memory_order_acquire)) / canales;
    }

    uint64_t DobleAnillo::framesLibres (int k) const noexcept
    {
        if (k < 0) return 0;
        const auto& a = anillos[k];
        return (a.capacidad - (a.escritas.load (std::memory_order_acquire) - a.leidas.load (std::memory_order_acquire))) / canales;
    }

    // Prepares a ring to receive samples from frame on. False means the reader has just taken the
    // ring needed; nothing was reset, and the caller has to try again.
    bool DobleAnillo::empezarSiembra (int64_t frame)
    {
        // The earlier seed was never published, so the reader does not know this ring and it can
        // simply restart.
        if (haySiembra)
        {
            auto& a = anillos[sembrando];
            a.escritas.store (0, std::memory_order_release);
            a.leidas.store (0, std::memory_order_release);
            origen[sembrando].store (frame, std::memory_order_release);
            return true;
        }
        int32_t cur = activo.load();
        int32_t target = cur < 0 ? 0 : 1 - cur;
        // Example: ring 1 is active but visto is still 0. The writer points activo back to 0 and
        // seeds ring 1, unless visto has become 1 meanwhile; then it restores activo and gives up.
        // This relies on the sequentially consistent order of storing activo before loading visto,
        // mirrored in leer.
        if (cur >= 0 && visto.load() == 1 - cur)
        {
            // The reader has not acknowledged the last switch and may still hold ring 1 - cur.
            activo.exchange (1 - cur);
            target = cur;
            if (visto.load() == cur)
            {
                activo.exchange (cur);
                return false;
            }
        }
        auto& a = anillos[target];
        a.escritas.store (0, std::memory_order_release);
        a.leidas.store (0, std::memory_order_release);
        origen[target].store (frame, std::memory_order_release);
        sembrando = target;
        haySiembra = true;
        return true;
    }

    // Appends to the ring being seeded, or else to the active one. Frames beyond the free space
    // are dropped without notice, so framesLibres should be checked beforehand.
    void DobleAnillo::escribir (const int16_t* samples, uint64_t frames) noexcept
    {
        const int k = haySiembra ? sembrando : activo.load();
        if (k < 0) return;
        auto& a = anillos[k];
        if (a.capacidad == 0) return;
        const uint64_t w = a.escritas.load (std::memory_order_relaxed);
        const uint64_t used = w - a.leidas.load (std::memory_order_acquire);
        uint64_t n = std::min (frames * canales, a.capacidad - used);
        n -= n % a.paso;
        if (n == 0) return;
        // The counters keep growing and only the index wraps: with capacity 8 and w = 14, four
        // samples go to 6, 7, 0 and 1.
        const uint64_t at = w % a.capacidad;
        const uint64_t first = std::min (n, a.capacidad - at);
        std::memcpy (a.datos.data() + at, samples, first * sizeof (int16_t));
        if (first < n)
            std::memcpy (a.datos.data(), samples + first, (n - first) * sizeof (int16_t));
        // Released after the copy, so a reader that sees the new count also sees the samples.
        a.escritas.store (w + n, std::memory_order_release);
    }

    void DobleAnillo::publicarSiembra() noexcept
    {
        if (! haySiembra) return;
        // From here escribir continues on the same ring, now because it is the active one.
        activo.exchange (sembrando);
        haySiembra = false;
    }

    // Lets the reader confirm a switch without reading samples.
    void DobleAnillo::reconocerActivo() noexcept
    {
        const int32_t k = activo.load();
        if (k >= 0 && k != ultimoVisto)
        {
            ultimoVisto = k;
            visto.exchange (k);
        }
    }

    // Copies up to most frames starting exactly at p and returns how many. Zero means p was
    // already passed, is not buffered yet, or the ring changed during the call.
    uint64_t DobleAnillo::leer (int64_t p, int16_t* destination, uint64_t most) noexcept
    {
        int32_t k = activo.load();
        if (k < 0 || destination == nullptr) return 0;
        if (k != ultimoVisto)
        {
            ultimoVisto = k;
            visto.exchange (k);
            // The writer may have withdrawn this ring before seeing visto; reading on could then
            // meet a ring being refilled.
            if (activo.load() != k) return 0;
        }
        auto& a = anillos[k];
        if (a.capacidad == 0) return 0;
        const uint64_t written = a.escritas.load (std::memory_order_acquire);
        uint64_t read = a.leidas.load (std::memory_order_relaxed);
        const int64_t r = origen[k].load (std::memory_order_acquire) + (int64_t) (read / canales);
        if (p < r) return 0;
        // Skips forward inside the buffered part: with r = 1000, p = 1300 and 800 stereo frames
        // held, 600 samples are discarded and 500 frames remain.
        if (p > r)
        {
            const uint64_t ahead = (uint64_t) (p - r);
            if (ahead > (written - read) / canales) return 0;
            uint64_t m = std::min (ahead * canales, written - read);
            m -= m % a.paso;
            read += m;
            a.leidas.store (read, std::memory_order_release);
            if (m / canales != ahead) return 0;
        }
        const uint64_t n = std::min (most, (written - read) / canales);
        if (n == 0) return 0;
        uint64_t m = std::min (n * canales, written - read);
        m -= m % a.paso;
        if (m == 0) return 0;
        const uint64_t at = read % a.capacidad;
        const uint64_t first = std::min (m, a.capacidad - at);
        std::memcpy (destination, a.datos.data() + at, first * sizeof (int16_t));
        if (first < m)
            std::memcpy (destination + first, a.datos.data(), (m - first) * sizeof (int16_t));
        // Releasing the count last keeps the writer from overwriting samples still being copied.
        a.leidas.store (read + m, std::memory_order_release);
        return m / canales;
    }

    void DobleAnillo::devolverA (BolsaDeBufers& pool)
    {
        for (auto& a : anillos)
        {
            if (a.datos.capacity() > 0)
                pool.bufers.push_back (std::move (a.datos));
            // Leaves no capacity behind, so the next preparar can ask the pool again.
            a.datos = {};
            a.capacidad = 0;
            a.escritas.store (0);
            a.leidas.store (0);
        }
        origen[0].store (0); origen[1].store (0);
        activo.store (-1); visto.store (-1);
        sembrando = -1; ultimoVisto = -1; haySiembra = false;
    }
}
