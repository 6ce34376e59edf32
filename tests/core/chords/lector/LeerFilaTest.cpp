/*
 * Checks how a whole line is classed as empty, chords or lyrics and how it is cut into elements
 * with their columns. One parameterised body compares the kind, the elements, the side text, the
 * repeat count and the two flags. The elements pass through describir first, so a row is compared,
 * and printed on failure, as a list of short strings.
 */
#include "FilaTestUtil.h"

#include "core/chords/lector/LeerFila.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

using namespace corvantix::acordes::lector;

namespace
{
    using Strings = std::vector<std::string>;
}

// repeticiones belongs to the whole row, not to a mark inside it: Am x2 G expects 0 although its
// x2 element carries 2, while Am G x2 [Coro] expects 2 because only a text follows the mark.
struct RowCase { const char* line; TipoDeFila tipo; Strings elementos; const char* texto; int repeticiones; bool ambiguo; bool latina; };

class RowKinds : public ::testing::TestWithParam<RowCase> {};

TEST_P (RowKinds, ReadsTheRow)
{
    const auto& r = GetParam();
    const auto f = leerFila (r.line);
    EXPECT_EQ (f.tipo, r.tipo) << r.line;
    // Columns count characters, not bytes: after línea, which starts at 15, the next word is
    // expected at 21 even though the accented letter takes two bytes.
    EXPECT_EQ (describir (f.elementos), r.elementos) << r.line;
    EXPECT_EQ (f.texto, r.texto) << r.line;
    EXPECT_EQ (f.repeticiones, r.repeticiones) << r.line;
    EXPECT_EQ (f.acordeAmbiguo, r.ambiguo) << r.line;
    EXPECT_EQ (f.latina, r.latina) << r.line;
}

constexpr auto V = TipoDeFila::Vacia;
constexpr auto K = TipoDeFila::Acordes;
constexpr auto L = TipoDeFila::Letra;

// One bracketed chord before another leaves the row as lyrics, but two inside the brackets make it
// chords. Mi, alone is flagged ambiguous and Mi Sol is not. An asterisk opens a side text when
// little follows it; with seven words behind it, they stay ordinary words and the asterisk remains
// attached to the first.
INSTANTIATE_TEST_SUITE_P (Rows, RowKinds, ::testing::Values (
    RowCase { "", V, {}, "", 0, false, false },
    RowCase { "    ", V, {}, "", 0, false, false },
    RowCase { "A veces te quiero", L, { "A:A@0=A", "P:veces@2", "P:te@8", "P:quiero@11" }, "", 0, false, false },
    RowCase { "do re", L, { "P:do@0", "P:re@3" }, "", 0, false, false },
    RowCase { "am em G", L, { "P:am@0", "P:em@3", "A:G@6=G" }, "", 0, false, false },
    RowCase { "Am G C | suave", K, { "A:Am@0=Am", "A:G@3=G", "A:C@5=C", "M:|@7", "T:suave@9" }, "suave", 0, false, false },
    RowCase { "Am G C // m\xC3\xA1s lento", K, { "A:Am@0=Am", "A:G@3=G", "A:C@5=C", "M://@7", "T:m\xC3\xA1s lento@10" },
              "m\xC3\xA1s lento", 0, false, false },
    RowCase { "Am G C //m\xC3\xA1s lento", K, { "A:Am@0=Am", "A:G@3=G", "A:C@5=C", "M://@7", "T:m\xC3\xA1s lento@9" },
              "m\xC3\xA1s lento", 0, false, false },
    RowCase { "Am esta es una l\xC3\xADnea de letra muy larga", L,
              { "A:Am@0=Am", "P:esta@3", "P:es@8", "P:una@11", "P:l\xC3\xADnea@15", "P:de@21", "P:letra@24", "P:muy@30", "P:larga@34" },
              "", 0, false, false },
    RowCase { "[Am] C", L, { "M:[@0", "A:Am@1=Am", "M:]@3", "A:C@5=C" }, "", 0, false, false },
    RowCase { "[Am G] C", K, { "M:[@0", "A:Am@1=Am", "A:G@4=G", "M:]@5", "A:C@7=C" }, "", 0, false, false },
    RowCase { "[Am G] te quiero", L, { "M:[@0", "A:Am@1=Am", "A:G@4=G", "M:]@5", "P:te@7", "P:quiero@10" }, "", 0, false, false },
    RowCase { "Am G x2", K, { "A:Am@0=Am", "A:G@3=G", "M:x2@5*2" }, "", 2, false, false },
    RowCase { "Am G x2 [Coro]", K, { "A:Am@0=Am", "A:G@3=G", "M:x2@5*2", "T:[Coro]@8" }, "[Coro]", 2, false, false },
    RowCase { "Am x2 G", K, { "A:Am@0=Am", "M:x2@3*2", "A:G@6=G" }, "", 0, false, false },
    RowCase { "Mi,", K, { "A:Mi,@0=EL" }, "", 0, true, true },
    RowCase { "Mi Sol", K, { "A:Mi@0=EL", "A:Sol@3=GL" }, "", 0, false, true },
    RowCase { "y canta el coraz\xC3\xB3n *suave", L, { "P:y@0", "P:canta@2", "P:el@8", "P:coraz\xC3\xB3n@11", "M:*@19", "T:suave@20" },
              "suave", 0, false, false },
    RowCase { "dime **nota**", L, { "P:dime@0", "P:**nota**@5" }, "", 0, false, false },
    RowCase { "dime *uno dos tres cuatro cinco seis siete", L,
              { "P:dime@0", "P:*uno@5", "P:dos@10", "P:tres@14", "P:cuatro@19", "P:cinco@26", "P:seis@32", "P:siete@37" },
              "", 0, false, false },
    RowCase { "Am *suave", K, { "A:Am@0=Am", "M:*@3", "T:suave@4" }, "suave", 0, false, false }),
                          corvantix::testing::RowName<&RowCase::line> {});
