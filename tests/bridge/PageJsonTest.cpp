#include "bridge/PageJson.h"
#include "platform/json/TextBytes.h"

#include <gtest/gtest.h>

#include <string>

using corvantix::bridge::decodePageJson;
using corvantix::bridge::JsonLimits;

namespace
{
std::string nested (int depth)
{
    return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
}

std::string objectWithKeys (int n)
{
    std::string s = "{";
    for (int i = 0; i < n; ++i)
        s += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":" + std::to_string (i);
    return s + "}";
}
} // namespace

TEST (PageJson, NestingBeyondTheCapIsRefusedWithoutRecursing)
{
    const auto limit = corvantix::bridge::pageMessageLimits().maxDepth;
    EXPECT_TRUE (decodePageJson (std::string_view (nested (limit))).ok());
    const auto deep = decodePageJson (std::string_view (nested (limit + 1)));
    EXPECT_FALSE (deep.ok());
    EXPECT_TRUE (deep.error.contains ("nesting")) << deep.error;
    // The fuzzed message: 50,000 levels in 100 KB.
    EXPECT_FALSE (decodePageJson (std::string_view (nested (50000))).ok());
}

TEST (PageJson, AnObjectWithManyKeysIsReadUpToTheCapAndRefusedBeyond)
{
    const auto cap = (int) corvantix::bridge::pageMessageLimits().maxMembersPerObject;
    const auto atCap = decodePageJson (std::string_view (objectWithKeys (cap)));
    ASSERT_TRUE (atCap.ok()) << atCap.error;
    EXPECT_EQ (atCap.value.getDynamicObject()->getProperties().size(), cap);
    EXPECT_EQ ((int) atCap.value.getProperty ("k17", {}), 17);

    // A megabyte of keys in one object: refused, not read key after key.
    const auto big = objectWithKeys (100000);
    ASSERT_GT (big.size(), size_t (1000000));
    const auto refused = decodePageJson (std::string_view (big));
    EXPECT_FALSE (refused.ok());
    EXPECT_TRUE (refused.error.contains ("members")) << refused.error;
}

TEST (PageJson, EveryNumberIsReadExactlyOrRefused)
{
    struct Case { const char* text; bool ok; juce::var value; };
    const Case cases[] = {
        { "5", true, 5 },
        { "-0", true, 0 },
        { "2147483647", true, 2147483647 },
        { "2147483648", true, (juce::int64) 2147483648LL },
        { "9223372036854775807", true, (juce::int64) 9223372036854775807LL },
        { "-9223372036854775808", true, (juce::int64) (-9223372036854775807LL - 1) },
        { "1.5", true, 1.5 },
        { "1e3", true, 1000.0 },
        { "1e-400", true, 0.0 },
        { "9223372036854775808", false, {} },
        { "18446744073709551615", false, {} },
        { "18446744073709551621", false, {} },   // read as 5 by the framework
        { "-9223372036854775809", false, {} },
        { "1E2147483648", false, {} },          // read as 0 by the framework
        { "-1e400", false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto r = decodePageJson (std::string_view ("[" + std::string (c.text) + "]"));
        ASSERT_EQ (r.ok(), c.ok) << r.error;
        if (! c.ok)
            continue;
        const auto v = r.value[0];
        EXPECT_EQ (v.isDouble(), c.value.isDouble());
        EXPECT_EQ (v.isInt64(), c.value.isInt64());
        EXPECT_TRUE (v == c.value) << v.toString();
    }
}

TEST (PageJson, ReadsWhatThePageSendsAsItsOwnReaderWould)
{
    const auto r = decodePageJson (juce::String::fromUTF8 (R"({"action":"SAVE","a":1,"a":2,"s":"\u00f1\"x","l":[true,null,{"k":[]}]})"));
    ASSERT_TRUE (r.ok()) << r.error;
    EXPECT_EQ ((int) r.value.getProperty ("a", {}), 2);   // the last of a repeated key wins
    EXPECT_EQ (r.value.getProperty ("s", {}).toString(), juce::String::fromUTF8 ("\xc3\xb1\"x"));
    EXPECT_TRUE (r.value.getProperty ("l", {})[1].isVoid());
    EXPECT_TRUE (r.value.getProperty ("l", {})[2].getProperty ("k", {}).isArray());

    for (const char* bad : { "", "{", "{\"a\":1} x", "[1,]", "\"\xff\"", "{'a':1}", "NaN" })
        EXPECT_FALSE (decodePageJson (std::string_view (bad)).ok()) << bad;
}

// A NUL character is never where a text ends: the text is refused with its reason, or kept whole
// where the reader is asked to.
TEST (PageJson, ANulCharacterIsRefusedOrKeptWhole)
{
    for (const char* json : { R"("a\u0000b")", R"({"action":"X","text":"\u0000"})", R"({"a\u0000":1})" })
    {
        const auto r = decodePageJson (std::string_view (json));
        EXPECT_FALSE (r.ok()) << json;
        EXPECT_TRUE (r.error.contains ("NUL")) << r.error;
    }
    auto keep = corvantix::json::pageMessageLimits();
    keep.nul = corvantix::json::NulInText::keep;
    const auto r = decodePageJson (std::string_view (R"({"text":"#1|a\u0000b|end","plain":"p"})"), keep);
    ASSERT_TRUE (r.ok()) << r.error;
    EXPECT_EQ (corvantix::json::bytesOfText (r.value.getProperty ("text", {})), std::string ("#1|a\0b|end", 10));
    EXPECT_EQ (r.value.getProperty ("plain", {}).toString(), "p");
}

// A string value is the framework's string of its bytes, as fromUTF8 reads them.
TEST (PageJson, AStringIsTheFrameworksReadingOfItsBytes)
{
    // Appended, not added up: GCC 12 misreads the bounds of chained additions of long strings.
    const auto around = [] (const char* middle) { return std::string (70000, 'a').append (middle).append (70000, 'z'); };
    const struct
    {
        std::string json;
        std::string bytes;
    } cases[] = {
        { R"("")", "" },
        { R"("plain")", "plain" },
        { R"("\u00f1 \u20ac \ud834\udd1e ü€𝄞")", "\xc3\xb1 \xe2\x82\xac \xf0\x9d\x84\x9e \xc3\xbc\xe2\x82\xac\xf0\x9d\x84\x9e" },
        // Half of a character cut by the page's slice is U+FFFD in its own string, and only there.
        { R"("a\ud800b")", "a\xef\xbf\xbd" "b" },
        { R"("\udc00")", "\xef\xbf\xbd" },
        { R"("\ud834\ud834\udd1e")", "\xef\xbf\xbd\xf0\x9d\x84\x9e" },
        { R"("\\ud800 \ud83d")", "\\ud800 \xef\xbf\xbd" },
        { std::string ("\"").append (around (R"(\u00e9\u20ac\ud834\udd1e)")).append ("\""), around ("\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e") },
    };
    for (const auto& c : cases)
    {
        const auto r = decodePageJson (std::string_view (c.json));
        ASSERT_TRUE (r.ok()) << c.json.substr (0, 40) << ": " << r.error;
        const auto text = r.value.toString();
        EXPECT_EQ (text.toStdString(), c.bytes) << c.json.substr (0, 40);
        EXPECT_EQ (text, juce::String::fromUTF8 (c.bytes.data(), (int) c.bytes.size())) << c.json.substr (0, 40);
        EXPECT_EQ (text.length(), juce::String::fromUTF8 (c.bytes.data(), (int) c.bytes.size()).length());
    }

    // A lone surrogate mends only its string: the others of the text read as they are.
    const auto mended = decodePageJson (std::string_view (R"({"a":"x\ud800","b":"\\\"\ud800\"","c":"\ud83d\ude00"})"));
    ASSERT_TRUE (mended.ok()) << mended.error;
    EXPECT_EQ (mended.value.getProperty ("a", {}).toString().toStdString(), "x\xef\xbf\xbd");
    EXPECT_EQ (mended.value.getProperty ("b", {}).toString().toStdString(), "\\\"\xef\xbf\xbd\"");
    EXPECT_EQ (mended.value.getProperty ("c", {}).toString().toStdString(), "\xf0\x9f\x98\x80");

    // The strings after one of megabytes read as well as those before it.
    const std::string longOne (1500000, 'p');
    const auto r = decodePageJson (std::string_view (std::string (R"({"a":"before","payloadJson":")").append (longOne).append (R"(","b":"after é","c":["x"]})")));
    ASSERT_TRUE (r.ok()) << r.error;
    EXPECT_EQ (r.value.getProperty ("a", {}).toString(), "before");
    EXPECT_EQ (r.value.getProperty ("payloadJson", {}).toString().toStdString(), longOne);
    EXPECT_EQ (r.value.getProperty ("b", {}).toString(), juce::String::fromUTF8 ("after \xc3\xa9"));
    EXPECT_EQ (r.value.getProperty ("c", {})[0].toString(), "x");
}

TEST (PageJson, TheSizeValueAndKeyCapsHold)
{
    const JsonLimits small { 32, 8, 5, 8, 100, 3 };
    EXPECT_TRUE (decodePageJson (std::string_view ("[1,2,3,4]"), small).ok());
    EXPECT_FALSE (decodePageJson (std::string_view ("[1,2,3,4,5]"), small).ok());   // six values with the array
    EXPECT_FALSE (decodePageJson (std::string_view (std::string (33, ' ') + "1"), small).ok());
    EXPECT_TRUE (decodePageJson (std::string_view ("[{\"a\":1},{\"b\":1}]"), small).ok());
    EXPECT_FALSE (decodePageJson (std::string_view ("[{\"a\":1,\"b\":1},{\"c\":1,\"d\":1}]"), small).ok());
    // Many objects of many keys: each is allowed, together they are refused.
    const JsonLimits scans { 1 << 20, 8, 1 << 20, 100, 100 * 101 / 2 * 3, 1000 };
    std::string three = "[" + objectWithKeys (100) + "," + objectWithKeys (100) + "," + objectWithKeys (100) + "]";
    EXPECT_TRUE (decodePageJson (std::string_view (three), scans).ok());
    const auto four = decodePageJson (std::string_view ("[" + objectWithKeys (100) + "," + three.substr (1)), scans);
    EXPECT_FALSE (four.ok());
    EXPECT_TRUE (four.error.contains ("together")) << four.error;
    // The page's largest text (the transcode upload) fits the default cap.
    EXPECT_GE (corvantix::bridge::pageMessageLimits().maxBytes, size_t (1500000000));
}
