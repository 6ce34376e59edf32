#pragma once

#include "platform/json/PageJson.h"

// The capped reader lives below every layer that meets outside JSON; the bridge keeps its names.
namespace corvantix::bridge
{
    using corvantix::json::DecodedJson;
    using corvantix::json::JsonLimits;
    using corvantix::json::decodePageJson;
    using corvantix::json::pageMessageLimits;
}
