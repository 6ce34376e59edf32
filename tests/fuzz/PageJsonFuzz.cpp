// JSON from outside (a page's message, a typed message's text, a peer's frame) through the
// capped reader, then every number through the clamping conversions; and the posted text's
// short roads for typed commands and core calls, which must read only what the capped reader
// reads alike.
#include "bridge/PostedCoreCall.h"
#include "bridge/typed/PostedTypedCommand.h"
#include "platform/json/MessageNumbers.h"
#include "platform/json/PageJson.h"

#include <nlohmann/json.hpp>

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

    if (const auto typed = corvantix::typed::readPostedTypedCommand (text))
    {
        const auto general = decoded.value.getProperty ("payload", {});
        if (! decoded.ok() || decoded.value.getProperty ("eventId", {}) != juce::var ("toNative")
            || (*typed)["action"] != general["action"] || (*typed)["messageId"] != general["messageId"]
            || ! (*typed)["messageId"].hasSameTypeAs (general["messageId"]))
            __builtin_trap();
        juce::MemoryOutputStream bytes;
        const auto* block = (*typed)["data"].getBinaryData();
        if (block == nullptr || ! juce::Base64::convertFromBase64 (bytes, general["data"].toString()) || *block != bytes.getMemoryBlock())
            __builtin_trap();
    }

    // A core call read in one pass: the message the general reader reads, and the argument the
    // JSON library reads from the string it keeps.
    if (const auto call = corvantix::bridge::readPostedCoreCall (text))
    {
        const auto general = decoded.value.getProperty ("payload", {});
        if (! decoded.ok() || decoded.value.getProperty ("eventId", {}) != juce::var ("toNative"))
            __builtin_trap();
        for (const auto* key : { "action", "messageId", "id", "method" })
            if ((*call)[key] != general[key] || ! (*call)[key].hasSameTypeAs (general[key]))
                __builtin_trap();
        auto* read = corvantix::bridge::ReadCallArgument::in ((*call)["payloadJson"]);
        const auto document = read != nullptr ? read->take() : std::nullopt;
        const auto argumentText = general["payloadJson"].toString().toStdString();
        if (! document || ! nlohmann::json::accept (argumentText) || *document != nlohmann::json::parse (argumentText))
            __builtin_trap();
    }
    return 0;
}
