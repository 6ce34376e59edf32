/*
 * Keeps one counted entry for each pad file and finds a new file's rate, channels and length on
 * background threads. A request is answered from the map when the file is there; otherwise it
 * raises the file's pending count and goes to a thread of its own or to the preload queue. When a
 * probe succeeds, one pending request turns into one use and the entry goes to the callback.
 * Releasing lowers a use or a pending count. padLock guards the maps, the queue and the pump flag.
 */
#include "engine/pads/PadCache.h"

#include <juce_events/juce_events.h>

namespace corvantix::pads
{
PadCache::PadCache (ReaderFactory r, ErrorSink e) : readers (std::move (r)), errors (std::move (e)) {}

PadCache::~PadCache()
{
    // The flag drops first: the pump then stops at its next turn, so the join does not wait for
    // the whole preload queue.
    alive->store (false);
    jobs.joinAll();
}

void PadCache::answer (Callback callback, std::shared_ptr<LoadedPad> pad)
{
    // Never under padLock; the callback runs later on the message thread, or not at all once the
    // cache is gone.
    juce::MessageManager::callAsync ([callback = std::move (callback), pad = std::move (pad), alive = alive]
    {
        if (alive->load() && callback)
            callback (pad);
    });
}

void PadCache::acquirePadAsync (const juce::String& file, Callback callback, bool preload)
{
    if (file.isEmpty())
    {
        answer (std::move (callback), nullptr);
        return;
    }
    {
        const juce::ScopedLock sl (padLock);
        if (auto it = padCache.find (file); it != padCache.end())
        {
            // The use counts from now, not from the callback, so another user's release in between
            // cannot evict the entry.
            it->second->uses.fetch_add (1);
            answer (std::move (callback), it->second);
            return;
        }
        // Counted per file, not per request: after two requests and one release the count is 1, so
        // the first probe to finish takes it and the second is answered with null.
        ++pendingPadDecodes[file];
        if (preload)
        {
            padPreloadQueue.emplace_back (file, std::move (callback));
            if (padPreloadPumpRunning)
                return;
            // Set under the same lock as the push and cleared under it when the pump leaves, so a
            // file cannot be queued behind a pump that has just stopped.
            padPreloadPumpRunning = true;
        }
    }
    if (preload)
        jobs.launch ([this] { pumpPadPreloadQueue(); });
    else
        jobs.launch ([this, file, callback = std::move (callback)] { runPadDecodeJob (file, callback); });
}

void PadCache::pumpPadPreloadQueue()
{
    for (;;)
    {
        std::pair<juce::String, Callback> next;
        {
            const juce::ScopedLock sl (padLock);
            if (padPreloadQueue.empty() || ! alive->load())
            {
                padPreloadPumpRunning = false;
                return;
            }
            next = std::move (padPreloadQueue.front());
            padPreloadQueue.pop_front();
            if (auto it = pendingPadDecodes.find (next.first); it == pendingPadDecodes.end() || it->second <= 0)
            {
                answer (std::move (next.second), nullptr);   // released before its turn
                continue;
            }
        }
        runPadDecodeJob (next.first, next.second);
    }
}

void PadCache::runPadDecodeJob (const juce::String& file, const Callback& callback)
{
    // Call with padLock held. The key goes when its count reaches zero, so a missing key means
    // that nobody waits for the file.
    const auto lowerPending = [this, &file]
    {
        if (auto it = pendingPadDecodes.find (file); it != pendingPadDecodes.end() && it->second > 0)
            if (--it->second <= 0)
                pendingPadDecodes.erase (it);
    };

    auto reader = readers ? readers (file) : nullptr;
    if (reader == nullptr)
    {
        juce::Logger::writeToLog ("AudioEngine: Pad decode failed (reader null) " + file);
        {
            const juce::ScopedLock sl (padLock);
            lowerPending();
        }
        if (errors)
            errors (file, "No se pudo abrir el archivo del pad");
        answer (callback, nullptr);
        return;
    }
    auto entry = std::make_shared<LoadedPad>();
    entry->file = file;
    entry->sampleRate = reader->sampleRate;
    entry->numChannels = (int) reader->numChannels;
    entry->lengthInSamples = reader->lengthInSamples;
    // The file is closed before the lock is taken; only the figures above are kept, no audio.
    reader.reset();

    const juce::ScopedLock sl (padLock);
    if (auto it = pendingPadDecodes.find (file); it == pendingPadDecodes.end() || it->second < 1)
    {
        juce::Logger::writeToLog ("AudioEngine: Pad decode discarded (cancelled) " + file);
        answer (callback, nullptr);
        return;
    }
    lowerPending();
    // Another probe of the same file got here first: this request joins that entry and drops its
    // own, so both callers share one object and one count.
    if (auto it = padCache.find (file); it != padCache.end())
    {
        it->second->uses.fetch_add (1);
        entry = it->second;
    }
    else
    {
        entry->uses.store (1);
        padCache[file] = entry;
        juce::Logger::writeToLog ("AudioEngine: Pad cache insert " + file + " (entries=" + juce::String ((int) padCache.size()) + ")");
    }
    answer (callback, entry);
}

void PadCache::releasePad (const juce::String& file)
{
    if (file.isEmpty())
        return;
    const juce::ScopedLock sl (padLock);
    if (auto it = padCache.find (file); it != padCache.end())
    {
        // fetch_sub gives the count before the step, so 1 here means the last use has gone. A
        // stream that still holds the entry keeps it alive after the erase.
        if (it->second->uses.fetch_sub (1) <= 1)
        {
            juce::Logger::writeToLog ("AudioEngine: Pad cache evict " + file + " (remaining=" + juce::String ((int) padCache.size() - 1) + ")");
            padCache.erase (it);
        }
        return;
    }
    // A waiting request is cancelled only when the file has no entry. Its probe may still run, but
    // without a count it ends in a null answer.
    if (auto it = pendingPadDecodes.find (file); it != pendingPadDecodes.end() && it->second > 0)
    {
        if (--it->second <= 0)
            pendingPadDecodes.erase (it);
        juce::Logger::writeToLog ("AudioEngine: Pad pending decode cancelled " + file);
    }
}

void PadCache::releaseAllPads()
{
    const juce::ScopedLock sl (padLock);
    if (! padCache.empty())
        juce::Logger::writeToLog ("AudioEngine: Pad cache clear (" + juce::String ((int) padCache.size()) + " entries)");
    padCache.clear();
    if (! pendingPadDecodes.empty())
        juce::Logger::writeToLog ("AudioEngine: Pad pending decodes cancelled (" + juce::String ((int) pendingPadDecodes.size()) + " files)");
    // Preloads still queued stay in the queue; without a count the pump answers them with null at
    // their turn.
    pendingPadDecodes.clear();
}

int PadCache::size() const
{
    const juce::ScopedLock sl (padLock);
    return (int) padCache.size();
}

int PadCache::usesOf (const juce::String& file) const
{
    const juce::ScopedLock sl (padLock);
    const auto it = padCache.find (file);
    return it == padCache.end() ? -1 : it->second->uses.load();
}

int PadCache::pendingOf (const juce::String& file) const
{
    const juce::ScopedLock sl (padLock);
    const auto it = pendingPadDecodes.find (file);
    return it == pendingPadDecodes.end() ? 0 : it->second;
}
} // namespace corvantix::pads
