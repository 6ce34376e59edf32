#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <memory>

namespace corvantix::analysis
{
    /** The one-shot analysis jobs run here, one after another on a low-priority thread, so
        that a burst of requests cannot hold gigabytes of audio at once: a full queue refuses
        new work. A job returns the answer to run on the message thread; the owner decides
        how it gets there (the bridge dispatcher's post). */
    class ColaDeAnalisis : private juce::Thread
    {
    public:
        using Respuesta = std::function<void()>;
        /** Runs on the queue's thread; the stop test turns true when the queue closes. */
        using Trabajo = std::function<Respuesta (const std::function<bool()>& stop)>;
        using Entrega = std::function<void (Respuesta)>;

        explicit ColaDeAnalisis (Entrega deliverOnMessageThread, int capacity = 8);
        /** Drops the waiting jobs, asks the running one to stop and waits for it. */
        ~ColaDeAnalisis() override;

        /** False (nothing queued) when the queue already holds `capacity` waiting jobs. */
        bool encolar (const juce::String& label, Trabajo job);
        int waiting() const;

    private:
        void run() override;

        struct Pendiente
        {
            juce::String label;
            Trabajo job;
        };

        Entrega deliver;
        const int capacity;
        mutable juce::CriticalSection lock;
        std::deque<Pendiente> jobs;
        juce::WaitableEvent wake;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    };
}
