/*
 * Measures gated loudness from a stream of interleaved frames and derives medians and offsets from
 * the results. Each frame is filtered per channel, and its summed squares enter a sliding window
 * whose mean power is stored once per hop; gating waits until a result is asked for. The mix meter
 * adds stems into a stereo block and passes it to the same meter. Its calls go in the order open
 * block, add stems, close block.
 */
#include "core/audio/Loudness.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
    // The rate enters only through K, so the analogue filter shape is kept at each sample rate.
    // Dividing by a0 here lets the filter loop work without it.
    KWeighting computeKWeightingCoeffs (double fs)
    {
        KWeighting k;
        if (! (fs > 0))
        {
            k.shelf = { 1.0, 0.0, 0.0, 0.0, 0.0 };
            k.highPass = { 1.0, 0.0, 0.0, 0.0, 0.0 };
            return k;
        }
        {
            const double K = std::tan (5284.078578647624 / fs);
            const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
            const double a0 = 1.0 + K / Q + K * K;
            k.shelf = { (Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0,
                        2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };
        }
        {
            const double K = std::tan (119.8061151453059 / fs);
            const double Q = 0.5003270373238773;
            const double a0 = 1.0 + K / Q + K * K;
            // The numerator stays 1, -2, 1 without the division by a0, as BS.1770 tabulates it.
            k.highPass = { 1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };
        }
        return k;
    }

    namespace
    {
        // 10^((-70 + 0.691) / 10): a block loudness of -70 LUFS.
        constexpr double absoluteGate = 1.1724653045822981e-07;

        // At least one frame, because the ring is indexed modulo its size and the hop is a
        // divisor; a tiny rate would otherwise give 0 for both. At 44100 Hz the block is 17640
        // frames and the hop 4410.
        std::int64_t roundedFrames (double seconds, double rate)
        {
            return std::max<std::int64_t> (1, static_cast<std::int64_t> (std::llround (seconds * rate)));
        }
    }

    // Members are initialised in the order of their declaration, and later ones read earlier ones:
    // the filters need the corrected rate, the state the corrected channel count, the ring the
    // block length. Reordering the fields would break this.
    LoudnessMeter::LoudnessMeter (int ch, double sampleRate)
        : channels (ch < 2 ? 1 : ch),
          rate (sampleRate > 0 ? sampleRate : 48000.0),
          k (computeKWeightingCoeffs (rate)),
          state (static_cast<std::size_t> (channels) * 4, 0.0),
          blockLength (roundedFrames (0.4, rate)),
          hop (roundedFrames (0.1, rate)),
          ring (static_cast<std::size_t> (blockLength), 0.0)
    {
    }

    // Filter state, ring and counters persist between calls, so a stream may be split into calls
    // of any size with the same result.
    void LoudnessMeter::addFrames (const float* in, std::int64_t frames)
    {
        if (in == nullptr || frames <= 0)
            return;
        const auto& s1 = k.shelf;
        const auto& s2 = k.highPass;
        const auto bl = static_cast<std::uint64_t> (blockLength);
        const auto hp = static_cast<std::uint64_t> (hop);
        for (std::int64_t f = 0; f < frames; ++f)
        {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                double* st = state.data() + c * 4;
                const double x = static_cast<double> (in[f * channels + c]);
                // Both sections run in transposed direct form II, two state values each; the
                // shelf's output feeds the high-pass.
                const double y1 = s1[0] * x + st[0];
                st[0] = s1[1] * x - s1[3] * y1 + st[1];
                st[1] = s1[2] * x - s1[4] * y1;
                const double y2 = s2[0] * y1 + st[2];
                st[2] = s2[1] * y1 - s2[3] * y2 + st[3];
                st[3] = s2[2] * y1 - s2[4] * y2;
                sum += y2 * y2;
            }
            // The oldest frame leaves the window as the new one enters, which avoids summing the
            // whole block again. The ring starts at zero, so nothing is subtracted that was never
            // added.
            runningSum = (sum - ring[ringIndex]) + runningSum;
            ring[ringIndex] = sum;
            ringIndex = (ringIndex + 1) % ring.size();
            ++framesSeen;
            // No power is stored before the window is full. At 48000 Hz the first comes after
            // 19200 frames and the next after 24000, so neighbouring blocks overlap by 75 percent,
            // and audio under 0.4 s yields no result.
            if (framesSeen >= bl && (framesSeen - bl) % hp == 0)
                blockPowers.push_back (runningSum / static_cast<double> (blockLength));
        }
    }

    LoudnessResult LoudnessMeter::integratedLoudness() const
    {
        double sum = 0.0;
        std::size_t count = 0;
        for (const double p : blockPowers)
            if (p >= absoluteGate)
            {
                sum += p;
                ++count;
            }
        if (count == 0)
            return {};
        // A tenth of the mean power is a gate 10 dB lower. Powers 0.01 and 0.0001 average 0.00505,
        // so the gate of 0.000505 drops the second and the result is -20 - 0.691 = -20.691 LUFS.
        const double relative = (sum / static_cast<double> (count)) / 10.0;
        sum = 0.0;
        count = 0;
        for (const double p : blockPowers)
            if (p >= relative && p >= absoluteGate)
            {
                sum += p;
                ++count;
            }
        if (count == 0)
            return {};
        return { 10.0 * std::log10 (sum / static_cast<double> (count)) - 0.691, true };
    }

    LoudnessResult measureIntegratedLoudness (const float* interleaved, std::int64_t frames, int channels, double sampleRate)
    {
        LoudnessMeter m (channels, sampleRate);
        m.addFrames (interleaved, frames);
        return m.integratedLoudness();
    }

    LoudnessResult measureIntegratedLoudness (const std::vector<float>& interleaved, int channels, double sampleRate)
    {
        // The same floor as in the meter's constructor, so that the frame count matches the layout
        // it reads.
        const int ch = channels < 2 ? 1 : channels;
        return measureIntegratedLoudness (interleaved.data(), static_cast<std::int64_t> (interleaved.size()) / ch, ch, sampleRate);
    }

    double loudnessOffsetDb (double loudness, double target) { return target - loudness; }

    LoudnessResult medianLoudness (const std::vector<LoudnessResult>& results)
    {
        std::vector<double> v;
        for (const auto& r : results)
            if (r.valid)
                v.push_back (r.lufs);
        if (v.empty())
            return {};
        std::sort (v.begin(), v.end());
        const auto n = v.size();
        // Sorted values -20, -16, -14, -10 give (-16 + -14) / 2 = -15.
        return { n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0, true };
    }

    std::vector<double> normalizationOffsetsDb (const std::vector<LoudnessResult>& results, double target)
    {
        std::vector<double> out;
        out.reserve (results.size());
        for (const auto& r : results)
            out.push_back (r.valid ? target - r.lufs : 0.0);
        return out;
    }

    MedidorDeMezcla::MedidorDeMezcla (double sampleRate) : meter (2, sampleRate) {}

    void MedidorDeMezcla::empezarBloque (int frames)
    {
        // The buffers are zeroed for each block because stems are added onto them; a negative
        // count becomes an empty block, which closing ignores.
        blockFrames = std::max (0, frames);
        left.assign (static_cast<std::size_t> (blockFrames), 0.0f);
        right.assign (static_cast<std::size_t> (blockFrames), 0.0f);
    }

    bool MedidorDeMezcla::sumarPista (const float* const* ch, int count, int frames, float gain)
    {
        if (! std::isfinite (gain) || gain == 0.0f || count <= 0 || ch == nullptr || ch[0] == nullptr)
            return false;
        const float* l = ch[0];
        const float* r = count >= 2 && ch[1] != nullptr ? ch[1] : ch[0];
        // A longer stem is cut to the open block, and a shorter one leaves the rest of it
        // untouched.
        const int n = std::min (frames, blockFrames);
        for (int i = 0; i < n; ++i)
        {
            left[static_cast<std::size_t> (i)] += l[i] * gain;
            right[static_cast<std::size_t> (i)] += r[i] * gain;
        }
        return true;
    }

    void MedidorDeMezcla::cerrarBloque()
    {
        if (blockFrames == 0)
            return;
        scratch.resize (static_cast<std::size_t> (blockFrames) * 2);
        for (std::size_t i = 0; i < static_cast<std::size_t> (blockFrames); ++i)
        {
            scratch[2 * i] = left[i];
            scratch[2 * i + 1] = right[i];
            // The peak is taken from the finished sum, not per stem: two stems at 0.6 in phase
            // give 1.2, about +1.6 dBFS, as nothing is clipped here.
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
        }
        meter.addFrames (scratch.data(), blockFrames);
        // Marks the block as closed, so a second close cannot count it twice and a stem added
        // before the next opening has no effect.
        blockFrames = 0;
    }

    MedicionDeMezcla MedidorDeMezcla::resultado() const
    {
        const auto r = meter.integratedLoudness();
        MedicionDeMezcla m;
        m.valid = r.valid;
        m.lufs = r.valid ? r.lufs : 0.0;
        // Silence gets a finite floor, since the logarithm of 0 is minus infinity.
        m.peakDbfs = peak > 0.0f ? 20.0 * std::log10 (static_cast<double> (peak)) : -200.0;
        return m;
    }
}
