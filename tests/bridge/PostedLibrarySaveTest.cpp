#include "bridge/PageJson.h"
#include "bridge/PostedLibrarySave.h"
#include "tests/bridge/PostedPayloadCheck.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <random>

#include <string>

using corvantix::bridge::readPostedLibrarySave;
using corvantix::bridge::PostedIndexText;

namespace
{
/** The index a payload of the short road holds, unquoted as the file job unquotes it. */
PostedIndexText::Unquoted indexOf (const juce::var& payload)
{
    auto* posted = dynamic_cast<PostedIndexText*> (payload.getProperty ("data", {}).getObject());
    return posted != nullptr ? posted->unquote() : PostedIndexText::Unquoted { {}, "no posted index" };
}

/** What the general reader gives as the payload of a posted text. */
juce::var generalPayload (const std::string& posted)
{
    const auto r = corvantix::bridge::decodePageMessageJson (posted);
    return r.ok() ? r.value.getProperty ("payload", {}) : juce::var();
}

std::string posted (const std::string& payload) { return R"({"eventId":"toNative","payload":)" + payload + "}"; }
} // namespace

// The index is only delimited on the message thread and unquoted once where it is written; the
// payload is what the general reader gives, key for key, and the index unquoted is its text. A
// message the short road would read otherwise is left to the general reader; an index it cannot
// unquote in one pass is read as the general reader reads a text, or refused where it is.
TEST (PostedLibrarySave, ReadsTheIndexAsTheGeneralReaderDoesOrLeavesItToIt)
{
    const std::string index = R"({\"songs\":[{\"id\":\"s1\",\"title\":\"Caf\u00e9 \\\\ \\\"x\\\" \ud834\udd1e \u00f1\n\t\/\"}]})";
    const std::string read[] = {
        posted (R"({"action":"SAVE_LIBRARY","data":")" + index + R"(","id":"save-3","messageId":12})"),
        posted (R"({ "messageId" : -4 , "data" : ")" + index + R"(" , "action" : "SAVE_LIBRARY" })"),
        posted (R"({"action":"SAVE_LIBRARY","data":"plain \u00e9\u20ac raw ü€𝄞"})"),
        posted (R"({"action":"SAVE_LIBRARY","data":""})"),
    };
    for (const auto& text : read)
    {
        const auto mine = readPostedLibrarySave (text);
        ASSERT_TRUE (mine.has_value()) << text;
        expectTheGeneralReadersPayload (*mine, text, "data", [&] (const juce::var&) {
            const auto unquoted = indexOf (*mine);
            EXPECT_TRUE (unquoted.error.isEmpty()) << text << " " << unquoted.error;
            return juce::var (unquoted.text);
        });
    }

    // Read where it is written as the general reader reads it: a lone half of a character as
    // U+FFFD; a NUL, bytes that are not UTF-8 or an escape it does not know are refused.
    const std::pair<std::string, bool> unquotedLater[] = {
        { posted (R"({"action":"SAVE_LIBRARY","data":"a\ud800b"})"), true },
        { posted (R"({"action":"SAVE_LIBRARY","data":"a\udc00"})"), true },
        { posted (R"({"action":"SAVE_LIBRARY","data":"a\u0000b"})"), false },
        { posted (R"({"action":"SAVE_LIBRARY","data":"\xff"})"), false },
        { posted (R"({"action":"SAVE_LIBRARY","data":"\x"})"), false },
    };
    for (const auto& [text, reads] : unquotedLater)
    {
        const auto mine = readPostedLibrarySave (text);
        ASSERT_TRUE (mine.has_value()) << text;
        const auto unquoted = indexOf (*mine);
        const auto general = generalPayload (text);
        EXPECT_EQ (unquoted.error.isEmpty(), reads) << text << " " << unquoted.error;
        EXPECT_EQ (general.isObject(), reads) << text;
        if (reads)
        {
            EXPECT_EQ (unquoted.text, general.getProperty ("data", {}).toString()) << text;
        }
    }

    const std::string leftToTheGeneralReader[] = {
        posted (R"({"action":"SAVE_LIBRARY","data":"x","data":"y"})"),
        posted (R"({"action":"SAVE_LIBRARY","data":"x","other":1})"),
        posted (R"({"action":"SAVE_FILE","data":"x"})"),
        posted (R"({"action":"SAVE_LIBRARY","data":"x","id":"a\"b"})"),
        posted (R"({"action":"SAVE_LIBRARY","data":"x","id":7})"),
        posted (R"({"action":"SAVE_LIBRARY"})"),
        posted (R"({"action":"SAVE_LIBRARY","data":"tab	raw"})"),
        posted (R"({"action":"SAVE_LIBRARY","data":"unended)"),
        R"({"eventId":"other","payload":{"action":"SAVE_LIBRARY","data":"x"}})",
    };
    for (const auto& text : leftToTheGeneralReader)
        EXPECT_FALSE (readPostedLibrarySave (text).has_value()) << text;

    // A long index with escapes throughout reads back whole.
    std::string longIndex, expected;
    for (int i = 0; i < 200000; ++i)
    {
        longIndex += R"({\"k\":\"caf\u00e9 \\\\ )" + std::to_string (i) + R"(\"},)";
        expected += "{\"k\":\"caf\xc3\xa9 \\\\ " + std::to_string (i) + "\"},";
    }
    const auto big = readPostedLibrarySave (posted (R"({"action":"SAVE_LIBRARY","data":")" + longIndex + R"("})"));
    ASSERT_TRUE (big.has_value());
    EXPECT_EQ (indexOf (*big).text.toStdString(), expected);
}

namespace
{
/** The index handed over in pieces, as the file job writes it. */
std::pair<PostedIndexText::Pieces, std::string> piecesOf (const juce::var& payload, int* count = nullptr)
{
    auto* posted = dynamic_cast<PostedIndexText*> (payload.getProperty ("data", {}).getObject());
    std::string whole;
    if (posted == nullptr)
        return { PostedIndexText::Pieces::unreadable, whole };
    const auto pieces = posted->unquoteInPieces ([&] (std::string_view piece) {
        whole.append (piece);
        if (count != nullptr)
            ++*count;
        return true;
    });
    return { pieces, whole };
}
} // namespace

// The index is read sixteen bytes at a time: every stop (an escape, a quote, a control
// character, a character past ASCII) at every place across those blocks reads as the general
// reader reads it, whole and in pieces; a text it refuses is left to it wherever its fault lies.
TEST (PostedLibrarySave, EveryStopAtEveryPlaceOfItsBlockReadsAsTheGeneralReaderDoes)
{
    const std::string stops[] = { R"(\")", R"(\\)", R"(\\\")", R"(\\\\)", "\xc3\xa9", "\xf0\x9d\x84\x9e", R"(\u00e9)", R"(\ud834\udd1e)", R"(\ud800)", R"(\n\t)" };
    for (int pad = 0; pad < 40; ++pad)
        for (const auto& stop : stops)
        {
            const auto text = posted (R"({"action":"SAVE_LIBRARY","data":")" + std::string ((size_t) pad, 'a') + stop + std::string ((size_t) (pad % 17), 'b') + stop
                                      + R"(","id":"x"})");
            const auto mine = readPostedLibrarySave (text);
            ASSERT_TRUE (mine.has_value()) << text;
            const auto general = generalPayload (text).getProperty ("data", {}).toString();
            EXPECT_EQ (indexOf (*mine).text, general) << text;
            const auto [pieces, whole] = piecesOf (*mine);
            const bool quick = stop != R"(\ud800)";   // a lone half is the general reader's to read
            EXPECT_EQ (pieces, quick ? PostedIndexText::Pieces::done : PostedIndexText::Pieces::unreadable) << text;
            if (quick)
            {
                EXPECT_EQ (whole, general.toStdString()) << text;
            }
        }

    for (int pad = 0; pad < 40; ++pad)
    {
        const std::string a ((size_t) pad, 'a');
        for (const auto& text : { posted (R"({"action":"SAVE_LIBRARY","data":")" + a + "\tb\"}"), posted (R"({"action":"SAVE_LIBRARY","data":")" + a + R"(\"})"),
                                  posted (R"({"action":"SAVE_LIBRARY","data":")" + a + R"(\\\"})"), posted (R"({"action":"SAVE_LIBRARY","data":")" + a + "\x01\"}") })
        {
            EXPECT_FALSE (readPostedLibrarySave (text).has_value()) << text;
            EXPECT_FALSE (generalPayload (text).isObject()) << text;
        }
        // Not UTF-8 and an escape it does not know: refused where the index is unquoted.
        for (const auto& bad : { std::string ("\xc3("), std::string (R"(\q)") })
        {
            const auto text = posted (R"({"action":"SAVE_LIBRARY","data":")" + a + bad + std::string (20, 'c') + R"("})");
            const auto mine = readPostedLibrarySave (text);
            ASSERT_TRUE (mine.has_value()) << text;
            EXPECT_FALSE (indexOf (*mine).error.isEmpty()) << text;
            EXPECT_EQ (piecesOf (*mine).first, PostedIndexText::Pieces::unreadable) << text;
            EXPECT_FALSE (generalPayload (text).isObject()) << text;
        }
    }
}

// Texts of every mix of escapes, quotes and runs of backslashes, as the page's writer quotes
// them, read back as they were, whole and in pieces.
TEST (PostedLibrarySave, EveryMixOfEscapesReadsBackAsItWasWritten)
{
    const std::string letters[] = { "a", "\"", "\\", "/", "\n", "\xc3\xa9", "\t", "\xf0\x9d\x84\x9e", "b" };
    std::mt19937 random (83);
    for (int round = 0; round < 3000; ++round)
    {
        std::string raw;
        const auto length = random() % 80;
        for (unsigned i = 0; i < length; ++i)
            raw += letters[random() % std::size (letters)];
        const auto text = posted (R"({"action":"SAVE_LIBRARY","data":)" + nlohmann::json (raw).dump() + R"(,"id":"x"})");
        const auto mine = readPostedLibrarySave (text);
        ASSERT_TRUE (mine.has_value()) << text;
        EXPECT_EQ (indexOf (*mine).text.toStdString(), raw) << text;
        const auto [pieces, whole] = piecesOf (*mine);
        EXPECT_EQ (pieces, PostedIndexText::Pieces::done) << text;
        EXPECT_EQ (whole, raw) << text;
    }
}

// An index of megabytes comes in pieces of a fixed size, characters cut between them where
// they fall, and reads back whole; a writer that stops is not handed any more.
TEST (PostedLibrarySave, ALongIndexComesInPiecesThatReadBackWhole)
{
    std::string quoted, expected;
    for (int i = 0; quoted.size() < (3u << 20); ++i)
    {
        quoted += R"({\"t\":\"\u00e9)" + std::string ((size_t) (i % 23), 'x') + "\xe2\x82\xac" + R"(\\\"},\n)";
        expected += "{\"t\":\"\xc3\xa9" + std::string ((size_t) (i % 23), 'x') + "\xe2\x82\xac\\\"},\n";
    }
    const auto mine = readPostedLibrarySave (posted (R"({"action":"SAVE_LIBRARY","data":")" + quoted + R"("})"));
    ASSERT_TRUE (mine.has_value());
    int count = 0;
    const auto [pieces, whole] = piecesOf (*mine, &count);
    EXPECT_EQ (pieces, PostedIndexText::Pieces::done);
    EXPECT_GE (count, 3);
    EXPECT_TRUE (whole == expected);

    int handed = 0;
    auto* posted = dynamic_cast<PostedIndexText*> (mine->getProperty ("data", {}).getObject());
    EXPECT_EQ (posted->unquoteInPieces ([&] (std::string_view) { return ++handed < 2; }), PostedIndexText::Pieces::stopped);
    EXPECT_EQ (handed, 2);
}
