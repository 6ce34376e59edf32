#pragma once

#include "platform/json/MessageNumbers.h"
#include "core/song/NumberGuards.h"

#include <juce_core/juce_core.h>

/** The sample whose span holds a time: floor(seconds x rate), with a millionth of a sample of
    slack so that a time naming a sample exactly (1.95 s at 48 kHz is 93600) is not pushed to the
    sample before by floating noise (1.95 x 48000 gives 93599.99999999999). The music's seek and
    loop targets and the click's position use this one rule, so they land on the same sample.
    Held within 2^53 either way (0 for NaN), where a double still counts every sample and where
    a latency added or a ratio applied afterwards stays far inside 64 bits, whatever time a
    message gave. Any thread. */
inline juce::int64 sampleAtTime (double seconds, double rate) noexcept
{
    return (juce::int64) corvantix::numeric::floorToInt64 (corvantix::json::clampToSamplePositions (seconds * rate + 1.0e-6));
}
