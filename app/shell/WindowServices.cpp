/*
 * Carries out the window actions that a frameless window's page asks for: dragging, zooming,
 * minimising, keyboard focus and staying on top. Window operations first resolve the given
 * component to its top-level window and do nothing if that isn't on the desktop. Two statics carry
 * state between calls: the current drag, driven by a timer, and the bounds a zoomed window had
 * before. Both hold safe pointers, so a window may be deleted in the meantime.
 */
#include "app/shell/WindowServices.h"

#include "app/WindowGeometry.h"
#include "app/shell/DesktopTitleBarSetting.h"
#include "app/shell/TitleBarDoubleClick.h"

namespace corvantix::mac
{
namespace
{
    juce::Component* topLevel (juce::Component* c)
    {
        if (c == nullptr)
            return nullptr;
        auto* top = c->getTopLevelComponent();
        return top != nullptr && top->isOnDesktop() ? top : nullptr;
    }

    /** Whether a window still stands as the zoom left it: the window manager may have taken a
        frame of its own off the area it was given. */
    bool llenaElArea (juce::Rectangle<int> bounds, juce::Rectangle<int> work)
    {
        // Tolerance in pixels: for a 1920x1040 area, a window of 1904x1024 or more passes if it
        // also stays within 16 pixels of the area's edges.
        constexpr int marco = 16;
        return work.expanded (marco).contains (bounds) && bounds.getWidth() >= work.getWidth() - marco
               && bounds.getHeight() >= work.getHeight() - marco;
    }

    /** Follows the mouse from the message thread; X11 without a window manager has no
        move request of its own, so the window is placed at each step. */
    struct Arrastre : juce::Timer
    {
        Arrastre (juce::Component& w) : window (&w)
        {
            // Each step is computed from these two starting points, not from the last position, so
            // errors don't add up.
            mouseAtStart = juce::Desktop::getMousePosition();
            originAtStart = w.getScreenPosition();
            startTimerHz (120);
        }

        void timerCallback() override
        {
            // Asks for the button's state at this moment, as the drag gets no mouse events of its
            // own.
            const bool down = juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown();
            const auto mouse = juce::Desktop::getMousePosition();
            // A poll that sees the button up is the mouse-up event; otherwise a dragged one.
            if (window == nullptr || corvantix::window::alRecibirDelArrastre (down ? 0 : 1, down))
            {
                // The object stays in arrastre with its timer stopped; it can't delete itself
                // inside its own callback.
                stopTimer();
                window = nullptr;
                return;
            }
            // Origin (100, 50), mouse from (300, 60) to (350, 90): the window goes to (150, 80).
            // An unmoved mouse causes no new placement.
            if (mouse != lastMouse)
                window->setTopLeftPosition (originAtStart + (mouse - mouseAtStart));
            lastMouse = mouse;
        }

        juce::Component::SafePointer<juce::Component> window;
        juce::Point<int> mouseAtStart, originAtStart, lastMouse;
    };

    std::unique_ptr<Arrastre> arrastre;

    // A single slot: zooming a second window replaces what was remembered for the first.
    struct Zoom
    {
        juce::Component::SafePointer<juce::Component> window;
        juce::Rectangle<int> before;
    };
    Zoom zoom;
} // namespace

void empezarArrastre (juce::Component* ventana)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* window = topLevel (ventana);
    if (window == nullptr)
        return;
    // A window that fills the screen isn't dragged.
    if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (window); resizable != nullptr && (resizable->isFullScreen() || resizable->isKioskMode()))
        return;
    // The button may be up again by the time the request arrives; a drag started then would have
    // nothing to follow.
    if (! juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown())
        return;
    // Destroys a previous drag first, so two timers never exist side by side.
    arrastre = nullptr;
    arrastre = std::make_unique<Arrastre> (*window);
}

void terminarArrastre()
{
    JUCE_ASSERT_MESSAGE_THREAD
    arrastre = nullptr;
}

// A finished drag leaves its object behind, so the timer is what tells whether one is running.
bool arrastrando() { return arrastre != nullptr && arrastre->isTimerRunning(); }

void dobleClicEnLaBarra (juce::Component* ventana)
{
    JUCE_ASSERT_MESSAGE_THREAD
    switch (corvantix::window::accionDelDobleClic (ajusteDelDobleClicEnLaBarra()))
    {
        case corvantix::window::DobleClicEnLaBarra::minimizar: minimizar (ventana); return;
        case corvantix::window::DobleClicEnLaBarra::nada: return;
        case corvantix::window::DobleClicEnLaBarra::zoom: hacerZoom (ventana); return;
    }
}

void hacerZoom (juce::Component* ventana)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* window = topLevel (ventana);
    if (window == nullptr)
        return;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    if (display == nullptr)
        return;
    const auto work = display->userArea;

    // Restores only if this same window still fills the area. If it was moved or resized since the
    // zoom, its present bounds are saved below and it zooms again.
    if (zoom.window.getComponent() == window && llenaElArea (window->getScreenBounds(), work) && ! zoom.before.isEmpty())
    {
        window->setBounds (zoom.before);
        zoom = {};
        return;
    }
    // The bounds must be saved before setBounds, or the zoomed size would be remembered as the old
    // one.
    zoom = { window, window->getBounds() };
    window->setBounds (work);
}

void minimizar (juce::Component* ventana)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* window = topLevel (ventana))
        if (auto* peer = window->getPeer())
            peer->setMinimised (true);
}

void darleElTecladoALaPagina (juce::Component* pagina)
{
    // Focus already inside a child of the page counts too, so it isn't pulled away from there.
    JUCE_ASSERT_MESSAGE_THREAD
    if (pagina == nullptr || ! pagina->isShowing() || pagina->hasKeyboardFocus (true))
        return;
    pagina->grabKeyboardFocus();
}

void prepararVentanaDeProyeccion (juce::Component* ventana, bool flotante)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* window = topLevel (ventana))
        window->setAlwaysOnTop (flotante);
}
} // namespace corvantix::mac
