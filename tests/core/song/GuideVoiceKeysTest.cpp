/*
 * Checks how a section's name becomes the key of a voice sample. The name is first folded to a
 * stem of lower-case words joined by underscores; the key lookup then tries candidates made from
 * that stem against a caller's test for which samples exist. An empty key means that no sample
 * fits.
 */
#include "core/song/GuideVoiceKeys.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <set>

using namespace corvantix::guia;

struct StemRow { const char* name; const char* input; const char* stem; };

class VoiceStems : public ::testing::TestWithParam<StemRow> {};

TEST_P (VoiceStems, FoldCaseAccentsAndSeparators)
{
    const auto& r = GetParam();
    EXPECT_EQ (normalizarNombreDeVoz (r.input), r.stem) << r.name;
}

// Inputs are UTF-8 bytes, written as hex escapes. The sharp s row splits its literal because an
// "e" straight after the escape would be read as another hex digit. Accented letters outside the
// folded set keep both bytes.
INSTANTIATE_TEST_SUITE_P (Rows, VoiceStems, ::testing::Values (
    StemRow { "hyphen", "Pre-Coro", "pre_coro" },
    StemRow { "blanks around and between", "  Puente \t Final  ", "puente_final" },
    StemRow { "acute o", "Canci\xC3\xB3n", "cancion" },
    StemRow { "capital E acute", "\xC3\x89XITO", "exito" },
    StemRow { "every folded vowel", "\xC3\xA0\xC3\xA1\xC3\xA2\xC3\xA3\xC3\xA4\xC3\xA5 \xC3\xA8\xC3\xAB \xC3\xAC\xC3\xAF \xC3\xB2\xC3\xB6 \xC3\xB9\xC3\xBC",
              "aaaaaa_ee_ii_oo_uu" },
    StemRow { "n tilde and c cedilla", "Ni\xC3\xB1o Cora\xC3\xA7\xC3\x83o", "nino_coracao" },
    StemRow { "underscores collapse", "__coro__final__", "coro_final" },
    StemRow { "digits stay", "Coro 2", "coro_2" },
    StemRow { "sharp s is not folded", "Stra\xC3\x9F" "e", "stra\xC3\x9F" "e" },
    StemRow { "ae ligature keeps both bytes", "\xC3\xA6on", "\xC3\xA6on" },
    StemRow { "a trailing lead byte is copied", "coro\xC3", "coro\xC3" },
    StemRow { "other bytes are copied", "Intro!?", "intro!?" },
    StemRow { "only separators", " - _ \t", "" }), corvantix::testing::RowName {});

struct KeyRow { const char* name; const char* section; std::set<std::string> samples; const char* key; };

class VoiceKeys : public ::testing::TestWithParam<KeyRow> {};

TEST_P (VoiceKeys, PickTheBestSampleThatExists)
{
    const auto& r = GetParam();
    EXPECT_EQ (claveDeVoz (r.section, [&r] (const std::string& k) { return r.samples.count (k) > 0; }), r.key) << r.name;
}

// An exact sample comes before a fallback. "Coro 2 3" has the stem "coro_2_3" and loses one
// number, giving "coro_2" and not "coro". Aliases work one way: "Salida" finds "outro", but
// "Outro" does not find "salida".
INSTANTIATE_TEST_SUITE_P (Rows, VoiceKeys, ::testing::Values (
    KeyRow { "the stem itself", "Coro", { "coro" }, "coro" },
    KeyRow { "a numbered section falls back", "Coro 2", { "coro" }, "coro" },
    KeyRow { "its own sample wins", "Coro 2", { "coro", "coro_2" }, "coro_2" },
    KeyRow { "a suffix that is not all digits does not", "Coro 2b", { "coro" }, "" },
    KeyRow { "an alias", "Salida", { "outro" }, "outro" },
    KeyRow { "a numbered alias", "Exhortation 3", { "exhortacion" }, "exhortacion" },
    KeyRow { "the alias is not reverse", "Outro", { "salida" }, "" },
    KeyRow { "nothing exists", "Puente", {}, "" },
    KeyRow { "a trailing underscore is no number", "coro_", { "coro" }, "coro" },
    KeyRow { "a leading number is no suffix", "_2", { "" }, "" },
    KeyRow { "two numbers: only the last part is dropped", "Coro 2 3", { "coro", "coro_2" }, "coro_2" }),
    corvantix::testing::RowName {});

TEST (VoiceKeys, ANameOfSeparatorsAsksForNothing)
{
    // The callback would accept anything, so a count of 0 shows that an empty stem returns before
    // any lookup.
    int calls = 0;
    EXPECT_EQ (claveDeVoz (" -_ ", [&calls] (const std::string&) { ++calls; return true; }), "");
    EXPECT_EQ (calls, 0);
}
