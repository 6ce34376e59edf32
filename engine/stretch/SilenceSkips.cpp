#include "engine/stretch/SilenceSkips.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
DetectorDeSilencio::DetectorDeSilencio (float thresholdIn, int32_t minSilenceFrames)
    : threshold (thresholdIn), minLength (minSilenceFrames)
{
}

void DetectorDeSilencio::feed (const float* const* channels, int numChannels, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        bool silent = true;
        for (int c = 0; c < numChannels; ++c)
        {
            const float v = channels[c][i];
            blockSum += (double) v * (double) v;
            if (! (std::abs (v) <= threshold))
                silent = false;
        }
        if (silent)
        {
            if (openStart < 0)
                openStart = counter;
        }
        else if (openStart >= 0)
        {
            if (counter - openStart >= minLength)
                closed.push_back ({ (int32_t) openStart, (int32_t) counter });
            openStart = -1;
        }
        ++counter;
        if (++inBlock == blockFrames)
        {
            blockSilent.push_back (blockSum < 1e-15);
            blockSum = 0;
            inBlock = 0;
        }
    }
}

void DetectorDeSilencio::finish()
{
    if (openStart >= 0 && counter - openStart >= minLength)
        closed.push_back ({ (int32_t) openStart, (int32_t) counter });
    openStart = -1;
}

bool canalesIdenticos (const float* const* channels, int numChannels, int frames)
{
    if (channels == nullptr || numChannels < 2 || frames < 1)
        return false;
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] == nullptr)
            return false;
    for (int c = 1; c < numChannels; ++c)
        for (int i = 0; i < frames; ++i)
            if (! (channels[c][i] == channels[0][i]))
                return false;
    return true;
}

std::vector<TramoDeMuestras> silenciosLargos (const float* const* channels, int numChannels, int frames,
                                              float threshold, int32_t minSilenceFrames)
{
    DetectorDeSilencio d (threshold, std::max (minSilenceFrames, 1));
    if (channels != nullptr && numChannels > 0 && frames > 0)
        d.feed (channels, numChannels, frames);
    d.finish();
    return d.silences();
}

static int64_t ceilDiv (int64_t frames, double ratio) { return (int64_t) std::ceil ((double) frames / ratio); }

static int64_t hopReach (const CriterioDeSilencio& c, double ratio)
{
    return (int64_t) std::ceil ((double) c.hopFrames * std::max (ratio, 1.0));
}

int32_t finDelSalto (int32_t S, int32_t E, int32_t total, const CriterioDeSilencio& c, double ratio,
                     const DetectorDeSilencio& detector)
{
    if (E >= total && S != 0)
        return total;

    // A block that is not digitally silent after two that are: the sound resumes at its start.
    int64_t origin = 0;
    const int64_t g = (int64_t) std::min (E, total - 1) / DetectorDeSilencio::blockFrames;
    const auto& flags = detector.digitallySilentBlocks();
    const int64_t n = (int64_t) flags.size();
    for (int64_t i = std::min (g, n); i >= 2; --i)
    {
        const bool candidate = (i == g || (i < n && ! flags[(size_t) i])) && i - 1 < n && flags[(size_t) (i - 1)]
                            && flags[(size_t) (i - 2)];
        if (! candidate)
            continue;
        const int64_t anchor = i * DetectorDeSilencio::blockFrames;
        if (E < total && anchor >= S && anchor >= (int64_t) E - c.marginFrames - DetectorDeSilencio::blockFrames)
            return (int32_t) anchor;
        origin = anchor;
        break;
    }

    if (c.marginFrames >= E)
        return 0;
    const int64_t limit = (int64_t) E - c.marginFrames;
    if (c.hopFrames < 2)
        return (int32_t) limit;

    const int64_t originOut = origin == 0 ? 0 : ceilDiv (origin, ratio);
    int64_t o = ceilDiv (limit, ratio);
    o -= ((o - originOut) % c.hopFrames + c.hopFrames) % c.hopFrames;
    for (; o > c.hopFrames; o -= c.hopFrames)
    {
        // The largest input frame R <= limit with ceil (R / ratio) == o.
        int64_t r = std::min (limit, (int64_t) std::floor ((double) o * ratio));
        while (r > 0 && ceilDiv (r, ratio) > o)
            --r;
        while (r + 1 <= limit && ceilDiv (r + 1, ratio) <= o)
            ++r;
        if (r > 0 && ceilDiv (r, ratio) == o)
            return (int32_t) r;
    }
    return 0;
}

bool saltaSilencios (const CriterioDeSilencio& c, int32_t frames, double ratio)
{
    return c.minSilenceFrames >= 1 && c.minSilenceFrames < frames && hopReach (c, ratio) < 8191;
}

std::vector<TramoDeMuestras> saltosDelDetector (const DetectorDeSilencio& detector, int32_t frames,
                                                const CriterioDeSilencio& c, double ratio)
{
    std::vector<TramoDeMuestras> plan;
    for (const auto& s : detector.silences())
    {
        const int64_t m = s.start == 0 ? 0 : (int64_t) s.start + c.marginFrames;
        if (! (m < (int64_t) s.start + c.minSilenceFrames - c.marginFrames - 2 * hopReach (c, ratio) - 2))
            continue;
        const int32_t r = finDelSalto (s.start, s.end, frames, c, ratio, detector);
        if (m < r)
            plan.push_back ({ (int32_t) m, r });
    }
    return plan;
}

std::vector<TramoDeMuestras> planDeSaltos (const float* const* channels, int numChannels, int frames,
                                           const CriterioDeSilencio& c, double ratio)
{
    if (channels == nullptr || numChannels < 1 || frames <= 0 || ! (ratio > 0) || ! saltaSilencios (c, frames, ratio))
        return {};
    DetectorDeSilencio d (c.threshold, c.minSilenceFrames);
    d.feed (channels, numChannels, frames);
    d.finish();
    return saltosDelDetector (d, frames, c, ratio);
}
} // namespace corvantix::audio
