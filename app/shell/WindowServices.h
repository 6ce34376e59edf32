#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window services the frameless main window needs on X11. Each takes a component of the
// window (its top-level is used) and does nothing for null or a component not on the desktop.
// Message thread.
namespace corvantix::mac
{
/** Moves the window with the mouse while the left button stays down; nothing when the window
    fills the screen or the button is already up. A new drag replaces an old one. */
void empezarArrastre (juce::Component* ventana);
/** Ends a drag still following the mouse; called before the framework shuts down, since the
    drag's timer must not outlive the framework's timer thread. */
void terminarArrastre();
/** Whether a drag started by empezarArrastre is still following the mouse. */
bool arrastrando();
/** The title bar's double click, as the desktop's setting says (ajusteDelDobleClicEnLaBarra):
    minimises the window, does nothing, or zooms it (the default). */
void dobleClicEnLaBarra (juce::Component* ventana);
/** Zooms the window to the screen's work area, and back when it is still zoomed. */
void hacerZoom (juce::Component* ventana);
/** Iconifies the window (the window manager's minimise). */
void minimizar (juce::Component* ventana);
/** Gives the keyboard focus to the page's component unless it or a child already holds it. */
void darleElTecladoALaPagina (juce::Component* pagina);
/** The projection window: kept above others when flotante (_NET_WM_STATE_ABOVE), else normal. */
void prepararVentanaDeProyeccion (juce::Component* ventana, bool flotante);
} // namespace corvantix::mac
