#include "engine/stretch/RealtimeStretchProducer.h"

#include "engine/stretch/StretchProfiles.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
ProductorDeEstirado::ProductorDeEstirado (int c, double sampleRate, int64_t length, Lectura r)
    : channels (std::max (1, c)), rate (sampleRate > 0 ? sampleRate : 48000.0), sourceLength (std::max<int64_t> (0, length)),
      read (std::move (r))
{
    // Input per chunk: up to maxChunk output frames at the fastest speed (4).
    in.assign ((size_t) channels, std::vector<float> ((size_t) maxChunk * 4 + 16, 0.0f));
    scratch.assign ((size_t) channels, std::vector<float> ((size_t) maxChunk, 0.0f));
    for (auto& v : in) inPtrs.push_back (v.data());
    for (auto& v : scratch) scratchPtrs.push_back (v.data());
    readPtrs.assign ((size_t) channels, nullptr);
    outPtrs.assign ((size_t) channels, nullptr);
    outputLengthFrames = sourceLength;
}

int ProductorDeEstirado::readSource (int64_t start, int frames)
{
    if (frames <= 0)
        return 0;
    const int n = start >= sourceLength ? 0 : (int) std::min<int64_t> (frames, sourceLength - start);
    int got = 0;
    while (got < n)
    {
        for (int c = 0; c < channels; ++c)
            readPtrs[(size_t) c] = inPtrs[(size_t) c] + got;
        const int r = read (readPtrs.data(), start + got, n - got);
        if (r <= 0)
            break;
        got += r;
    }
    // Past the source's end, or what a failed read left, is silence.
    for (auto& v : in)
        std::fill (v.begin() + got, v.begin() + frames, 0.0f);
    return got;
}

void ProductorDeEstirado::seed (int64_t outputPosition, const ParametrosDeEstirado& p)
{
    params = p;
    ratio = std::isfinite (p.razon) && p.razon > 0 ? std::clamp (p.razon, 0.05, 4.0) : 1.0;
    const float semis = p.esPercusiva ? 0.0f : p.semitonos;
    direct = std::abs (ratio - 1.0) < 1e-9 && std::abs (semis) < 0.001f;
    gain = llevaFormantes (semis, p.esVoz) ? gananciaDeFormantes (semis) : 1.0f;
    outputLengthFrames = (int64_t) std::ceil ((double) sourceLength / ratio);
    outPos = std::clamp<int64_t> (outputPosition, 0, outputLengthFrames);
    discardFrames = 0;
    if (direct)
        return;
    // A seed is the only place the key changes. A track that is not shifted (no key, or a drum
    // track that keeps its pitch) gets a stretcher without the resampler, at about half the cost;
    // a shifted one the exact one. The library fixes this when it builds one, so a seed that
    // crosses between the two builds a new stretcher (this thread may allocate).
    using corvantix::stretch::KeyShift;
    const auto shift = std::abs (semis) < 0.001f ? KeyShift::none : KeyShift::any;
    // A step cheaper when the workers fell behind: the long window's short one (about a third of
    // its cost), the short one's faster engine.
    using corvantix::stretch::Preset;
    const auto preset = p.ventanaLarga ? (p.economico ? Preset::cheaper : Preset::normal) : (p.economico ? Preset::fastest : Preset::cheaper);
    if (! stretcher.isConfigured() || stretcher.getNumChannels() != channels || stretcher.getKeyShift() != shift || stretcherPreset != preset)
        stretcher.configure (channels, rate, maxChunk * 4 + 16, preset, shift, maxChunk);
    stretcherPreset = preset;
    stretcher.setTimeRatio (1.0 / ratio);
    stretcher.setTransposeSemitones (semis);
    stretcher.setFormantPreserved (llevaFormantes (semis, p.esVoz));
    stretcher.remeasureLatency();
    stretcher.reset();
    // The stretcher starts from silence, so its first window would fade the music in. Reading
    // starts a preroll earlier and the output before the seed position is dropped with the delay:
    // the first frame handed out already has a full window of music behind it.
    const int64_t wanted = (int64_t) std::floor ((double) outPos * ratio);
    seedSource = std::max<int64_t> (0, wanted - prerollFrames());
    const int64_t aligned = seedSource > 0 ? (int64_t) std::ceil ((double) seedSource / ratio) : 0;
    // Output frame j of the stretcher belongs to output position aligned + j - delay.
    discardFrames = stretcher.getTotalLatency() + (int) std::max<int64_t> (0, outPos - aligned);
    sinceSeed = 0;
    while (sinceSeed < discardFrames)
        step (scratchPtrs.data(), std::min (discardFrames - (int) sinceSeed, maxChunk));
}

int ProductorDeEstirado::prerollFrames() const noexcept
{
    return 2 * std::max (2048, stretcher.getInputLatency());
}

void ProductorDeEstirado::step (float* const* out, int k)
{
    const int64_t s0 = seedSource + (int64_t) std::floor ((double) sinceSeed * ratio);
    const int64_t s1 = seedSource + (int64_t) std::floor ((double) (sinceSeed + k) * ratio);
    readSource (s0, (int) (s1 - s0));
    stretcher.process (inPtrs.data(), (int) (s1 - s0), out, k);
    sinceSeed += k;
}

void ProductorDeEstirado::produce (float* const* out, int frames)
{
    for (int done = 0; done < frames;)
    {
        const int k = std::min (frames - done, maxChunk);
        auto& dst = outPtrs;
        for (int c = 0; c < channels; ++c) dst[(size_t) c] = out[c] + done;
        if (outPos >= outputLengthFrames)
        {
            // Past the end: the stretcher's tail has been pushed out by the silence fed after
            // the source, and what follows is exact silence.
            for (int c = 0; c < channels; ++c)
                std::fill (dst[(size_t) c], dst[(size_t) c] + k, 0.0f);
            outPos += k;
            done += k;
            continue;
        }
        if (direct)
        {
            readSource (outPos, k);
            for (int c = 0; c < channels; ++c)
                std::copy (in[(size_t) c].begin(), in[(size_t) c].begin() + k, dst[(size_t) c]);
        }
        else
        {
            step (dst.data(), k);
            if (gain != 1.0f)
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < k; ++i) dst[(size_t) c][i] *= gain;
        }
        outPos += k;
        done += k;
    }
}
} // namespace corvantix::audio
