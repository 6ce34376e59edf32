/*
 * Checks that a row of scale degrees is told apart from plain numbers and that it can be rewritten
 * as chord letters in a given key. The rewriting runs from a table of degrees, key and expected
 * letters, where an empty expectation means the conversion gives nothing.
 */
#include "core/chords/lector/Grados.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

using namespace corvantix::acordes::lector;

TEST (Grados, DegreeRows)
{
    for (const char* l : { "1 4 5 1", "1 2 4", "| 1 | 4 |", "ii7 V7 I", "2m7 5 1", "1/3 4", "V/V I" }) EXPECT_TRUE (esFilaDeGrados (l)) << l;
    // A plain count such as 1 2 3 4 is refused while 1 2 4 passes. A lone 5 fails here too, but
    // the section variant below accepts it.
    for (const char* l : { "1 2 3 4", "1, 2, 3", "5", "1 4 x", "27 4", "1/ 4", "1/3x 4", "", "| |" }) EXPECT_FALSE (esFilaDeGrados (l)) << l;
    EXPECT_TRUE (esFilaDeGradosDeSuSeccion ("5"));
    EXPECT_FALSE (esFilaDeGradosDeSuSeccion ("Am"));
}

struct LetterRow { const char* grados; const char* tono; const char* expected; };

class DegreesToLetters : public ::testing::TestWithParam<LetterRow> {};

TEST_P (DegreesToLetters, InKey)
{
    const auto& r = GetParam();
    EXPECT_EQ (gradosEnLetras (r.grados, r.tono, true), r.expected) << r.grados << " in " << r.tono;
}

// Degrees count from the major scale even in a minor key: 6 in Dm is nine semitones above D, so
// Bm, and Bb has to be written b6. Blanks, commas and bars keep their places.
INSTANTIATE_TEST_SUITE_P (Keys, DegreesToLetters, ::testing::Values (
    LetterRow { "1 4 5 1", "C", "C F G C" }, LetterRow { "2 3 6 7", "C", "Dm Em Am Bdim" },
    LetterRow { "ii V7 I", "C", "Dm G7 C" }, LetterRow { "iim7", "C", "Dm7" }, LetterRow { "vii\xC2\xB0", "C", "B\xC2\xB0" },
    LetterRow { "1/3", "C", "C/E" }, LetterRow { "V/V", "C", "D" }, LetterRow { "V7/IV", "C", "C7" }, LetterRow { "b7", "C", "A#" },
    LetterRow { "27", "C", "" }, LetterRow { "4", "F", "Bb" }, LetterRow { "1 5", "Bb", "Bb F" }, LetterRow { "1 3", "Am", "A C#m" },
    LetterRow { "6", "Dm", "Bm" }, LetterRow { "b6", "Dm", "Bb" }, LetterRow { "1,   4,", "G", "G,   C," },
    LetterRow { "1 4", "Lam", "A D" }, LetterRow { "1 5", "Sol", "G D" }, LetterRow { "1 4", "H", "B E" },
    LetterRow { "1 4", "Cmaj", "" }, LetterRow { "1 4", "Am7", "" }, LetterRow { "V/v", "C", "D" },
    LetterRow { "| 1 | 4 |", "C", "| C | F |" }, LetterRow { "  1    4", "D", "  D    G" }, LetterRow { "1/", "C", "" },
    LetterRow { "1/3x", "C", "" }, LetterRow { "1 4", "Eb", "Eb Ab" }, LetterRow { "5", "G-", "D" },
    LetterRow { "IV(add9)", "C", "F(add9)" }, LetterRow { "1 4 5", "", "" }),
                          corvantix::testing::RowName<&LetterRow::grados> {});
