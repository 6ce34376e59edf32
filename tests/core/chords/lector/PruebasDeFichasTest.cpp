/*
 * Checks the small tests and parsers that work on one decoded word: chord runs joined by hyphens,
 * loose qualities and tensions, mark characters, repeat counts, trimming and degree numbers.
 * Refusal takes a different form in each, be it an empty chord, false or zero. The degree parser
 * also moves a position and fills its results through its arguments.
 */
#include "core/chords/lector/PruebasDeFichas.h"
#include "core/chords/lector/TextoDeFila.h"

#include <gtest/gtest.h>

using namespace corvantix::acordes::lector;

TEST (PruebasDeFichas, Runs)
{
    EXPECT_EQ (aTexto (leerCorrida (U"C-D-E").acorde), "C-D-E");
    const auto latina = leerCorrida (U"Do-Re");
    EXPECT_EQ (aTexto (latina.acorde), "C-D");
    EXPECT_TRUE (latina.latina);
    const auto dudosa = leerCorrida (U"c-d");
    EXPECT_EQ (aTexto (dudosa.acorde), "C-D");
    EXPECT_TRUE (dudosa.dudosa);
    // A run needs at least two chords and no empty link, so C, -C, C- and C--D all fail. C7-9
    // fails because 9 cannot start a chord.
    for (const auto t : { U"la-sol", U"C7-9", U"C", U"-C", U"C-", U"C--D" })
        EXPECT_TRUE (leerCorrida (t).acorde.empty()) << aTexto (t);
}

TEST (PruebasDeFichas, LooseQualitiesAndTensions)
{
    for (const auto t : { U"sus4", U"maj7", U"(add9)", U"(dim)", U"(maj7)", U"7M", U"+", U"°" }) EXPECT_TRUE (esCalidadSuelta (t)) << aTexto (t);
    for (const auto t : { U"(maj9)", U"(m7)", U"m", U"M", U"Maj7", U"sus 4", U"()", U"(+)" }) EXPECT_FALSE (esCalidadSuelta (t)) << aTexto (t);
    for (const auto t : { U"b9", U"#11", U"9-", U"add9", U"no3", U"b9,#11", U"9,11,13" }) EXPECT_TRUE (esTensionSuelta (t)) << aTexto (t);
    // A bare 13 is refused here although it passes as the last item of 9,11,13.
    for (const auto t : { U"7", U"13", U"x" }) EXPECT_FALSE (esTensionSuelta (t)) << aTexto (t);
}

TEST (PruebasDeFichas, MarksRepeatsAndTrim)
{
    // Exactly these sixteen, and nothing near them.
    const std::u32string_view marcas = U"-|/\\%:,.~<>\u2013\u2014\u2212\u2192\u2022";
    // The sweep runs past the highest mark, 0x2212, so a character wrongly accepted anywhere below
    // 0x3000 is caught, not just a missing one.
    for (char32_t c = 0; c < 0x3000; ++c)
        EXPECT_EQ (esCaracterDeMarca (c), marcas.find (c) != std::u32string_view::npos) << static_cast<std::uint32_t> (c);
    EXPECT_FALSE (esCaracterDeMarca (U'='));
    EXPECT_FALSE (esCaracterDeMarca (U'*'));

    struct Row { std::u32string_view t; int n; };
    // Zero doubles as the refusal, so x0 looks the same as no repeat at all. Two digits are the
    // most allowed, and a blank as in x 2 is refused.
    for (const auto& r : { Row { U"x2", 2 }, Row { U"2x", 2 }, Row { U"X4", 4 }, Row { U"×3", 3 }, Row { U"3×", 3 }, Row { U"x12", 12 },
                           Row { U"99x", 99 }, Row { U"x09", 9 }, Row { U"x", 0 }, Row { U"2", 0 }, Row { U"x2x", 0 }, Row { U"xx", 0 },
                           Row { U"x123", 0 }, Row { U"x 2", 0 }, Row { U"xa", 0 }, Row { U"9x9", 0 }, Row { U"x0", 0 } })
        EXPECT_EQ (repeticionesDe (r.t), r.n) << aTexto (r.t);

    EXPECT_EQ (recortar (U"   "), U"");
    // Only plain spaces are trimmed; the tab stays.
    EXPECT_EQ (recortar (U" \ta "), U"\ta");
}

TEST (PruebasDeFichas, DegreeNumbers)
{
    // end is the position expected after the degree. Ab7 is read from 1, takes b7 as 11 - 1 = 10
    // semitones and stops at 3; IIIm also stops at 3, leaving the m unread.
    struct Row { std::u32string_view t; std::size_t pos; bool ok; int semis; bool romano; bool minuscula; std::size_t end; };
    for (const auto& r : { Row { U"b3", 0, true, 3, false, false, 2 }, Row { U"#4", 0, true, 6, false, false, 2 },
                           Row { U"bVII", 0, true, 10, true, false, 4 }, Row { U"#IV", 0, true, 6, true, false, 3 },
                           Row { U"vi", 0, true, 9, true, true, 2 }, Row { U"bvi", 0, true, 8, true, true, 3 },
                           Row { U"IIIm", 0, true, 4, true, false, 3 }, Row { U"Ab7", 1, true, 10, false, false, 3 },
                           Row { U"8", 0, false, 0, false, false, 0 }, Row { U"0", 0, false, 0, false, false, 0 },
                           Row { U"X", 0, false, 0, false, false, 0 }, Row { U"b", 0, false, 0, false, false, 0 },
                           Row { U"b9", 0, false, 0, false, false, 0 } })
    {
        auto pos = r.pos;
        // No row expects -99, so a result that was never written cannot pass.
        std::int32_t semis = -99;
        bool romano = false, minuscula = false;
        ASSERT_EQ (leerNumeroDeGrado (r.t, pos, semis, romano, minuscula), r.ok) << aTexto (r.t);
        // After a refusal nothing is required of the position or the other outputs.
        if (! r.ok) continue;
        EXPECT_EQ (semis, r.semis) << aTexto (r.t);
        EXPECT_EQ (romano, r.romano) << aTexto (r.t);
        EXPECT_EQ (minuscula, r.minuscula) << aTexto (r.t);
        EXPECT_EQ (pos, r.end) << aTexto (r.t);
    }
}
