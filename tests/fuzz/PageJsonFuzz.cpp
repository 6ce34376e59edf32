// JSON from outside (a page's message, a typed message's text, a peer's frame) through the
// capped reader, then every number through the clamping conversions.
#include "platform/json/MessageNumbers.h"
#include "platform/json/PageJson.h"

#include <cstdint>
#include <string_view>

namespace
{
void touchNumbers (const juce::var& v, int depth)
{
    (void) corvantix::json::toInt64 (v);
    (void) corvantix::json::toInt (v);
    (void) corvantix::json::toFloat (v);
    (void) corvantix::json::toBool (v);
    if (depth > 8)
        return;
    if (auto* a = v.getArray())
        for (const auto& e : *a)
            touchNumbers (e, depth + 1);
    if (auto* o = v.getDynamicObject())
        for (const auto& p : o->getProperties())
            touchNumbers (p.value, depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), data == nullptr ? 0 : size);
    const auto decoded = corvantix::json::decodePageJson (text);
    if (decoded.ok())
        touchNumbers (decoded.value, 0);
    // The same text read as a posted message whose call argument is kept for its handler.
    static const corvantix::json::EmbeddedText argument { "payload", "CORE_INVOKE", "payloadJson", 4096 };
    const auto posted = corvantix::json::decodePageJson (text, corvantix::json::pageMessageLimits(), argument);
    if (posted.ok() != decoded.ok())
        __builtin_trap();
    if (posted.ok())
        touchNumbers (posted.value, 0);
    return 0;
}
