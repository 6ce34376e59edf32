#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvantix::threads
{
/** One thread, started with the first job, that runs jobs in order. Its destructor waits up to
    five seconds for the jobs still queued and then lets the thread go on alone (it holds its own
    state): a job may sit in a request to a server that never answers, and nothing waits on it
    for ever. Jobs may be handed in from any thread. */
class TrabajadorEnOrden
{
public:
    explicit TrabajadorEnOrden (juce::String threadName) : name (std::move (threadName)) {}

    ~TrabajadorEnOrden()
    {
        {
            const std::lock_guard<std::mutex> g (estado->lock);
            estado->fin = true;
        }
        estado->cambio.notify_all();
        if (! hilo.joinable())
            return;
        if (hilo.get_id() == std::this_thread::get_id())
        {
            hilo.detach();   // the last holder was a job of its own: the loop ends by itself
            return;
        }
        std::unique_lock<std::mutex> l (estado->lock);
        const bool done = estado->cambio.wait_for (l, std::chrono::seconds (5), [this] { return estado->terminado; });
        l.unlock();
        if (done)
            hilo.join();
        else
            hilo.detach();   // it holds its own state and ends once the server lets it go
    }

    void encargar (std::function<void()> job)
    {
        const std::lock_guard<std::mutex> g (estado->lock);
        estado->trabajos.push_back (std::move (job));
        if (! hilo.joinable())
            hilo = std::thread ([e = estado, n = name] { correr (*e, n); });
        estado->cambio.notify_all();
    }

private:
    struct Estado
    {
        std::mutex lock;
        std::condition_variable cambio;
        std::deque<std::function<void()>> trabajos;
        bool fin = false, terminado = false;
    };

    static void correr (Estado& e, const juce::String& threadName)
    {
        juce::Thread::setCurrentThreadName (threadName);
        std::unique_lock<std::mutex> l (e.lock);
        for (;;)
        {
            e.cambio.wait (l, [&] { return e.fin || ! e.trabajos.empty(); });
            if (e.trabajos.empty())
                break;
            auto job = std::move (e.trabajos.front());
            e.trabajos.pop_front();
            l.unlock();
            job();
            job = nullptr;
            l.lock();
        }
        e.terminado = true;
        e.cambio.notify_all();
    }

    juce::String name;
    std::shared_ptr<Estado> estado = std::make_shared<Estado>();
    std::thread hilo;
};
} // namespace corvantix::threads
