/*
 * Tests how a chord line is read, from single tokens up to the whole line. Predicates first
 * recognise chords, separators, repetitions and runs; classification then peels decorations off a
 * token. On top of that, line checks decide whether a row holds chords or an indication, and
 * parseLineSegments cuts it into typed pieces. Both classification and cutting must keep every
 * byte, so the tests join the parts again and compare them with the input.
 */
#include "core/chords/ChordLineToken.h"
#include "core/chords/ChordToken.h"
#include "core/chords/LineSegments.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

using namespace corvantix::music;
using Kind = ChordLineToken::Kind;

namespace
{
    // UTF-8 bytes of U+2060 and U+2061, which open and close an indication inside a line.
    const std::string A ("\xE2\x81\xA0"), C ("\xE2\x81\xA1");
}

TEST (ChordToken, AcceptsTheChordSymbols)
{
    for (const char* t : { "C", "Am7", "F#m7b5", "Bbmaj7", "Dsus4", "C7(b9)", "G7(#11)", "Cadd9", "C(add9)", "D(no3)", "E(omit5)",
                           "Am/G", "C/Bb", "B\xC2\xB0" "7", "B\xC3\xB8" "7", "C+", "CM7", "C\xE2\x99\xAFm", "E\xE2\x99\xAD",
                           "C7#5#9", "Cm(maj7)", "C13" })
        EXPECT_TRUE (isChordToken (t)) << t;
    // This check is stricter than parseChord: C6/9 and C/H are refused here, though parseChord
    // accepts both.
    for (const char* t : { "c", "H7", "Am/g", "C/H", "Cmaj7/", "C6/9", "", "Cx", "C7(b9", "C(b9,#11)", "C 7" })
        EXPECT_FALSE (isChordToken (t)) << t;
}

TEST (ChordToken, LengthLimits)
{
    // The grammar alone sets no limit at this length; isChordToken adds the limit of 20.
    EXPECT_TRUE (chordTokenGrammarMatches ("C1234567890123456789012"));
    EXPECT_FALSE (isChordToken ("C1234567890123456789012"));  // over 20 units
    EXPECT_TRUE (isChordToken ("C1234567890123456789"));       // exactly 20
    // C, 18 nines and x make exactly 20, so it is the grammar that refuses this one, not the
    // length.
    EXPECT_FALSE (isChordToken ("C" + std::string (18, '9') + "x"));
}

TEST (ChordToken, Separators)
{
    for (const char* t : { "-", "|", "//", "->", "\xE2\x80\x94", "\xE2\x86\x92", "|-|", "\xE2\x80\x93" })
        EXPECT_TRUE (isChordSeparator (t)) << t;
    // The last entry is a dash cut after two of its three bytes: a partial UTF-8 character must
    // not match.
    for (const char* t : { "", "--x", "=", "\xE2\x80" })
        EXPECT_FALSE (isChordSeparator (t)) << t;
}

TEST (ChordToken, RepetitionTokens)
{
    // One or two digits may stand on either side of the x, but not on both.
    for (const char* t : { "x2", "2x", "X12", "12X" }) EXPECT_TRUE (isRepetitionToken (t)) << t;
    for (const char* t : { "x", "xx", "x2x", "x123", "2", "" }) EXPECT_FALSE (isRepetitionToken (t)) << t;
}

TEST (ChordToken, ChordRuns)
{
    // A run needs at least two chords and one kind of joiner throughout, with no empty piece, so
    // C,G-Am and C--G fail.
    for (const char* t : { "C-G-Am", "C,G", "Am7-D7" }) EXPECT_TRUE (isChordRun (t)) << t;
    for (const char* t : { "C-", "-C", "C", "C,G-Am", "", "C--G" }) EXPECT_FALSE (isChordRun (t)) << t;
}

struct ClassRow { const char* token; Kind kind; const char* lead; const char* core; const char* trail; };

class Classification : public ::testing::TestWithParam<ClassRow> {};

TEST_P (Classification, PeelsDecorations)
{
    const auto& r = GetParam();
    const auto c = classifyChordLineToken (r.token);
    EXPECT_EQ (c.kind, r.kind) << r.token;
    EXPECT_EQ (c.lead, r.lead) << r.token;
    EXPECT_EQ (c.core, r.core) << r.token;
    EXPECT_EQ (c.trail, r.trail) << r.token;
    // Nothing may be lost in peeling, whatever the kind.
    EXPECT_EQ (c.lead + c.core + c.trail, r.token);
}

// When the kind is other, the whole token stays in core, as for "|(", which has nothing left once
// peeled. Brackets that belong to the chord are not peeled: B9(+5)// loses only its slashes. One
// unmatched bracket is fine, since a group may span several tokens, as in "(E" and "B)".
INSTANTIATE_TEST_SUITE_P (Tokens, Classification, ::testing::Values (
    ClassRow { "", Kind::other, "", "", "" },
    ClassRow { "///", Kind::separator, "", "///", "" },
    ClassRow { "4X", Kind::repetition, "", "4X", "" },
    ClassRow { "C-G", Kind::chord, "", "C-G", "" },
    ClassRow { "|C", Kind::chord, "|", "C", "" },
    ClassRow { "Coro:", Kind::other, "", "Coro:", "" },
    ClassRow { "(E", Kind::chord, "(", "E", "" },
    ClassRow { "B)", Kind::chord, "", "B", ")" },
    ClassRow { "B9(+5)//", Kind::chord, "", "B9(+5)", "//" },
    ClassRow { "(x2)", Kind::repetition, "(", "x2", ")" },
    ClassRow { "Am,", Kind::chord, "", "Am", "," },
    ClassRow { "(Am).", Kind::other, "", "(Am).", "" },
    ClassRow { "()", Kind::other, "", "()", "" },
    ClassRow { "|(", Kind::other, "", "|(", "" }),
                          corvantix::testing::RowName<&ClassRow::token> {});

TEST (ChordToken, CustomPredicateDecidesSingleChords)
{
    // The predicate sees the token after its brackets are peeled, so it has to match "Xy" and not
    // "(Xy)".
    const auto c = classifyChordLineTokenWith ("(Xy)", [] (std::string_view t) { return t == "Xy"; });
    EXPECT_EQ (c.kind, Kind::chord);
    EXPECT_EQ (c.core, "Xy");
}

TEST (ChordToken, ChordLines)
{
    // Words are accepted in brackets or after a separator that follows enough chords: "C G - Coro"
    // passes, while "C - casa" below has only one chord before the dash.
    for (const char* l : { "C G Am F", "| C | G |", "A", "C G Am (suave)", "C G - Coro", "( C G )", "( ( C G ) )",
                           "Dm7 C/D Am7/D - Repetir dos veces" })
        EXPECT_TRUE (isChordLine (l)) << l;
    // A repetition alone is not a chord line, and a bare word beside the chords spoils it.
    for (const char* l : { "x2", "A la", "C G Am suave", "C - casa", "   ", "", "( )" })
        EXPECT_FALSE (isChordLine (l)) << l;
}

TEST (ChordToken, HasChordTokensAndIndicationLines)
{
    // One chord among words is enough here, unlike isChordLine; separators alone are not.
    EXPECT_FALSE (hasChordTokens ("La casa"));
    EXPECT_TRUE (hasChordTokens ("Am I"));
    EXPECT_FALSE (hasChordTokens ("| - |"));
    EXPECT_TRUE (isIndicationLine (A + "x" + C));
    EXPECT_TRUE (isIndicationLine ("  " + A + "x" + C + " \t"));
    // An empty span does not make an indication line, though parseLineSegments below still cuts it
    // as an indication.
    EXPECT_FALSE (isIndicationLine (A + C));
    EXPECT_FALSE (isIndicationLine (A + "Coro" + C + "x2"));
}

TEST (LineSegments, CutsALine)
{
    using T = LineSegment::Type;
    auto check = [] (const std::string& line, std::vector<std::pair<T, std::string>> expected)
    {
        const auto segs = parseLineSegments (line);
        // ASSERT_EQ leaves only this lambda, so later checks still run; it also keeps expected[i]
        // within bounds.
        ASSERT_EQ (segs.size(), expected.size()) << line;
        std::string joined;
        for (std::size_t i = 0; i < segs.size(); ++i)
        {
            EXPECT_EQ (segs[i].type, expected[i].first) << line << " #" << i;
            EXPECT_EQ (segs[i].value, expected[i].second) << line << " #" << i;
            joined += segs[i].value;
        }
        EXPECT_EQ (joined, line);
    };
    check ("C  G", { { T::chord, "C" }, { T::space, "  " }, { T::chord, "G" } });
    check ("(Am) la", { { T::chord, "(Am)" }, { T::space, " " }, { T::text, "la" } });
    check ("Coro" + A + "rit." + C, { { T::text, "Coro" }, { T::indication, A + "rit." + C } });
    // Without a closing marker the opening one is plain text.
    check (A + "abc", { { T::text, A + "abc" } });
    // A repetition such as x2 is given the chord type.
    check (A + C + " x2", { { T::indication, A + C }, { T::space, " " }, { T::chord, "x2" } });
    check ("", {});
}
