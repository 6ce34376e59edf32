/*
 * Exercises the reader that turns one written chord, American or Latin, into a single American
 * spelling, with one flag for Latin names and one for doubtful lower-case readings. Three tables
 * feed the same parameterised body: accepted spellings, refused ones, and the looser rule that
 * admits lower-case roots. Direct calls then cover the root, bass and tension helpers, the length
 * limit, and repeated reads whose answers must not depend on what was read before. An empty chord
 * is the sign of refusal throughout.
 */
#include "core/chords/lector/GramaticaDeAcordes.h"
#include "core/chords/lector/TextoDeFila.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

using namespace corvantix::acordes::lector;

// lower selects the root rule handed to the reader. An empty acorde means the token must be
// refused, and both flags are then expected to be false as well.
struct ReadRow { const char* token; bool lower; const char* acorde; bool latina; bool dudosa; };

class ChordGrammar : public ::testing::TestWithParam<ReadRow> {};

TEST_P (ChordGrammar, ReadsSpellings)
{
    const auto& r = GetParam();
    const auto l = leerAcorde (aCaracteres (r.token), r.lower);
    EXPECT_EQ (aTexto (l.acorde), r.acorde) << r.token;
    EXPECT_EQ (l.latina, r.latina) << r.token;
    EXPECT_EQ (l.dudosa, r.dudosa) << r.token;
}

// The output has a fixed order, whatever the input order: quality, omissions, tensions, bass. So
// C(9)7 becomes C7(9), C7(b9)no3 becomes C7(no3)(b9), and a shared parenthesis is split,
// C7(b9,#11) giving C7(b9)(#11). A slash before a tension is not a bass, which is why C/9/E ends
// as C(9)/E. Dom7 is Do plus m7, hence Cm7 and not a chord on D.
INSTANTIATE_TEST_SUITE_P (Strict, ChordGrammar, ::testing::Values (
    ReadRow { "Am", false, "Am", false, false }, ReadRow { "La-", false, "Am", true, false },
    ReadRow { "Sol7", false, "G7", true, false }, ReadRow { "Do/Mi", false, "C/E", true, false },
    ReadRow { "Mi/Sol#", false, "E/G#", true, false }, ReadRow { "Fab", false, "Fb", true, false },
    ReadRow { "Dom7", false, "Cm7", true, false }, ReadRow { "S\xC3\xAD", false, "", false, false },
    ReadRow { "M\xC3\xAD", false, "", false, false }, ReadRow { "H7", false, "B7", false, false },
    ReadRow { "C\xE2\x99\xAF", false, "C#", false, false }, ReadRow { "Re\xE2\x99\xAD", false, "Db", true, false },
    ReadRow { "Lam7(b5)", false, "Am7(b5)", true, false }, ReadRow { "C7(b9,#11)", false, "C7(b9)(#11)", false, false },
    ReadRow { "C(9)7", false, "C7(9)", false, false }, ReadRow { "Gno3", false, "G(no3)", false, false },
    ReadRow { "Cno3no5", false, "C(no3)(no5)", false, false }, ReadRow { "CMaj7", false, "Cmaj7", false, false },
    ReadRow { "C\xCE\x94", false, "Cmaj7", false, false }, ReadRow { "C\xCE\x94" "9", false, "Cmaj9", false, false },
    ReadRow { "C-7", false, "Cm7", false, false }, ReadRow { "Calt/E", false, "C7#5#9/E", false, false },
    ReadRow { "C7alt", false, "C7#5#9", false, false }, ReadRow { "Cm7alt", false, "Cm7#5#9", false, false },
    ReadRow { "C6/9/E", false, "C6(9)/E", false, false }, ReadRow { "C(min9)", false, "C(min9)", false, false },
    ReadRow { "C.", false, "C", false, false }, ReadRow { "Am?", false, "Am", false, false }, ReadRow { "G;", false, "G", false, false },
    ReadRow { "C7,.", false, "C7", false, false }, ReadRow { "C(-9)", false, "C(b9)", false, false },
    ReadRow { "C(9+)", false, "C(#9)", false, false }, ReadRow { "C(b+9)", false, "C(b9)", false, false },
    ReadRow { "C(add9/11)", false, "C(add9)(11)", false, false }, ReadRow { "C7(b9)no3", false, "C7(no3)(b9)", false, false },
    ReadRow { "C/b9", false, "C(b9)", false, false }, ReadRow { "C/9/E", false, "C(9)/E", false, false }),
                          corvantix::testing::RowName<&ReadRow::token> {});

// A trailing colon or exclamation mark refuses the word, unlike the full stop, comma, semicolon
// and question mark dropped in the table above. A minus means flat inside parentheses only: C(-9)
// reads, C7-9 does not. The bass must come last, so C/E/9 fails where C/9/E passes.
INSTANTIATE_TEST_SUITE_P (Refused, ChordGrammar, ::testing::Values (
    ReadRow { "C:", false, "", false, false }, ReadRow { "C!", false, "", false, false }, ReadRow { "N.C.", false, "", false, false },
    ReadRow { "hello", false, "", false, false }, ReadRow { "h7", false, "", false, false }, ReadRow { "C/e", false, "", false, false },
    ReadRow { "Do/mi", false, "", false, false }, ReadRow { "la", false, "", false, false }, ReadRow { "sol7", false, "", false, false },
    ReadRow { "Cmi7", false, "", false, false }, ReadRow { "CMa7", false, "", false, false }, ReadRow { "C7-9", false, "", false, false },
    ReadRow { "C 7", false, "", false, false }, ReadRow { "C/Em", false, "", false, false }, ReadRow { "C/123", false, "", false, false },
    ReadRow { "C/", false, "", false, false }, ReadRow { "C//E", false, "", false, false }, ReadRow { "C/E/G", false, "", false, false },
    ReadRow { "C/E/9", false, "", false, false }, ReadRow { "Caltalt", false, "", false, false },
    ReadRow { "C\xCE\x94\xCE\x94", false, "", false, false }, ReadRow { ".,;", false, "", false, false },
    ReadRow { "Am7-5", false, "", false, false }),
                          corvantix::testing::RowName<&ReadRow::token> {});

// A lower-case root needs something after it: sol7 and am read as doubtful, while la, a, mi and do
// alone are refused, being ordinary Spanish words too. One lower-case bass is enough to raise the
// doubt, as in C/e. A capital Mi is Latin but not doubtful.
INSTANTIATE_TEST_SUITE_P (LowerCase, ChordGrammar, ::testing::Values (
    ReadRow { "sol7", true, "G7", true, true }, ReadRow { "am", true, "Am", false, true }, ReadRow { "c7", true, "C7", false, true },
    ReadRow { "C/e", true, "C/E", false, true }, ReadRow { "Do/sol", true, "C/G", true, true },
    ReadRow { "la/mi", true, "A/E", true, true }, ReadRow { "la", true, "", false, false }, ReadRow { "a", true, "", false, false },
    ReadRow { "e", true, "", false, false }, ReadRow { "mi", true, "", false, false }, ReadRow { "do", true, "", false, false },
    ReadRow { "si", true, "", false, false }, ReadRow { "l\xC3\xA1", true, "", false, false }, ReadRow { "h", true, "", false, false },
    ReadRow { "hm", true, "", false, false }, ReadRow { "Mi", true, "E", true, false }, ReadRow { "Do", true, "C", true, false }),
                          corvantix::testing::RowName<&ReadRow::token> {});

TEST (ChordGrammarLimits, FortyCodePoints)
{
    // One letter and 39 dots make 40 code points and still read as C, since trailing dots are
    // dropped. The limit applies to the word as written, so a fortieth dot refuses it.
    EXPECT_EQ (aTexto (leerAcorde (U"C" + std::u32string (39, U'.'), false).acorde), "C");
    EXPECT_EQ (aTexto (leerAcorde (U"C" + std::u32string (40, U'.'), false).acorde), "");
}

TEST (ChordGrammarParts, RootsBassesAndTensions)
{
    // Do is either the Latin name of C or the letter D followed by an o. Both candidates come
    // back, the Latin one first, and the rest of the word has to decide between them.
    auto roots = raicesPosibles (U"Do", false);
    // This check is fatal because the lines below index both entries.
    ASSERT_EQ (roots.size(), 2u);
    EXPECT_EQ (roots[0].nota, U'C');
    EXPECT_TRUE (roots[0].latina);
    EXPECT_EQ (roots[1].nota, U'D');
    EXPECT_EQ (raicesPosibles (U"La", false).size(), 1u);
    EXPECT_EQ (raicesPosibles (U"Dim", false).size(), 1u);
    EXPECT_TRUE (raicesPosibles (U"sol", false).empty());

    EXPECT_EQ (bajoEnAmericano (U"Fa#", false), U"F#");
    EXPECT_EQ (bajoEnAmericano (U"Sib", false), U"Bb");
    EXPECT_EQ (bajoEnAmericano (U"H", false), U"B");
    // A bass is a bare note: the m that would make it a chord refuses it.
    EXPECT_EQ (bajoEnAmericano (U"Em", false), U"");

    // Commas and slashes both separate tensions, and the sign may stand before or after the
    // number.
    for (const auto t : { U"b9", U"#11", U"-9", U"9+", U"b9,#11", U"b9/#11", U"add9,11", U"sus4/9", U"maj7,9", U"no3", U"omit5", U"99", U"7" })
        EXPECT_TRUE (esTensionEntreParentesis (t)) << aTexto (t);
    // Prefixes or signs without a number, three digits, a dangling comma and two tensions with no
    // separator all fail. The word add may open a list, as in add9,11 above, but not follow a
    // comma.
    for (const auto t : { U"add", U"no", U"b", U"b9,", U"999", U"+b9", U"b9#11", U"9,add11", U"" })
        EXPECT_FALSE (esTensionEntreParentesis (t)) << aTexto (t);

    EXPECT_EQ (acordeEnAmericano ("C.", false), "C");
    // The literal is cut in two because a hex escape swallows every hex digit after it, and the 7
    // would become part of the last byte.
    EXPECT_EQ (acordeEnAmericano ("Mi\xE2\x99\xAD" "7", false), "Eb7");
    EXPECT_EQ (acordeEnAmericano ("Do\xCC\x81m", false), "Cm");  // composed before reading
    EXPECT_EQ (acordeEnAmericano ("hola", false), "");
    EXPECT_EQ (acordeEnAmericano ("sol7", true), "G7");
}

// The reader keeps its last readings: a word read again, read with the other root rule,
// or read after many other words must still get its own answer.
TEST (ChordGrammarRepeats, ARepeatedWordGetsItsOwnReadingEachTime)
{
    const auto leer = [] (std::u32string_view t, bool lower) { return leerAcorde (t, lower); };
    // From the second round on, these words have all been read before, under both rules.
    for (int vuelta = 0; vuelta < 3; ++vuelta)
    {
        const auto estricta = leer (U"sol7", false);
        EXPECT_EQ (estricta.acorde, U"");
        // Same letters, other rule: if a kept reading were looked up by its text alone, the strict
        // refusal just above would come back here instead of G7.
        const auto suelta = leer (U"sol7", true);
        EXPECT_EQ (suelta.acorde, U"G7");
        EXPECT_TRUE (suelta.latina);
        EXPECT_TRUE (suelta.dudosa);
        EXPECT_EQ (leer (U"Am7,", false).acorde, U"Am7");   // the same body behind a comma
        EXPECT_EQ (leer (U"Am7", false).acorde, U"Am7");
        EXPECT_EQ (leer (U"Amor", false).acorde, U"");
    }
    // More distinct words than the reader keeps, then the first ones again.
    std::vector<std::pair<std::u32string, std::u32string>> palabras;   // word, reading
    for (const auto raiz : std::u32string_view (U"ABCDEFG"))
        for (const auto alteracion : { U"", U"#", U"b" })
            for (const auto calidad : { U"", U"m", U"7", U"m7", U"maj7", U"6", U"9" })
                for (const auto bajo : std::u32string_view (U"ABCDEFG"))
                {
                    // These are already in the reader's own output spelling, so each word is also
                    // its expected reading.
                    const auto acorde = std::u32string (1, raiz) + alteracion + calidad + U"/" + std::u32string (1, bajo);
                    palabras.emplace_back (acorde, acorde);
                    // The size grows by two on each turn, which numbers these words 1, 3, 5 and so
                    // on and keeps them distinct. They begin with a root letter yet must read as
                    // nothing.
                    palabras.emplace_back (U"Cuando" + aCaracteres (std::to_string (palabras.size())), U"");
                }
    // 7 roots, 3 alterations, 7 qualities and 7 basses give 1029 chords, and with one refused word
    // beside each the list holds 2058.
    ASSERT_GT (palabras.size(), 2000u);
    // The second pass meets the early words again after about two thousand others, so a reading
    // left behind by another word would show up as a mismatch.
    for (int vuelta = 0; vuelta < 2; ++vuelta)
        for (const auto& [palabra, lectura] : palabras)
            EXPECT_EQ (aTexto (leer (palabra, true).acorde), aTexto (lectura)) << aTexto (palabra);
}
