/*
 * Turns mono audio into landmark hashes and finds the time shift at which two sets of hashes agree
 * best. The sample pointer version of computeFingerprint does the work in one pass: resampling, a
 * windowed FFT per frame, peak picking, suppression of weaker neighbours, a cap per band, then
 * pairing into hashes. Peaks keep their frame order from stage to stage, and the banding and
 * pairing loops depend on it. matchFingerprints needs only the hashes and offsets, not the audio.
 */
#include "analysis/Fingerprint.h"

#include "analysis/TimelineOffset.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace corvantix::fingerprint
{
    namespace
    {
        constexpr double analysisRate = 11025.0;
        constexpr int frameSize = 1024, hop = 512, bandFrames = 22;
        constexpr float frameSeconds = 0.04643991f;  // 512 / 11025 in single precision

        struct Peak
        {
            std::int32_t frame, bin;
            float value;
        };
    }

    Fingerprint computeFingerprint (const float* in, std::int64_t count, double rate, const FingerprintConfig& config)
    {
        Fingerprint fp;
        // Written as a negated comparison so that a NaN rate is refused along with zero and
        // negative ones.
        if (in == nullptr || count <= 0 || ! (rate > 0))
            return fp;
        fp.durationSeconds = static_cast<double> (count) / rate;

        std::vector<float> x;
        if (rate == analysisRate)
            x.assign (in, in + count);
        else
        {
            const double ratio = rate / analysisRate;
            // At 44100 Hz the ratio is 4, so 44100 samples become 11025. At 48000 Hz it is about
            // 4.354, so output sample 1 mixes 0.646 of in[4] with 0.354 of in[5].
            const auto n = static_cast<std::int64_t> (static_cast<double> (count) / ratio);
            x.resize (static_cast<std::size_t> (std::max<std::int64_t> (0, n)));
            for (std::int64_t i = 0; i < n; ++i)
            {
                const double pos = static_cast<double> (i) * ratio;
                const auto j = static_cast<std::int64_t> (pos);
                const auto f = static_cast<float> (pos - static_cast<double> (j));
                // The last input sample has no successor, so the second index is held at count -
                // 1.
                x[static_cast<std::size_t> (i)] = (1.0f - f) * in[j] + f * in[std::min (j + 1, count - 1)];
            }
        }
        const auto N = static_cast<std::int64_t> (x.size());
        // Less than one frame, about 93 ms, yields no hashes, but the duration is already set.
        if (N < frameSize)
            return fp;

        std::vector<float> window (frameSize), re (frameSize), im (frameSize), L (512);
        for (int k = 0; k < frameSize; ++k)
            window[static_cast<std::size_t> (k)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * M_PI * k / (frameSize - 1)));

        // Candidates, grouped by frame for the windowed suppression below.
        const auto frames = static_cast<std::int32_t> ((N - frameSize) / hop + 1);
        // One list per full frame: 1024 samples give 1, 2048 give 3, and a tail too short for
        // another hop is left out.
        std::vector<std::vector<Peak>> byFrame (static_cast<std::size_t> (frames));
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float* frame = x.data() + static_cast<std::ptrdiff_t> (i) * hop;
            for (int k = 0; k < frameSize; ++k)
            {
                re[static_cast<std::size_t> (k)] = frame[k] * window[static_cast<std::size_t> (k)];
                im[static_cast<std::size_t> (k)] = 0.0f;
            }
            corvantix::audio::fft (re, im, false);
            double sum = 0;
            for (int k = 1; k < 512; ++k)
            {
                const auto kk = static_cast<std::size_t> (k);
                // The small constant keeps the logarithm finite when a bin holds no energy.
                L[kk] = std::log (re[kk] * re[kk] + im[kk] * im[kk] + 1e-12f);
                sum += L[kk];
            }
            // The mean covers bins 1 to 511 in natural log of power, so adding 2.0 asks for about
            // 7.4 times the geometric mean. A silent frame has equal bins and gives no peaks.
            const double T = sum / 511.0 + 2.0;
            for (int k = 2; k <= 510; ++k)
            {
                const auto kk = static_cast<std::size_t> (k);
                // Of two equal neighbouring bins only the lower can pass, because the left test is
                // strict and the right one is not.
                if (L[kk] > T && L[kk] > L[kk - 1] && L[kk] >= L[kk + 1])
                    byFrame[static_cast<std::size_t> (i)].push_back ({ i, k, L[kk] });
            }
        }

        // A candidate stays unless a stronger one lies within 4 frames and 7 bins; the
        // comparison is against every candidate, dropped ones included.
        std::vector<Peak> kept;
        for (std::int32_t i = 0; i < frames; ++i)
            for (const auto& c : byFrame[static_cast<std::size_t> (i)])
            {
                // Only a strictly stronger candidate beats this one, so two equal neighbours can
                // both stay.
                bool beaten = false;
                for (std::int32_t f = std::max (0, i - 4); f <= std::min (frames - 1, i + 4) && ! beaten; ++f)
                    for (const auto& o : byFrame[static_cast<std::size_t> (f)])
                        if (std::abs (o.bin - c.bin) <= 7 && o.value > c.value)
                        {
                            beaten = true;
                            break;
                        }
                if (! beaten)
                    kept.push_back (c);
            }

        std::vector<Peak> selected;
        if (config.maxPeaksPerBand > 0)
            for (std::size_t s = 0; s < kept.size();)
            {
                // kept is in frame order, so a band is one contiguous run from s up to e. Frames 0
                // to 21 form band 0, frames 22 to 43 band 1.
                auto e = s;
                const auto band = kept[s].frame / bandFrames;
                while (e < kept.size() && kept[e].frame / bandFrames == band)
                    ++e;
                std::vector<Peak> group (kept.begin() + static_cast<std::ptrdiff_t> (s), kept.begin() + static_cast<std::ptrdiff_t> (e));
                if (static_cast<std::int32_t> (group.size()) > config.maxPeaksPerBand)
                {
                    // A stable sort makes the cut repeatable: among equal values the earlier
                    // frame, then the lower bin, stays ahead.
                    std::stable_sort (group.begin(), group.end(), [] (const Peak& a, const Peak& b) { return a.value > b.value; });
                    group.resize (static_cast<std::size_t> (config.maxPeaksPerBand));
                    // Frame order is restored because the pairing loop stops at the first target
                    // that lies too far ahead.
                    std::sort (group.begin(), group.end(), [] (const Peak& a, const Peak& b) {
                        return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
                    });
                }
                selected.insert (selected.end(), group.begin(), group.end());
                s = e;
            }

        for (std::size_t a = 0; a < selected.size(); ++a)
        {
            int made = 0;
            for (std::size_t t = a + 1; t < selected.size() && made < config.fanOut; ++t)
            {
                const auto d = selected[t].frame - selected[a].frame;
                // A target that is too close is skipped without using up any of the fan-out.
                if (d < config.minDeltaFrames)
                    continue;
                if (d > config.maxDeltaFrames)
                    break;
                // Nine bits for each bin and eight for the distance, so maxDeltaFrames must not
                // exceed 255. Bins 100 and 120 at distance 10 give 13107200 + 30720 + 10 =
                // 13137930.
                const auto hash = ((static_cast<std::uint32_t> (selected[a].bin) << 17) & 0x3FE0000u)
                                  | ((static_cast<std::uint32_t> (selected[t].bin) << 8) & 0x1FF00u) | (static_cast<std::uint32_t> (d) & 0xFFu);
                fp.hashes.push_back ({ hash, static_cast<float> (selected[a].frame) * frameSeconds });
                ++made;
            }
        }
        return fp;
    }

    Fingerprint computeFingerprint (const std::vector<float>& mono, double rate, const FingerprintConfig& config)
    {
        return computeFingerprint (mono.data(), static_cast<std::int64_t> (mono.size()), rate, config);
    }

    FingerprintMatch matchFingerprints (const Fingerprint& reference, const Fingerprint& query, double width, int minVotes, double minScore)
    {
        FingerprintMatch m;
        if (reference.hashes.empty() || query.hashes.empty() || ! (width > 0))
            return m;
        std::unordered_map<std::uint32_t, std::vector<float>> index;
        for (const auto& h : reference.hashes)
            index[h.hash].push_back (h.offset);
        std::map<std::int64_t, std::int32_t> votes;
        // Each pairing of equal hashes votes for its time difference, so a real shift piles up in
        // one bin while chance matches scatter. With width 0.1, times 12.34 and 2.31 differ by
        // 10.03 and vote for bin 100, which is 10.0 s.
        for (const auto& q : query.hashes)
            if (const auto it = index.find (q.hash); it != index.end())
                for (const float r : it->second)
                    ++votes[std::llround ((static_cast<double> (r) - static_cast<double> (q.offset)) / width)];
        std::int64_t bestBin = 0;
        // Bins come in ascending order and only a higher count replaces the best, so a tie goes to
        // the lowest shift.
        for (const auto& [bin, count] : votes)
            if (count > m.votes)
            {
                m.votes = count;
                bestBin = bin;
            }
        m.offsetSeconds = width * static_cast<double> (bestBin);
        // Neither size can be zero after the early return. A repeated hash can vote more than
        // once, so the score is not capped at 1.
        m.score = static_cast<double> (m.votes) / static_cast<double> (std::min (reference.hashes.size(), query.hashes.size()));
        m.matched = m.votes >= minVotes && m.score >= minScore;
        return m;
    }
}
