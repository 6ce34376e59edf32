#pragma once

#include "engine/pads/OwnedThreads.h"
#include "engine/pads/PadTypes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantix::pads
{
/** The pad cache: each file probed once in the background (rate, channels, length), kept with a
    count of its users. Probes run on threads of their own, preloads one at a time on a pump
    thread; every answer reaches the message thread. The threads belong to the cache and are
    joined when it goes, and an answer posted after that is dropped. */
class PadCache
{
public:
    using Callback = std::function<void (std::shared_ptr<LoadedPad>)>;
    /** Any thread: a reader for a pad path or URL (owned by the caller), or null. */
    using ReaderFactory = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::String& file)>;
    /** Any thread: the file's reason for "PAD_LOAD_ERROR". */
    using ErrorSink = std::function<void (const juce::String& file, const juce::String& reason)>;

    PadCache (ReaderFactory readers, ErrorSink errors);
    ~PadCache();

    /** Message thread. Hands the entry for file to callback, from the cache or after a probe;
        preload queues the probe on the pump thread. */
    void acquirePadAsync (const juce::String& file, Callback callback, bool preload);
    /** Message thread: gives back one use, or cancels one waiting request of the file. */
    void releasePad (const juce::String& file);
    /** Message thread: empties the cache and the waiting requests. */
    void releaseAllPads();

    int size() const;
    int usesOf (const juce::String& file) const;   // -1 when not cached
    int pendingOf (const juce::String& file) const;

private:
    void pumpPadPreloadQueue();
    void runPadDecodeJob (const juce::String& file, const Callback& callback);
    void answer (Callback callback, std::shared_ptr<LoadedPad> pad);

    ReaderFactory readers;
    ErrorSink errors;
    mutable juce::CriticalSection padLock;
    std::map<juce::String, std::shared_ptr<LoadedPad>> padCache;
    std::map<juce::String, int> pendingPadDecodes;
    std::deque<std::pair<juce::String, Callback>> padPreloadQueue;
    bool padPreloadPumpRunning = false;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    OwnedThreads jobs;   // last: joined before the rest goes
};
} // namespace corvantix::pads
