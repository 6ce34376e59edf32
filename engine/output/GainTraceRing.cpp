/*
 * Records gain entries from the audio thread into a power-of-two ring that the message thread
 * sizes and reads. Each call to record() claims the next write number, whose low bits pick the
 * slot, so new entries overwrite the oldest. Buffer, mask and shift are plain fields: arm()
 * replaces them only after disarm() has shut out new writers and waited for those still inside.
 */
#include "engine/output/GainTraceRing.h"

#include <sched.h>
#include <new>

namespace corvantix::audio
{
    GainTraceRing::~GainTraceRing() { disarm(); }

    void GainTraceRing::disarm()
    {
        armed.store (false, std::memory_order_seq_cst);
        quiesce();
    }

    void GainTraceRing::quiesce() const
    {
        while (writersInFlight.load (std::memory_order_seq_cst) != 0)
            sched_yield();
    }

    bool GainTraceRing::arm (size_t requested)
    {
        disarm();
        data = nullptr;
        mask = 0;
        shift = 0;
        cap.store (0, std::memory_order_release);
        if (requested == 0)
        {
            std::vector<GainTraceEntry>().swap (entries);
            return true;
        }

        uint64_t c = 1;
        uint32_t s = 0;
        // The slot count is rounded up to a power of two so that a mask can replace a modulo: 1000
        // gives c = 1024 and s = 10. Write 2500 then lands in slot 452 on lap 2.
        if (requested > maxCapacity - 1) { c = maxCapacity; s = 21; }
        else while (c < requested) { c <<= 1; ++s; }

        try
        {
            std::vector<GainTraceEntry> fresh ((size_t) c);
            entries.swap (fresh);
        }
        catch (const std::bad_alloc&)
        {
            std::vector<GainTraceEntry>().swap (entries);
            return false;
        }
        data = entries.data();
        mask = c - 1;
        shift = s;
        cap.store (c, std::memory_order_release);
        writeIndex.store (0, std::memory_order_seq_cst);
        armed.store (true, std::memory_order_seq_cst);
        return true;
    }

    void GainTraceRing::record (int64_t clock, int64_t position, uint32_t stageId, float gainA, float gainB) noexcept
    {
        // The count goes up before armed is read, so either this writer sees the ring disarmed or
        // quiesce() sees the writer and waits.
        writersInFlight.fetch_add (1, std::memory_order_seq_cst);
        if (armed.load (std::memory_order_seq_cst) && data != nullptr)
        {
            const uint64_t i = writeIndex.fetch_add (1, std::memory_order_relaxed);
            auto& e = data[i & mask];
            e.clock = clock;
            e.position = position;
            e.stageId = stageId;
            e.lap = (uint32_t) (i >> shift);
            e.gainA = gainA;
            e.gainB = gainB;
        }
        writersInFlight.fetch_sub (1, std::memory_order_seq_cst);
    }

    GainTraceSnapshot GainTraceRing::snapshot() const
    {
        GainTraceSnapshot r;
        const uint64_t n = writeIndex.load (std::memory_order_acquire);
        const uint64_t c = cap.load (std::memory_order_acquire);
        r.totalWrites = n;
        if (data == nullptr || c == 0 || n == 0)
            return r;
        r.wrapped = n > c;
        // With 1024 slots and 2500 writes, the copy runs from write 1476 to 2499.
        const uint64_t first = n > c ? n - c : 0;
        r.droppedEntries = first;
        r.entries.reserve ((size_t) (n - first));
        for (uint64_t i = first; i < n; ++i)
            r.entries.push_back (data[i & mask]);
        return r;
    }
}
