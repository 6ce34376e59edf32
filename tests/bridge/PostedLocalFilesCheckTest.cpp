#include "bridge/PageJson.h"
#include "bridge/PostedJsonValue.h"
#include "bridge/PostedLocalFilesCheck.h"
#include "tests/bridge/PostedPayloadCheck.h"

#include <gtest/gtest.h>

#include <string>

using corvantix::bridge::PostedJsonText;
using corvantix::bridge::readPostedLocalFilesCheck;

namespace
{
std::string postedCheck (const std::string& payload) { return R"({"eventId":"toNative","payload":)" + payload + "}"; }

} // namespace

// The list of stems is only delimited where the text arrives and read on the file job; read
// there, the payload is what the general reader gives, key for key. Brackets and quotes inside
// the paths' strings do not end the list. A message the short road would read otherwise is left
// to the general reader.
TEST (PostedLocalFilesCheck, ReadsTheListAsTheGeneralReaderDoesOrLeavesItToIt)
{
    const std::string items = R"([{"trackId":"t0","path":"/m/Songs/a]b}/st\"em[0].flac"},{"trackId":"t\u00e9","pathB64":"L20vYQ==","path":"/m/\\\\x"},)"
                              R"( {"trackId":"t2","path":"caf\u00e9 ü \ud834\udd1e"}, [], {}, 7, null ])";
    const std::string read[] = {
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","id":"check-1","items":)" + items + R"(,"messageId":3})"),
        postedCheck (R"({ "items" : )" + items + R"( , "action" : "CHECK_LOCAL_FILES" })"),
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":[]})"),
    };
    for (const auto& text : read)
    {
        const auto mine = readPostedLocalFilesCheck (text);
        ASSERT_TRUE (mine.has_value()) << text;
        expectTheGeneralReadersPayload (*mine, text, "items", [&] (const juce::var& member) {
            const auto* list = PostedJsonText::in (member);
            const auto r = list != nullptr ? list->read() : PostedJsonText::Read { {}, "not delimited" };
            EXPECT_TRUE (r.error.isEmpty()) << text << " " << r.error;
            return r.value;
        });
    }

    const std::string leftToTheGeneralReader[] = {
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":{"a":1}})"),               // not a list
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":[{"a":1]})"),              // closed by the other bracket
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":[{"path":"a]"})"),         // never closed
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":["a)" "\x01" R"("]})"),    // a control character in a string
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":[],"items":[]})"),         // a key twice
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":[],"other":1})"),         // a key of no known use
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","id":"a\"b","items":[]})"),        // an escape in the envelope
        postedCheck (R"({"action":"HASH_LOCAL_FILES","items":[]})"),
        postedCheck (R"({"action":"CHECK_LOCAL_FILES"})"),
        postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":[]} )") + "x",
    };
    for (const auto& text : leftToTheGeneralReader)
        EXPECT_FALSE (readPostedLocalFilesCheck (text).has_value()) << text;
}

// What is delimited but not well-formed inside, or nested deeper than a message may be, is
// refused where it is read, with the page reader's own reason; a list at the deepest nesting a
// message may hold reads as the general reader reads it.
TEST (PostedLocalFilesCheck, AListThePageReaderRefusesIsRefusedWhereItIsRead)
{
    const auto readList = [] (const std::string& items) {
        const auto payload = readPostedLocalFilesCheck (postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":)" + items + "}"));
        const auto* list = payload ? PostedJsonText::in (payload->getProperty ("items", {})) : nullptr;
        return list != nullptr ? list->read() : PostedJsonText::Read { {}, "not delimited" };
    };
    for (const std::string bad : { "[1,]", "[{\"a\" 1}]", "[\"\\q\"]", "[tru]" })
    {
        const auto r = readList (bad);
        EXPECT_FALSE (r.error.isEmpty()) << bad;
        EXPECT_EQ (r.error == "not delimited", false) << bad;
        EXPECT_FALSE (corvantix::bridge::decodePageMessageJson (postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":)" + bad + "}")).ok()) << bad;
    }

    const auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };
    const auto limit = corvantix::bridge::pageMessageLimits().maxDepth;
    for (int depth = limit - 4; depth <= limit + 1; ++depth)
    {
        const auto text = postedCheck (R"({"action":"CHECK_LOCAL_FILES","items":)" + nested (depth) + "}");
        const bool generalReads = corvantix::bridge::decodePageMessageJson (text).ok();
        const auto payload = readPostedLocalFilesCheck (text);
        const auto* list = payload ? PostedJsonText::in (payload->getProperty ("items", {})) : nullptr;
        const bool mineReads = list != nullptr && list->read().error.isEmpty();
        EXPECT_EQ (mineReads, generalReads) << depth;
    }
}
