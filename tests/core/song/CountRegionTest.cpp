/*
 * Tests where a song's count lies on the timeline and what follows from that: which region governs
 * at a given time, where a start point may go, whether a count can be placed, what happens to a
 * fixed setting when the song changes tempo, and which sources sound. Sections hold a start and a
 * length, while arrangement entries refer to them by id and may trim them. Tables of rows drive
 * the larger groups, and small builders fill in the fields a row does not care about. Edge cases
 * sit about 40 to 60 ms from a boundary to show the tolerance on either side.
 */
#include "core/song/CountRegion.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace countregion
{

using namespace corvantix::state;

namespace
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    // Each section is id, name, start and length in seconds. "v" runs from 4 to 20, where "c2"
    // begins, and "z" is a count with no length at all.
    const std::vector<SeccionParaEntrada> kSecciones { { "c", "Cuenta Inicial", 0, 4 }, { "v", "Verso", 4, 16 },
                                                       { "c2", " count off ", 20, 2 }, { "z", "count off", 22, 0 } };
    EntradaDeArreglo entrada (std::string section, double trimStart = 0, double trimEnd = 0, bool click = false)
    {
        // The parts of a braced list are evaluated from left to right, so the id is built from the
        // section before the section is moved away. Swapping the two would build the id from a
        // moved-from string.
        return { std::string ("e-") + section, std::move (section), click, trimStart, trimEnd };
    }
}

//==============================================================================
TEST (CountRegion, TextsOfEveryKind)
{
    EXPECT_EQ (textoDe (ClaseDeCuenta::recuadroColocado), "recuadro-colocado");
    // A value outside the enumerators falls back to a fixed text per type, so callers still have
    // something readable. The other casts below check the same for their own types.
    EXPECT_EQ (textoDe (static_cast<ClaseDeCuenta> (9)), "ninguna");
    EXPECT_EQ (textoDe (LugarDelPunto::despues), "despues");
    EXPECT_EQ (textoDe (static_cast<LugarDelPunto> (-4)), "en-la-cuenta");
    EXPECT_EQ (textoDe (AjusteDelPunto::fueraDeLaCuenta), "fuera-de-la-cuenta");
    EXPECT_EQ (textoDe (static_cast<AjusteDelPunto> (3)), "ninguno");
    EXPECT_EQ (textoDe (MotivoDeColocacion::compasNoSoportado), "compas-no-soportado");
    EXPECT_EQ (textoDe (static_cast<MotivoDeColocacion> (-1)), "ok");
    EXPECT_EQ (textoDe (DecisionAlMover::automaticoSinOpcion), "automatico-sin-opcion");
}

// With no entries the sections themselves are searched; otherwise the entries are walked in order.
// The anywhere flag lets the search go past real sections instead of stopping at the first one.
struct RegionRow { const char* name; std::vector<SeccionParaEntrada> secciones; std::vector<EntradaDeArreglo> entradas; bool anywhere;
                   std::optional<RegionDeCuenta> expected; };
class CountRegionRows : public ::testing::TestWithParam<RegionRow> {};

TEST_P (CountRegionRows, FindsTheCountRegion)
{
    const auto& r = GetParam();
    EXPECT_EQ (resolverRegionDeCuenta (r.secciones, r.entradas, r.anywhere), r.expected) << r.name;
}

INSTANTIATE_TEST_SUITE_P (Rows, CountRegionRows, ::testing::Values (
    RegionRow { "first section is a count", kSecciones, {}, false, RegionDeCuenta { 0, 4, "c", -1 } },
    RegionRow { "first section is not a count", { kSecciones[1], kSecciones[2] }, {}, false, std::nullopt },
    RegionRow { "anywhere finds a later count", { kSecciones[1], kSecciones[2] }, {}, true, RegionDeCuenta { 20, 2, "c2", -1 } },
    RegionRow { "no sections", {}, {}, true, std::nullopt },
    RegionRow { "a zero-length first count", { kSecciones[3], kSecciones[0] }, {}, false, std::nullopt },
    RegionRow { "entries: count trimmed", kSecciones, { entrada ("c", 1, 0.5), entrada ("v") }, false, RegionDeCuenta { 1, 2.5, "c", 0 } },
    RegionRow { "entries: clicks, empty and unknown skipped", kSecciones,
               { entrada ("c", 0, 0, true), entrada (""), entrada ("ghost"), entrada ("c") }, false, RegionDeCuenta { 0, 4, "c", 3 } },
    RegionRow { "entries: a real section first ends the search", kSecciones, { entrada ("v"), entrada ("c") }, false, std::nullopt },
    RegionRow { "entries: anywhere goes on", kSecciones, { entrada ("v"), entrada ("c2") }, true, RegionDeCuenta { 20, 2, "c2", 1 } },
    RegionRow { "entries: trims that consume the count", kSecciones, { entrada ("c", 2, 2), entrada ("c2") }, true, std::nullopt },
    RegionRow { "entries: zero-length count ends the search", kSecciones, { entrada ("z"), entrada ("c") }, true, std::nullopt }),
    corvantix::testing::RowName {});

TEST (CountRegion, GovernsNearItsEdges)
{
    const RegionDeCuenta r { 10, 4, "c", 0 };
    // The region runs from 10 to 14 s and governs around its two edges, not throughout its length.
    EXPECT_TRUE (laRegionGobiernaEn (r, 13.96)) << "40 ms before the end";
    EXPECT_FALSE (laRegionGobiernaEn (r, 10.06)) << "60 ms after the start";
    EXPECT_TRUE (laRegionGobiernaEn (r, 9.96));
    EXPECT_FALSE (laRegionGobiernaEn (r, kNaN));

    // "c2" spans 20 to 22 s and is found although the real section "v" comes first. An entry at
    // 22.0 lies on its end, while 21.0 in the next check is in the middle and too far from either
    // edge.
    EXPECT_TRUE (countRegionGovernsAtEntry (kSecciones, { entrada ("v"), entrada ("c2") }, 22.0));
    EXPECT_FALSE (countRegionGovernsAtEntry (kSecciones, { entrada ("v"), entrada ("c2") }, 21.0));
    EXPECT_FALSE (countRegionGovernsAtEntry ({}, {}, 0.0));
}

TEST (CountRegion, StartPointAgainstTheBox)
{
    // A placed box is given by start and end, not by start and length.
    const RecuadroDeCuenta placed { true, 10, 14 };
    EXPECT_EQ (clasificarPuntoInicial (9.9, placed), std::make_pair (LugarDelPunto::antes, 9.9));
    // Anything inside the box, or within the tolerance of its edges, is moved to the start of the
    // box, so even 14.04 comes back as 10.0. Points before or after it keep their own time.
    EXPECT_EQ (clasificarPuntoInicial (9.96, placed), std::make_pair (LugarDelPunto::enLaCuenta, 10.0));
    EXPECT_EQ (clasificarPuntoInicial (14.04, placed), std::make_pair (LugarDelPunto::enLaCuenta, 10.0));
    EXPECT_EQ (clasificarPuntoInicial (14.1, placed), std::make_pair (LugarDelPunto::despues, 14.1));
    EXPECT_EQ (clasificarPuntoInicial (10.5, RecuadroDeCuenta { true, 10, 5 }), std::make_pair (LugarDelPunto::despues, 10.5))
        << "an end before the start counts as the start";

    // A box that is not placed has no real extent on the timeline. An earlier point is therefore
    // not "before" it but part of the count, and 3.0 is pulled to 10.
    const RecuadroDeCuenta synthetic { false, 10, 0 };
    EXPECT_EQ (clasificarPuntoInicial (3.0, synthetic), std::make_pair (LugarDelPunto::enLaCuenta, 10.0));
    EXPECT_EQ (clasificarPuntoInicial (10.1, synthetic), std::make_pair (LugarDelPunto::despues, 10.1));
}

// The extra value is one more optional candidate, the range is the count that the point must stay
// out of, and the last two fields are the expected kind of adjustment and the resulting point.
struct SnapRow { const char* name; double t; std::vector<double> candidates; std::optional<double> extra; std::optional<RangoDeTiempo> range;
                 AjusteDelPunto ajuste; double point; };
class StartPointSnap : public ::testing::TestWithParam<SnapRow> {};

TEST_P (StartPointSnap, SnapsToTheNearestCandidate)
{
    const auto& r = GetParam();
    // The pair is compared exactly, which works because the result is one of the given values and
    // not a computed one.
    EXPECT_EQ (validarPuntoInicial (r.t, r.candidates, r.extra, r.range), std::make_pair (r.ajuste, r.point)) << r.name;
}

const std::vector<double> kBars { 0, 2, 4, 6 };

INSTANTIATE_TEST_SUITE_P (Rows, StartPointSnap, ::testing::Values (
    SnapRow { "off the bar", 2.3, kBars, std::nullopt, std::nullopt, AjusteDelPunto::alCompas, 2 },
    SnapRow { "near the bar", 2.03, kBars, std::nullopt, std::nullopt, AjusteDelPunto::ninguno, 2 },
    SnapRow { "halfway takes the earlier", 3.0, kBars, std::nullopt, std::nullopt, AjusteDelPunto::alCompas, 2 },
    SnapRow { "unsorted candidates", 4.9, { 6, 0, 4, 2 }, std::nullopt, std::nullopt, AjusteDelPunto::alCompas, 4 },
    SnapRow { "inside the range snaps out of it backwards", 2.0, kBars, std::nullopt, RangoDeTiempo { 1, 3 }, AjusteDelPunto::fueraDeLaCuenta, 1 },
    SnapRow { "inside the range snaps out of it forwards", 3.04, kBars, std::nullopt, RangoDeTiempo { 1, 3 }, AjusteDelPunto::fueraDeLaCuenta, 4 },
    SnapRow { "past the range", 3.9, kBars, std::nullopt, RangoDeTiempo { 1, 3 }, AjusteDelPunto::alCompas, 4 },
    SnapRow { "only an extra candidate", 5.0, {}, 7.0, std::nullopt, AjusteDelPunto::alCompas, 7 },
    SnapRow { "no candidates at all", 5.0, {}, std::nullopt, std::nullopt, AjusteDelPunto::ninguno, 5 },
    SnapRow { "a range alone offers its start", 1.5, {}, std::nullopt, RangoDeTiempo { 1, 3 }, AjusteDelPunto::fueraDeLaCuenta, 1 },
    SnapRow { "candidates that are not numbers are left out", 2.3, { kNaN, 2 }, kNaN, std::nullopt, AjusteDelPunto::alCompas, 2 }),
    corvantix::testing::RowName {});

TEST (CountRegion, StartPointThatIsNotANumber)
{
    const auto r = validarPuntoInicial (kNaN, kBars, std::nullopt, std::nullopt);
    EXPECT_EQ (r.first, AjusteDelPunto::ninguno);
    // NaN is not equal to itself, so the pair comparison used for the table could not check this
    // result.
    EXPECT_TRUE (std::isnan (r.second));
}

//==============================================================================
struct PlacementRow { const char* name; PedidoDeColocacion pedido; ValidacionDeColocacion expected; };
class CountPlacement : public ::testing::TestWithParam<PlacementRow> {};

TEST_P (CountPlacement, ValidatesWhereACountGoes)
{
    const auto& r = GetParam();
    EXPECT_EQ (validarColocacionDeCuenta (r.pedido), r.expected) << r.name;
}

PedidoDeColocacion pedido (double inicio, double entrada, int n = 4, int d = 4, std::string propia = "")
{
    // "b" and "b2" both start at 8 so that a collision can be a tie. The downbeats lie 2 s apart
    // up to 12, and the audio runs from 0 to 60 s.
    return { inicio, entrada, std::move (propia),
             { { "a", "Intro", 0, 8 }, { "b", "Verso", 8, 8 }, { "b2", "Puente", 8, 4 } },
             { 0, 2, 4, 6, 8, 10, 12 }, 0, 60, n, d };
}

// The count fills the span from start to entry. From 6 to 10 it overlaps all three sections and
// reports "a", the one that starts first; from 8 to 10 it meets "b" and "b2", and the first listed
// wins. An overlap of 40 ms with the end of "a" is tolerated. An entry at 17 is clear of the
// sections but lies beyond the last downbeat. An entry within 30 ms of the start of the audio is
// accepted even though "a" begins there.
INSTANTIATE_TEST_SUITE_P (Rows, CountPlacement, ::testing::Values (
    PlacementRow { "start after the entry", pedido (5, 4), { MotivoDeColocacion::fueraDelAudio, "", "" } },
    PlacementRow { "entry past the audio", pedido (59, 60.1), { MotivoDeColocacion::fueraDelAudio, "", "" } },
    PlacementRow { "entry before the audio", pedido (-3, -0.1), { MotivoDeColocacion::fueraDelAudio, "", "" } },
    PlacementRow { "entry that is not a number", pedido (0, kNaN), { MotivoDeColocacion::fueraDelAudio, "", "" } },
    PlacementRow { "entry at the start of the audio, whatever the sections", pedido (-2, 0.03), { MotivoDeColocacion::ok, "", "" } },
    PlacementRow { "collides: the earliest section", pedido (6, 10), { MotivoDeColocacion::chocaConSeccion, "a", "Intro" } },
    PlacementRow { "collides: equal starts give the first", pedido (8, 10, 4, 4, "a"), { MotivoDeColocacion::chocaConSeccion, "b", "Verso" } },
    PlacementRow { "touching a section's end is no collision", pedido (7.96, 8), { MotivoDeColocacion::ok, "", "" } },
    PlacementRow { "entry off the downbeats", pedido (16.5, 17), { MotivoDeColocacion::entradaFueraDel1, "", "" } },
    PlacementRow { "11/8 cannot be counted", pedido (7.96, 8, 11, 8), { MotivoDeColocacion::compasNoSoportado, "", "" } },
    PlacementRow { "6/16 counts as 6/8", pedido (7.96, 8, 6, 16), { MotivoDeColocacion::ok, "", "" } }),
    corvantix::testing::RowName {});

TEST (CountRegion, MovingASongToAnotherTempo)
{
    const TempoYCompas t120 { 120, 4, 4 };
    const TempoYCompas t120b { 120.04, 4, 4 };
    const TempoYCompas t100 { 100, 4, 4 };
    const TempoYCompas t120in3 { 120, 3, 4 };

    // A fixed time that remembers the tempo and metre it was made for. It can be kept only while
    // the target matches them; the last argument then separates the two automatic outcomes.
    AjusteDeCuenta fixed;
    fixed.tiempoFijo = 3.0;
    fixed.tempoYCompas = t120;
    EXPECT_EQ (decidirAjusteAlMover (fixed, t100, false), DecisionAlMover::automaticoSinOpcion);
    EXPECT_EQ (decidirAjusteAlMover (fixed, t100, true), DecisionAlMover::automaticoConOpcion);
    EXPECT_EQ (decidirAjusteAlMover (fixed, t120b, true), DecisionAlMover::conservar) << "within 0.05 bpm";
    // The tempo is the same here, so the metre alone is enough to drop the fixed time.
    EXPECT_EQ (decidirAjusteAlMover (fixed, t120in3, true), DecisionAlMover::automaticoConOpcion);
    // An unknown target tempo is treated as a different one.
    EXPECT_EQ (decidirAjusteAlMover (fixed, std::nullopt, true), DecisionAlMover::automaticoConOpcion);

    AjusteDeCuenta manual;
    manual.ajusteManual = false;   // set, whatever its value
    EXPECT_EQ (decidirAjusteAlMover (manual, t100, false), DecisionAlMover::automaticoSinOpcion);
    EXPECT_EQ (decidirAjusteAlMover (manual, t100, true), DecisionAlMover::automaticoConOpcion) << "no tempo recorded";

    // With nothing set there is nothing to adapt, so the new tempo does not matter.
    EXPECT_EQ (decidirAjusteAlMover (AjusteDeCuenta {}, t100, true), DecisionAlMover::conservar);
    AjusteDeCuenta bar;
    // A fixed bar counts as a setting in its own right, just like a fixed time or a manual flag.
    bar.compasFijo = 2;
    EXPECT_EQ (decidirAjusteAlMover (bar, t100, false), DecisionAlMover::automaticoSinOpcion);
}

TEST (CountRegion, WhichSourcesOfTheCountPlay)
{
    const RangoDeTiempo range { 1, 5 };
    // No count, or a class outside the enumerators, gives the default-constructed result whatever
    // the other arguments say.
    EXPECT_EQ (resolverFuentesDeCuenta (ClaseDeCuenta::ninguna, true, true, true, true, range), FuentesDeCuenta {});
    EXPECT_EQ (resolverFuentesDeCuenta (static_cast<ClaseDeCuenta> (42), true, true, true, true, range), FuentesDeCuenta {});
    // A point and a synthetic box give the same answer: the first two flags are set, and the range
    // is not handed on although one was passed in.
    EXPECT_EQ (resolverFuentesDeCuenta (ClaseDeCuenta::punto, false, false, true, true, range), (FuentesDeCuenta { true, true, false, false, {} }));
    EXPECT_EQ (resolverFuentesDeCuenta (ClaseDeCuenta::recuadroSintetico, true, false, true, true, range), (FuentesDeCuenta { true, true, false, false, {} }));
    // Among the placed rows this is the one where the first and third arguments are both true, and
    // the one where the first source drops out.
    EXPECT_EQ (resolverFuentesDeCuenta (ClaseDeCuenta::recuadroColocado, true, false, true, false, range), (FuentesDeCuenta { false, true, false, false, {} }));
    // The range comes back together with the fourth flag; the other placed rows leave both unset.
    EXPECT_EQ (resolverFuentesDeCuenta (ClaseDeCuenta::recuadroColocado, true, true, false, true, range), (FuentesDeCuenta { true, true, false, true, range }));
    EXPECT_EQ (resolverFuentesDeCuenta (ClaseDeCuenta::recuadroColocado, false, false, true, false, std::nullopt), (FuentesDeCuenta { true, true, false, false, {} }));
    EXPECT_EQ (resolverFuentesDeCuenta (ClaseDeCuenta::recuadroColocado, false, false, false, false, range), (FuentesDeCuenta { true, true, false, false, {} }));
}

} // namespace countregion
