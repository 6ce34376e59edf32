/*
 * Checks the functions that read a written key as a pitch class, from 0 for C to 11 for B. Three
 * tables of spellings feed one fixture and one test body, where a negative index in the row turns
 * the check into a demand for an empty result. Two plain tests then cover what is built on that
 * index: the sharp spelling, the transposed index, the key behind a pointer and the minor flag.
 */
#include "core/chords/KeyNames.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <climits>

using namespace corvantix::music;

struct KeyRow { const char* key; int index; };  // -1: no key

class KeyIndex : public ::testing::TestWithParam<KeyRow> {};

TEST_P (KeyIndex, ReadsEverySpelling)
{
    const auto& r = GetParam();
    const auto got = normalizeKeyToIndex (r.key);
    if (r.index < 0) EXPECT_FALSE (got.has_value()) << r.key;
    else EXPECT_EQ (got, r.index) << r.key;
}

// The mode never moves the index, so Am gives the same 9 as A. A second b in either case is a
// flat, so BB and bb are 10 while BM is 11, and names wrap at the octave: Cb is 11, B# is 0.
INSTANTIATE_TEST_SUITE_P (Letters, KeyIndex, ::testing::Values (
    KeyRow { "C", 0 }, KeyRow { "c", 0 }, KeyRow { "Am", 9 }, KeyRow { "A minor", 9 }, KeyRow { "a MINOR", 9 },
    KeyRow { "F#m", 6 }, KeyRow { "C# minor", 1 }, KeyRow { "Bb", 10 }, KeyRow { "BB", 10 }, KeyRow { "bb", 10 },
    KeyRow { "Bbm", 10 }, KeyRow { "Bm", 11 }, KeyRow { "BM", 11 }, KeyRow { "Cb", 11 }, KeyRow { "Fb", 4 },
    KeyRow { "E#", 5 }, KeyRow { "B#", 0 }, KeyRow { "Cmaj", 0 }, KeyRow { "  G major\t", 7 }, KeyRow { "Ebmin", 3 }),
                          corvantix::testing::RowName<&KeyRow::key> {});

// The accent may be one composed letter or a plain vowel with a combining mark after it. A blank
// before the accidental is accepted here, as in "Si b", although the letter forms "C #" and "B b"
// are refused below.
INSTANTIATE_TEST_SUITE_P (Solfege, KeyIndex, ::testing::Values (
    KeyRow { "Do", 0 }, KeyRow { "DO", 0 }, KeyRow { "d\xC3\xB3", 0 }, KeyRow { "D\xC3\x93", 0 }, KeyRow { "Do\xCC\x81", 0 },
    KeyRow { "Re#", 3 }, KeyRow { "R\xC3\xA9", 2 }, KeyRow { "Mib", 3 }, KeyRow { "MIB", 3 }, KeyRow { "Sol", 7 },
    KeyRow { "Sol#m", 8 }, KeyRow { "La menor", 9 }, KeyRow { "Lam", 9 }, KeyRow { "L\xC3\xA1", 9 }, KeyRow { "Si b", 10 },
    KeyRow { "SIB", 10 }, KeyRow { "Fa #", 6 }, KeyRow { "F\xC3\xA1#", 6 }, KeyRow { "Do#menor", 1 }, KeyRow { "Sib mayor", 10 },
    KeyRow { "Do M", 0 }, KeyRow { "Solb", 6 }, KeyRow { "Dob", 11 }),
                          corvantix::testing::RowName<&KeyRow::key> {});

INSTANTIATE_TEST_SUITE_P (NotKeys, KeyIndex, ::testing::Values (
    KeyRow { "", -1 }, KeyRow { "   ", -1 }, KeyRow { "C #", -1 }, KeyRow { "B b", -1 }, KeyRow { "M\xC3\xAD", -1 },
    KeyRow { "S\xC3\xAD", -1 }, KeyRow { "H", -1 }, KeyRow { "Cmaj7", -1 }, KeyRow { "Am7", -1 }, KeyRow { "major", -1 },
    KeyRow { "C\xE2\x99\xAF", -1 }, KeyRow { "X", -1 }, KeyRow { "Sol x", -1 }),
                          corvantix::testing::RowName<&KeyRow::key> {});

TEST (KeyNames, DerivedForms)
{
    // The index goes back to a name through sharps only and the mode is dropped: Bb is 10, which
    // is written A#.
    EXPECT_EQ (normalizeKeyToString ("Bb"), "A#");
    EXPECT_EQ (normalizeKeyToString ("Sib"), "A#");
    EXPECT_EQ (normalizeKeyToString ("Am"), "A");
    EXPECT_EQ (normalizeKeyToString ("x"), "");

    // A is 9 and 5 semitones up make 14, which wraps to 2.
    EXPECT_EQ (getEffectiveKeyIndex ("A", 5), 2);
    EXPECT_EQ (getEffectiveKeyIndex ("C", -1), 11);
    EXPECT_EQ (getEffectiveKeyIndex ("C", 24), 0);
    EXPECT_FALSE (getEffectiveKeyIndex ("?", 3).has_value());
    // Counts at the int limits do not overflow.
    EXPECT_EQ (getEffectiveKeyIndex ("B", INT_MAX), (11 + static_cast<long long> (INT_MAX)) % 12);
    // In C++ the remainder keeps the sign of the dividend: INT_MIN % 12 is -8, so 12 is added
    // before the last remainder and the index is 4.
    EXPECT_EQ (getEffectiveKeyIndex ("C", INT_MIN), ((static_cast<long long> (INT_MIN) % 12) + 12) % 12);

    const std::string empty, key ("Mib"), junk ("??");
    // A null pointer, an empty key and an unreadable one all give 0, so the result cannot be told
    // apart from a real C.
    EXPECT_EQ (getSongKeyIndex (nullptr), 0);
    EXPECT_EQ (getSongKeyIndex (&empty), 0);
    EXPECT_EQ (getSongKeyIndex (&key), 3);
    EXPECT_EQ (getSongKeyIndex (&junk), 0);
}

TEST (KeyNames, Mode)
{
    struct Row { const char* key; int index; bool minor; };
    for (const auto& r : { Row { "Am", 9, true }, Row { "AM", 9, false }, Row { "A min", 9, true }, Row { "La menor", 9, true },
                           Row { "Lam", 9, true }, Row { "Dm", 2, true }, Row { "C", 0, false }, Row { "Cmaj", 0, false },
                           Row { "Do M", 0, false } })
    {
        const auto got = normalizeKeyAndMode (r.key);
        // Stops here when the key was not read, because the next lines dereference the optional.
        ASSERT_TRUE (got.has_value()) << r.key;
        EXPECT_EQ (got->first, r.index) << r.key;
        EXPECT_EQ (got->second, r.minor) << r.key;
    }
    EXPECT_FALSE (normalizeKeyAndMode ("X").has_value());
}
