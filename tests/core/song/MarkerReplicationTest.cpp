/*
 * Checks how markers placed in one appearance of a section are copied to other sections and to
 * click boxes. Sources are picked by entry or by section, then each fitting destination gets a
 * copy with its position in bars, beats and a fraction. Trims at either end shift that position so
 * that a marker keeps its distance from what is heard. Markers that fall outside a box are counted
 * and not copied.
 */
#include "core/song/MarkerReplication.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace markerreplication
{

using namespace corvantix::indications;
using corvantix::state::FormaDeClick;

namespace
{
    MarcadorParaReplicar marker (std::string id, int bars, int beats, double sub = 0, double trim = 0,
                                 std::string entry = "e1", std::string section = "verse")
    {
        return { std::move (id), std::move (entry), std::move (section), bars, beats, sub, trim };
    }

    DestinoDeReplica toSection (std::string entry, std::string section, std::optional<double> start = std::nullopt, double trim = 0)
    {
        return { std::move (entry), Ancla::seccion, std::move (section), start, trim, {} };
    }

    // A box carries its own click shape, here 120 bpm in 4/4 with the given number of bars, which
    // limits where a marker may land. It has no section and no start time.
    DestinoDeReplica toBox (std::string entry, int bars, double trim = 0)
    {
        return { std::move (entry), Ancla::recuadro, "", std::nullopt, trim, FormaDeClick { 120, 4, 4, bars, false, false, 0, 0 } };
    }

    // Holds just the position of a copy, so rows can ignore ids and times. GoogleTest uses the
    // operators below to compare and print it; the fraction is compared exactly.
    struct Pos { int bars, beats; double sub; };
    Pos at (const CopiaDeMarcador& c) { return { c.offsetBars, c.offsetBeats, c.offsetSubBeat }; }
    bool operator== (const Pos& a, const Pos& b) { return a.bars == b.bars && a.beats == b.beats && a.sub == b.sub; }
    std::ostream& operator<< (std::ostream& os, const Pos& p) { return os << p.bars << "|" << p.beats << "|" << p.sub; }

    constexpr ContextoDeReplica k120in4 { 120, 4 };
}

TEST (MarkerReplication, UntrimmedCopiesKeepTheirOffsetsAndGetTimes)
{
    const auto r = replicarMarcadores ({ marker ("m1", 1, 2) }, "e1", "", { toSection ("e2", "chorus", 30.0), toSection ("e3", "bridge") }, k120in4);
    ASSERT_EQ (r.copias.size(), 2u);
    // One bar and two beats in 4 are 6 beats, or 3 s at 120 bpm, so the copy sounds at 30 + 3 = 33
    // s.
    EXPECT_EQ (r.copias[0], (CopiaDeMarcador { "m1", "e2", Ancla::seccion, "chorus", "", 1, 2, 0.0, 33.0 }));
    EXPECT_FALSE (r.copias[1].time.has_value()) << "no section start, no time";
    EXPECT_EQ (r.fueraDelRecuadro, 0);
}

struct TrimRow { const char* name; MarcadorParaReplicar source; DestinoDeReplica destination; ContextoDeReplica context; Pos expected; };
class MarkerTrims : public ::testing::TestWithParam<TrimRow> {};

TEST_P (MarkerTrims, CopiesKeepTheirDistanceFromWhatIsHeard)
{
    const auto& r = GetParam();
    const auto result = replicarMarcadores ({ r.source }, "e1", "", { r.destination }, r.context);
    ASSERT_EQ (result.copias.size(), 1u) << r.name;
    EXPECT_EQ (at (result.copias[0]), r.expected) << r.name;
}

// The marker's time loses the source trim and gains the destination trim, then is turned back into
// bars and beats. With both trimmed: bar 1 is 2 s, less 1.0, plus 0.5, gives 1.5 s, or beat 3 at
// 120. A marker that lies before the source trim has no heard position, so it keeps its offsets
// and the destination trim is ignored too. The fraction row goes 0.3 beat = 0.15 s, plus 0.1 =
// 0.25 s = 0.5 beat; the rounding makes the exact comparison possible.
INSTANTIATE_TEST_SUITE_P (Rows, MarkerTrims, ::testing::Values (
    TrimRow { "source trimmed by 1 s at 120, marker on beat 4", marker ("m", 1, 0, 0, 1.0), toSection ("e2", "chorus"), k120in4, { 0, 2, 0 } },
    TrimRow { "destination trimmed by 2 s at 60", marker ("m", 0, 1), toSection ("e2", "chorus", std::nullopt, 2.0), { 60, 4 }, { 0, 3, 0 } },
    TrimRow { "both trimmed", marker ("m", 1, 0, 0, 1.0), toSection ("e2", "chorus", std::nullopt, 0.5), k120in4, { 0, 3, 0 } },
    TrimRow { "marker inside the source's trimmed start is copied unchanged", marker ("m", 0, 1, 0.5, 2.0), toSection ("e2", "chorus", std::nullopt, 4.0),
              k120in4, { 0, 1, 0.5 } },
    TrimRow { "marker on the trim's edge lands on the start", marker ("m", 0, 2, 0, 1.0), toSection ("e2", "chorus"), k120in4, { 0, 0, 0 } },
    TrimRow { "fractions are re-derived to a millionth", marker ("m", 0, 0, 0.3, 0.0), toSection ("e2", "chorus", std::nullopt, 0.1), k120in4, { 0, 0, 0.5 } },
    TrimRow { "numerator 0 counts one beat per bar", marker ("m", 2, 0, 0, 0.0), toSection ("e2", "chorus", std::nullopt, 1.0), { 120, 0 }, { 4, 0, 0 } },
    TrimRow { "numerator 1 too", marker ("m", 2, 0, 0, 0.0), toSection ("e2", "chorus", std::nullopt, 1.0), { 120, 1 }, { 4, 0, 0 } },
    TrimRow { "a tempo below 1 counts as 1 bpm", marker ("m", 0, 0, 0, 0.0), toSection ("e2", "chorus", std::nullopt, 60.0), { 0, 4 }, { 0, 1, 0 } },
    TrimRow { "a tempo that is not a number counts as 1 bpm", marker ("m", 0, 0, 0, 0.0), toSection ("e2", "chorus", std::nullopt, 60.0),
              { std::numeric_limits<double>::quiet_NaN(), 4 }, { 0, 1, 0 } }),
                          corvantix::testing::RowName {});

TEST (MarkerReplication, BySectionOnlyOtherSectionsAndBoxesGetCopies)
{
    const std::vector<MarcadorParaReplicar> markers { marker ("m1", 0, 1, 0, 0, "e1", "verse"), marker ("m2", 0, 2, 0, 0, "e5", "verse"),
                                                      marker ("m3", 0, 3, 0, 0, "e2", "chorus") };
    // Naming a section takes its markers from any entry, so m1 and m2 are sources and m3 is not.
    // "e4" is the same section and "e1" is the source entry, so both are skipped. Two markers
    // times two destinations make four copies, grouped by destination.
    const auto r = replicarMarcadores (markers, "e1", "verse",
                                       { toSection ("e4", "verse"), toSection ("e2", "chorus"), toBox ("k1", 2), toSection ("e1", "bridge") }, k120in4);
    ASSERT_EQ (r.copias.size(), 4u);
    EXPECT_EQ (r.copias[0].fuenteId, "m1");
    EXPECT_EQ (r.copias[0].entryId, "e2");
    EXPECT_EQ (r.copias[1].fuenteId, "m2");
    EXPECT_EQ (r.copias[2].ancla, Ancla::recuadro);
    EXPECT_EQ (r.copias[2].clickEntryId, "k1");
    EXPECT_EQ (r.copias[2].sectionId, "");
    EXPECT_FALSE (r.copias[2].time.has_value());
    EXPECT_EQ (r.copias[3].fuenteId, "m2");
}

TEST (MarkerReplication, MarkersThatDoNotFitABoxAreCounted)
{
    // The box ends where bar 2 would begin, counting from 0. Bar 3 is outside, while bar 1, beat
    // 3.5 is still within the last beat.
    const auto r = replicarMarcadores ({ marker ("m1", 3, 0), marker ("m2", 1, 3, 0.5) }, "e1", "", { toBox ("k1", 2) }, k120in4);
    ASSERT_EQ (r.copias.size(), 1u);
    EXPECT_EQ (r.copias[0].fuenteId, "m2");
    EXPECT_EQ (r.fueraDelRecuadro, 1);

    // A trimmed source moves back into the box.
    const auto trimmed = replicarMarcadores ({ marker ("m1", 2, 0, 0, 1.0) }, "e1", "", { toBox ("k1", 2) }, k120in4);
    // Bar 2 is 4 s, and less the 1 s trim it is 3 s, or 6 beats: bar 1, beat 2. Untrimmed it would
    // sit on the box's end.
    ASSERT_EQ (trimmed.copias.size(), 1u);
    EXPECT_EQ (at (trimmed.copias[0]), (Pos { 1, 2, 0 }));
}

TEST (MarkerReplication, NoSourcesNoCopies)
{
    EXPECT_TRUE (replicarMarcadores ({}, "e1", "", { toSection ("e2", "chorus") }, k120in4).copias.empty());
    EXPECT_TRUE (replicarMarcadores ({ marker ("m", 0, 0, 0, 0, "") }, "", "", { toSection ("e2", "chorus") }, k120in4).copias.empty())
        << "an empty source entry matches no marker";
    EXPECT_TRUE (replicarMarcadores ({ marker ("m", 0, 0) }, "e9", "", { toSection ("e2", "chorus") }, k120in4).copias.empty());
    EXPECT_TRUE (replicarMarcadores ({ marker ("m", 0, 0) }, "e1", "", { toSection ("e1", "chorus") }, k120in4).copias.empty())
        << "the source appearance itself is skipped";
}

TEST (MarkerReplication, ExtremeTrimsGiveDefinedPositions)
{
    const auto r = replicarMarcadores ({ marker ("m", 0, 1, 0, 0) }, "e1", "",
                                       { toSection ("e2", "c", 0.0, 1e300), toSection ("e3", "c", 0.0, std::numeric_limits<double>::infinity()) }, k120in4);
    ASSERT_EQ (r.copias.size(), 2u);
    // The bar count is held at the largest 32-bit value, because converting a floating-point
    // number that does not fit an integer is undefined behaviour in C++.
    EXPECT_EQ (r.copias[0].offsetBars, std::numeric_limits<std::int32_t>::max());
    EXPECT_FALSE (replicarMarcadores ({ marker ("m", 0, 1, 0, 0) }, "e1", "", { toBox ("k", 2, 0) }, k120in4).copias.empty());
}

} // namespace markerreplication
