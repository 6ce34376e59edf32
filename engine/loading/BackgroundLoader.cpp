/*
 * Runs the slow start-up reads on one thread: two tuning numbers from the app's data folder first,
 * then the click folder search and the sample load through the callbacks in Needs. The flag behind
 * isDone() is stored with release order as the very last step, so a caller that sees it true also
 * sees what the thread wrote before. The destructor joins because the running thread still uses
 * this object and its callbacks.
 */
#include "engine/loading/BackgroundLoader.h"

#include "storage/StorageRoot.h"

namespace corvantix::loading
{
namespace
{
double readTuning (const juce::File& file)
{
    return file.loadFileAsString().trim().getDoubleValue();
}
}

BackgroundLoader::BackgroundLoader (Needs n) : needs (std::move (n)) {}

BackgroundLoader::~BackgroundLoader()
{
    join();
}

void BackgroundLoader::start()
{
    jassert (! thread.joinable());
    if (! thread.joinable())
        thread = std::thread ([this] { run(); });
}

void BackgroundLoader::join()
{
    if (thread.joinable())
        thread.join();
}

void BackgroundLoader::cargarRellenoDeCabecitaPersistido()
{
    const auto v = readTuning (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("relleno-cabecita"));
    // A missing file, or text that is not a number, reads as 0, so the lower bound also covers the
    // first run: the callback is not called and the current estimate stays.
    if (v > 0 && v < 120)
        needs.setFillEstimate (v);
}

void BackgroundLoader::cargarReSiembraPersistida()
{
    const auto v = readTuning (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("re-siembra"));
    if (v > 0 && v < 30)
        reSiembraEstimada = v;
}

void BackgroundLoader::run()
{
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    auto step = [begin] (const juce::String& text)
    {
        juce::Logger::writeToLog ("[STARTUP-BG " + juce::String ((juce::Time::getMillisecondCounterHiRes() - begin) / 1000.0, 3) + "s] " + text);
    };
    step ("background loader START");
    cargarRellenoDeCabecitaPersistido();
    cargarReSiembraPersistida();
    step (juce::String::fromUTF8 ("cues load DEFERRED (perezoso en las cuatro plataformas \xe2\x80\x94 E1.1)"));
    juce::File bundle;
    const auto clicks = needs.findClicks (bundle);
    step ("clicks dir search done");
    if (clicks.isDirectory())
    {
        needs.loadClickSamples (clicks, bundle);
        step ("click samples loaded from: " + clicks.getFullPathName());
    }
    else
    {
        juce::Logger::writeToLog ("AudioEngine: WARNING - Clicks directory NOT FOUND (public/ ni frontend/).");
    }
    done.store (true, std::memory_order_release);
}
}
