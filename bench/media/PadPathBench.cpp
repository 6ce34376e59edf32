// The pad path's share of the callback budget: one slot's looping pad from its pad container on
// disk (cushion, ring, resampler 48 -> 44.1 kHz, filter, gains) rendered block by block. The
// renderer may wait for the read-ahead thread, so "rt_share" counts the decode as well: the
// cost of a pad per block of output, against the block's real-time length. Beside it, the
// framework's own chain over the same file (reader source, resampler) as the plain baseline.
#include "media/AppAudioFormats.h"
#include "media/ContenedorOpus.h"
#include "engine/pads/PadSlots.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
constexpr double kOutputRate = 44100.0;

juce::File padFile()
{
    static const juce::File f = []
    {
        auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvantix-bench-pad.cxop");
        std::vector<float> pcm ((size_t) (30 * 48000) * 2);
        for (size_t i = 0; i < pcm.size() / 2; ++i)
            pcm[2 * i] = pcm[2 * i + 1] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / 48000.0);
        const auto bytes = corvantix::audio::escribirContenedor (corvantix::audio::codificarOpus (pcm, 2, 96000));
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }();
    return f;
}

void setRate (benchmark::State& state, int block)
{
    state.counters["rt_share"] = benchmark::Counter ((double) state.iterations() * block / kOutputRate,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PadSlotPath (benchmark::State& state)
{
    const int block = (int) state.range (0);
    EsperaPermitida espera;
    espera.hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    corvantix::pads::PadSlots::Entorno e;
    e.salida = [block] { return std::pair<int, double> { block, kOutputRate }; };
    e.espera = &espera;
    corvantix::pads::PadSlots pads (std::move (e));
    pads.getOutput().prepareToPlay (block, kOutputRate);
    pads.updatePad (1, true, padFile().getFullPathName(), 0.0f, 0.05f, {});
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    while (pads.playingPadFile (1).isEmpty() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    if (pads.playingPadFile (1).isEmpty())
    {
        state.SkipWithError ("the pad did not attach");
        return;
    }
    juce::AudioBuffer<float> out (2, block);
    for (auto _ : state)
    {
        out.clear();
        pads.getOutput().getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, block));
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    setRate (state, block);
}

void FrameworkReaderPath (benchmark::State& state)
{
    const int block = (int) state.range (0);
    juce::AudioFormatManager formats;
    corvantix::registerAppAudioFormats (formats);
    auto* reader = formats.createReaderFor (padFile());
    if (reader == nullptr)
    {
        state.SkipWithError ("no reader");
        return;
    }
    juce::AudioFormatReaderSource source (reader, true);
    source.setLooping (true);
    juce::ResamplingAudioSource resampler (&source, false, 2);
    resampler.setResamplingRatio (48000.0 / kOutputRate);
    resampler.prepareToPlay (block, kOutputRate);
    juce::AudioBuffer<float> out (2, block);
    for (auto _ : state)
    {
        out.clear();
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, block));
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    setRate (state, block);
}
} // namespace

BENCHMARK (PadSlotPath)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (FrameworkReaderPath)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    padFile().deleteFile();
    return 0;
}
