#include "core/chords/Sanitizer.h"

#include <gtest/gtest.h>

using namespace corvantix::chord_import::sanitizer;

namespace
{
    using Strings = std::vector<std::string>;
}

TEST (Sanitizer, EmptyAndCleanTextsReportNothing)
{
    const auto empty = sanitize ("");
    EXPECT_EQ (empty.text, "");
    EXPECT_TRUE (empty.applied.empty());
    const auto clean = sanitize ("C   G   Am   F");
    EXPECT_EQ (clean.text, "C   G   Am   F");
    EXPECT_TRUE (clean.applied.empty());
}

TEST (Sanitizer, ReportsStepsInOrder)
{
    const auto r = sanitize ("C G \r\nla la\r\n");
    EXPECT_EQ (r.text, "C G\nla la\n");
    EXPECT_EQ (r.applied, (Strings { "normalize_line_endings", "trim_trailing_whitespace_per_line" }));
    EXPECT_EQ (normalize_line_endings ("A\r\r\nB"), "A\n\nB");
    for (const auto& [in, out] : { std::pair { "", "" }, std::pair { "AB", "AB" }, std::pair { "A\r", "A\n" }, std::pair { "\r\nA\r\n", "\nA\n" },
                                   std::pair { "A\n\rB", "A\n\nB" }, std::pair { "\r\r", "\n\n" } })
        EXPECT_EQ (normalize_line_endings (in), out) << in;
}

TEST (Sanitizer, PastedFromAWebPage)
{
    // Smart quotes stay, no-break spaces become spaces, a BOM, a zero-width space, a soft
    // hyphen and a bidi override go, decomposed accents are composed, full-width letters
    // become ASCII, and the site's licence and copyright lines are emptied in place.
    const std::string pasted = "\xEF\xBB\xBF" "Coraz\x6F\xCC\x81n \xE2\x80\x9C" "delante\xE2\x80\x9D\r\n"
                               "\xEF\xBC\xA1\xEF\xBD\x8D\xEF\xBC\x97\xC2\xA0\xC2\xA0G\xE2\x80\x8B" "7\r\n"
                               "can\xC2\xAD" "ci\xE2\x80\xAE\xC3\xB3n\r\n"
                               "CCLI Song # 1234567\r\n"
                               "\xC2\xA9 2004 Someone Music\r\n"
                               "   https://example.org/chords?id=3   \r\n"
                               "Contin\xC3\xBA" "a despu\xC3\xA9s del anuncio\r\n"
                               "\xD0\xA1maj7 aaaaG\n";
    const auto r = sanitize (pasted);
    EXPECT_EQ (r.text, "Coraz\xC3\xB3n \xE2\x80\x9C" "delante\xE2\x80\x9D\nAm7  G7\ncanci\xC3\xB3n\n\n\n\n\nCmaj7     G\n");
    EXPECT_EQ (r.applied, (Strings { "normalize_line_endings", "strip_zero_width_chars", "strip_bidi_overrides", "strip_soft_hyphens",
                                     "normalize_unicode_nfc_lite", "normalize_fullwidth_to_ascii", "normalize_nbsp_to_space",
                                     "normalize_homoglyphs", "strip_watermarks", "strip_invisible_filler" }));
}

TEST (Sanitizer, CompositionTable)
{
    bool changed = false;
    EXPECT_EQ (normalize_unicode_nfc_lite ("e\xCC\x81", &changed), "\xC3\xA9");
    EXPECT_TRUE (changed);
    changed = false;
    EXPECT_EQ (normalize_unicode_nfc_lite ("a\xCC\x88", &changed), "a\xCC\x88");
    EXPECT_FALSE (changed);
    EXPECT_EQ (normalize_unicode_nfc_lite ("N\xCC\x83 c\xCC\xA7 O\xCC\x80"), "\xC3\x91 \xC3\xA7 \xC3\x92");
    // A lone Latin-1 byte comes out as the UTF-8 form of the same value, unreported.
    changed = false;
    EXPECT_EQ (normalize_unicode_nfc_lite ("caf\xE9", &changed), "caf\xC3\xA9");
    EXPECT_FALSE (changed);
    EXPECT_EQ (strip_zero_width_chars ("caf\xE9"), "caf\xE9");
    EXPECT_EQ (strip_soft_hyphens ("a\xAD" "b"), "ab");
}

TEST (Sanitizer, SingleSteps)
{
    EXPECT_EQ (strip_zero_width_chars ("C\xE2\x80\x8Bm"), "Cm");
    EXPECT_EQ (normalize_fullwidth_to_ascii ("\xEF\xBC\xA1\xEF\xBD\x8D\xEF\xBC\x97\xE3\x80\x80x"), "Am7 x");
    EXPECT_EQ (normalize_nbsp_to_space ("a\xE2\x80\xAF" "b\xE2\x81\x9F" "c\xE1\x9A\x80" "d"), "a b c d");
    EXPECT_EQ (normalize_homoglyphs ("\xD0\xA1maj7 \xCE\xA6"), "Cmaj7 F");
    EXPECT_EQ (trim_trailing_whitespace_per_line ("a \t\nb  \n  "), "a\nb\n");
}

TEST (Sanitizer, Watermarks)
{
    for (const char* line : { "CCLI Song # 1234567", "(CCLI song #55)", "  \xC2\xA9 1998 Name", "Copyright \xC2\xA9 2020 X",
                              "All Rights Reserved.", " https://a.b/c ", "www.chords.example", "continua apos o anuncio",
                              "Publicidad", "el contenido contin\xC3\xBA" "a despu\xC3\xA9s de la publicidad" })
        EXPECT_EQ (strip_watermarks (std::string (line) + "\nC G\n"), "\nC G\n") << line;
    for (const char* line : { "Copyright 2020 Name", "see https://a.b/c now", "CONTIN\xC3\x9A" "A DESPU\xC3\x89S DEL ANUNCIO",
                              "xCCLI song #1", "Am CCLI" })
        EXPECT_EQ (strip_watermarks (line), line) << line;
}

TEST (Sanitizer, InvisibleFiller)
{
    EXPECT_EQ (strip_invisible_filler ("a a a\naa\nx\n"), "\naa\nx\n");
    EXPECT_EQ (healCorruptedChordLine ("aaaaC aaaaG aAm"), "    C     G  Am");
    EXPECT_EQ (strip_invisible_filler ("aaaaC aaaaG aAm"), "    C     G  Am");
    EXPECT_EQ (strip_invisible_filler ("para aCasa mia"), "para aCasa mia");  // the healed line reads as no chords
}

// The shortcut the importer takes for text that decodes to itself: each case says whether
// it is in shortest form, and where it is, both decoders give the same bytes back.
TEST (Sanitizer, ShortestFormTextDecodesToItself)
{
    struct Case { std::string text; bool shortest; };
    const std::vector<Case> cases {
        { "", true }, { "Am G C", true }, { "Canci\xC3\xB3n", true }, { "\xE2\x80\x87 \xE2\x81\xA0", true },
        { "\xF0\x9F\x8E\xB8", true }, { "\xED\xA0\x80", true },            // a lone surrogate still round-trips
        { "\xC3\x28", false }, { "\xC3", false }, { "\x80", false }, { "\xFF\xFE", false },
        { "\xC0\x80", false }, { "\xC1\xBF", false }, { "\xE0\x80\x80", false }, { "\xE0\x9F\xBF", false },
        { "\xF0\x80\x80\x80", false }, { "\xF0\x8F\xBF\xBF", false }, { "\xF8\x88\x80\x80\x80", false }, { "\xE2\x82", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (is_shortest_form_utf8 (c.text), c.shortest) << c.text;
        if (! c.shortest) continue;
        std::string again;
        for (std::size_t pos = 0; pos < c.text.size();) appendUtf8 (again, readUtf8 (c.text, pos));
        EXPECT_EQ (again, c.text);
    }
    // The passes that skip text without their lead bytes still see the odd forms.
    EXPECT_EQ (strip_soft_hyphens ("ma\xC2\xADna\xAD"), "mana");
    EXPECT_EQ (strip_bidi_overrides ("a\xE2\x80\xAE" "b\xF0\x82\x80\xAA" "c"), "abc");
    EXPECT_EQ (strip_bidi_overrides ("Am G \xC3\xB1"), "Am G \xC3\xB1");
    // Composing still runs where a mark is, shortcut or not.
    EXPECT_EQ (normalize_unicode_nfc_lite ("Cafe\xCC\x81"), "Caf\xC3\xA9");
    EXPECT_EQ (normalize_unicode_nfc_lite ("\xC3\x28"), "\xC3\x83(");
}
