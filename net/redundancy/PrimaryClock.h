#pragma once

#include "net/redundancy/Datagrams.h"

#include <array>
#include <cstdint>

// Where the primary's output stands, on this machine's clock. A report says where the primary
// is heard at a time of the primary's own clock; the two clocks run apart by an offset that the
// quickest recent report shows best (its arrival less its send time is the offset plus the least
// delay the network and both machines added), so a report held up on the way is still placed
// by when it left, and the primary's place is carried on to the moment it is compared or aimed at.
namespace corvantix::redundancy
{
/** The primary heard at positionSec at atUs (this machine's clock), moving at speed song
    seconds per second. */
struct PrimaryPlace
{
    double positionSec = 0;
    int64_t atUs = 0;
    double speed = 0;

    double at (int64_t whenUs) const noexcept;
};

class PrimaryClock
{
public:
    /** A report that arrived at arrivalUs (this machine's clock). A report of the short form
        carries no clock: it is taken as heard on arrival, moving at fallbackSpeed while the
        primary plays. */
    void note (const Position&, int64_t arrivalUs, double fallbackSpeed) noexcept;
    /** The last report's place; atUs 0 before the first. */
    PrimaryPlace place() const noexcept { return last; }
    /** The offset the quickest report of the window shows (this clock less the primary's). */
    int64_t offsetUs() const noexcept { return bestOffset; }
    void reset() noexcept { *this = PrimaryClock {}; }

    /** How long a report's offset is remembered: long enough to meet a quick one, short
        enough that the two clocks' drift apart stays well under a millisecond. */
    static constexpr int64_t windowUs = 10'000'000;

private:
    struct Sample
    {
        int64_t arrivalUs = 0;
        int64_t offsetUs = 0;
    };
    std::array<Sample, 128> samples {};
    size_t count = 0, next = 0;
    int64_t bestOffset = 0;
    PrimaryPlace last;
};
} // namespace corvantix::redundancy
