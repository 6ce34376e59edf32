#pragma once

#include "platform/json/MessageNumbers.h"

// The clamping conversions live below every layer that reads outside numbers; the bridge keeps
// its names.
namespace corvantix::bridge
{
    using corvantix::json::clampToSamplePositions;
    using corvantix::json::flag;
    using corvantix::json::flagOr;
    using corvantix::json::floatNumber;
    using corvantix::json::floatOr;
    using corvantix::json::integer;
    using corvantix::json::integerOr;
    using corvantix::json::number;
    using corvantix::json::numberOr;
    using corvantix::json::samplePositionCap;
    using corvantix::json::saturatingCast;
    using corvantix::json::toBool;
    using corvantix::json::toDouble;
    using corvantix::json::toFloat;
    using corvantix::json::toInt;
    using corvantix::json::toInt64;
    using corvantix::json::toSamplePosition;
}
