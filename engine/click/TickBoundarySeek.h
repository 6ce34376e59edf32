#pragma once

#include <optional>

/** The boundary seek the engine's tick carries out on the message thread, unlike the sample-
    exact one the audio thread cuts: armed with a trigger and a target, it fires once, when the
    playing song has reached a positive trigger, and is disarmed then. Message thread only. */
class TickBoundarySeek
{
public:
    void arm (double triggerSec, double targetSec, bool isActive) noexcept
    {
        trigger = triggerSec;
        target = targetSec;
        active = isActive;
        fired = false;
    }

    bool isArmed() const noexcept { return active; }
    double triggerSeconds() const noexcept { return trigger; }
    double targetSeconds() const noexcept { return target; }

    /** The target, when the seek fires at this song time. */
    std::optional<double> take (double songTime, bool playing) noexcept
    {
        if (! active || ! playing || fired || ! (trigger > 0.0) || ! (songTime >= trigger))
            return std::nullopt;
        fired = true;
        active = false;
        return target;
    }

private:
    double trigger = 0.0, target = 0.0;
    bool active = false, fired = false;
};
