/*
 * Compares the payload parser with the JSON library's own parse over a table of good and bad
 * texts. A text goes through both, and the two results are turned into strings, so documents and
 * errors are compared the same way. The library's answer is the reference, so no expected values
 * are written out here.
 */
#include "core/calls/PayloadJson.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

using corvantix::cloud::parsePayloadJson;
using nlohmann::json;

namespace
{
    /** What the library's own parse gives: the document's text, or the error it raises. */
    struct Outcome
    {
        std::string document;
        std::string errorType;
        std::string error;
    };

    // Runs either parser and turns a thrown JSON exception into data. Success fills the document
    // alone; failure fills the error type and message alone.
    template <class Parse>
    Outcome outcomeOf (Parse&& parse, const std::string& text)
    {
        try
        {
            const json doc = parse (text);
            // The kinds of numbers too, which dump() alone would not tell apart.
            std::string kinds;
            // 0 and -0 both dump as 0, yet the first gives "number+" and the second "number",
            // because the minus sign makes it a signed integer.
            for (const auto& leaf : doc.flatten())
                kinds += std::string (leaf.type_name()) + (leaf.is_number_unsigned() ? "+" : "") + " ";
            return { doc.dump() + " " + kinds, {}, {} };
        }
        catch (const json::exception& e)
        {
            return { {}, typeid (e).name(), e.what() };
        }
    }

    std::string longText (std::size_t n, char c) { return std::string (n, c); }
}

// Every text reads to the document, number kinds and error the library's own parse gives.
TEST (PayloadJson, ReadsEveryTextAsTheLibrarysOwnParse)
{
    const std::string big = longText (100000, 'x');
    // 18446744073709551615 is the largest unsigned 64-bit value; the text with one more no longer
    // fits an integer and is read as floating point.
    const std::string texts[] = {
        R"({"csvText":"a\r\nb","bpm":120,"timeSignature":[4,4]})",
        R"({"a":1,"a":{"b":[1,2]},"c":null,"a":"last"})",                // a repeated key: the last wins
        R"([0,-0,1.0,-0.0,1e2,18446744073709551615,-9223372036854775808,9223372036854775807,1.5e-300])",
        R"(["\u00f1\ud83c\udfb5\"\\\/\b\f\n\r\t","\u0000x","ü€𝄞"])",
        R"([[[],{}],{"k":[{"k":{}}]},true,false,null])",
        "  \n\t{\"s\" : \"" + big + "\" , \"t\":[\"" + big + "y\",\"" + big + "\"]}\r\n",
        "\"" + big + "\"",
        "[\"" + longText (4095, 'a') + "\",\"" + longText (4096, 'b') + "\",\"c\"]",
        std::string (3000, '[') + std::string (3000, ']'),
        "",
        "   ",
        "{\"a\":1} x",
        "[1,]",
        "{\"a\" 1}",
        "\"\xff\"",
        "\"\\ud800\"",
        "1e400",
        "-1e400",
        "[18446744073709551616]",
        "{'a':1}",
        "NaN",
        "[1] // note",
        "{\"" + big + "\":\"" + big,
    };
    for (const auto& text : texts)
    {
        const auto expected = outcomeOf ([] (const std::string& t) { return json::parse (t); }, text);
        const auto got = outcomeOf ([] (const std::string& t) { return parsePayloadJson (t); }, text);
        // Some texts run past 100000 characters, so a failure message shows the first 60.
        const auto shown = text.substr (0, 60);
        EXPECT_EQ (got.document, expected.document) << shown;
        EXPECT_EQ (got.errorType, expected.errorType) << shown;
        EXPECT_EQ (got.error, expected.error) << shown;
    }
}
