/*
 * Runs one cache-loading job at a time and hands its streams over on the message thread. empezar
 * stops the earlier job, fills in the new one and starts the thread; run prepares the entries in
 * order, parks the results in delivered and posts a callback that claims them through a weak
 * pointer.
 */
#include "engine/stretch/CargaDesdeCacheThread.h"

namespace corvantix::stretch
{
    CargaDesdeCacheThread::CargaDesdeCacheThread (std::function<void (const juce::String&)> l)
        : juce::Thread ("CargaDesdeCache"), log (std::move (l))
    {
    }

    CargaDesdeCacheThread::~CargaDesdeCacheThread()
    {
        *alive = false;
        signalThreadShouldExit();
        while (! waitForThreadToExit (2000))
            if (log) log ("CargaDesdeCache: se espera a que la carga termine (nunca se mata)");
        // Only now, with the thread ended, can nothing write delivered any more.
        delivered.reset();
    }

    bool CargaDesdeCacheThread::empezar (std::vector<CacheEntry> e, double ratio, std::vector<double> starts, double first, int t, Prepare p,
                                         OnReady ready)
    {
        signalThreadShouldExit();
        if (isThreadRunning() && ! waitForThreadToExit (3000))
        {
            log (juce::String::fromUTF8 ("CargaDesdeCache: la carga anterior no sali\xc3\xb3 en 3 s (disco degradado); se espera m\xc3\xa1s, nunca se mata"));
            if (! waitForThreadToExit (10000))
            {
                log (juce::String::fromUTF8 ("CargaDesdeCache: la carga anterior SIGUE viva; esta activaci\xc3\xb3n degrada a la carga normal"));
                return false;
            }
        }
        delivered.reset();   // a job that was never taken goes with it
        // run reads these fields without a lock, so they may change only after the earlier thread
        // has ended. The reset above also expires the weak pointer in any post still queued, which
        // then delivers nothing.
        entries = std::move (e);
        bpmRatio = ratio;
        residentStarts = std::move (starts);
        firstSectionStart = first;
        ticket = t;
        prepare = std::move (p);
        onReady = std::move (ready);
        if (! startThread())
        {
            log (juce::String::fromUTF8 ("CargaDesdeCache: no se pudo arrancar el hilo; esta activaci\xc3\xb3n degrada a la carga normal"));
            return false;
        }
        return true;
    }

    void CargaDesdeCacheThread::run()
    {
        auto results = std::make_shared<Results>();
        results->reserve (entries.size());
        for (const auto& entry : entries)
        {
            if (threadShouldExit())
                return;   // its streams go with `results`, here
            // An entry whose stream comes back null is left out, so results can be shorter than
            // entries; each stream travels with its entry for that reason.
            if (auto stream = prepare (entry, bpmRatio, residentStarts, firstSectionStart))
                results->emplace_back (entry, std::move (stream));
        }
        if (threadShouldExit())
            return;
        // The streams stay ours until the owner takes them: a post that outlives us frees nothing
        // after the loader their sources are registered with is gone.
        delivered = results;
        // Everything is captured by value, so the callback never touches this object, which may be
        // gone by then. The alive flag is tested first, and the ticket tells the receiver which
        // job the streams belong to.
        juce::MessageManager::callAsync ([owner = alive, ready = onReady, weak = std::weak_ptr<Results> (results), t = ticket]
        {
            if (! *owner || ! ready)
                return;
            if (auto r = weak.lock())
                ready (std::move (*r), t);
        });
    }
}
