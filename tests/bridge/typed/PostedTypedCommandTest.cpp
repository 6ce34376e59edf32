#include "bridge/PageJson.h"
#include "bridge/typed/PostedTypedCommand.h"

#include <gtest/gtest.h>

using corvantix::typed::readPostedTypedCommand;

namespace
{
const std::string kBase64 = "DAAAAAgADAAHAAgACAAAAAAAAAcIAAAABAAEAAQAAAA=";

/** The general reader's payload of the same text, with its "data" decoded as the intake would. */
juce::var generalPayload (const std::string& text)
{
    const auto decoded = corvantix::bridge::decodePageMessageJson (text);
    EXPECT_TRUE (decoded.ok()) << text;
    return decoded.value.getProperty ("payload", {});
}
} // namespace

// Every text the short road takes, it reads as the general reader does: the same action, the
// same message id (of the same type), and "data" as the bytes of the general reader's base64.
TEST (PostedTypedCommand, ReadsWhatTheGeneralReaderReadsInAnyOrderAndSpacing)
{
    const std::string texts[] = {
        R"({"eventId":"toNative","payload":{"action":"TYPED_BRIDGE_V1","data":")" + kBase64 + R"("}})",
        R"({"eventId": "toNative", "payload": {"action": "TYPED_BRIDGE_V1", "messageId": 7, "data": ")" + kBase64 + R"("}})",
        " {\n\t\"payload\" : { \"data\" : \"" + kBase64 + "\" , \"messageId\" : 4294967296 , \"action\" : \"TYPED_BRIDGE_V1\" } ,\r\n \"eventId\" : \"toNative\" } ",
        R"({"payload":{"messageId":-3,"action":"TYPED_BRIDGE_V1","data":")" + kBase64 + R"("},"eventId":"toNative"})",
        R"({"eventId":"toNative","payload":{"action":"TYPED_BRIDGE_V1","messageId":0,"data":""}})",
    };
    for (const auto& text : texts)
    {
        const auto fast = readPostedTypedCommand (text);
        ASSERT_TRUE (fast.has_value()) << text;
        const auto general = generalPayload (text);
        EXPECT_EQ ((*fast)["action"], general["action"]) << text;
        EXPECT_EQ (fast->hasProperty ("messageId"), general.hasProperty ("messageId")) << text;
        EXPECT_TRUE ((*fast)["messageId"].hasSameTypeAs (general["messageId"])) << text;
        EXPECT_EQ ((*fast)["messageId"], general["messageId"]) << text;
        const auto* bytes = (*fast)["data"].getBinaryData();
        ASSERT_NE (bytes, nullptr) << text;
        juce::MemoryOutputStream expected;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (expected, general["data"].toString()));
        EXPECT_EQ (*bytes, expected.getMemoryBlock()) << text;
    }
}

// What the short road is unsure of goes to the general reader, which answers it as before.
TEST (PostedTypedCommand, LeavesEverythingElseToTheGeneralReader)
{
    const auto with = [] (const std::string& payloadMembers) { return R"({"eventId":"toNative","payload":{)" + payloadMembers + "}}"; };
    const std::string data = R"("data":")" + kBase64 + "\"";
    const std::string texts[] = {
        with (R"("action":"STOP")"),
        with (R"("action":"TYPED_BRIDGE_V1")"),                                   // no data
        with (R"("action":"TYPED_BRIDGE_V1",)" + data + R"(,"extra":1)"),          // another member
        with (R"("action":"TYPED_BRIDGE_V1",)" + data + "," + data),               // data twice
        with (R"("action":"TYPED_BRIDGE_V1","data":"DAAA\/AAA")"),                 // an escape
        with (R"("action":"TYPED_BRIDGE_V1","data":"DAA")"),                       // base64 the framework refuses
        with (R"("action":"TYPED_BRIDGE_V1",)" + data + R"(,"messageId":7.5)"),    // a fraction
        with (R"("action":"TYPED_BRIDGE_V1",)" + data + R"(,"messageId":1e3)"),
        with (R"("action":"TYPED_BRIDGE_V1",)" + data + R"(,"messageId":007)"),
        with (R"("action":"TYPED_BRIDGE_V1",)" + data + R"(,"messageId":123456789012345678901)"),
        with (R"("action":"TYPED_BRIDGE_V1",)" + data + R"(,"messageId":"7")"),
        with (R"("act\u0069on":"TYPED_BRIDGE_V1",)" + data),
        R"({"eventId":"fromNative","payload":{"action":"TYPED_BRIDGE_V1",)" + data + "}}",
        R"({"eventId":"toNative","payload":{"action":"TYPED_BRIDGE_V1",)" + data + "}} x",
        R"({"eventId":"toNative","eventId":"toNative","payload":{"action":"TYPED_BRIDGE_V1",)" + data + "}}",
        R"({"payload":{"action":"TYPED_BRIDGE_V1",)" + data + "}}",
        R"([{"eventId":"toNative"}])",
        "",
        "{",
        R"({"eventId":"toNative","payload":{"action":"TYPED_BRIDGE_V1",)" + data,
    };
    for (const auto& text : texts)
        EXPECT_FALSE (readPostedTypedCommand (text).has_value()) << text;
}
