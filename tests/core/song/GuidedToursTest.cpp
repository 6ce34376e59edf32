/*
 * Checks two decisions about guided tours: whether to offer one, and which of its steps can be
 * shown. The offer is a list of conditions with a reason code for the first that fails. The step
 * filter takes the declared steps, the anchors on screen and the available features, and returns
 * indices into the declaration, not copies, with a count of cards that decides whether the tour is
 * worth offering.
 */
#include "core/song/GuidedTours.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvantix::recorridos;

namespace
{
    // Starts from facts that pass, with the account created after the launch (2000 against 1000),
    // so a row has only to break what it tests.
    EntradaDeOferta todoListo()
    {
        EntradaDeOferta e;
        e.cuentaCreadaEnMs = 2000;
        e.lanzamientoEnMs = 1000;
        e.modoElegido = e.pantallaPrincipal = e.transporteDetenido = e.sinVentanaAbierta = e.sinSesionAjena = e.sinEnVivo = true;
        return e;
    }

    // Puts the variants first because they are what most rows vary; the declared type stores them
    // last, after the required features and the flag for steps that may go without an anchor.
    PasoDeclarado paso (std::vector<VarianteDeAncla> variantes, bool sinAncla = false, std::vector<std::string> requiere = {})
    {
        return { TipoDePaso::paso, std::move (requiere), sinAncla, std::move (variantes) };
    }

    PasoDeclarado de (TipoDePaso tipo, std::vector<std::string> requiere = {}) { return { tipo, std::move (requiere), false, {} }; }
}

//==============================================================================
struct OfferRow { const char* name; std::function<void (EntradaDeOferta&)> change; DecisionDeOferta expected; };
class TourOffer : public ::testing::TestWithParam<OfferRow> {};

TEST_P (TourOffer, FirstRuleThatAppliesDecides)
{
    const auto& r = GetParam();
    auto e = todoListo();
    r.change (e);
    EXPECT_EQ (debeOfrecerse (e), r.expected) << r.name;
}

// Rows that break two facts fix the order: an already seen tour is reported before a missing mode,
// and a missing mode before being on stage. The account must be strictly newer than the launch, so
// 1000 against 1000 counts as existing. A creation time of -5 is rejected even though it is later
// than a launch at -10. A mark blocks the offer only for its own version: seen 2 with 3 current is
// offered again.
INSTANTIATE_TEST_SUITE_P (Rows, TourOffer, ::testing::Values (
    OfferRow { "every condition met", [] (EntradaDeOferta&) {}, { true, "" } },
    OfferRow { "seen this version", [] (EntradaDeOferta& e) { e.hayMarca = true; e.versionDeLaMarca = 2; e.versionVigente = 2; e.modoElegido = false; }, { false, "ya-visto" } },
    OfferRow { "seen an older version", [] (EntradaDeOferta& e) { e.hayMarca = true; e.versionDeLaMarca = 2; e.versionVigente = 3; }, { true, "" } },
    OfferRow { "a version without a mark", [] (EntradaDeOferta& e) { e.versionDeLaMarca = 9; }, { true, "" } },
    OfferRow { "unknown creation time", [] (EntradaDeOferta& e) { e.cuentaCreadaEnMs = 0; }, { false, "cuenta-existente" } },
    OfferRow { "created at the launch", [] (EntradaDeOferta& e) { e.cuentaCreadaEnMs = 1000; }, { false, "cuenta-existente" } },
    OfferRow { "negative creation time", [] (EntradaDeOferta& e) { e.cuentaCreadaEnMs = -5; e.lanzamientoEnMs = -10; }, { false, "cuenta-existente" } },
    OfferRow { "existing accounts allowed", [] (EntradaDeOferta& e) { e.cuentaCreadaEnMs = 0; e.ofrecerACuentasExistentes = true; }, { true, "" } },
    OfferRow { "no mode", [] (EntradaDeOferta& e) { e.modoElegido = false; e.sinEnVivo = false; }, { false, "modo" } },
    OfferRow { "another screen", [] (EntradaDeOferta& e) { e.pantallaPrincipal = false; }, { false, "pantalla" } },
    OfferRow { "playing", [] (EntradaDeOferta& e) { e.transporteDetenido = false; }, { false, "transporte" } },
    OfferRow { "a dialog open", [] (EntradaDeOferta& e) { e.sinVentanaAbierta = false; }, { false, "ventana" } },
    OfferRow { "another party's session", [] (EntradaDeOferta& e) { e.sinSesionAjena = false; }, { false, "sesion" } },
    OfferRow { "on stage", [] (EntradaDeOferta& e) { e.sinEnVivo = false; }, { false, "en-vivo" } }), corvantix::testing::RowName {});

TEST (GuidedTours, DefaultFactsAreAnExistingAccount)
{
    EXPECT_EQ (debeOfrecerse (EntradaDeOferta {}), (DecisionDeOferta { false, "cuenta-existente" }));
}

TEST (GuidedTours, OrdinaryStepsNeedAFittingVariant)
{
    const std::vector<PasoDeclarado> pasos {
        paso ({ { { "a" }, false, {} } }),                                   // 0: anchor a missing: dropped
        paso ({ { { "a" }, false, {} } }, true),                             // 1: kept without an anchor
        paso ({ { { "a", "b" }, false, {} } }),                              // 2: only the second anchor present: dropped
        paso ({ { { "a" }, true, {} } }),                                    // 3: a scene fits without its anchor
        paso ({ { {}, true, {} } }),                                         // 4: no anchors never fits
        paso ({ { { "b" }, false, { "pro" } }, { { "b" }, false, {} } }),    // 5: first variant lacks a feature
        paso ({ { { "b" }, false, {} } }, false, { "pro" }),                 // 6: the step lacks a feature
    };
    // Only anchor "b" and feature "basic" are present. A result pairs the step's index with the
    // index of the variant chosen, or -1 for none. Step 5 gives { 5, 1 }: its first variant needs
    // "pro", so the second is taken. Step 1 survives with -1 because it may go without an anchor.
    const auto r = pasosVigentes (pasos, { "b" }, { "basic" });
    EXPECT_EQ (r.pasos, (std::vector<PasoVigente> { { 1, -1 }, { 3, 0 }, { 5, 1 } }));
    EXPECT_EQ (r.conTarjeta, 3);
    EXPECT_TRUE (r.ofrecible);
}

TEST (GuidedTours, CardsDecideWhetherATourIsWorthOffering)
{
    // The cover and the closing step are shown but do not count as cards. Three steps with one
    // card are therefore not worth offering, while two cards are enough.
    const auto one = pasosVigentes ({ de (TipoDePaso::portada), de (TipoDePaso::tarjeta), de (TipoDePaso::cierre) }, {}, {});
    EXPECT_EQ (one.pasos, (std::vector<PasoVigente> { { 0, -1 }, { 1, -1 }, { 2, -1 } }));
    EXPECT_EQ (one.conTarjeta, 1);
    EXPECT_FALSE (one.ofrecible);

    const auto two = pasosVigentes ({ de (TipoDePaso::portada), de (TipoDePaso::tarjeta), de (TipoDePaso::tarjeta), de (TipoDePaso::cierre) }, {}, {});
    EXPECT_EQ (two.conTarjeta, 2);
    EXPECT_TRUE (two.ofrecible);

    const auto gated = pasosVigentes ({ de (TipoDePaso::tarjeta, { "x" }), de (TipoDePaso::cierre, { "x" }) }, {}, {});
    EXPECT_TRUE (gated.pasos.empty()) << "a missing feature drops a step whatever its type";

    const auto empty = pasosVigentes ({}, { "a" }, { "b" });
    EXPECT_TRUE (empty.pasos.empty());
    EXPECT_EQ (empty.conTarjeta, 0);
    EXPECT_FALSE (empty.ofrecible);

    // The step is allowed to go without an anchor, so it stays with variant -1 although it
    // declares no variants.
    const auto odd = pasosVigentes ({ PasoDeclarado { static_cast<TipoDePaso> (17), {}, true, {} } }, {}, {});
    EXPECT_EQ (odd.pasos, (std::vector<PasoVigente> { { 0, -1 } })) << "an unknown kind is an ordinary step";
}
