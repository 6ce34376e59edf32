/*
 * Tests how chord symbols are split into root, quality and bass, moved by semitones, and rewritten
 * in Latin, Roman and Nashville notation. Single chords come first, then whole lines through
 * transformChordLine, which must leave spacing and ordinary words alone. Most cases are rows of a
 * table run by a parameterised test, so a new case is usually a new row. The last table sends each
 * spelling through all four conversions, so that they agree on what counts as a chord.
 */
#include "core/chords/ChordSymbols.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace corvantix::music;

TEST (ChordSymbols, Parse)
{
    auto p = parseChord ("Am7/G");
    ASSERT_TRUE (p);
    EXPECT_EQ (p->root, "A");
    EXPECT_EQ (p->quality, "m7");
    EXPECT_EQ (p->bass, "G");
    p = parseChord ("C");
    ASSERT_TRUE (p);
    EXPECT_EQ (p->quality, "");
    EXPECT_EQ (p->bass, "");
    // A root must be a capital from A to G at the very start, so brackets are not peeled at this
    // level.
    for (const char* c : { "H7", "c", "(Am)", "" }) EXPECT_FALSE (parseChord (c)) << c;
    // A slash starts a bass only when a note follows it. Otherwise the slash and its tail stay in
    // the quality, as in C6/9 below.
    EXPECT_EQ (parseChord ("C/H")->quality, "/H");
    // The Unicode sharp sign is turned into a plain # in the root.
    EXPECT_EQ (parseChord ("C\xE2\x99\xAFm")->root, "C#");
    EXPECT_EQ (parseChord ("C6/9")->quality, "6/9");
    // Only the text after the last slash is taken as the bass, so the earlier /E remains part of
    // the quality.
    EXPECT_EQ (parseChord ("C/E/G")->quality, "/E");
    EXPECT_EQ (parseChord ("C/E/G")->bass, "G");
    EXPECT_EQ (parseChord ("Am7-5")->quality, "m7-5");
}

TEST (ChordSymbols, PitchClasses)
{
    // Pitch classes run from 0 for C to 11 for B and wrap: B# is 11 + 1 = 12, which gives 0. Text
    // that is not a note gives -1.
    EXPECT_EQ (noteToPitchClass ("C\xE2\x99\xAF"), 1);
    EXPECT_EQ (noteToPitchClass ("D\xE2\x99\xAD"), 1);
    EXPECT_EQ (noteToPitchClass ("B#"), 0);
    EXPECT_EQ (noteToPitchClass ("E#"), 5);
    EXPECT_EQ (noteToPitchClass ("c"), -1);
    EXPECT_EQ (noteToPitchClass ("H"), -1);
    // transposeNote hands back a note spelled with the Unicode sign unchanged, while
    // transposeChord does move such a chord: see the C♯m row, which becomes Dm.
    EXPECT_EQ (transposeNote ("C\xE2\x99\xAF", 2, false), "C\xE2\x99\xAF");
}

// flats picks the spelling of black keys in the result: C up 1 is Db when it is true and C# when
// it is false.
struct TransposeRow { const char* chord; int semitones; bool flats; const char* expected; };

class Transpose : public ::testing::TestWithParam<TransposeRow> {};

TEST_P (Transpose, MovesChords)
{
    const auto& r = GetParam();
    EXPECT_EQ (transposeChord (r.chord, r.semitones, r.flats), r.expected) << r.chord << " " << r.semitones;
}

// Shifts wrap modulo 12 in both directions: E by -16 is 4 - 16 = -12, which is C. INT_MAX leaves
// 7, so B gives 11 + 7 = 18, or 6, F#. The shift has to be reduced before it is added, or the sum
// would overflow an int. A shift of 0 keeps Bb as written without flats, but respells A# as Bb
// with them. Several rows share the chord C, while GoogleTest requires unique names within a
// suite.
INSTANTIATE_TEST_SUITE_P (Chords, Transpose, ::testing::Values (
    TransposeRow { "C", 2, false, "D" }, TransposeRow { "C", 1, false, "C#" }, TransposeRow { "C", 1, true, "Db" },
    TransposeRow { "Bb", 0, false, "Bb" }, TransposeRow { "A#", 0, true, "Bb" }, TransposeRow { "Cb", 0, true, "B" },
    TransposeRow { "Am7/G", 3, false, "Cm7/A#" }, TransposeRow { "Am7/G", 3, true, "Cm7/Bb" },
    TransposeRow { "C-G-Am", 2, false, "D-A-Bm" }, TransposeRow { "C,G", -1, true, "B,Gb" },
    TransposeRow { "(C-G)", 2, false, "(D-A)" }, TransposeRow { "B#7", 1, false, "C#7" }, TransposeRow { "C6/9", 2, false, "D6/9" },
    TransposeRow { "x2", 5, false, "x2" }, TransposeRow { "|", 5, false, "|" }, TransposeRow { "Coro", 5, false, "Coro" },
    TransposeRow { "C\xE2\x99\xAFm", 1, false, "Dm" }, TransposeRow { "(Am)", 2, false, "(Bm)" },
    TransposeRow { "E", -16, false, "C" }, TransposeRow { "E", 1200, false, "E" }, TransposeRow { "G", -1201, true, "Gb" },
    TransposeRow { "B", INT_MAX, false, "F#" }, TransposeRow { "C", INT_MIN, false, "E" },
    TransposeRow { "Am7-5", 2, false, "Bm7-5" }, TransposeRow { "Csus2/G", 1, false, "C#sus2/G#" },
    TransposeRow { "Cmmaj7", 1, false, "C#mmaj7" }, TransposeRow { "Calt", 2, false, "Dalt" },
    // Words that the chord pattern would take as a root and a quality stay as written.
    TransposeRow { "Amen", 2, false, "Amen" }, TransposeRow { "Gracias", 1, false, "Gracias" }, TransposeRow { "Do", 1, false, "Do" }),
                          corvantix::testing::RowName<&TransposeRow::chord> {});

TEST (ChordSymbols, LatinNotation)
{
    // Root and bass are renamed and the quality is copied as it is, so Bb/D becomes Sib/Re. A word
    // such as Coro comes back unchanged.
    EXPECT_EQ (toLatinNotation ("C"), "Do");
    EXPECT_EQ (toLatinNotation ("F#m7"), "Fa#m7");
    EXPECT_EQ (toLatinNotation ("Bb/D"), "Sib/Re");
    EXPECT_EQ (toLatinNotation ("G7sus4"), "Sol7sus4");
    EXPECT_EQ (toLatinNotation ("Coro"), "Coro");
}

TEST (ChordSymbols, RomanNotation)
{
    // key is the pitch class of the tonic, but values outside 0 to 11 are accepted and wrapped: -5
    // acts as 7, and so does INT_MAX.
    struct Row { const char* chord; int key; const char* expected; };
    // The degree is chord minus key, modulo 12: D in key 7 is 2 - 7 = -5, or 7, which is V. A
    // minor chord gets a lower-case numeral and loses its minor mark, while diminished signs stay
    // after the lower-case numeral. The bass numeral stays in capitals. Literals are split before
    // a 7 because a hex escape would otherwise swallow that digit.
    for (const auto& r : { Row { "C", 0, "I" }, Row { "Dm7", 0, "ii7" }, Row { "Am", 0, "vi" }, Row { "Amin7", 0, "vi7" },
                           Row { "Bdim", 0, "viidim" }, Row { "B\xC2\xB0" "7", 0, "vii\xC2\xB0" "7" },
                           Row { "B\xC3\xB8" "7", 0, "vii\xC3\xB8" "7" }, Row { "Bb", 0, "\xE2\x99\xADVII" },
                           Row { "Ebm", 0, "\xE2\x99\xADiii" }, Row { "Fmaj7", 0, "IVmaj7" }, Row { "FM7", 0, "IVM7" },
                           Row { "Fmmaj7", 0, "ivmaj7" }, Row { "G/B", 0, "V/VII" }, Row { "D", 7, "V" }, Row { "C", 7, "IV" },
                           Row { "C", -5, "IV" }, Row { "C", INT_MAX, "IV" }, Row { "Coro", 0, "Coro" } })
        EXPECT_EQ (toRomanNotation (r.chord, r.key), r.expected) << r.chord << " in " << r.key;
}

TEST (ChordSymbols, NashvilleNotation)
{
    // Unlike Roman numerals, the numbers carry no case, so the minor mark must stay: Am is 6m.
    EXPECT_EQ (toNashvilleNotation ("C", 0), "1");
    EXPECT_EQ (toNashvilleNotation ("Am", 0), "6m");
    EXPECT_EQ (toNashvilleNotation ("F#m7b5", 0), "\xE2\x99\xAD" "5m7b5");
    EXPECT_EQ (toNashvilleNotation ("G/B", 0), "5/7");
    EXPECT_EQ (toNashvilleNotation ("Bb", 0), "\xE2\x99\xAD" "7");
    // In key 2, F# is 6 - 2 = 4, the third degree, and C# is 1 - 2 = -1, or 11, the seventh.
    EXPECT_EQ (toNashvilleNotation ("F#m7/C#", 2), "3m7/7");
}

// For Latin and American output, semitones moves the chords. For Roman and Nashville it moves the
// key instead, and the chords are measured as written.
struct LineRow { const char* line; int semitones; NotationSystem notation; int key; bool flats; const char* expected; };

class TransformLine : public ::testing::TestWithParam<LineRow> {};

TEST_P (TransformLine, ConvertsOnlyChords)
{
    const auto& r = GetParam();
    EXPECT_EQ (transformChordLine (r.line, r.semitones, r.notation, r.key, r.flats), r.expected) << r.line;
}

INSTANTIATE_TEST_SUITE_P (Lines, TransformLine, ::testing::Values (
    LineRow { "C   G  Am", 2, NotationSystem::American, 0, false, "D   A  Bm" },
    LineRow { "C#m   la la", 1, NotationSystem::American, 0, false, "Dm   la la" },
    LineRow { "C  G", 2, NotationSystem::Latin, 0, false, "Re  La" },
    LineRow { "|C  G|", 0, NotationSystem::Latin, 0, false, "|Do  Sol|" },
    LineRow { "C   G  Am", 0, NotationSystem::Roman, 0, false, "I   V  vi" },
    LineRow { "D  A", 2, NotationSystem::Roman, 0, false, "I  V" },
    LineRow { "C G x2", 0, NotationSystem::Nashville, 0, false, "1 5 x2" },
    LineRow { "", 3, NotationSystem::American, 0, false, "" },
    LineRow { "C-G", 2, NotationSystem::Latin, 0, false, "Re-A" },
    LineRow { "C-G", 0, NotationSystem::Roman, 0, false, "I-G" },
    LineRow { "Am\t(E)  Coro:", -3, NotationSystem::American, 0, true, "Gbm\t(Db)  Coro:" },
    LineRow { "G D Em C", -1202, NotationSystem::Nashville, 9, false, "1 5 6m 4" },
    LineRow { "Bb F", INT_MIN, NotationSystem::Latin, 0, true, "Re La" }),
                          corvantix::testing::RowName<&LineRow::line> {});

// Every spelling of a chord quality moves in every notation; words that the chord pattern
// would read as a root and a quality stay as written in all of them.
struct SpellingRow { const char* chord; const char* up2; const char* latin; const char* roman; const char* nashville; };

class Spellings : public ::testing::TestWithParam<SpellingRow> {};

// Each row checks one spelling against all four conversions, with a fixed shift of 2 and key 0.
TEST_P (Spellings, ChordsMoveAndWordsStay)
{
    const auto& r = GetParam();
    EXPECT_EQ (transposeChord (r.chord, 2, false), r.up2) << r.chord;
    EXPECT_EQ (toLatinNotation (r.chord), r.latin) << r.chord;
    EXPECT_EQ (toRomanNotation (r.chord, 0), r.roman) << r.chord;
    EXPECT_EQ (toNashvilleNotation (r.chord, 0), r.nashville) << r.chord;
}

// The whole quality decides, not its first letter: mi, min and minor make the numeral lower case
// and disappear, while ma and major start with the same m but keep it in capitals, as in Ima7.
// Comit3 is a chord and Coro is a word, although both start with Co. In 57alt the 5 is the degree
// and 7alt the quality.
INSTANTIATE_TEST_SUITE_P (Qualities, Spellings, ::testing::Values (
    SpellingRow { "Cmi7", "Dmi7", "Domi7", "i7", "1mi7" },
    SpellingRow { "Dmi7", "Emi7", "Remi7", "ii7", "2mi7" },
    SpellingRow { "Cma7", "Dma7", "Doma7", "Ima7", "1ma7" },
    SpellingRow { "Cma9", "Dma9", "Doma9", "Ima9", "1ma9" },
    SpellingRow { "Ebmi7", "Fmi7", "Mibmi7", "\xE2\x99\xADiii7", "\xE2\x99\xAD" "3mi7" },
    SpellingRow { "Cdom7", "Ddom7", "Dodom7", "Idom7", "1dom7" },
    SpellingRow { "Cminor", "Dminor", "Dominor", "i", "1minor" },
    SpellingRow { "Amin7", "Bmin7", "Lamin7", "vi7", "6min7" },
    SpellingRow { "Cmajor", "Dmajor", "Domajor", "Imajor", "1major" },
    SpellingRow { "CMaj7", "DMaj7", "DoMaj7", "IMaj7", "1Maj7" },
    SpellingRow { "CmMaj7", "DmMaj7", "DomMaj7", "iMaj7", "1mMaj7" },
    SpellingRow { "Cmadd9", "Dmadd9", "Domadd9", "iadd9", "1madd9" },
    SpellingRow { "Cminmaj7", "Dminmaj7", "Dominmaj7", "imaj7", "1minmaj7" },
    SpellingRow { "Comit3", "Domit3", "Doomit3", "Iomit3", "1omit3" },
    SpellingRow { "G7alt", "A7alt", "Sol7alt", "V7alt", "57alt" },
    SpellingRow { "Fsus4/G", "Gsus4/A", "Fasus4/Sol", "IVsus4/V", "4sus4/5" },
    SpellingRow { "Coro", "Coro", "Coro", "Coro", "Coro" },
    SpellingRow { "Amen", "Amen", "Amen", "Amen", "Amen" },
    SpellingRow { "Gracias", "Gracias", "Gracias", "Gracias", "Gracias" },
    SpellingRow { "Do", "Do", "Do", "Do", "Do" },
    SpellingRow { "Amor", "Amor", "Amor", "Amor", "Amor" },
    SpellingRow { "Dios", "Dios", "Dios", "Dios", "Dios" },
    SpellingRow { "Bendito", "Bendito", "Bendito", "Bendito", "Bendito" }),
    corvantix::testing::RowName<&SpellingRow::chord> {});
