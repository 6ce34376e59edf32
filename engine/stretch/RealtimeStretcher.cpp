#include "engine/stretch/RealtimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvantix::stretch
{
    using RB = RubberBand::RubberBandStretcher;

    namespace
    {
        // Engine output goes to the resampler in pieces of at most this, which keeps its buffer small.
        int resamplerPush (int maxChunk) { return std::min (maxChunk, 4096); }
    }

    RealtimeStretcher::RealtimeStretcher() = default;
    RealtimeStretcher::~RealtimeStretcher() = default;

    bool RealtimeStretcher::configure (int numChannels, double sampleRate, int maxBlock, Preset preset, PitchChanges pitch)
    {
        engine.reset();
        resampler = FixedRatioResampler();
        resampling = false;
        timeRatio = 1.0;
        channels = 0;
        if (numChannels < 1 || numChannels > 8 || ! (sampleRate > 0) || maxBlock < 1)
            return false;

        // A pitch that may glide keeps the engine's resampler running at every pitch, 1 included;
        // a fixed one leaves it out at pitch 1, where the fixed shift keeps the engine.
        RB::Options options = RB::OptionProcessRealTime | RB::OptionEngineFiner
                            | (pitch == PitchChanges::glide ? RB::OptionPitchHighConsistency : RB::OptionPitchHighSpeed)
                            | RB::OptionChannelsTogether | RB::OptionFormantShifted;
        if (preset == Preset::cheaper)
            options |= RB::OptionWindowShort;

        engine = std::make_unique<RB> ((size_t) std::lround (sampleRate), (size_t) numChannels, options, 1.0, 1.0);
        pitchChanges = pitch;
        channels = numChannels;
        rate = sampleRate;
        maxChunk = maxBlock;
        engine->setMaxProcessSize ((size_t) maxChunk);

        inputLatency = (int) engine->getPreferredStartPad();
        outputLatency = (int) engine->getStartDelay();

        // Room for the engine's burstiness at the slowest tempo we allow (x4 output) plus the prime.
        fifoSize = 8 * maxChunk + 4 * (inputLatency + outputLatency) + 16384;
        fifo.assign ((size_t) channels, std::vector<float> ((size_t) fifoSize, 0.0f));
        retrieveScratch.assign ((size_t) channels, std::vector<float> ((size_t) maxChunk, 0.0f));
        zeros.assign ((size_t) channels, std::vector<float> ((size_t) maxChunk, 0.0f));
        retrievePtrs.assign ((size_t) channels, nullptr);
        inputPtrs.assign ((size_t) channels, nullptr);
        reset();
        return true;
    }

    void RealtimeStretcher::reset (bool primeWithSilence) noexcept
    {
        fifoRead = 0;
        fifoCount = 0;
        if (engine == nullptr)
            return;
        resampler.reset();

        engine->reset();
        // Silence ahead of the stream so that the first real input sample is not smeared, and the
        // matching engine output is dropped: output sample k then belongs to input sample k.
        for (int left = inputLatency; left > 0;)
        {
            const int k = std::min (left, maxChunk);
            for (int c = 0; c < channels; ++c)
                inputPtrs[(size_t) c] = zeros[(size_t) c].data();
            engine->process (inputPtrs.data(), (size_t) k, false);
            left -= k;
        }
        dropOutput = outputLatency;
        // The engine hands out output in hops; a primed queue of silence keeps every block full,
        // which makes the stage's delay exactly the prime length.
        fifoCount = primeWithSilence ? getTotalLatency() : 0;
        for (auto& ch : fifo)
            std::fill (ch.begin(), ch.begin() + std::min (fifoCount, fifoSize), 0.0f);
        drainEngine();
    }

    void RealtimeStretcher::setTransposeFactor (double factor) noexcept
    {
        if (engine != nullptr && factor > 0 && std::isfinite (factor))
        {
            // The resampler, if any, stays allocated and idle: nothing is freed here.
            resampling = false;
            engine->setPitchScale (factor);
            applyTimeRatio();
        }
    }

    void RealtimeStretcher::setFixedTransposeFactor (double factor)
    {
        if (engine == nullptr || ! (factor > 0) || ! std::isfinite (factor))
            return;
        if (std::abs (factor - 1.0) < 1e-9)
            return setTransposeFactor (1.0);
        if (! resampler.isConfigured() || resampler.step() != factor)
            resampler.configure (channels, resamplerPush (maxChunk), ResamplingTable::forStep (factor));
        resampling = resampler.isConfigured() && resampler.step() == factor;
        engine->setPitchScale (resampling ? 1.0 : factor);
        applyTimeRatio();
    }

    void RealtimeStretcher::setFixedTransposeSemitones (float semitones)
    {
        setFixedTransposeFactor (std::pow (2.0, (double) semitones / 12.0));
    }

    void RealtimeStretcher::applyTimeRatio() noexcept
    {
        // With the pitch moved after the engine, the engine makes the stream that much longer
        // and the resampler reads it that much faster.
        engine->setTimeRatio (resampling ? timeRatio * resampler.step() : timeRatio);
    }

    void RealtimeStretcher::remeasureLatency() noexcept
    {
        if (engine == nullptr)
            return;
        inputLatency = (int) engine->getPreferredStartPad();
        outputLatency = (int) engine->getStartDelay();
    }

    void RealtimeStretcher::setTransposeSemitones (float semitones) noexcept
    {
        setTransposeFactor (std::pow (2.0, (double) semitones / 12.0));
    }

    void RealtimeStretcher::setFormantPreserved (bool preserve) noexcept
    {
        if (engine != nullptr)
            engine->setFormantOption (preserve ? RB::OptionFormantPreserved : RB::OptionFormantShifted);
    }

    void RealtimeStretcher::setTimeRatio (double outputOverInput) noexcept
    {
        if (engine != nullptr && outputOverInput > 0 && std::isfinite (outputOverInput))
        {
            timeRatio = outputOverInput;
            applyTimeRatio();
        }
    }

    void RealtimeStretcher::feed (const float* const* in, int m, bool final) noexcept
    {
        int done = 0;
        do
        {
            const int k = std::min (m - done, maxChunk);
            for (int c = 0; c < channels; ++c)
                inputPtrs[(size_t) c] = in != nullptr ? in[c] + done : zeros[(size_t) c].data();
            engine->process (inputPtrs.data(), (size_t) k, final && done + k >= m);
            done += k;
            drainEngine();
        }
        while (done < m);
    }

    void RealtimeStretcher::drainEngine() noexcept
    {
        for (;;)
        {
            const int avail = engine->available();
            if (avail <= 0)
                return;
            const int k = std::min (avail, resampling ? resamplerPush (maxChunk) : maxChunk);
            for (int c = 0; c < channels; ++c)
                retrievePtrs[(size_t) c] = retrieveScratch[(size_t) c].data();
            const int got = (int) engine->retrieve (retrievePtrs.data(), (size_t) k);
            if (got <= 0)
                return;

            int from = 0;
            if (dropOutput > 0)
            {
                from = std::min (dropOutput, got);
                dropOutput -= from;
            }
            if (! resampling)
            {
                queue (retrievePtrs.data(), from, got - from);
                continue;
            }
            for (int c = 0; c < channels; ++c)
                inputPtrs[(size_t) c] = retrieveScratch[(size_t) c].data() + from;
            resampler.push (inputPtrs.data(), got - from);
            // The scratch is free again once pushed: the resampler's output goes through it.
            for (int made; (made = resampler.pull (retrievePtrs.data(), maxChunk)) > 0;)
                queue (retrievePtrs.data(), 0, made);
        }
    }

    void RealtimeStretcher::queue (const float* const* from, int offset, int count) noexcept
    {
        for (int i = offset; i < offset + count; ++i)
        {
            if (fifoCount >= fifoSize)
            {   // should never happen at sane ratios: drop the oldest rather than write past the end
                fifoRead = (fifoRead + 1) % fifoSize;
                --fifoCount;
            }
            const int w = (fifoRead + fifoCount) % fifoSize;
            for (int c = 0; c < channels; ++c)
                fifo[(size_t) c][(size_t) w] = from[c][i];
            ++fifoCount;
        }
    }

    void RealtimeStretcher::popOutput (float* const* out, int n) noexcept
    {
        const int k = std::min (n, fifoCount);
        underflowSamples += n - k;
        for (int c = 0; c < channels; ++c)
        {
            if (out[c] == nullptr)
                continue;
            for (int i = 0; i < k; ++i)
                out[c][i] = fifo[(size_t) c][(size_t) ((fifoRead + i) % fifoSize)];
            std::fill (out[c] + k, out[c] + n, 0.0f);
        }
        fifoRead = (fifoRead + k) % fifoSize;
        fifoCount -= k;
    }

    void RealtimeStretcher::process (const float* const* in, int m, float* const* out, int n) noexcept
    {
        if (engine == nullptr)
        {
            for (int c = 0; c < channels; ++c)
                if (out[c] != nullptr)
                    std::fill (out[c], out[c] + std::max (0, n), 0.0f);
            return;
        }
        if (m > 0)
            feed (in, m, false);
        if (n > 0)
            popOutput (out, n);
    }

    int RealtimeStretcher::flush (float* const* out, int n) noexcept
    {
        if (engine == nullptr || n <= 0)
            return 0;
        const float* none[8] = {};
        for (int c = 0; c < channels; ++c)
            none[c] = zeros[(size_t) c].data();
        engine->process (none, 0, true);
        drainEngine();
        if (resampling)
        {
            // The resampler's last outputs wait for input past the end: silence lets them out.
            const int tail = std::min (resamplerPush (maxChunk), (int) std::ceil (resampler.delay() * resampler.step()) * 2 + 2);
            resampler.push (none, tail);
            for (int c = 0; c < channels; ++c)
                retrievePtrs[(size_t) c] = retrieveScratch[(size_t) c].data();
            for (int made; (made = resampler.pull (retrievePtrs.data(), maxChunk)) > 0;)
                queue (retrievePtrs.data(), 0, made);
        }
        const int real = std::min (n, fifoCount);
        popOutput (out, n);
        return real;
    }
}
