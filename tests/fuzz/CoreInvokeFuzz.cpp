// What the page hands the core by name: a whole "toNative" message with its "CORE_INVOKE", or
// any text given as the argument of every method the gateway knows.
#include "core/calls/Gateway.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace corvantix::cloud;
    const std::string_view text (reinterpret_cast<const char*> (data), data == nullptr ? 0 : size);
    const auto message = nlohmann::json::parse (text, nullptr, false);
    if (message.is_object() && message.contains ("payload") && message["payload"].is_object())
    {
        const auto& payload = message["payload"];
        const auto method = payload.value ("method", std::string());
        const auto argument = payload.contains ("payloadJson") && payload["payloadJson"].is_string() ? payload["payloadJson"].get<std::string>() : std::string();
        (void) coreInvokeResponse (method, argument);
        return 0;
    }
    for (const auto& m : coreMethods())
        (void) coreInvokeResponse (m.name, text);
    return 0;
}
