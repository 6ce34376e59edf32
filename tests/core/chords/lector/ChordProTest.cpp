/*
 * Checks three readers of a single song row. The first lifts bracketed chords out of a lyric into
 * a chord row and a lyric row that line up by column, the second recognises tablature, and the
 * third returns a code for a doubtful row or an empty string. Each call stands alone and shares no
 * state with the others.
 */
#include "core/chords/lector/ChordPro.h"
#include "core/chords/lector/SugerenciaDeFila.h"
#include "core/chords/lector/Tablatura.h"

#include <gtest/gtest.h>

using namespace corvantix::acordes::lector;

namespace
{
    const std::string F ("\xE2\x80\x87");
}

TEST (ChordPro, LiftsBracketedChords)
{
    // In "[C]Hello [G]world" the G lands on column 6, over the w. In "[Am7]a[D7]b" the D7 belongs
    // on column 1, but Am7 fills columns 0 to 2 and a blank must follow, so it moves to 4 and the
    // lyric gets three fillers to bring b under it. Between digits or after an emoji the padding
    // is a plain space.
    struct Row { std::string line, acordes, letra; };
    for (const auto& r : { Row { "[C]Hello [G]world", "C     G", "Hello world" },
                           Row { "Ama[C]zing [Dm7]grace", "   C    Dm7", "Amazing grace" },
                           Row { "[Am7]a[D7]b", "Am7 D7", "a" + F + F + F + "b" },
                           Row { "[C]1[G]2", "C G", "1 2" },
                           Row { "[C][G]ab", "C G", "  ab" },
                           Row { "[C] [G] [Am]", "C G Am", "" },
                           Row { "[Do]Hola [Sol]mundo", "Do   Sol", "Hola mundo" },
                           Row { "[C]Hello [G]", "C     G", "Hello" },
                           Row { "  [C]  indented  ", "  C", "    indented" },
                           Row { "[[C]]", " C", "[]" },
                           Row { "[c]la", "c", "la" },
                           // Chords stand over characters as the eye reads them, as the phones
                           // count them: an emoji with its skin tone, a ZWJ family, a flag or a
                           // letter with its accent written after it is one column, and a chord
                           // written inside one stands over all of it.
                           Row { "[C]🙌🏽 hola [G]ya", "C      G", "🙌🏽 hola ya" },
                           Row { "🙌[G]🏽 ya", "G", "🙌🏽 ya" },
                           Row { "ay 👨‍👩[C]‍👧 [D]sí", "   C D", "ay 👨‍👩‍👧 sí" },
                           Row { "🇦[Em]🇷 la [A]va", "Em   A", "🇦🇷 la va" },
                           Row { "cafe[G]\u0301 con [D]leche", "   G     D", "cafe\u0301 con leche" },
                           Row { "[Am7]🙌🏽[D7]b", "Am7 D7", "🙌🏽   b" } })
    {
        const auto got = subirChordPro (r.line);
        EXPECT_TRUE (got.hayAcordes) << r.line;
        EXPECT_EQ (got.acordes, r.acordes) << r.line;
        EXPECT_EQ (got.letra, r.letra) << r.line;
    }
    // When no bracket holds a chord, both rows come back empty instead of holding the input, so a
    // caller must test hayAcordes before using them.
    for (const char* line : { "no brackets", "[x]text", "[C", "[N.C.]ok", "[Coro]" })
    {
        const auto got = subirChordPro (line);
        EXPECT_FALSE (got.hayAcordes) << line;
        EXPECT_EQ (got.acordes, "") << line;
        EXPECT_EQ (got.letra, "") << line;
    }
}

TEST (Tablatura, RecognisesTabLines)
{
    for (const char* l : { "e|---0---", "B|-3-2-0--|", "e |---3---|", "A|--(5)--", "e|- - -", "e||---", "  G|-5h7--\t" })
        EXPECT_TRUE (esLineaDeTablatura (l)) << l;
    // A digit run without dashes is refused, and so is a row without a bar.
    for (const char* l : { "e|-0-", "E|---", "c|-----", "e|--a--", "G------", "e|1234567", "" })
        EXPECT_FALSE (esLineaDeTablatura (l)) << l;
}

TEST (SugerenciaDeFila, Codes)
{
    EXPECT_EQ (sugerenciaDeFila ("Am G C Hello", ""), "posible_indicacion");
    EXPECT_EQ (sugerenciaDeFila ("Am7 G7 Cmaj7 y ahora", ""), "fila_revuelta");
    EXPECT_EQ (sugerenciaDeFila ("Am Dm E7 letra1", ""), "fila_revuelta");
    EXPECT_EQ (sugerenciaDeFila ("Hello world", ""), "");
    EXPECT_EQ (sugerenciaDeFila ("Am G F", ""), "");
    EXPECT_EQ (sugerenciaDeFila ("A E G la la la", ""), "");
    // Degrees name no pitch until a key is given, so the same row has a code with an empty key and
    // none with C.
    EXPECT_EQ (sugerenciaDeFila ("I IV V", ""), "grados_sin_tono");
    EXPECT_EQ (sugerenciaDeFila ("I IV V", "C"), "");
    EXPECT_EQ (sugerenciaDeFila ("1 4 5", ""), "grados_sin_tono");
    EXPECT_EQ (sugerenciaDeFila ("1 4 5", "C"), "");
}
