#include "bridge/commands/CoreCommands.h"

#include "core/calls/Gateway.h"

#include <gtest/gtest.h>

namespace
{
    struct Gateway
    {
        ActionTable table;
        std::vector<std::pair<juce::String, juce::var>> replies;

        Gateway()
        {
            registerCoreCommandHandlers (table, [this] (const juce::String& script) { replies.push_back (decode (script)); });
        }

        /** The event id and message of a script, read back as the page's bridge reads it. */
        static std::pair<juce::String, juce::var> decode (const juce::String& script)
        {
            const juce::String head ("window.__JUCE__.backend.emitByBackend(");
            EXPECT_TRUE (script.startsWith (head) && script.endsWith ("');")) << script;
            const auto rest = script.substring (head.length(), script.length() - 3);
            const auto comma = rest.indexOf (", '");
            juce::String json;
            const auto quoted = rest.substring (comma + 3);   // kept alive while its characters are walked
            for (auto p = quoted.getCharPointer(); ! p.isEmpty(); ++p)
            {
                if (*p == '\\')
                    ++p;
                json += juce::String::charToString (*p);
            }
            return { rest.substring (1, comma - 1), juce::JSON::parse (json) };
        }

        juce::var invoke (std::initializer_list<std::pair<const char*, juce::var>> keys)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "CORE_INVOKE");
            for (const auto& [k, v] : keys)
                o->setProperty (k, v);
            const auto* handler = table.find ("CORE_INVOKE");
            EXPECT_NE (handler, nullptr);
            const auto before = replies.size();
            (*handler) (juce::var (o));
            EXPECT_EQ (replies.size(), before + 1) << "exactly one answer per request";
            return replies.back().second;
        }
    };

    juce::String responseOf (const juce::var& reply) { return reply.getProperty ("responseJson", {}).toString(); }
}

TEST (CoreInvokeCommand, AnswersOnFromNativeWithTheIdAsText)
{
    Gateway g;
    const auto reply = g.invoke ({ { "id", 7 }, { "method", "calculateCountInDuration" }, { "payloadJson", "[]" } });
    EXPECT_EQ (g.replies.back().first, "fromNative");
    EXPECT_EQ (reply.getProperty ("action", {}).toString(), "CORE_INVOKE_RESPONSE");
    EXPECT_TRUE (reply.getProperty ("id", {}).isString());
    EXPECT_EQ (reply.getProperty ("id", {}).toString(), "7");
    EXPECT_EQ (responseOf (reply), R"({"ok":true,"result":0.0})");

    EXPECT_EQ (g.invoke ({ { "method", "isCountSection" }, { "payloadJson", "{}" } }).getProperty ("id", {}).toString(), "");
    EXPECT_EQ (g.invoke ({ { "id", "a-1" }, { "method", "isCountSection" }, { "payloadJson", "null" } }).getProperty ("id", {}).toString(), "a-1");
}

TEST (CoreInvokeCommand, ArgumentsMustTravelAsJsonText)
{
    Gateway g;
    const auto missing = responseOf (g.invoke ({ { "id", 1 }, { "method", "isCountSection" } }));
    EXPECT_TRUE (missing.startsWith (R"({"error":"payloadJson parse error: )")) << missing;

    auto* object = new juce::DynamicObject();
    object->setProperty ("name", "count off");
    const auto asObject = responseOf (g.invoke ({ { "id", 2 }, { "method", "isCountSection" }, { "payloadJson", juce::var (object) } }));
    EXPECT_TRUE (asObject.contains ("payloadJson parse error")) << asObject;

    const auto unknown = responseOf (g.invoke ({ { "id", 3 }, { "method", "noSuchMethod" }, { "payloadJson", "{}" } }));
    EXPECT_EQ (unknown, R"({"error":"unknown method: noSuchMethod","ok":false})");
}

TEST (CoreInvokeCommand, SizeCapIsCharactersAndExactlyTheCapPasses)
{
    Gateway g;
    // A JSON string of exactly the cap: quotes around cap - 2 letters, one of them outside ASCII
    // so that characters, not bytes, are what is counted.
    const auto cap = (int) corvantix::cloud::kPayloadJsonCap;
    juce::String atCap = "\"" + juce::String::fromUTF8 ("\xc3\xb1") + juce::String::repeatedString ("a", cap - 3) + "\"";
    ASSERT_EQ (atCap.length(), cap);
    EXPECT_EQ (responseOf (g.invoke ({ { "id", 1 }, { "method", "isCountSection" }, { "payloadJson", atCap } })), R"({"ok":true,"result":false})");

    atCap << " ";
    EXPECT_EQ (responseOf (g.invoke ({ { "id", 2 }, { "method", "isCountSection" }, { "payloadJson", atCap } })),
               R"x({"error":"payloadJson too large (bridge limit)","ok":false})x");
}

TEST (CoreInvokeCommand, ASetWithBytesThatAreNotUtf8StillImports)
{
    Gateway g;
    // A set file whose locator name holds a byte that is not UTF-8, as a crafted upload can.
    const std::string xml = "<LiveSet><Locator><Time Value=\"0\"/><Name Value=\"Intro \xff\"/></Locator></LiveSet>";
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zip (compressed);
        zip.write (xml.data(), xml.size());
    }
    const auto base64 = juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
    const auto payload = "{\"bytesBase64\":\"" + base64 + "\"}";
    const auto reply = responseOf (g.invoke ({ { "id", 1 }, { "method", "parseAbletonFile" }, { "payloadJson", payload } }));
    EXPECT_TRUE (reply.startsWith (R"({"ok":true,"result":{"duration":0.0,"parsed":true)")) << reply;
    EXPECT_TRUE (reply.contains (R"("name":"Intro")")) << reply;
}
