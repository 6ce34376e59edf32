/*
 * Places each position report on this machine's clock, using the smallest recent clock offset, and
 * carries that place forward in a straight line at the reported speed.
 */
#include "net/redundancy/PrimaryClock.h"

#include <cmath>
#include <limits>

namespace corvantix::redundancy
{
double PrimaryPlace::at (int64_t whenUs) const noexcept
{
    return positionSec + (double) (whenUs - atUs) * 1.0e-6 * speed;
}

void PrimaryClock::note (const Position& p, int64_t arrivalUs, double fallbackSpeed) noexcept
{
    const bool playing = (p.flags & Position::playingFlag) != 0 && (p.flags & Position::countingInFlag) == 0;
    // A sender's clock is a count of microseconds; one that says otherwise is read as the short form.
    const bool timed = p.timed && p.sentAtUs > 0 && p.positionAtUs > 0 && p.sentAtUs < (uint64_t) std::numeric_limits<int64_t>::max() / 2
                    && p.positionAtUs < (uint64_t) std::numeric_limits<int64_t>::max() / 2;
    // The short form leaves the samples and bestOffset as they were.
    if (! timed)
    {
        last = { p.positionSec, arrivalUs, playing && std::isfinite (fallbackSpeed) ? fallbackSpeed : 0.0 };
        return;
    }
    // Sent at 1,000,000 and arriving at 5,000,400 gives 4,000,400; if a sample in the window holds
    // 4,000,100, that one wins, and a positionAtUs of 1,000,050 lands at 5,000,150.
    const int64_t offset = arrivalUs - (int64_t) p.sentAtUs;
    samples[next] = { arrivalUs, offset };
    // Once the ring is full, the oldest sample is overwritten.
    next = (next + 1) % samples.size();
    count = count < samples.size() ? count + 1 : count;
    bestOffset = offset;
    for (size_t i = 0; i < count; ++i)
        if (arrivalUs - samples[i].arrivalUs <= windowUs && samples[i].offsetUs < bestOffset)
            bestOffset = samples[i].offsetUs;
    const double speed = playing ? (double) p.speedMicros * 1.0e-6 : 0.0;
    last = { p.positionSec, (int64_t) p.positionAtUs + bestOffset, std::isfinite (speed) ? speed : 0.0 };
}
} // namespace corvantix::redundancy
