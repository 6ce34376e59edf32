#pragma once

#include "core/calls/EnvelopeOut.h"

#include <nlohmann/json.hpp>

#include <functional>

#include <string>
#include <string_view>

/** The by-name gateway into the pure-logic core. A method name and its parsed arguments in,
    an envelope out: {"ok": true, "result": ...} or {"ok": false, "error": text}. Stateless;
    nothing raised inside a method leaves it.
*/
namespace corvantix::cloud
{
    nlohmann::json invokeMethod (std::string_view method, const nlohmann::json& payload);

    /** Writes a method's result once it has been worked out. */
    using ResultWriter = std::function<void (JsonOut& out)>;

    /** One method of the table, in dispatch order; `call` is null for a method whose rules
        this build does not hold yet. A method whose result can be large also has `prepare`:
        it does the work, lets the payload go, and gives what writes the same result as
        `call` without building it as a document first. */
    struct CoreMethod
    {
        std::string_view name;
        nlohmann::json (*call) (const nlohmann::json& payload);
        ResultWriter (*prepare) (nlohmann::json payload) = nullptr;
    };

    /** Every method name the gateway knows, in dispatch order. */
    const std::vector<CoreMethod>& coreMethods();

    nlohmann::json failure (std::string error);

    /** Compact one-line JSON, members in key order, UTF-8 unescaped. Text that is not valid
        UTF-8 (names read from uploaded bytes) is written with U+FFFD in place of the bad
        bytes instead of failing the reply. */
    std::string envelopeText (const nlohmann::json& envelope);

    /** The whole of one "CORE_INVOKE" after its size check: strict parse of the argument
        text, the call, and the envelope's text, written once to `out`. Never throws. */
    void writeCoreInvokeResponse (std::string_view method, std::string_view payloadJson, EnvelopeOut& out) noexcept;

    /** The same, for an argument already read from the page's message: it is moved from. */
    void writeCoreInvokeResponse (std::string_view method, nlohmann::json& payload, EnvelopeOut& out) noexcept;

    /** The same envelope as one string. */
    std::string coreInvokeResponse (std::string_view method, std::string_view payloadJson);

    /** The bridge's cap on "payloadJson", in characters. */
    inline constexpr std::size_t kPayloadJsonCap = 67108864;
    inline constexpr const char* kPayloadTooLarge = "payloadJson too large (bridge limit)";
}
