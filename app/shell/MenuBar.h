#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The program's menu, kept as a model: Linux desktops have no global menu bar, so its items
// are reached through keyboard shortcuts. Items the page handles ("configuracion", "ayuda")
// come back through the choice callback; the others are the window's own actions.
namespace corvantix::mac
{
struct ElementoDelMenu
{
    std::string clave;      // empty for a separator
    std::string titulo;
    std::string atajo;      // as shown: "Ctrl+,", "F1"; empty when none
    bool deLaPagina = false;
};

struct MenuDelPrograma
{
    std::string clave;      // "" for the application menu
    std::string titulo;
    std::vector<ElementoDelMenu> elementos;
};

/** The default title of each of the 22 item keys. */
const std::map<std::string, std::string>& titulosPorDefecto();

/** Builds and installs the menu: a title comes from titles when present and not empty, else
    the default. alElegir replaces the previous choice callback. Message thread. */
void instalarMenu (const std::map<std::string, std::string>& titles, std::function<void (const std::string&)> alElegir);
/** The menu installed last (empty before the first installation). */
std::vector<MenuDelPrograma> menuInstalado();

/** What the window's own items do ("salir", "minimizar", "zoom", "pantallaCompleta",
    "cerrarVentana", "ocultar", ...). Set once by the shell. */
void ponerAccionesNativas (std::function<void (const std::string&)> alActuar);

/** The item of a shortcut, or empty. Edit shortcuts stay with the page's own editing. */
std::string claveDelAtajo (const juce::KeyPress& key);
/** Runs the item of a shortcut; true when the key was one. Message thread. */
bool atajoDelMenu (const juce::KeyPress& key);
/** Chooses an item as the menu would. */
void elegirDelMenu (const std::string& clave);
} // namespace corvantix::mac
