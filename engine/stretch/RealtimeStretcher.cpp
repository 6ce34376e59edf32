#include "engine/stretch/RealtimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvantix::stretch
{
    using RB = RubberBand::RubberBandStretcher;

    RealtimeStretcher::RealtimeStretcher() = default;
    RealtimeStretcher::~RealtimeStretcher() = default;

    bool RealtimeStretcher::configure (int numChannels, double sampleRate, int maxBlock, Preset preset, KeyShift shift, int maxOutputBlock)
    {
        engine.reset();
        channels = 0;
        if (numChannels < 1 || numChannels > 8 || ! (sampleRate > 0) || maxBlock < 1)
            return false;

        RB::Options options = RB::OptionProcessRealTime | (preset == Preset::fastest ? RB::OptionEngineFaster : RB::OptionEngineFiner)
                            | (shift == KeyShift::any ? RB::OptionPitchHighConsistency : RB::OptionPitchHighSpeed)
                            | RB::OptionChannelsTogether | RB::OptionFormantShifted;
        if (preset == Preset::cheaper)
            options |= RB::OptionWindowShort;

        engine = std::make_unique<RB> ((size_t) std::lround (sampleRate), (size_t) numChannels, options, 1.0, 1.0);
        channels = numChannels;
        rate = sampleRate;
        keyShift = shift;
        maxChunk = maxBlock;
        queueMargin = preset == Preset::fastest ? 4096 : 1024;
        engine->setMaxProcessSize ((size_t) maxChunk);

        inputLatency = (int) engine->getPreferredStartPad();
        outputLatency = (int) engine->getStartDelay();

        // Room for the engine's burstiness at the slowest tempo we allow (x4 output) plus the prime.
        fifoSize = 8 * (maxOutputBlock > 0 ? std::min (maxOutputBlock, maxChunk) : maxChunk) + 4 * (inputLatency + outputLatency) + 16384;
        // Only what the engine has written is ever read back from these two, so they are left
        // unfilled: untouched pages cost no memory until a stretched bus first needs them.
        fifo.clear();
        retrieveScratch.clear();
        for (int c = 0; c < channels; ++c)
        {
            fifo.push_back (std::make_unique_for_overwrite<float[]> ((size_t) fifoSize));
            retrieveScratch.push_back (std::make_unique_for_overwrite<float[]> ((size_t) maxChunk));
        }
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
            std::fill (ch.get(), ch.get() + std::min (fifoCount, fifoSize), 0.0f);
        drainEngine();
    }

    void RealtimeStretcher::setTransposeFactor (double factor) noexcept
    {
        if (engine != nullptr && keyShift == KeyShift::any && factor > 0 && std::isfinite (factor))
            engine->setPitchScale (factor);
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
            engine->setTimeRatio (outputOverInput);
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
            // Once the start delay is worked off, output goes straight into the queue's free run
            // (a copy a sample fewer); what the queue cannot take goes the way below.
            if (const int w = (fifoRead + fifoCount) % fifoSize, room = fifoSize - fifoCount; dropOutput == 0 && room > 0)
            {
                const int k = std::min ({ avail, maxChunk, room, fifoSize - w });
                for (int c = 0; c < channels; ++c)
                    retrievePtrs[(size_t) c] = fifo[(size_t) c].get() + w;
                const int got = (int) engine->retrieve (retrievePtrs.data(), (size_t) k);
                if (got <= 0)
                    return;
                fifoCount += got;
                continue;
            }
            const int k = std::min (avail, maxChunk);
            for (int c = 0; c < channels; ++c)
                retrievePtrs[(size_t) c] = retrieveScratch[(size_t) c].get();
            const int got = (int) engine->retrieve (retrievePtrs.data(), (size_t) k);
            if (got <= 0)
                return;

            int from = 0;
            if (dropOutput > 0)
            {
                from = std::min (dropOutput, got);
                dropOutput -= from;
            }
            int n = got - from;
            if (n > fifoSize)
            {
                from += n - fifoSize;
                n = fifoSize;
            }
            if (const int over = fifoCount + n - fifoSize; over > 0)
            {   // should never happen at sane ratios: drop the oldest rather than write past the end
                fifoRead = (fifoRead + over) % fifoSize;
                fifoCount -= over;
            }
            // The queue's free run up to its end, then its start.
            const int w = (fifoRead + fifoCount) % fifoSize;
            const int first = std::min (n, fifoSize - w);
            for (int c = 0; c < channels; ++c)
            {
                const float* src = retrieveScratch[(size_t) c].get() + from;
                std::memcpy (fifo[(size_t) c].get() + w, src, sizeof (float) * (size_t) first);
                std::memcpy (fifo[(size_t) c].get(), src + first, sizeof (float) * (size_t) (n - first));
            }
            fifoCount += n;
        }
    }

    void RealtimeStretcher::popOutput (float* const* out, int n) noexcept
    {
        const int k = std::min (n, fifoCount);
        underflowSamples += n - k;
        const int first = std::min (k, fifoSize - fifoRead);
        for (int c = 0; c < channels; ++c)
        {
            if (out[c] == nullptr)
                continue;
            std::memcpy (out[c], fifo[(size_t) c].get() + fifoRead, sizeof (float) * (size_t) first);
            std::memcpy (out[c] + first, fifo[(size_t) c].get(), sizeof (float) * (size_t) (k - first));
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
        const int real = std::min (n, fifoCount);
        popOutput (out, n);
        return real;
    }
}
