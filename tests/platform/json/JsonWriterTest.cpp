#include "platform/json/JsonWriter.h"
#include "platform/json/PageJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using corvantix::json::jsonOf;

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : members)
        o->setProperty (k, v);
    return juce::var (o);
}

std::string utf8Of (char32_t c)
{
    juce::String s;
    s += juce::juce_wchar (c);
    return s.toStdString();
}
} // namespace

// Every character a string can hold is written so that a strict reader gets its bytes back:
// every control character and DEL as \u00XX, nothing past '~' as it is.
TEST (JsonWriter, AStrictReaderGetsEveryCharacterBack)
{
    std::vector<std::string> texts;
    for (char32_t c = 1; c < 0x80; ++c)
        texts.push_back ("a" + utf8Of (c) + "b");
    for (char32_t c : { 0xe9u, 0x2028u, 0x2029u, 0xfffdu, 0xfeffu, 0x1d11eu, 0x1f600u, 0x10ffffu })
        texts.push_back (utf8Of (c));
    for (const auto& t : texts)
    {
        const auto written = jsonOf (juce::var (juce::String::fromUTF8 (t.data(), (int) t.size())));
        for (const auto ch : written)
            ASSERT_TRUE ((unsigned char) ch >= 0x20 && (unsigned char) ch < 0x7f) << written;
        EXPECT_EQ (nlohmann::json::parse (written).get<std::string>(), t) << written;
    }
    EXPECT_EQ (jsonOf (juce::var ("\a")), "\"\\u0007\"");
    EXPECT_EQ (jsonOf (juce::var ("\x7f\n\"\\")), "\"\\u007f\\u000a\\\"\\\\\"");

    // A NUL travels in a text that keeps it, and bytes that are not UTF-8 become U+FFFD.
    const auto withNul = juce::var (new corvantix::json::TextBytes (std::string ("#1|a\0b|end", 10)));
    EXPECT_EQ (jsonOf (withNul), "\"#1|a\\u0000b|end\"");
    EXPECT_EQ (nlohmann::json::parse (jsonOf (withNul)).get<std::string>(), std::string ("#1|a\0b|end", 10));
    std::string bad;
    corvantix::json::JsonWriter<std::string> (bad).string ("a\xff\xc3(\xed\xa0\x80z");
    EXPECT_EQ (bad, "\"a\\ufffd\\ufffd(\\ufffd\\ufffd\\ufffdz\"");
}

// The layout and numbers are the framework's, so what read them before reads them still; what
// JSON has no form for is null.
TEST (JsonWriter, TheFrameworksLayoutAndNumbersNullForWhatJsonCannotSay)
{
    juce::Array<juce::var> list { 1, juce::var ((juce::int64) 1 << 40), 0.5, 1e21, -0.0, true, juce::var() };
    const auto v = object ({ { "action", "X" }, { "list", list }, { "empty", juce::Array<juce::var>() }, { "o", object ({ { "k", "v" } }) } });
    EXPECT_EQ (jsonOf (v), juce::JSON::toString (v, true).toStdString());
    EXPECT_EQ (jsonOf (v, true), juce::JSON::toString (v, false).toStdString());

    const auto odd = object ({ { "inf", std::numeric_limits<double>::infinity() }, { "nan", std::nan ("") }, { "undef", juce::var::undefined() } });
    EXPECT_EQ (jsonOf (odd), R"({"inf": null, "nan": null, "undef": null})");
    const auto back = corvantix::json::decodePageJson (std::string_view (jsonOf (v)));
    ASSERT_TRUE (back.ok()) << back.error;
    EXPECT_EQ (back.value["list"][2], juce::var (0.5));
}

// Written for the page's single-quoted argument in the same pass: a backslash before every
// backslash and single quote of the JSON, nothing else.
TEST (JsonWriter, TheScriptFormIsTheJsonQuotedOnce)
{
    const auto v = object ({ { "t", juce::String::fromUTF8 ("it's a \\ \"q\" \a \xc3\xa9") } });
    std::string script;
    corvantix::json::JsonWriter<std::string> (script, true).value (v);
    std::string unquoted;
    for (size_t i = 0; i < script.size(); ++i)
    {
        if (script[i] == '\\')
            ++i;
        unquoted.push_back (script[i]);
    }
    EXPECT_EQ (unquoted, jsonOf (v));
    EXPECT_EQ (script.find ('\''), script.find ("\\'") + 1);
}
