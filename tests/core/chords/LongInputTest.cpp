// Hostile sizes must come back quickly and sanely: a 1 MiB pasted line, a 50,000
// character "chord", a key with 30,000 inner blanks. No timing is asserted here (the
// benchmarks measure speed); these only have to finish and answer sensibly.
#include "core/chords/ChordLineToken.h"
#include "core/chords/ChordSymbols.h"
#include "core/chords/ChordToken.h"
#include "core/chords/KeyNames.h"
#include "core/chords/LineSegments.h"
#include "core/chords/Sanitizer.h"
#include "core/chords/lector/ChordPro.h"
#include "core/chords/lector/FilaEnAmericano.h"
#include "core/chords/lector/Grados.h"
#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/SugerenciaDeFila.h"
#include "core/chords/lector/TextoDeFila.h"
#include "tests/support/BuildKind.h"

#include <gtest/gtest.h>

using namespace corvantix;

namespace
{
    std::string repeated (std::string_view unit, std::size_t bytes)
    {
        std::string s;
        s.reserve (bytes + unit.size());
        while (s.size() < bytes) s += unit;
        return s;
    }

    // A line this long shows any reader that rescans; a sanitizer build needs a sixteenth of it to show the same.
    constexpr std::size_t kLongLine = corvantix::testing::sizedForBuild (1 << 20, 1 << 16);

    // Every line reader of this folder, over one line.
    void readEverywhere (const std::string& line)
    {
        EXPECT_EQ (music::transformChordLine (line, 0, music::NotationSystem::American, 0, false), line);
        (void) music::transformChordLine (line, 5, music::NotationSystem::Nashville, 3, true);
        (void) music::isChordLine (line);
        std::size_t total = 0;
        for (const auto& s : music::parseLineSegments (line)) total += s.value.size();
        EXPECT_EQ (total, line.size());
        (void) chord_import::sanitizer::sanitize (line);
        EXPECT_EQ (acordes::lector::columnas (acordes::lector::limpiarLinea (line)) > 0, ! line.empty());
        (void) acordes::lector::leerFila (line);
        (void) acordes::lector::filaEnAmericano (line);
        (void) acordes::lector::rellenoDeLaLetra (line, line);
        (void) acordes::lector::subirChordPro (line);
        (void) acordes::lector::sugerenciaDeFila (line, "C");
        (void) acordes::lector::gradosEnLetras (line, "C", false);
    }
}

TEST (LongInput, MegabyteLines)
{
    const std::string A ("\xE2\x81\xA0"), C ("\xE2\x81\xA1");
    for (const auto& unit : { std::string ("Am G "), std::string ("["), std::string ("[C]"), std::string ("[A "),
                              std::string ("(Am "), A + "x ", C + A, std::string ("C-G-"), std::string ("1 4 "),
                              std::string ("qui - "), std::string ("9") })
        readEverywhere (repeated (unit, kLongLine));

    // A run line with a closer at the very end: the bracket rule must not rescan.
    const auto brackets = repeated ("[x ", kLongLine) + "A]";
    EXPECT_EQ (acordes::lector::leerFila (brackets).tipo, acordes::lector::TipoDeFila::Letra);
}

TEST (LongInput, HugeChord)
{
    const auto digits = "C" + std::string (50000, '9');
    EXPECT_FALSE (music::isChordToken (digits));
    EXPECT_TRUE (music::chordTokenGrammarMatches (digits));
    EXPECT_EQ (music::transposeChord (digits, 2, false), "D" + std::string (50000, '9'));
    EXPECT_EQ (music::toLatinNotation (digits), "Do" + std::string (50000, '9'));

    const auto junk = "C" + repeated ("m(7", 50000) + "/E";
    EXPECT_EQ (music::transposeChord (junk, 1, true), "Db" + junk.substr (1, junk.size() - 3) + "/F");

    const auto run = repeated ("C-", 50000) + "G";
    const auto moved = music::transposeChord (run, -1, false);
    EXPECT_EQ (moved, repeated ("B-", 50000) + "F#");
    EXPECT_EQ (music::transformChordLine (run, 0, music::NotationSystem::Roman, 0, false).substr (0, 4), "I-C-");
}

TEST (LongInput, KeyWithManyBlanks)
{
    const auto key = "Sol" + std::string (30000, ' ') + "menor";
    EXPECT_EQ (music::normalizeKeyToIndex (key), 7);
    EXPECT_EQ (music::normalizeKeyAndMode (key)->second, true);
    EXPECT_FALSE (music::normalizeKeyToIndex ("C" + std::string (30000, ' ') + "x").has_value());
    EXPECT_FALSE (music::normalizeKeyToIndex (std::string (100000, ' ') + "maj").has_value());
}

TEST (LongInput, WatermarkFormsOnLongLines)
{
    using chord_import::sanitizer::strip_watermarks;
    EXPECT_EQ (strip_watermarks (std::string (20000, ' ') + "x"), std::string (20000, ' ') + "x");
    const auto copyright = "\xC2\xA9 1" + std::string (100000, 'y');
    EXPECT_EQ (strip_watermarks (copyright), "");
    const auto ccli = "CCLI" + std::string (50000, ' ') + "song # 1";
    EXPECT_EQ (strip_watermarks (ccli), "");
}
