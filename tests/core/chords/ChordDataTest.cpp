/*
 * Tests two layers of chord data. normalizarChordData turns loose JSON, plus a list of section id
 * and name pairs, into a vector of blocks, and serializarChordData writes those blocks back as
 * JSON. The ChartSections functions then link blocks to sections by name, drop dead links, count
 * gaps and build a form for sharing. Linking, reconciling and sharing hand back their blocks in a
 * result, so a test feeds one result into the next call.
 */
#include "core/chords/ChartSections.h"
#include "core/chords/ChordData.h"

#include <gtest/gtest.h>

namespace
{
    using namespace corvantix::acordes;
    using nlohmann::json;

    std::vector<std::string> ids (const std::vector<BloqueDeAcordes>& b)
    {
        std::vector<std::string> r;
        for (const auto& x : b) r.push_back (x.id);
        return r;
    }

    // Fields that are not passed keep their defaults, so a test that needs a repeat count sets it
    // on the returned block.
    BloqueDeAcordes bloque (std::string id, std::string name, std::vector<std::string> secciones = {}, std::string letra = {})
    {
        BloqueDeAcordes b;
        b.id = std::move (id);
        b.name = std::move (name);
        b.sectionIds = std::move (secciones);
        b.chordLyrics = std::move (letra);
        return b;
    }
    using S = std::vector<std::string>;
}

TEST (ChordData, ShapesThatGiveNothing)
{
    // The last value has content under "sections", but its numeric v of 2 selects the block form,
    // and without "blocks" that gives nothing.
    for (const auto& j : { json(), json::array(), json ("x"), json (3), json::object(),
                           json::parse (R"({"v":2,"sections":{"a":{"chordLyrics":"C"}}})") })
        EXPECT_TRUE (normalizarChordData (j, {}).empty()) << j.dump();
}

TEST (ChordData, ChoosesTheForm)
{
    // The older form is read when v is absent or 1, even with no real sections given. A "blocks"
    // array is still read when v is the string "2".
    const auto viejo = json::parse (R"({"sections":{"a":{"chordLyrics":"C"}}})");
    EXPECT_EQ (normalizarChordData (viejo, {}).size(), 1u);
    auto v1 = viejo;
    v1["v"] = 1;
    EXPECT_EQ (normalizarChordData (v1, {}).size(), 1u);
    EXPECT_EQ (normalizarChordData (json::parse (R"({"v":"2","blocks":[{"id":"x"}]})"), {}).size(), 1u);
}

TEST (ChordData, RepairsIdsLinksAndCounts)
{
    // The entry 7 is not an object and is skipped. Generated ids count the blocks that are kept:
    // the empty id becomes bloque-1, and the second "a" is the third kept block, so it becomes
    // bloque-3 although it is fourth in the array.
    const auto b = normalizarChordData (json::parse (R"({"v":2,"blocks":[{"id":""},7,{"id":"a"},{"id":"a",
        "sectionIds":["s1","","s1",3,"s2"],"repeatCount":2}]})"), {});
    EXPECT_EQ (ids (b), (S { "bloque-1", "a", "bloque-3" }));
    // Empty, repeated and non-string links are dropped, and the order of first appearance stays.
    EXPECT_EQ (b[2].sectionIds, (S { "s1", "s2" }));
    EXPECT_EQ (b[2].repeatCount, 2);
    EXPECT_TRUE (normalizarChordData (json::parse (R"({"blocks":[{"sectionIds":"s1"}]})"), {})[0].sectionIds.empty());

    // Zero, negative, fractional and quoted counts are all stored as 0, which means "not given":
    // the field is left out on writing, and repeticiones still answers 1.
    for (const char* rc : { "0", "-2", "2.5", "\"3\"", "-9999999999999" })
    {
        const auto x = normalizarChordData (json::parse (std::string (R"({"blocks":[{"id":"a","repeatCount":)") + rc + "}]}"), {});
        EXPECT_EQ (x[0].repeatCount, 0) << rc;
        EXPECT_FALSE (serializarChordData (x)["blocks"][0].contains ("repeatCount")) << rc;
        EXPECT_EQ (repeticiones (x[0]), 1);
    }
    // An explicit 1 differs from an absent count: it is stored and written back as 1.
    const auto uno = normalizarChordData (json::parse (R"({"blocks":[{"id":"a","repeatCount":1},{"id":"b","repeatCount":3},{"id":"c","repeatCount":99999999999}]})"), {});
    EXPECT_EQ (serializarChordData (uno)["blocks"][0]["repeatCount"], 1);
    EXPECT_EQ (repeticiones (uno[1]), 3);
    EXPECT_EQ (uno[2].repeatCount, 2147483647);   // clamped, not wrapped
}

TEST (ChordData, OpaqueIndicationsRoundTrip)
{
    for (const auto& v : { json::parse (R"({"1":"suave"})"), json::array ({ 1, 2 }), json ("x"), json (false) })
    {
        // The extra pair of braces makes "blocks" an array holding one object, because nlohmann
        // json turns a list of string-keyed pairs into an object.
        const auto b = normalizarChordData (json ({ { "blocks", { { { "id", "a" }, { "indicacionesPorVez", v } } } } }), {});
        EXPECT_EQ (serializarChordData (b)["blocks"][0]["indicacionesPorVez"], v);
    }
    // Null counts as absent, whereas false, tested above, is a value and must survive.
    const auto nulo = normalizarChordData (json::parse (R"({"blocks":[{"id":"a","indicacionesPorVez":null}]})"), {});
    EXPECT_FALSE (serializarChordData (nulo)["blocks"][0].contains ("indicacionesPorVez"));
}

TEST (ChordData, OlderFormFollowsTheRealSections)
{
    // Blocks follow the order of the real sections, then come those with no section. So b precedes
    // a, although the JSON object iterates its keys in sorted order. The empty c and the
    // non-object d give no block, and a stays nameless.
    const auto b = normalizarChordData (json::parse (R"({"sections":{"b":{"chordLyrics":"C G"},"a":{"performanceNote":"suave"},"c":{},"d":5}})"),
                                        { { "c", "Coro" }, { "b", "Verso" } });
    ASSERT_EQ (ids (b), (S { "b", "a" }));
    EXPECT_EQ (b[0].name, "Verso");
    EXPECT_EQ (b[0].sectionIds, S { "b" });
    EXPECT_EQ (b[1].name, "");
}

TEST (ChordData, WritesAndReadsBackUnchanged)
{
    // The text must have sorted keys and no spaces to equal dump() byte for byte. Block b2 shows
    // that empty fields are not written.
    const auto texto = R"({"blocks":[{"chordLyrics":"C  G\nHola","id":"b1","indicacionesPorVez":{"2":"fuerte"},"name":"Coro","performanceNote":"suave","repeatCount":2,"sectionIds":["s1","s2"]},{"id":"b2"}],"v":2})";
    const auto b = normalizarChordData (json::parse (texto), {});
    EXPECT_EQ (serializarChordData (b).dump(), texto);
    EXPECT_EQ (normalizarChordData (serializarChordData (b), {}), b);
    const auto sinId = normalizarChordData (serializarChordData ({ bloque ("", "x") }), {});
    EXPECT_EQ (sinId[0].id, "bloque-1");

    const std::vector<BloqueDeAcordes> dos { bloque ("a", "", { "s1" }, "uno"), bloque ("b", "", { "s1" }, "dos") };
    // When two blocks link to the same section, the first in order wins.
    EXPECT_EQ (acordesDeSeccion (dos, "s1")->first, "uno");
    EXPECT_FALSE (acordesDeSeccion (dos, "s9"));
}

TEST (ChartSections, ComparableNames)
{
    EXPECT_EQ (nombreComparable ("  Verse\t\t2 "), "verse 2");
    EXPECT_EQ (nombreComparable (" \t\r\n"), "");
    EXPECT_EQ (nombreComparable ("CORO"), nombreComparable ("coro"));
    // Only ASCII letters are folded, so the upper and lower case accented letters stay different.
    EXPECT_NE (nombreComparable ("\xC3\x89XITO"), nombreComparable ("\xC3\xA9xito"));
}

TEST (ChartSections, LinksByUniqueFreeName)
{
    // Both names compare as "coro", so the match is ambiguous and no link is made.
    EXPECT_EQ (autoVincular ({ bloque ("b", "CORO") }, { { "s1", "Coro" }, { "s2", "coro " } }).vinculados, 0);

    // A block whose only link is dead can still be linked. The dead id stays in front until
    // reconciliarConSecciones removes it, and a second pass reports no change.
    const auto r = autoVincular ({ bloque ("b", "Verso", { "gone" }) }, { { "s3", "verso" } });
    EXPECT_EQ (r.vinculados, 1);
    EXPECT_EQ (r.bloques[0].sectionIds, (S { "gone", "s3" }));
    const auto rec = reconciliarConSecciones (r.bloques, { "s3" });
    EXPECT_TRUE (rec.cambiado);
    EXPECT_EQ (rec.bloques[0].sectionIds, S { "s3" });
    EXPECT_FALSE (reconciliarConSecciones (rec.bloques, { "s3" }).cambiado);
    EXPECT_TRUE (reconciliarConSecciones (rec.bloques, {}).bloques[0].sectionIds.empty());

    // A section goes to one block only: the first Puente takes p and the second stays free.
    const auto dos = autoVincular ({ bloque ("a", "Puente"), bloque ("b", "Puente") }, { { "p", "Puente" } });
    EXPECT_EQ (dos.bloques[0].sectionIds, S { "p" });
    EXPECT_TRUE (dos.bloques[1].sectionIds.empty());

    // Here p is already taken by a block with another name, and a blank block name never matches a
    // blank section name.
    const auto tomado = autoVincular ({ bloque ("a", "Otro", { "p" }), bloque ("b", "Puente"), bloque ("c", " ") }, { { "p", "Puente" }, { "q", "" } });
    EXPECT_EQ (tomado.vinculados, 0);
}

TEST (ChartSections, CountsAndSharedForm)
{
    const std::vector<BloqueDeAcordes> b { bloque ("a", "solo nombre"), bloque ("b", ""), bloque ("c", "", { "s2" }) };
    // None of the three blocks links to s1, yet the count is 1, so lacking a live link is not
    // enough to be counted.
    EXPECT_EQ (bloquesSinVincular (b, { "s1" }), 1);
    // Each list entry counts: s1 twice, and s2 although block c, which has no name or lyrics,
    // links to it.
    EXPECT_EQ (seccionesSinBloque (b, { "s1", "s2", "s1" }), 3);

    auto tres = bloque ("c", " Intro ");
    tres.repeatCount = 3;
    auto uno = bloque ("b", "  ");
    uno.repeatCount = 1;
    // Four blocks go in and three come out: one of the two nameless blocks is dropped and the
    // other becomes "Bloque 1" with count 0. The last block takes its name, trimmed, from s1,
    // since x is not a known section, and loses its links.
    const auto c = paraCompartir ({ bloque ("a", ""), uno, tres, bloque ("d", "", { "x", "s1" }, "C") }, { { "s1", " Puente " } });
    ASSERT_EQ (c.size(), 3u);
    EXPECT_EQ (c[0].name, "Bloque 1");
    EXPECT_EQ (c[0].repeatCount, 0);
    EXPECT_EQ (c[1].name, "Intro");
    EXPECT_EQ (c[1].repeatCount, 3);
    EXPECT_EQ (c[2].name, "Puente");
    EXPECT_TRUE (c[2].sectionIds.empty());
}
