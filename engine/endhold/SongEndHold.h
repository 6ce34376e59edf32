#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

class MultiBusRouter;
class MusicTransport;

namespace corvantix::endhold
{
/** The playing song held to its end: the router renders its last part ahead, up to a time the
    change asks for, and holds it there, so that the next song is built while that part sounds
    and starts on the sample after it. Asked only once the router's part ahead can hold all that
    is left of the song. Needs the router and the transport, the song's and the device's rates,
    the song's pace and stretch delay, the device's block and the music resampler's ratio.
    Message thread. */
class SongEndHold
{
public:
    struct Needs
    {
        MultiBusRouter& router;
        MusicTransport& transport;
        const std::atomic<double>& sessionRate;
        const std::atomic<double>& deviceRate;
        /** The tempo ratio the song plays at (not above 0: unknown) and its stretch delay, seconds. */
        std::function<double()> tempoRatio;
        std::function<double()> stretchDelaySec;
        /** The output's block in samples (not above 0: no output). */
        std::function<int()> deviceBlock;
        /** Session samples per device sample of the music's resampler (not above 0: none). */
        std::function<double()> resamplerRatio;
    };

    explicit SongEndHold (Needs);

    /** The song rendered ahead to `endSec` (song seconds) and held there; false: not now. */
    bool holdToItsEnd (double endSec);
    /** The part ahead reached the end and the song's sources are left unread. */
    bool isHeld() const noexcept;
    /** That hold withdrawn; with putBack the transport goes back to where the listener is. */
    void giveUp (bool putBack);

    /** A place given to the transport in device samples lands on the session sample the
        resampler turns it into (times its ratio, rounded down): the first device sample that
        lands on `at` (or, at a ratio above one, on the one after it when none lands on it). */
    static juce::int64 transportPlaceOf (juce::int64 at, double ratio);

private:
    Needs needs;
};
} // namespace corvantix::endhold
