// The playing song held to its end for a change of song: the router renders its last part
// ahead and holds it while the next song is built. Message thread.
#include "engine/endhold/SongEndHold.h"

#include "engine/output/MultiBusRouter.h"
#include "engine/output/MusicTransport.h"

#include <cmath>

namespace corvantix::endhold
{
SongEndHold::SongEndHold (Needs n) : needs (std::move (n)) {}

juce::int64 SongEndHold::transportPlaceOf (juce::int64 at, double ratio)
{
    if (! (ratio > 0) || ratio == 1.0)
        return at;
    auto p = (juce::int64) std::llround ((double) at / ratio);
    while ((juce::int64) ((double) p * ratio) < at)
        ++p;
    while (p > 0 && (juce::int64) ((double) (p - 1) * ratio) >= at)
        --p;
    return p;
}

bool SongEndHold::holdToItsEnd (double endSec)
{
    // The end on the transport's own samples (the song's seconds over its pace), asked only
    // once the output can hold all that is left of the song.
    const double session = needs.sessionRate.load(), device = needs.deviceRate.load();
    const double pace = needs.tempoRatio(), stretch = needs.stretchDelaySec();
    const double ratio = pace > 0 ? pace : 1.0;
    if (! (session > 0) || ! (device > 0) || ! needs.transport.isPlaying())
        return false;
    const double delay = stretch > 0 ? stretch : 0.0;
    const auto end = (juce::int64) std::llround ((endSec / ratio + delay) * session);
    const double left = (double) (end - needs.transport.getNextReadPosition()) / session * device;
    // The part ahead never holds more than the ring, however fast it fills: all that is left
    // fits with a block to spare for what the read position runs ahead of the listener. A few
    // blocks more would leave a large block's hold too short to build the next song under.
    const int output = needs.deviceBlock();
    const int block = output > 0 ? output : 512;
    if (left + block > needs.router.getChangeAheadCapacity())
        return false;
    return needs.router.holdSongToItsEnd (end);
}

bool SongEndHold::isHeld() const noexcept
{
    return needs.router.isHeldToItsEnd();
}

void SongEndHold::giveUp (bool putBack)
{
    // The router tells the listener's place in session samples.
    const auto heard = needs.router.giveUpHoldToItsEnd();
    const double ratio = needs.resamplerRatio();
    if (putBack && heard >= 0)
        needs.transport.setNextReadPosition (transportPlaceOf (heard, ratio > 0 ? ratio : 1.0));
}
} // namespace corvantix::endhold
