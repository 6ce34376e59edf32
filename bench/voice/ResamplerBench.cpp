// One second of 48 kHz microphone audio to 16 kHz, in 4,000-sample reads as the recogniser
// asks: our linear converter against FFmpeg's swresample (its default filter).
#include "voice/Remuestreador.h"

#include <benchmark/benchmark.h>

extern "C"
{
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

namespace
{
// Two steady tones, 300 Hz and 3100 Hz, peaking at 0.4 or less together. Both lie under 8 kHz,
// half the output rate, so the conversion to 16 kHz does not have to fold anything back.
std::vector<float> speechBand (size_t n, double rate)
{
    std::vector<float> s (n);
    for (size_t i = 0; i < n; ++i)
        s[i] = (float) (0.3 * std::sin (2 * M_PI * 300 * (double) i / rate) + 0.1 * std::sin (2 * M_PI * 3100 * (double) i / rate));
    return s;
}

void OursLinear (benchmark::State& state)
{
    const auto in = speechBand (48000, 48000);
    std::vector<float> out (4000);
    for (auto _ : state)
    {
        // Built anew in each iteration, so no state carries over from the previous second, and
        // construction is part of the timing.
        corvantix::voice::Remuestreador r (48000, 16000);
        // At 3:1, 12002 input samples cover one 4000-sample read with two to spare. The second is
        // taken in four steps, at 0, 12002, 24004 and 36006; the last has only 11994 left, hence
        // the min.
        for (size_t at = 0; at < in.size(); at += 12002)
            benchmark::DoNotOptimize (r.procesar (in.data() + at, std::min<size_t> (12002, in.size() - at), out.data(), out.size()));
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) in.size());
}
BENCHMARK (OursLinear);

void FfmpegSwresample (benchmark::State& state)
{
    const auto in = speechBand (48000, 48000);
    // A hundred samples above the 4000 of a read, as 12002 / 3 comes to just over 4000.
    std::vector<float> out (4100);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    for (auto _ : state)
    {
        SwrContext* swr = nullptr;
        swr_alloc_set_opts2 (&swr, &mono, AV_SAMPLE_FMT_FLT, 16000, &mono, AV_SAMPLE_FMT_FLT, 48000, 0, nullptr);
        swr_init (swr);
        for (size_t at = 0; at < in.size(); at += 12002)
        {
            const auto* src = reinterpret_cast<const uint8_t*> (in.data() + at);
            auto* dst = reinterpret_cast<uint8_t*> (out.data());
            benchmark::DoNotOptimize (swr_convert (swr, &dst, (int) out.size(), &src, (int) std::min<size_t> (12002, in.size() - at)));
        }
        // Setup and release sit inside the loop, matching the converter built per iteration in
        // OursLinear.
        swr_free (&swr);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) in.size());
}
BENCHMARK (FfmpegSwresample);
} // namespace
