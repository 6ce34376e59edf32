#include "bridge/commands/CoreCommands.h"

#include "bridge/PageEventScript.h"
#include "bridge/PageJson.h"
#include "bridge/PostedCoreCall.h"
#include "core/calls/Gateway.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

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

namespace
{
    /** What one page message text comes to: the reader's refusal, or the script the handler
        answers with (the message itself, written out, when it is not a core call). */
    struct Road
    {
        bool read = false;
        juce::String error;
        juce::String script;
        bool argumentKept = false;
    };

    Road roadOf (const std::string& text, bool asPosted)
    {
        const auto decoded = asPosted ? corvantix::bridge::decodePageMessageJson (text) : corvantix::bridge::decodePageJson (std::string_view (text));
        Road road { decoded.ok(), decoded.error, {}, false };
        if (! decoded.ok())
            return road;
        const auto message = decoded.value.hasProperty ("payload") ? decoded.value.getProperty ("payload", {}) : decoded.value;
        road.argumentKept = corvantix::bridge::EmbeddedJsonText::in (message.getProperty ("payloadJson", {})) != nullptr;
        ActionTable table;
        registerCoreCommandHandlers (table, [&road] (const juce::String& script) { road.script = script; });
        const auto* handler = table.find ("CORE_INVOKE");
        if (handler != nullptr && message.getProperty ("action", {}).toString() == "CORE_INVOKE")
            (*handler) (message);
        else
            road.script = juce::JSON::toString (decoded.value, true);
        return road;
    }

    /** The road of the posted text, after checking that it answers as the string would. */
    Road expectSameRoad (const std::string& text, bool kept)
    {
        const auto posted = roadOf (text, true);
        const auto asString = roadOf (text, false);
        const auto shown = text.substr (0, 160);
        EXPECT_EQ (posted.read, asString.read) << shown;
        EXPECT_EQ (posted.error, asString.error) << shown;
        EXPECT_EQ (posted.script, asString.script) << shown;
        EXPECT_EQ (posted.argumentKept, kept) << shown;
        return posted;
    }

    std::string quotedJson (const std::string& json)
    {
        // Written in runs: the cap's case quotes a text of 64 MB, slow a character at a time
        // under the sanitizers.
        std::string out;
        out.reserve (json.size() + json.size() / 8);
        size_t from = 0;
        for (auto at = json.find_first_of ("\"\\"); at != std::string::npos; at = json.find_first_of ("\"\\", from))
        {
            out.append (json, from, at - from).append (1, '\\').append (1, json[at]);
            from = at + 1;
        }
        return out.append (json, from, std::string::npos);
    }

    std::string posted (const std::string& members)
    {
        return R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","messageId":7,"id":1,"method":"parseCSVSections",)" + members + "}}";
    }
}

// The argument text kept as the posted message is read answers byte for byte as the text read
// into a string and parsed after; whatever is not kept, or refused, goes as it went.
TEST (CoreInvokeCommand, TheArgumentKeptFromThePostedMessageAnswersAsTheStringWould)
{
    const std::string csv = R"(#,Name,Start,End,Length\r\nR1,Intro,1.1.00,5.1.00,4.0.00\r\nR2,\"Verse, 1\",5.1.00,9.1.00,4.0.00\r\n)";
    const std::string call = R"({"csvText":")" + csv + R"(","bpm":120,"timeSignature":[4,4]})";
    const struct
    {
        std::string text;
        bool kept;
    } cases[] = {
        { posted (R"("payloadJson":")" + quotedJson (call) + "\""), true },
        { posted (R"("payloadJson" : 	")" + quotedJson (call) + "\" "), true },
        // Escapes of every kind in the argument text, and in the list's names
        { posted (R"("payloadJson":"{\"csvText\":\"#,Name,Start\\r\\n1,Intro \u00f1\ud83c\udfb5\/,0:04\\n2,Caf\u00e9 \\\"x\\\",0:08\\n3,\\u00e9\\ud83c\\udfb5,0:12\",\"bpm\":90}")"), true },
        { posted (R"("payloadJson":"{\"csvText\":\"\",\"bpm\":120}")"), true },
        { posted (R"("payloadJson":"{\"csvText\":\"M1,Intro,1.1.00\\r\\nM2,Verse,5.1.00\\r\\n\\r\\n\",\"bpm\":120}")"), true },
        { posted (R"("payloadJson":"{\"csvText\":\"#,Name,Start\\r\\nM1,Intro,00:00:01:05\\r\\n\",\"bpm\":120}")"), true },
        // Not one JSON text: the parse error the string gets
        { posted (R"("payloadJson":"{\"csvText\":")"), true },
        { posted (R"("payloadJson":"{} x")"), true },
        { posted (R"("payloadJson":"")"), true },
        { posted (R"("payloadJson":"{\"csvText\":\"\\ud800\"}")"), true },
        // Half of a character reads as U+FFFD in its string, on either road
        { posted (R"("payloadJson":"[\ud800]")"), true },
        // Refused by the message's reader however it is read: a NUL ends no text
        { posted (R"("payloadJson":"{}\u0000 x")"), false },
        { posted ("\"payloadJson\":\"[\t]\""), false },
        { posted ("\"payloadJson\":\"[\xff]\""), false },
        { posted (R"("payloadJson":"[\q]")"), false },
        { posted (R"("payloadJson":"[1]")") + ",", false },
        { R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","payloadJson":"[1]")", false },
        // Not a string, not yet a core call, or no longer one
        { posted (R"("payloadJson":{"csvText":""})"), false },
        { posted (R"("payloadJson":7)"), false },
        { R"({"eventId":"toNative","payload":{"payloadJson":"[1]","action":"CORE_INVOKE","id":2,"method":"isCountSection"}})", false },
        { R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","payloadJson":"[1]","action":"SET_AUTOMATION"}})", false },
        { R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","payloadJson":"{\"a\":1}","action":"CORE_INVOKE","id":3,"method":"isCountSection"}})", true },
        { R"({"eventId":"toNative","payload":{"action":["CORE_INVOKE"],"payloadJson":"[1]"}})", false },
        // Elsewhere than the posted message's own
        { R"({"action":"CORE_INVOKE","id":"b","method":"isCountSection","payloadJson":"{\"name\":\"Count\"}"})", false },
        { R"({"eventId":"toNative","other":{"action":"CORE_INVOKE","payloadJson":"[1]"}})", false },
        { R"({"eventId":"toNative","payload":{"action":"SET_AUTOMATION","data":{"action":"CORE_INVOKE","payloadJson":"[1]"}}})", false },
    };
    for (const auto& c : cases)
        expectSameRoad (c.text, c.kept);

    // The answers themselves: the sections, the parse error, the list refused with its reason.
    const auto answer = [&] (int i) { return roadOf (cases[i].text, true).script; };
    EXPECT_TRUE (answer (0).contains (R"(\\"name\\":\\"Intro\\")")) << answer (0);
    EXPECT_TRUE (answer (2).contains (R"(\\"startTime\\":8.0,\\"type\\":)")) << answer (2);
    EXPECT_TRUE (answer (3).contains (R"(\\"result\\":[])")) << answer (3);
    EXPECT_TRUE (answer (6).contains ("payloadJson parse error: ")) << answer (6);
    EXPECT_TRUE (answer (5).contains (R"(\\"ok\\":false)")) << answer (5);
}

// The cap holds for a kept argument as for the string: one of the cap's bytes is kept and
// answered, one past it is refused as too large, as the string is.
TEST (CoreInvokeCommand, TheArgumentKeptFromThePostedMessageKeepsTheCap)
{
#if defined(__SANITIZE_THREAD__)
    // One thread reading 64 MB four times: the race detector has nothing to look at, and its
    // instrumented reader takes minutes over it. The plain and address-sanitized builds run it.
    GTEST_SKIP() << "single-threaded and of the cap's full size";
#endif
    const auto cap = corvantix::cloud::kPayloadJsonCap;
    const auto argument = [] (std::size_t bytes) { return "\"" + std::string (bytes - 2, 'a') + "\""; };
    const auto text = [&] (std::size_t bytes) { return posted (R"("payloadJson":")" + quotedJson (argument (bytes)) + "\""); };
    expectSameRoad (text (cap), true);
    EXPECT_TRUE (expectSameRoad (text (cap + 1), false).script.contains ("payloadJson too large (bridge limit)"));
}

namespace
{
    /** The script the one-pass reader's payload answers with, or nothing when it leaves the
        text to the general reader. */
    std::optional<juce::String> onePassScript (const std::string& text)
    {
        auto payload = corvantix::bridge::readPostedCoreCall (text);
        if (! payload)
            return std::nullopt;
        ActionTable table;
        juce::String script;
        registerCoreCommandHandlers (table, [&script] (const juce::String& s) { script = s; });
        (*table.find ("CORE_INVOKE")) (*payload);
        return script;
    }

    /** The script of a call's answer written the plain way: the result built as a document,
        its envelope dumped to text and that text quoted for the script. */
    juce::String documentScript (const std::string& id, const std::string& method, const std::string& payloadJson)
    {
        std::string envelope;
        try
        {
            envelope = corvantix::cloud::envelopeText (corvantix::cloud::invokeMethod (method, nlohmann::json::parse (payloadJson)));
        }
        catch (const nlohmann::json::parse_error& e)
        {
            envelope = corvantix::cloud::envelopeText (corvantix::cloud::failure (std::string ("payloadJson parse error: ") + e.what()));
        }
        PageEventScript script ("fromNative");
        script.syntax (R"({"action": "CORE_INVOKE_RESPONSE", "id": ")");
        script.stringContent (id);
        script.syntax (R"(", "responseJson": ")");
        script.stringContent (envelope);
        script.syntax ("\"}");
        return script.finish();
    }

    /** A marker list's call as the page posts it: the argument written by JSON.stringify and the
        message around it again; `ascii` as a writer that escapes every character past ASCII. */
    std::string postedCsvCall (const std::string& csv, bool ascii, nlohmann::json extra = nlohmann::json::object())
    {
        auto argument = nlohmann::json ({ { "csvText", csv }, { "bpm", 120 }, { "timeSignature", { 4, 4 } } });
        argument.update (extra);
        const auto message = nlohmann::json ({ { "eventId", "toNative" },
                                               { "payload", { { "action", "CORE_INVOKE" }, { "messageId", 7 }, { "id", "c1" },
                                                              { "method", "parseCSVSections" }, { "payloadJson", argument.dump (-1, ' ', ascii) } } } });
        return message.dump (-1, ' ', ascii);
    }
}

// The posted call read in one pass (the message and its argument together) answers byte for
// byte as the message read by the general reader and its argument parsed after; a text that
// reader refuses is left to it.
TEST (CoreInvokeCommand, ThePostedCallReadInOnePassAnswersAsTheGeneralRoad)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<std::string> lists {
        "#,Name,Start,End,Length\r\nR1,Intro,1.1.00,5.1.00,4.0.00\r\nR2,Verse 1,5.1.00,9.1.00,4.0.00\r\n",
        "#,Name,Start,End,Length\nM1,Intro,1.1.00,,\nM2,Chorus,9.1.00,,\n",
        bom + "#,Name,Start\r\nM1,Intro,1.1.00\r\n",
        // Quotes: commas and doubled quotes inside a name, text after the closing quote
        "#,Name,Start\r\nR1,\"Verse, part 2\",5.1.00\r\nR2,\"Say \"\"hey\"\"\",9.1.00\r\nR3,\"Solo\" x,13.1.00\r\n",
        // Empty, blank and repeated names; too few fields; positions as seconds and clock times
        "#,Name,Start\r\nM1,,1.1.00\r\nM2,   ,2.1.00\r\nM3,Intro\r\nM4,Chorus,8.000\r\nM5,Chorus,0:12.5\r\nM6,Chorus,1:00:00\r\n",
        // Out of order, a label track's tabs, a bar that cannot be read
        "#,Name,Start\r\nM2,Outro,9.1.00\r\nM1,Intro,abc\r\n",
        "0.000000\t4.000000\tIntro\n4.000000\t8.000000\tVerse\n\\\t100\t200\n",
        // Characters the reply's two quotings escape: past ASCII, beyond U+FFFF, quotes of both kinds,
        // a backslash, control characters
        "#,Name,Start\r\nM1,Caf\xC3\xA9 \xF0\x9F\x8E\xB5,1.1.00\r\nM2,It's \\ here,5.1.00\r\nM3,tab\there\x01,9.1.00\r\nM4,\xC3\x97 2 Coro,13.1.00\r\nM5,Exhortaci\xC3\xB3n final,17.1.00\r\n",
        // Refused with a reason: frames in the positions; nothing usable
        "#,Name,Start\r\nM1,Intro,00:00:01:05\r\n",
        "#,Name,Start\r\n\r\n",
        "",
    };
    for (const auto& csv : lists)
        for (const bool ascii : { false, true })
        {
            const auto text = postedCsvCall (csv, ascii);
            const auto onePass = onePassScript (text);
            ASSERT_TRUE (onePass.has_value()) << text;
            EXPECT_EQ (*onePass, roadOf (text, true).script) << text;
            const auto argument = nlohmann::json::parse (text)["payload"]["payloadJson"].get<std::string>();
            EXPECT_EQ (*onePass, documentScript ("c1", "parseCSVSections", argument)) << text;
        }

    // The other members as the library reads them: a metre map, a tempo of 0, one of another kind,
    // a repeated key (the last wins), members in another order and with white space.
    const std::string csv = "#,Name,Start\r\nM1,Intro,1.1.00\r\nM2,Verse,6.1.00\r\n";
    const std::vector<std::string> texts {
        postedCsvCall (csv, false, { { "timeSignatureMap", { { { "time", 0 }, { "timeSignature", { 4, 4 } } }, { { "time", 8 }, { "timeSignature", { 3, 4 } } } } } }),
        postedCsvCall (csv, false, { { "bpm", 0 } }),
        postedCsvCall (csv, false, { { "bpm", "fast" }, { "timeSignature", nullptr } }),
        postedCsvCall (csv, false, { { "bpm", 97.25 }, { "timeSignature", { 6, 8 } } }),
        // Escapes of every kind in both quotings
        posted (R"("payloadJson":"{\"csvText\":\"#,Name,Start\\r\\n1,Intro \u00f1\ud83c\udfb5\/,0:04\\n2,Caf\u00e9 \\\"x\\\",0:08\\n3,\\u00e9\\ud83c\\udfb5\\/\\b,0:12\",\"bpm\":90}")"),
        R"({ "payload" : { "id" : 4 , "payloadJson" : "{ \"bpm\" : 120 , \"csvText\" : \"M1,Intro,1.1.00\", \"csvText\" : \"M1,Coro,5.1.00\" }" , "method" : "parseCSVSections" , "action" : "CORE_INVOKE" } , "eventId" : "toNative" })",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":5,"method":"parseCSVSections","payloadJson":"{\"csvText\":\"M1,Intro,1.1.00\",\"bpm\":1e2,\"x\":[{\"y\":\"]}\\\"\"}],\"z\":true}"}})",
    };
    for (const auto& text : texts)
    {
        const auto onePass = onePassScript (text);
        ASSERT_TRUE (onePass.has_value()) << text;
        EXPECT_EQ (*onePass, roadOf (text, true).script) << text;
    }

    // What the general reader refuses, or reads otherwise, the one-pass reader leaves to it.
    const std::vector<std::string> left {
        postedCsvCall ("M1,Intro,1.1.00", false) + "x",
        "{\"eventId\":\"toNative\",\"payload\":{\"action\":\"CORE_INVOKE\",\"id\":1,\"method\":\"parseCSVSections\",\"payloadJson\":\"{\\\"csvText\\\":\\\"M1,Caf\xC3,1.1.00\\\"}\"}}",
        "{\"eventId\":\"toNative\",\"payload\":{\"action\":\"CORE_INVOKE\",\"id\":1,\"method\":\"parseCSVSections\",\"payloadJson\":\"{\\\"csvText\\\":\\\"M1,\xFF,1.1.00\\\"}\"}}",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":1,"method":"parseCSVSections","payloadJson":"{\"csvText\":\"\ud800\"}"}})",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":1,"method":"parseCSVSections","payloadJson":"{\"csvText\":\"a\nb\"}"}})",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":1,"method":"parseCSVSections","payloadJson":"{}\u0000 x"}})",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":1,"method":"parseCSVSections","payloadJson":"[1]"}})",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":1,"method":"parseCSVSections","payloadJson":"{} x"}})",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":1.5,"method":"parseCSVSections","payloadJson":"{}"}})",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":1,"method":"parse\u0043SVSections","payloadJson":"{}"}})",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","payloadJson":"{}","action":"SET_AUTOMATION"}})",
        R"({"eventId":"toNative","payload":{"action":"CORE_INVOKE","id":1,"extra":0,"payloadJson":"{}"}})",
        R"({"eventId":"fromNative","payload":{"action":"CORE_INVOKE","id":1,"payloadJson":"{}"}})",
        R"({"eventId":"toNative","payload":{"action":"TYPED_BRIDGE_V1","data":""}})",
    };
    for (const auto& text : left)
        EXPECT_FALSE (onePassScript (text).has_value()) << text;
}

// A message is dispatched once; the argument it carried is not there to read a second time.
TEST (CoreInvokeCommand, ThePostedCallsArgumentIsReadOnce)
{
    auto payload = corvantix::bridge::readPostedCoreCall (postedCsvCall ("M1,Intro,1.1.00", false));
    ASSERT_TRUE (payload.has_value());
    std::vector<juce::String> scripts;
    ActionTable table;
    registerCoreCommandHandlers (table, [&scripts] (const juce::String& s) { scripts.push_back (s); });
    (*table.find ("CORE_INVOKE")) (*payload);
    (*table.find ("CORE_INVOKE")) (*payload);
    ASSERT_EQ (scripts.size(), 2u);
    EXPECT_TRUE (scripts[0].contains (R"(\\"name\\":\\"Intro\\")")) << scripts[0];
    EXPECT_TRUE (scripts[1].contains ("payloadJson already read")) << scripts[1];
}
