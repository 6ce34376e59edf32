#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace corvantix::audio
{
    struct GainTraceEntry
    {
        int64_t clock = 0;
        int64_t position = -1;
        uint32_t stageId = 0;
        uint32_t lap = 0;
        float gainA = 0, gainB = 0;
    };

    /** A stage's trace id: 32-bit FNV-1a over the UTF-8 bytes of its label. */
    inline uint32_t traceIdOf (const char* utf8) noexcept
    {
        uint32_t h = 2166136261u;
        for (auto* p = utf8; *p != 0; ++p)
        {
            h ^= (uint8_t) *p;
            h *= 16777619u;
        }
        return h;
    }

    struct GainTraceSnapshot
    {
        std::vector<GainTraceEntry> entries;   // oldest first
        bool wrapped = false;
        uint64_t totalWrites = 0;
        uint64_t droppedEntries = 0;
    };

    /** Lock-free ring of gain-stage entries, written by any number of audio-thread stages. */
    class GainTraceRing
    {
    public:
        static constexpr uint64_t maxCapacity = 2097152;

        GainTraceRing() = default;
        ~GainTraceRing();   // message thread
        GainTraceRing (const GainTraceRing&) = delete;
        GainTraceRing& operator= (const GainTraceRing&) = delete;

        /** Message thread. Disarms, waits for writers, then allocates a fresh ring of the next
            power of two (0 frees it). False when the allocation fails. */
        bool arm (size_t requested);
        void disarm();            // message thread
        void quiesce() const;     // message thread
        size_t capacity() const noexcept { return (size_t) cap.load (std::memory_order_acquire); }
        bool isArmed() const noexcept { return armed.load (std::memory_order_acquire); }

        //==== audio thread only: no allocation, no locks, no logging ====
        void record (int64_t clock, int64_t position, uint32_t stageId, float gainA, float gainB) noexcept;

        /** Message thread; take it after disarm() or quiesce(). */
        GainTraceSnapshot snapshot() const;

    private:
        std::vector<GainTraceEntry> entries;
        GainTraceEntry* data = nullptr;
        uint64_t mask = 0;
        std::atomic<uint64_t> cap { 0 };
        uint32_t shift = 0;
        // seq_cst on both sides: a writer that saw `armed` has already raised writersInFlight.
        std::atomic<bool> armed { false };
        std::atomic<uint64_t> writeIndex { 0 };
        mutable std::atomic<int32_t> writersInFlight { 0 };
    };
}
