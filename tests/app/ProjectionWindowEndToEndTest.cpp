// The projection window as the page drives it, on a wide virtual display: the
// monitor list, opening on the second screen, the page's readiness and messages, losing and
// finding the monitor again, a window dragged away, Esc on the main screen, the dropout
// brake in band mode, the numbers that identify the monitors and the prepared folder.
#include "tests/app/LibraryTestSupport.h"

#include "app/services/MonitorList.h"

#include <cstdlib>

namespace
{
namespace vp = corvantix::ventana_de_proyeccion;

class ProjectionOnTheBridge : public LibraryPage
{
protected:
    void TearDown() override
    {
        vp::ponerFuenteDePantallas ({});
        LibraryPage::TearDown();
    }

    juce::var next (const juce::String& action, size_t& seen, int timeoutMs = 3000)
    {
        juce::var found;
        pumpUntil ([&]
        {
            const auto all = events (action);
            if (all.size() <= seen)
                return false;
            found = all[seen++];
            return true;
        }, timeoutMs);
        return found;
    }

    GestorDeLaVentanaDeProyeccion& gestor() { return main->getProjectionManager(); }

    juce::var lastOfAction (const juce::String& action)
    {
        pumpUntil ([&] { return ! events (action).empty(); }, 2000);
        const auto all = events (action);
        return all.empty() ? juce::var() : all.back();
    }
};
} // namespace

TEST_F (ProjectionOnTheBridge, OpensOnTheSecondScreenFollowsItsMonitorAndClosesOnEsc)
{
    // The virtual display is one wide screen; its right part is a second monitor, as the
    // machine's own display list would give it (monitors cannot be plugged in there).
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (primary, nullptr);
    const vp::PantallaDelMarco mainScreen { { 0, 0, 1280, 768 }, { 0, 0 }, 1.0, true };
    const vp::PantallaDelMarco sideScreen { { 1280, 0, 1024, 768 }, { 1280, 0 }, 1.0, false };
    vp::ponerFuenteDePantallas ([=] { return std::vector<vp::PantallaDelMarco> { sideScreen, mainScreen }; });

    send ("LISTAR_MONITORES", { { "id", "m1" } });
    const auto listed = waitFor ("MONITORES", "m1", "id", 3000);
    ASSERT_EQ (listed["monitores"].size(), 2);
    EXPECT_TRUE ((bool) listed["monitores"][0]["principal"]);
    const auto second = listed["monitores"][1]["id"].toString();
    EXPECT_EQ (second, "juce:1280,0");
    EXPECT_EQ ((int) listed["monitores"][1]["ancho"], 1024);
    struct { juce::Rectangle<int> totalArea; } secondDisplay { sideScreen.totalArea };

    send ("ABRIR_VENTANA_DE_PROYECCION", { { "monitorIdB64", b64 (second) }, { "monitorId", "juce:9,9" }, { "modo", "banda" } });
    size_t opened = 0, lost = 0, found = 0;
    const auto abierta = next ("VENTANA_DE_PROYECCION_ABIERTA", opened);
    EXPECT_EQ ((int) abierta["apertura"], 1);
    EXPECT_EQ (abierta["monitorId"].toString(), second);
    auto* window = gestor().getVentana();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getBounds(), secondDisplay.totalArea);
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_FALSE (window->vigilaEsc());
    EXPECT_TRUE (window->getNavegador().getLastURL().endsWith ("/pantalla.html"));

    window->getNavegador().injectPageEvent ("toNative", maintest::message ("VENTANA_DE_PROYECCION_LISTA"));
    EXPECT_EQ (lastOfAction ("VENTANA_DE_PROYECCION_LISTA")["monitorId"].toString(), second);
    send ("ENVIAR_A_LA_VENTANA_DE_PROYECCION", { { "mensajeB64", "aGk=" } });
    pumpFor (20);
    bool delivered = false;
    for (const auto& e : window->getNavegador().getEmittedEvents())
        delivered = delivered || (e.payload["action"] == "MENSAJE_PARA_LA_VENTANA_DE_PROYECCION" && e.payload["mensajeB64"] == "aGk=");
    EXPECT_TRUE (delivered);

    // Unplugged: hidden and reported once, with the new list; plugged back: shown in place.
    vp::ponerFuenteDePantallas ([=] { return std::vector<vp::PantallaDelMarco> { mainScreen }; });
    const auto perdido = next ("MONITOR_PERDIDO", lost, 2500);
    EXPECT_EQ (perdido["monitorId"].toString(), second);
    EXPECT_FALSE (window->isVisible());
    pumpFor (1200);
    EXPECT_EQ (events ("MONITOR_PERDIDO").size(), 1u);
    bool listedOne = false;
    for (const auto& e : events ("MONITORES"))
        listedOne = listedOne || (! e.hasProperty ("id") && e["monitores"].size() == 1);
    EXPECT_TRUE (listedOne);

    vp::ponerFuenteDePantallas ([=] { return std::vector<vp::PantallaDelMarco> { mainScreen, sideScreen }; });
    EXPECT_EQ (next ("MONITOR_RECUPERADO", found, 2500)["monitorId"].toString(), second);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getBounds(), secondDisplay.totalArea);

    // Dragged away, it comes back.
    window->setTopLeftPosition (10, 10);
    pumpUntil ([&] { return window->getBounds() == secondDisplay.totalArea; }, 1500);
    EXPECT_EQ (window->getBounds(), secondDisplay.totalArea);

    // Opening again replaces the window without a close event; on the main screen Esc closes it.
    send ("ABRIR_VENTANA_DE_PROYECCION", { { "monitorId", listed["monitores"][0]["id"] }, { "modo", "letras" } });
    EXPECT_EQ ((int) next ("VENTANA_DE_PROYECCION_ABIERTA", opened)["apertura"], 2);
    EXPECT_TRUE (events ("VENTANA_DE_PROYECCION_CERRADA").empty());
    window = gestor().getVentana();
    ASSERT_NE (window, nullptr);
    EXPECT_FALSE (window->isAlwaysOnTop());
    EXPECT_TRUE (window->vigilaEsc());
    EXPECT_EQ (window->getBounds(), mainScreen.totalArea);

    // The Esc key itself, on the virtual display, while this program has the focus.
    juce::Component focus;
    focus.setBounds (0, 0, 50, 50);
    focus.setWantsKeyboardFocus (true);
    focus.addToDesktop (0);
    focus.setVisible (true);
    focus.toFront (true);
    focus.grabKeyboardFocus();
    pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 2000);
    ASSERT_TRUE (juce::Process::isForegroundProcess());
    // The watch must see the key up first; then the key is held until the watch has seen it
    // down, which on a loaded machine may take some of its looks.
    pumpUntil ([&] { return window->vioEscSuelta(); }, 20000);
    ASSERT_TRUE (window->vioEscSuelta());
    std::system ("xdotool keydown Escape");
    const auto closed = waitFor ("VENTANA_DE_PROYECCION_CERRADA", 2, "apertura", 20000);
    std::system ("xdotool keyup Escape");
    EXPECT_TRUE (closed.isObject());
    EXPECT_EQ (gestor().getVentana(), nullptr);
}

TEST_F (ProjectionOnTheBridge, BandModeBrakeAndFrontendReadyAndIdentifyingNumbers)
{
    int64_t cortes = 5;
    gestor().contarCortes = [&cortes] { return cortes; };
    send ("ABRIR_VENTANA_DE_PROYECCION", { { "monitorId", "juce:0,0" }, { "modo", "banda" } });
    ASSERT_NE (gestor().getVentana(), nullptr);
    pumpFor (1200); // earlier dropouts never count
    EXPECT_TRUE (events ("PROYECCION_EN_MODO_MINIMO").empty());

    cortes += 2;
    pumpUntil ([&] { return ! events ("PROYECCION_EN_MODO_MINIMO").empty(); }, 2500);
    const auto minimo = events ("PROYECCION_EN_MODO_MINIMO");
    ASSERT_EQ (minimo.size(), 1u);
    EXPECT_EQ ((int) minimo[0]["cortes"], 2);
    EXPECT_EQ ((int) minimo[0]["ventanaSeg"], 60);
    cortes += 3;
    pumpFor (1200);
    EXPECT_EQ (events ("PROYECCION_EN_MODO_MINIMO").size(), 1u);

    send ("VOLVER_AL_MODO_NORMAL_DE_LA_PROYECCION");
    cortes += 1;
    pumpFor (1100);
    cortes += 1;
    pumpUntil ([&] { return events ("PROYECCION_EN_MODO_MINIMO").size() == 2; }, 2500);
    EXPECT_EQ (events ("PROYECCION_EN_MODO_MINIMO").size(), 2u);

    // A page load never finds a window left from before.
    send ("FRONTEND_READY");
    pumpFor (20);
    EXPECT_EQ (gestor().getVentana(), nullptr);
    EXPECT_EQ (events ("VENTANA_DE_PROYECCION_CERRADA").size(), 1u);
    send ("ENVIAR_A_LA_VENTANA_DE_PROYECCION", { { "mensajeB64", "aGk=" } }); // no window: nothing
    send ("CERRAR_VENTANA_DE_PROYECCION");
    pumpFor (20);
    EXPECT_EQ (events ("VENTANA_DE_PROYECCION_CERRADA").size(), 1u);

    // In another mode dropouts are never counted.
    send ("ABRIR_VENTANA_DE_PROYECCION", { { "monitorId", "juce:0,0" }, { "modo", "letras" } });
    cortes += 4;
    pumpFor (1200);
    EXPECT_EQ (events ("PROYECCION_EN_MODO_MINIMO").size(), 2u);
    send ("CERRAR_VENTANA_DE_PROYECCION");

    send ("IDENTIFICAR_MONITORES");
    send ("IDENTIFICAR_MONITORES");
    pumpFor (20);
    EXPECT_EQ (gestor().numerosVisibles(), (int) vp::listarMonitoresDelSistema().size());
    pumpFor (2500);
    EXPECT_GT (gestor().numerosVisibles(), 0);
    pumpUntil ([&] { return gestor().numerosVisibles() == 0; }, 2500);
    EXPECT_EQ (gestor().numerosVisibles(), 0);

    send ("LISTAR_MONITORES");
    pumpFor (20);
    ASSERT_FALSE (events ("MONITORES").empty());
    EXPECT_FALSE (events ("MONITORES").back().hasProperty ("id"));
}

TEST_F (ProjectionOnTheBridge, AMissingMonitorWaitsHiddenAndThePreparedFolderGoes)
{
    send ("ABRIR_VENTANA_DE_PROYECCION", { { "monitorId", "juce:7777,0" }, { "modo", "letras" } });
    size_t lost = 0, found = 0;
    EXPECT_EQ (next ("MONITOR_PERDIDO", lost)["monitorId"].toString(), "juce:7777,0");
    ASSERT_NE (gestor().getVentana(), nullptr);
    EXPECT_FALSE (gestor().getVentana()->isVisible());

    // That monitor connects: the window appears on it within a second.
    auto withExtra = vp::pantallasDelMarco();
    withExtra.push_back ({ { 7777, 0, 800, 600 }, { 7777, 0 }, 1.0, false });
    vp::ponerFuenteDePantallas ([withExtra] { return withExtra; });
    EXPECT_EQ (next ("MONITOR_RECUPERADO", found, 2500)["monitorId"].toString(), "juce:7777,0");
    EXPECT_TRUE (gestor().getVentana()->isVisible());
    EXPECT_EQ (gestor().getVentana()->getBounds(), juce::Rectangle<int> (7777, 0, 800, 600));
    send ("CERRAR_VENTANA_DE_PROYECCION");

    const auto folder = root.getChildFile ("Proyeccion");
    ASSERT_TRUE (folder.getChildFile ("a/b.txt").create().wasOk());
    const auto outside = base.getChildFile ("outside");
    ASSERT_TRUE (outside.getChildFile ("keep.txt").create().wasOk());
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("link"), true));
    send ("BORRAR_PREPARADOS_DE_LA_PROYECCION");
    pumpFor (20);
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (outside.getChildFile ("keep.txt").existsAsFile());
    send ("BORRAR_PREPARADOS_DE_LA_PROYECCION");
    pumpFor (20);
    EXPECT_FALSE (folder.exists());
}
