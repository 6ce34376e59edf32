#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <sched.h>
#include <type_traits>

namespace corvantix::audio
{
    /** A table the message thread rebuilds and the audio thread reads without waiting.

        Readers raise a counter, load the pointer and use the table; the writer swaps the pointer
        and then waits (yielding) until no reader is inside before it frees the old table, so the
        old one is always freed off the audio thread and never while it is read. */
    template <typename T>
    class SharedTable
    {
    public:
        SharedTable() : current (new T()) {}
        ~SharedTable() { delete current.load(); }
        SharedTable (const SharedTable&) = delete;
        SharedTable& operator= (const SharedTable&) = delete;

        class Reader
        {
        public:
            explicit Reader (const SharedTable& t) noexcept : owner (t)
            {
                owner.readers.fetch_add (1, std::memory_order_seq_cst);
                table = owner.current.load (std::memory_order_seq_cst);
            }
            ~Reader() { owner.readers.fetch_sub (1, std::memory_order_seq_cst); }
            Reader (const Reader&) = delete;
            Reader& operator= (const Reader&) = delete;
            const T& operator*() const noexcept { return *table; }
            const T* operator->() const noexcept { return table; }
        private:
            const SharedTable& owner;
            const T* table;
        };

        Reader read() const noexcept { return Reader (*this); }

        /** Any thread but the audio thread. Calls edit on a copy of the current table and publishes
            it; returns after the old table has been freed. */
        template <typename Fn>
        void update (Fn&& edit)
        {
            const std::lock_guard<std::mutex> g (writerMutex);
            auto next = std::make_unique<T> (*current.load (std::memory_order_acquire));
            edit (*next);
            T* old = current.exchange (next.release(), std::memory_order_seq_cst);
            while (readers.load (std::memory_order_seq_cst) != 0)
                sched_yield();
            delete old;
        }

        /** Writer side only: the table as last published (for reading under the writer's control). */
        template <typename Fn>
        auto inspect (Fn&& look) const
        {
            const std::lock_guard<std::mutex> g (writerMutex);
            return look (*current.load (std::memory_order_acquire));
        }

    private:
        std::atomic<T*> current;
        mutable std::atomic<int> readers { 0 };
        mutable std::mutex writerMutex;   // writers only; the audio thread never touches it
    };

    /** Raises an atomic to v, never lowering it. */
    template <typename T>
    inline void raiseAtomic (std::atomic<T>& a, std::type_identity_t<T> v) noexcept
    {
        T seen = a.load (std::memory_order_relaxed);
        while (v > seen && ! a.compare_exchange_weak (seen, v, std::memory_order_acq_rel)) {}
    }
}
