#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

namespace corvantix::loading
{
/** The start-up's background loader: reads the saved fill and re-seed estimates, then finds and
    loads the click samples, on a thread of its own started once the device is open. */
class BackgroundLoader
{
public:
    struct Needs
    {
        /** The head fill's saved estimate, for the fill phases (built after this part). */
        std::function<void (double seconds)> setFillEstimate;
        /** The clicks' asset folder; sets the bundle folder it was found under. */
        std::function<juce::File (juce::File& bundle)> findClicks;
        /** Loads the click samples found there into the metronome. */
        std::function<void (const juce::File& clicks, const juce::File& bundle)> loadClickSamples;
    };

    explicit BackgroundLoader (Needs);
    ~BackgroundLoader();

    /** Starts the thread; once. */
    void start();
    /** Waits for the thread; the engine calls it before the metronome goes. */
    void join();
    /** True once the loader has finished. */
    bool isDone() const noexcept { return done.load (std::memory_order_acquire); }

    // Written once by the loader, read on the message thread.
    std::atomic<double> reSiembraEstimada { 0.25 };
    void cargarRellenoDeCabecitaPersistido();
    void cargarReSiembraPersistida();

private:
    void run();

    Needs needs;
    std::thread thread;
    std::atomic<bool> done { false };
};
}
