#include "bridge/commands/CoreCommands.h"

#include "bridge/PageEventScript.h"
#include "bridge/PageJson.h"
#include "bridge/commands/MessageKeys.h"
#include "core/calls/Gateway.h"
#include "platform/json/BridgeLimits.h"

namespace
{
using corvantix::bridge::textOf;

/** The envelope's text straight into the "responseJson" string of the reply's script. */
struct ResponseJsonOut final : corvantix::cloud::EnvelopeOut
{
    explicit ResponseJsonOut (PageEventScript& s) : script (s), start (s.size()) {}

    void write (const char* bytes, std::size_t count) override { script.stringContent ({ bytes, count }); }
    // Quotes and backslashes grow by half again or more once escaped twice.
    void expect (std::size_t bytes) override { script.reserve (bytes + bytes / 2); }
    void restart() override { script.truncate (start); }

    PageEventScript& script;
    const std::size_t start;
};

// The text's own end: a String holds no NUL before it, and the C library finds it faster.
std::string_view bytesOf (const juce::String& s) { return { s.toRawUTF8() }; }
} // namespace

void registerCoreCommandHandlers (ActionTable& table, CoreReplySink reply)
{
    table.add ("CORE_INVOKE", [reply = std::move (reply)] (const juce::var& message)
    {
        const auto id = textOf (message, "id");
        const auto method = textOf (message, "method");
        const auto member = message.getProperty ("payloadJson", {});
        const auto payload = textOf (message, "payloadJson");

        // The event as emitirAlFrontend writes {"action", "id", "responseJson"}.
        PageEventScript script ("fromNative");
        script.syntax (R"({"action": "CORE_INVOKE_RESPONSE", "id": ")");
        script.stringContent (bytesOf (id));
        script.syntax (R"(", "responseJson": ")");
        ResponseJsonOut out (script);
        const auto payloadBytes = bytesOf (payload);
        if (const auto* kept = corvantix::bridge::EmbeddedJsonText::in (member))
        {
            // Kept within the cap as the page's message was read: parsed here, once.
            corvantix::cloud::writeCoreInvokeResponse (bytesOf (method), kept->text, out);
        }
        // No more characters than bytes: a text within the cap in bytes is never counted.
        else if (payloadBytes.size() > corvantix::cloud::kPayloadJsonCap
            && corvantix_bridge_limits::exceedsCap (payload, (int) corvantix::cloud::kPayloadJsonCap, "CORE_INVOKE"))
        {
            const auto text = corvantix::cloud::envelopeText (corvantix::cloud::failure (corvantix::cloud::kPayloadTooLarge));
            out.write (text.data(), text.size());
        }
        else
            corvantix::cloud::writeCoreInvokeResponse (bytesOf (method), payloadBytes, out);
        script.syntax ("\"}");

        if (reply)
            reply (script.finish());
    });
}
