/*
 * Checks the rules that decide which section an element belongs to, which appearance of that
 * section counts at a given moment, and whether the element is in force there. Elements are shared
 * by the appearances of a section, owned by one appearance, or free of both. An appearance is
 * customised by a flag for the element kind or by an element that names it, and shared elements
 * then fall silent in it. The later tests follow the same rules through edits: copying elements on
 * customisation, splitting appearances and rebuilding the song map. Results are mostly lists
 * parallel to the input elements, so the order of the elements in a test matters.
 */
#include "core/song/SectionElements.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace sectionelements
{

using namespace corvantix::state;

namespace
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr auto kAuto = TipoDeElemento::automatizacion;

    AparicionParaLaRegla ap (std::string id, std::string seccion, bool excluida = false, bool propiaAuto = false)
    {
        AparicionParaLaRegla a { std::move (id), std::move (seccion), excluida, {} };
        // Slot 2 is the flag that kAuto reads, so the two must change together. The flags for the
        // other kinds stay clear, which lets a test show that one kind's flag does not customise
        // another.
        a.propias[2] = propiaAuto;
        return a;
    }

    // The fields are, in order: has a time, the time, the section id, the owning appearance id,
    // and free. A shared element leaves the appearance id empty.
    ElementoDeSeccion compartido (std::string seccion) { return { false, 0.0, std::move (seccion), "", false }; }
    // Here the section id is only a hint: the time decides, and the hint settles which section
    // wins when several contain it.
    ElementoDeSeccion compartidoEn (double t, std::string pista = "") { return { true, t, std::move (pista), "", false }; }
    ElementoDeSeccion propio (std::string aparicion, double t) { return { true, t, "", std::move (aparicion), false }; }
    ElementoDeSeccion propioSinTiempo (std::string aparicion) { return { false, 0.0, "", std::move (aparicion), false }; }
    // The time lies outside the sections used here and both ids name nothing that exists, so the
    // free flag alone can keep this element in force.
    ElementoDeSeccion libre() { return { true, 999.0, "nada", "ninguna", true }; }

    // verse 0..10, chorus 10..20, bridge 20..30.
    const SeccionesParaLaRegla kSecciones { { "verse", 0, 10 }, { "chorus", 10, 10 }, { "bridge", 20, 10 } };
}

//==============================================================================
TEST (SectionElements, SectionContainsOneMillisecondBeforeItsStartButNotItsEnd)
{
    // The section runs from 10 to 15. The millisecond of slack is at the start only, so 9.999 is
    // inside while 15.0 is already outside.
    const SeccionParaLaRegla s { "x", 10, 5 };
    EXPECT_TRUE (contieneElTiempo (s, 9.999));
    EXPECT_FALSE (contieneElTiempo (s, 9.998));
    EXPECT_TRUE (contieneElTiempo (s, 14.999));
    EXPECT_FALSE (contieneElTiempo (s, 15.0));
    EXPECT_FALSE (contieneElTiempo (s, kNaN));
}

TEST (SectionElements, ElementSectionPrefersItsHintThenTheLatestStart)
{
    // Sections b and c both cover 5 to 15 inside a, which covers 0 to 20. At 7 s the three contain
    // the element and the later start wins, unless the hint names one of them. At 17 s only a is
    // left, so a hint of b is ignored.
    const SeccionesParaLaRegla solapadas { { "a", 0, 20 }, { "b", 5, 10 }, { "c", 5, 10 } };
    EXPECT_EQ (seccionDelElemento (compartidoEn (7), solapadas), "b") << "later start; first of equal starts";
    EXPECT_EQ (seccionDelElemento (compartidoEn (7, "a"), solapadas), "a") << "its own hint contains it";
    EXPECT_EQ (seccionDelElemento (compartidoEn (17, "b"), solapadas), "a") << "hint does not contain it";
    EXPECT_EQ (seccionDelElemento (compartidoEn (40), solapadas), "");
    EXPECT_EQ (seccionDelElemento (ElementoDeSeccion { true, kNaN, "b", "", false }, solapadas), "b")
        << "a time that is not finite leaves the element on its section id";
}

struct VigenteRow { const char* name; int actual, pista, expected; };
class AparicionVigenteRows : public ::testing::TestWithParam<VigenteRow> {};

TEST_P (AparicionVigenteRows, PicksCurrentHintOrNextAppearance)
{
    // 0 and 5 play "chorus"; 1 and 3 do not; 2 is an excluded chorus.
    const Apariciones apariciones { ap ("e0", "chorus"), ap ("e1", "verse"), ap ("e2", "chorus", true), ap ("e3", "verse"),
                                    ap ("e4", "bridge"), ap ("e5", "chorus"), ap ("e6", "bridge") };
    const auto& r = GetParam();
    EXPECT_EQ (aparicionVigente (apariciones, "chorus", r.actual, r.pista), r.expected) << r.name;
}

// The order is: the current appearance, the hint, the first match after the current one, then the
// first match from the beginning. From index 3 with a hint that plays a verse, the search goes
// forward to 5 although 0 also plays the chorus; from 6 nothing follows, so it wraps to 0.
// Excluded appearances are never chosen, and bad indices must be ignored before they are used to
// read the list.
INSTANTIATE_TEST_SUITE_P (Rows, AparicionVigenteRows, ::testing::Values (
    VigenteRow { "current plays it", 5, 1, 5 },
    VigenteRow { "hint plays it", 3, 0, 0 },
    VigenteRow { "first after the current wins over the first", 3, 1, 5 },
    VigenteRow { "after the last one wraps to the first", 6, 1, 0 },
    VigenteRow { "an excluded current is passed over", 2, -1, 5 },
    VigenteRow { "out of range indices are ignored", 1000000, -7, 0 }), corvantix::testing::RowName {});

TEST (SectionElements, NoAppearancesAndNoElementsGiveEmptyAnswers)
{
    // The answer -1 means that no appearance plays the section, so callers must test for it before
    // indexing.
    EXPECT_EQ (aparicionVigente ({}, "chorus", 0, 0), -1);
    EXPECT_TRUE (elementosQueRigen ({}, kAuto, {}, {}, 0, 0).empty());
    EXPECT_TRUE (aCopiarAlPersonalizar ({}, {}, {}, 0).empty());
    EXPECT_EQ (repartoAlDividir ({}, {}, {}, 10, kAuto), RepartoAlDividir {});
    EXPECT_TRUE (perdidosAlMapear ({}, {}, {}, {}, {}).empty());
    EXPECT_TRUE (compartidosQueCallanAlMapear ({}, kAuto, {}, {}, {}, {}, {}).empty());
}

TEST (SectionElements, CustomisationBySoundingRules)
{
    const auto normal = ap ("e1", "chorus");
    const auto conFlag = ap ("e2", "chorus", false, true);
    // This one has the flag set and is also named by an element below, so it shows that exclusion
    // outranks both ways of being customised.
    const auto excluida = ap ("e3", "chorus", true, true);

    EXPECT_FALSE (personalizadaEn (normal, kAuto, { "", "e9" }));
    EXPECT_TRUE (personalizadaEn (normal, kAuto, { "e1" })) << "an element names it";
    EXPECT_TRUE (personalizadaEn (conFlag, kAuto, {}));
    EXPECT_FALSE (personalizadaEn (conFlag, TipoDeElemento::marcadores, {})) << "the flag is per kind";
    EXPECT_FALSE (personalizadaEn (excluida, kAuto, { "e3" }));
    // The kind is used to pick one of three flags, so a value such as 7 must be turned away before
    // the lookup or it would read past them.
    EXPECT_FALSE (personalizadaEn (conFlag, static_cast<TipoDeElemento> (7), {})) << "a kind outside 0..2 has no flag";
    EXPECT_TRUE (personalizadaEn (ap ("", "chorus"), static_cast<TipoDeElemento> (-1), { "" }))
        << "the empty id counts when a shared element is listed";

    // The last argument says whether the appearance is customised. It silences shared elements,
    // which have an empty id, but does not matter to an element whose id matches the appearance.
    // Exclusion silences even a matching one.
    EXPECT_TRUE (suenaEnLaAparicion ("", normal, false));
    EXPECT_FALSE (suenaEnLaAparicion ("", normal, true));
    EXPECT_TRUE (suenaEnLaAparicion ("e1", normal, true));
    EXPECT_FALSE (suenaEnLaAparicion ("e2", normal, false));
    EXPECT_FALSE (suenaEnLaAparicion ("e3", excluida, false));
}

//==============================================================================
struct RigenRow { const char* name; ElementoDeSeccion elemento; int actual; bool expected; };
class ElementosQueRigen : public ::testing::TestWithParam<RigenRow> {};

TEST_P (ElementosQueRigen, InForceAtTheAppearancePlaying)
{
    // Song map: verse (a0), chorus (a1, customised by flag), verse (a2), chorus (a3), bridge (a4 excluded).
    const Apariciones apariciones { ap ("a0", "verse"), ap ("a1", "chorus", false, true), ap ("a2", "verse"),
                                    ap ("a3", "chorus"), ap ("a4", "bridge", true) };
    const auto& r = GetParam();
    // The hint is -1, so the choice rests on the appearance playing and the search onward from it.
    const auto rigen = elementosQueRigen ({ r.elemento }, kAuto, apariciones, kSecciones, r.actual, -1);
    ASSERT_EQ (rigen.size(), 1u);
    EXPECT_EQ (rigen[0], r.expected) << r.name;
}

// Shared and own elements fail in opposite directions. A shared one whose section has no usable
// appearance stays in force, while an own one whose appearance is unknown, excluded or not playing
// is off. Seen from a2, the shared chorus element is judged by the next chorus, a3, which is not
// customised; a1 would have silenced it. The own element of a1 at 25 s falls in the bridge,
// outside the chorus from 10 to 20, and is off even while a1 plays.
INSTANTIATE_TEST_SUITE_P (Rows, ElementosQueRigen, ::testing::Values (
    RigenRow { "free element is always in force", libre(), 1, true },
    RigenRow { "shared verse element in an uncustomised verse", compartidoEn (3), 0, true },
    RigenRow { "shared chorus element silent in the customised chorus", compartidoEn (12), 1, false },
    RigenRow { "shared chorus element in the other chorus", compartidoEn (12), 3, true },
    RigenRow { "shared chorus element seen from a verse takes the next chorus", compartidoEn (12), 2, true },
    RigenRow { "shared element of an unplaced section stays in force", compartido ("outro"), 0, true },
    RigenRow { "shared element in no section is in force", compartidoEn (99), 0, true },
    RigenRow { "shared element with empty section id is in force", compartido (""), 0, true },
    RigenRow { "shared bridge element: its only appearance is excluded, stays in force", compartidoEn (25), 4, true },
    RigenRow { "own element in its appearance", propio ("a1", 15), 1, true },
    RigenRow { "own element in another appearance of the section", propio ("a1", 15), 3, false },
    RigenRow { "own element whose time left its section", propio ("a1", 25), 1, false },
    RigenRow { "own element of an excluded appearance", propio ("a4", 25), 4, false },
    RigenRow { "own element of an unknown appearance", propio ("zz", 5), 0, false },
    RigenRow { "own element without a time", propioSinTiempo ("a2"), 2, true },
    RigenRow { "own element without a time, other verse playing", propioSinTiempo ("a2"), 0, false }),
    corvantix::testing::RowName {});

TEST (SectionElements, AnOwnElementCustomisesItsAppearanceForSharedOnes)
{
    const Apariciones apariciones { ap ("a0", "verse"), ap ("a1", "verse") };
    // No flag is set on either verse; a1 is customised just because the second element names it.
    // So the shared element is in force at a0 and gives way to the own one at a1.
    const Elementos elementos { compartidoEn (3), propio ("a1", 4) };

    EXPECT_EQ (elementosQueRigen (elementos, kAuto, apariciones, kSecciones, 0, -1), (std::vector<bool> { true, false }));
    EXPECT_EQ (elementosQueRigen (elementos, kAuto, apariciones, kSecciones, 1, -1), (std::vector<bool> { false, true }));
}

TEST (SectionElements, CopiesOnlySharedElementsOfTheAppearancesSection)
{
    const Apariciones apariciones { ap ("a0", "verse"), ap ("a1", "chorus"), ap ("a2", "chorus", true), ap ("a3", "") };
    // The first element belongs to the chorus by its time and the last by its section id, and both
    // are copied. The one already owned by a1 must not be, or it would be doubled.
    const Elementos elementos { compartidoEn (12), compartidoEn (3), propio ("a1", 12), libre(), compartido ("chorus") };

    EXPECT_EQ (aCopiarAlPersonalizar (elementos, apariciones, kSecciones, 1),
               (std::vector<bool> { true, false, false, false, true }));
    // Where nothing can be copied the answer is still as long as the element list, so callers can
    // index it by element.
    const std::vector<bool> nada (elementos.size(), false);
    EXPECT_EQ (aCopiarAlPersonalizar (elementos, apariciones, kSecciones, 2), nada) << "excluded";
    EXPECT_EQ (aCopiarAlPersonalizar (elementos, apariciones, kSecciones, 3), nada) << "no section";
    EXPECT_EQ (aCopiarAlPersonalizar (elementos, apariciones, kSecciones, 9), nada) << "no such index";
    EXPECT_EQ (aCopiarAlPersonalizar (elementos, apariciones, kSecciones, -1), nada);
}

//==============================================================================
TEST (SectionElements, SplitMovesOwnElementsAtOrAfterTheCutToTheNewHalf)
{
    const Apariciones apariciones { ap ("a0", "verse") };
    const std::vector<MitadesDeUnaAparicion> mitades { { "a0", "a0b" } };
    // The cut at 5.0 has 1 ms of slack: 4.9995 counts as on the cut and moves to the new half,
    // while 4.998 stays. The last element is free, so it keeps its id although its time is past
    // the cut.
    const Elementos elementos { propio ("a0", 5.0 - 0.0005), propio ("a0", 5.0 - 0.002), propio ("a0", 8), compartidoEn (7),
                                ElementoDeSeccion { true, 8, "", "a0", true } };

    const auto r = repartoAlDividir (elementos, apariciones, mitades, 5.0, kAuto);
    EXPECT_EQ (r.aparicionPorElemento, (std::vector<std::string> { "a0b", "a0", "a0b", "", "a0" }));
    EXPECT_EQ (r.aMarcarPropias, (std::vector<std::string> { "a0b" })) << "the first half still has an element";
}

TEST (SectionElements, SplitKeepsTheFirstHalfCustomisedWhenItLosesAllItsElements)
{
    const Apariciones apariciones { ap ("a0", "verse"), ap ("a1", "verse", false, true), ap ("a2", "verse") };
    const Elementos elementos { propio ("a0", 8), propio ("a1", 8) };
    const std::vector<MitadesDeUnaAparicion> mitades { { "a0", "n0" }, { "a1", "n1" }, { "a2", "n2" }, { "zz", "nz" } };

    // An appearance that loses its last element and has no flag would stop being customised, and
    // shared elements would sound in it again. Listing a0 for marking prevents that.
    const auto r = repartoAlDividir (elementos, apariciones, mitades, 5.0, kAuto);
    EXPECT_EQ (r.aparicionPorElemento, (std::vector<std::string> { "n0", "n1" }));
    // a0 lost its element and has no flag: marked; a1 has its flag: only its new half;
    // a2 was never customised: skipped; zz does not exist: skipped.
    EXPECT_EQ (r.aMarcarPropias, (std::vector<std::string> { "a0", "n0", "n1" }));
}

TEST (SectionElements, RebuildLosesOwnElementsWhoseAppearanceOrSectionIsGone)
{
    const Apariciones antes { ap ("a0", "verse"), ap ("a1", "chorus") };
    const Apariciones despues { ap ("a0", "verse"), ap ("a1", "bridge") };
    const SeccionesParaLaRegla seccionesDespues { { "verse", 0, 4 }, { "chorus", 10, 10 }, { "bridge", 20, 10 } };
    // The verse now ends at 4, so the own element at 6 is lost and the one at 2 is kept. a1 now
    // plays the bridge, which does not contain 12, but its element without a time cannot fall
    // outside and stays. The ghost element had no appearance before either, so the rebuild is not
    // what lost it.
    const Elementos elementos { propio ("a0", 2), propio ("a0", 6), propio ("a1", 12), propioSinTiempo ("a1"),
                                compartidoEn (12), libre(), propio ("ghost", 1) };

    EXPECT_EQ (perdidosAlMapear (elementos, antes, kSecciones, despues, seccionesDespues),
               (std::vector<bool> { false, true, true, false, false, false, false }));
}

TEST (SectionElements, SharedElementFallsSilentInNewlyCustomisedAppearances)
{
    // a0 has its flag both before and after, so the shared chorus element was already silent there
    // and nothing changes.
    const Apariciones antes { ap ("a0", "chorus", false, true), ap ("a1", "verse") };
    const Apariciones despues { ap ("a0", "chorus", false, true), ap ("a1", "chorus", false, true), ap ("a1b", "chorus"),
                                ap ("x", "chorus", false, true), ap ("y", "chorus", true, true) };
    // a1b is absent from the old list, and this pair is what links it to a1 and so to the verse
    // that a1 played. x has no such pair and is taken as new.
    const std::vector<MitadesDeUnaAparicion> mitades { { "a1", "a1b" } };
    // An own element names a1b, so it is customised too.
    const Elementos elementos { compartidoEn (12), propio ("a1b", 13), libre() };

    const auto callan = compartidosQueCallanAlMapear (elementos, kAuto, antes, kSecciones, despues, kSecciones, mitades);
    // a0 already was a chorus (skip); a1 was a verse and is now a chorus, so its predecessor's section
    // differs from its own (skip); a1b continues a1 (verse): skip; x is new: silenced; y excluded.
    EXPECT_EQ (callan, (std::vector<CompartidoQueCalla> { { 0, "x" } }));
}

TEST (SectionElements, SharedElementFallsSilentWhenItMovesIntoACustomisedSection)
{
    // The element's time now falls into the chorus, which plays in a customised appearance.
    const Apariciones antes { ap ("a0", "verse"), ap ("a1", "chorus", false, true) };
    const SeccionesParaLaRegla antesS { { "verse", 0, 15 }, { "chorus", 15, 10 } };
    // The same appearances are passed as before and after; only the sections differ. At 12 s the
    // element was in the verse, which ran to 15, and is now in the chorus, which starts at 10. So
    // a1 is reported although its flag is old: what counts is whether the element was already
    // silent there, not when the appearance was customised.
    const auto callan = compartidosQueCallanAlMapear ({ compartidoEn (12) }, kAuto, antes, antesS, antes, kSecciones, {});
    EXPECT_EQ (callan, (std::vector<CompartidoQueCalla> { { 0, "a1" } }));
}

} // namespace sectionelements
