/*
 * Checks how a chord row is split into chords, marks, texts and leftover words. Each table row
 * goes through one path: the string becomes characters, the characters become elements, and each
 * element is described as a short string that is compared in order with the expected list.
 */
#include "FilaTestUtil.h"

#include "core/chords/lector/Elementos.h"
#include "core/chords/lector/TextoDeFila.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

namespace elementos
{

using namespace corvantix::acordes::lector;

namespace
{
    using Strings = std::vector<std::string>;
    // A description holds the kind, the source text, @ and the start column, then = with the chord
    // as read or * with a repeat count. "A:G@3=G" is a chord at column 3 and "M:x 2@5*2" a mark
    // that repeats twice. A reading can end in ?, as for the lower-case do7.
    Strings elementos (const std::string& fila) { return describir (elementosDe (aCaracteres (fila))); }
    // These two invisible characters open and close an indication, and each takes up one column:
    // twelve columns from 3 to 14 put the G of that row at 16.
    const std::string A ("\xE2\x81\xA0"), C ("\xE2\x81\xA1");
}

struct SplitRow { const char* name; std::string row; Strings expected; };

class Splitter : public ::testing::TestWithParam<SplitRow> {};

TEST_P (Splitter, Elements)
{
    const auto& r = GetParam();
    EXPECT_EQ (elementos (r.row), r.expected) << r.name;
}

// Blanks decide several cases. One blank keeps "C7 (b9)" a single chord, two split it, and a bare
// "(9)" after one blank is a repeat of 9. "(Am G) x2" is taken apart, but "(Am G)x2" stays one
// text. A missing closer does not undo the split: "(Am G" still gives both chords.
INSTANTIATE_TEST_SUITE_P (Rows, Splitter, ::testing::Values (
    SplitRow { "empty", "   ", {} },
    SplitRow { "two chords", "Am  G", { "A:Am@0=Am", "A:G@4=G" } },
    SplitRow { "split repeat", "Am G x 2", { "A:Am@0=Am", "A:G@3=G", "M:x 2@5*2" } },
    SplitRow { "split repeat reversed", "Am 2 x", { "A:Am@0=Am", "M:2 x@3*2" } },
    SplitRow { "zero is no repeat", "Am x 0", { "A:Am@0=Am", "P:x@3", "P:0@5" } },
    SplitRow { "bracketed text", "[Coro] {Verso 1}", { "T:[Coro]@0", "T:{Verso 1}@7" } },
    SplitRow { "bracketed chords", "[Am G]", { "M:[@0", "A:Am@1=Am", "A:G@4=G", "M:]@5" } },
    SplitRow { "closer not at end", "[Am]G", { "P:[Am]G@0" } },
    SplitRow { "no chord marks", "N.C. N/C n.c.", { "M:N.C.@0", "M:N/C@5", "P:n.c.@9" } },
    SplitRow { "bars", "| ||: |Am|", { "M:|@0", "M:||:@2", "M:|@6", "A:Am@7=Am", "M:|@9" } },
    SplitRow { "tension after chord", "C7 (b9)", { "A:C7 (b9)@0=C7(b9)" } },
    SplitRow { "tension too far", "C7  (b9)", { "A:C7@0=C7", "A:(b9)@4=(B9)?" } },
    SplitRow { "bare number repeat", "C7 (9)", { "A:C7@0=C7", "M:(9)@3*9" } },
    SplitRow { "quality in parens", "C (add9)", { "A:C (add9)@0=C (add9)" } },
    SplitRow { "loose quality", "C sus4", { "A:C sus4@0=C sus4" } },
    SplitRow { "both attachments", "C7 (b9) sus4", { "A:C7 (b9) sus4@0=C7(b9) sus4" } },
    SplitRow { "repeats in parens", "(x2) (2x) (2) (3 veces) (1 vez)",
               { "M:(x2)@0*2", "M:(2x)@5*2", "M:(2)@10*2", "M:(3 veces)@14*3", "M:(1 vez)@24*1" } },
    SplitRow { "texts in parens", "(bis) (x 2)", { "T:(bis)@0", "T:(x 2)@6" } },
    SplitRow { "prefix and chords", "Intro(Am G)", { "T:Intro@0", "M:(@5", "A:Am@6=Am", "A:G@9=G", "M:)@10" } },
    SplitRow { "one chord in parens", "(Am)", { "A:(Am)@0=(Am)" } },
    SplitRow { "chords in parens then repeat", "(Am G) x2", { "M:(@0", "A:Am@1=Am", "A:G@4=G", "M:)@5", "M:x2@7*2" } },
    SplitRow { "suffix after parens", "(Am G)x2", { "T:(Am G)x2@0" } },
    SplitRow { "unclosed parens", "(Am G", { "M:(@0", "A:Am@1=Am", "A:G@4=G" } },
    SplitRow { "unclosed tension", "C7(b9", { "A:C7(b9@0=C7(b9)" } },
    SplitRow { "run", "C-G-Am", { "A:C-G-Am@0=C-G-Am" } },
    SplitRow { "wrapped", "[Am ||G.", { "M:[@0", "A:Am@1=Am", "M:||@4", "A:G@6=G", "M:.@7" } },
    SplitRow { "latin and doubtful", "Sol do7 la", { "A:Sol@0=GL", "A:do7@4=C7L?", "P:la@8" } },
    SplitRow { "indication", "Am " + A + "muy  lento" + C + " G", { "A:Am@0=Am", "T:" + A + "muy  lento" + C + "@3", "A:G@16=G" } },
    SplitRow { "unclosed indication", "Am " + A + "muy lento", { "A:Am@0=Am", "T:" + A + "muy lento@3" } }),
                          corvantix::testing::RowName {});
} // namespace elementos
