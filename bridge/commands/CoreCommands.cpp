#include "bridge/commands/CoreCommands.h"

#include "bridge/PageEventScript.h"
#include "bridge/PageJson.h"
#include "bridge/PostedCoreCall.h"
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

    void encode (std::string_view bytes, std::string& into) override
    {
        std::size_t plain = 0;
        while (plain < bytes.size() && PageEventScript::passesUnchanged ((unsigned char) bytes[plain]))
            ++plain;
        if (plain == bytes.size())
        {
            into.append (bytes);
            return;
        }
        // Anything else as the script itself would quote it.
        scratch.truncate (scratchStart);
        scratch.stringContent (bytes);
        into.append (scratch.writtenSince (scratchStart));
    }
    void writeEncoded (std::string_view bytes) override { script.verbatim (bytes); }

    PageEventScript& script;
    const std::size_t start;
    PageEventScript scratch { {} };
    const std::size_t scratchStart = scratch.size();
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

        // The event as emitirAlFrontend writes {"action", "id", "responseJson"}.
        PageEventScript script ("fromNative");
        script.syntax (R"({"action": "CORE_INVOKE_RESPONSE", "id": ")");
        script.stringContent (bytesOf (id));
        script.syntax (R"(", "responseJson": ")");
        ResponseJsonOut out (script);
        if (auto* read = corvantix::bridge::ReadCallArgument::in (member))
        {
            // Read as the page's message was: nothing left to parse.
            if (auto document = read->take())
                corvantix::cloud::writeCoreInvokeResponse (bytesOf (method), *document, out);
            else
            {
                const auto text = corvantix::cloud::envelopeText (corvantix::cloud::failure ("payloadJson already read"));
                out.write (text.data(), text.size());
            }
        }
        else if (const auto* kept = corvantix::bridge::EmbeddedJsonText::in (member))
        {
            // Kept within the cap as the page's message was read: parsed here, once.
            corvantix::cloud::writeCoreInvokeResponse (bytesOf (method), kept->text, out);
        }
        // No more characters than bytes: a text within the cap in bytes is never counted.
        else if (const auto payload = textOf (message, "payloadJson"); bytesOf (payload).size() > corvantix::cloud::kPayloadJsonCap
            && corvantix_bridge_limits::exceedsCap (payload, (int) corvantix::cloud::kPayloadJsonCap, "CORE_INVOKE"))
        {
            const auto text = corvantix::cloud::envelopeText (corvantix::cloud::failure (corvantix::cloud::kPayloadTooLarge));
            out.write (text.data(), text.size());
        }
        else
            corvantix::cloud::writeCoreInvokeResponse (bytesOf (method), bytesOf (payload), out);
        script.syntax ("\"}");

        if (reply)
            reply (script.finish());
    });
}
