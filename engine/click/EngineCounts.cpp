/*
 * Turns count settings in seconds and decibels into sample positions and gains. The functions
 * share no state and work from their arguments alone. planRegionVoice filters and shifts the beats
 * of a ready schedule, while countSourceWindowSamples and elapsedInRegion relate song time to
 * transport time through the tempo ratio, taking a ratio that is not positive as 1.
 */
#include "engine/click/EngineCounts.h"
#include "platform/json/MessageNumbers.h"

#include "core/song/CountInSchedule.h"
#include "platform/json/Utf8Text.h"

#include <cmath>

namespace corvantix::counts
{
    std::array<float, 4> layerLevelsFromDb (const IncomingClickConfig& c) noexcept
    {
        auto level = [] (float d) { return d > -60.0f ? std::pow (10.0f, d / 20.0f) : 0.0f; };
        return { level (c.accentDb), level (c.quarterDb), level (c.eighthDb), level (c.sixteenthDb) };
    }

    RegionVoicePlan planRegionVoice (double bpm, int numerator, int denominator, const juce::String& announceKey, int bars,
                                     double delay, double span, double rate)
    {
        RegionVoicePlan plan;
        const auto s = corvantix::state::buildCountInSchedule (bpm, numerator, denominator, announceKey.toStdString(), bars);
        plan.scheduleSeconds = s.totalDuration;
        for (const auto& b : s.beats)
        {
            const auto key = corvantix::json::textFromUtf8Checked (b.key);
            const bool digits = key.isNotEmpty() && key.containsOnly ("0123456789");
            if (key.isEmpty() || ! (digits || key == announceKey))
                continue;
            const double t = b.time + delay;
            // A beat up to 50 ms early is kept and clamped to sample 0 below; one within 0.1 ms of
            // the span's end is dropped, and a span of 0 or less cuts nothing.
            if (t < -0.05 || (span > 0 && t >= span - 0.0001))
                continue;
            plan.beats.emplace_back (key, corvantix::json::toSamplePosition (std::max (t, 0.0) * rate + 0.5));
        }
        double length = std::max (s.totalDuration + delay, 0.0);
        if (span > 0 && span < length)
            length = span;
        plan.lengthSamples = corvantix::json::toSamplePosition (length * rate + 0.5);
        return plan;
    }

    std::optional<std::pair<juce::int64, juce::int64>> countSourceWindowSamples (double startSec, double endSec, bool muteClick,
                                                                                 bool muteGuide, double ratio, double delaySec, double rate) noexcept
    {
        // The comparisons are negated so that a NaN start, end or rate is refused as well.
        if (! (muteClick || muteGuide) || ! (startSec >= 0) || ! (startSec < endSec) || ! (rate > 0))
            return std::nullopt;
        const double r = ratio > 0 ? ratio : 1.0;
        // Song second 10 at ratio 1.25 with a 0.1 s delay falls at 8.1 s, sample 388800 at 48 kHz.
        return std::make_pair ((juce::int64) std::llround ((startSec / r + delaySec) * rate),
                               (juce::int64) std::llround ((endSec / r + delaySec) * rate));
    }

    double elapsedInRegion (double transportSeconds, double tempoRatio, double stretchDelaySec, double regionStartSec) noexcept
    {
        const double r = tempoRatio > 0 ? tempoRatio : 1.0;
        // At ratio 1.25 and no delay, transport second 9 is song second 11.25; for a region
        // starting at 10 that gives 1.25 / 1.25 = 1 s elapsed.
        return std::max ((transportSeconds * r - stretchDelaySec - regionStartSec) / r, 0.0);
    }
}
