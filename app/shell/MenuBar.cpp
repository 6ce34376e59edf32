/*
 * Keeps the program's menu as data and routes a chosen item to one of two callbacks. instalarMenu
 * builds the model from the given titles, the defaults and the shortcut table. A key press goes
 * through claveDelAtajo to an item key, and elegirDelMenu hands that key either to the page's
 * callback or to the window's native actions. Both callbacks and the installed model are shared
 * statics, and a choice made before its callback is set does nothing.
 */
#include "app/shell/MenuBar.h"

namespace corvantix::mac
{
namespace
{
    std::function<void (const std::string&)> alElegirGuardado;
    std::function<void (const std::string&)> accionesNativas;
    std::vector<MenuDelPrograma> instalado;

    // One shortcut: codigo and modificadores are matched against key presses, texto is what the
    // menu shows. The two descriptions are independent, so a change to one needs the same change
    // to the other.
    struct Atajo
    {
        const char* clave;
        int codigo;
        int modificadores;
        const char* texto;
    };

    // The Command key of the original menu is Ctrl here; Ctrl+H would hide, so it minimises.
    const Atajo atajos[] = {
        { "configuracion", ',', juce::ModifierKeys::ctrlModifier, "Ctrl+," },
        { "ocultar", 'H', juce::ModifierKeys::ctrlModifier, "Ctrl+H" },
        { "salir", 'Q', juce::ModifierKeys::ctrlModifier, "Ctrl+Q" },
        { "minimizar", 'M', juce::ModifierKeys::ctrlModifier, "Ctrl+M" },
        { "pantallaCompleta", 'F', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, "Ctrl+Shift+F" },
        { "cerrarVentana", 'W', juce::ModifierKeys::ctrlModifier, "Ctrl+W" },
        { "ayudaDeCorvantix", juce::KeyPress::F1Key, 0, "F1" },
        { "ayudaDeCorvantix", '?', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, "Ctrl+?" },
    };

    std::string atajoDe (const std::string& clave)
    {
        // The first row of a key wins, so "ayudaDeCorvantix" shows "F1" although "Ctrl+?" also
        // triggers it.
        for (const auto& a : atajos)
            if (clave == a.clave)
                return a.texto;
        return {};
    }
} // namespace

const std::map<std::string, std::string>& titulosPorDefecto()
{
    // Every key that instalarMenu asks for needs an entry here, because its fallback uses at(),
    // which throws on a missing key.
    static const std::map<std::string, std::string> titles {
        { "acercaDe", "Acerca de Corvantix" }, { "configuracion", "Configuraci\xc3\xb3n\xe2\x80\xa6" }, { "servicios", "Servicios" },
        { "ocultar", "Ocultar Corvantix" }, { "ocultarOtras", "Ocultar otras" }, { "mostrarTodo", "Mostrar todo" },
        { "salir", "Salir de Corvantix" }, { "edicion", "Edici\xc3\xb3n" }, { "deshacer", "Deshacer" }, { "rehacer", "Rehacer" },
        { "cortar", "Cortar" }, { "copiar", "Copiar" }, { "pegar", "Pegar" }, { "seleccionarTodo", "Seleccionar todo" },
        { "ventana", "Ventana" }, { "minimizar", "Minimizar" }, { "zoom", "Zoom" }, { "pantallaCompleta", "Entrar en pantalla completa" },
        { "cerrarVentana", "Cerrar ventana" }, { "traerTodoAlFrente", "Traer todo al frente" }, { "ayuda", "Ayuda" },
        { "ayudaDeCorvantix", "Ayuda de Corvantix" },
    };
    return titles;
}

void instalarMenu (const std::map<std::string, std::string>& titles, std::function<void (const std::string&)> alElegir)
{
    JUCE_ASSERT_MESSAGE_THREAD
    alElegirGuardado = std::move (alElegir);

    const auto& defaults = titulosPorDefecto();
    const auto title = [&] (const std::string& key)
    {
        // An empty title counts as missing, so a blank translation falls back to the default; keys
        // in titles that the menu doesn't use are ignored.
        const auto it = titles.find (key);
        return it != titles.end() && ! it->second.empty() ? it->second : defaults.at (key);
    };
    // deLaPagina only marks the item in the model. elegirDelMenu decides by key, so a new page
    // item needs the flag here and its key there.
    const auto item = [&] (const std::string& key, bool deLaPagina = false) { return ElementoDelMenu { key, title (key), atajoDe (key), deLaPagina }; };
    const ElementoDelMenu separador {};

    // Built aside and moved in at the end, so instalado keeps the earlier menu until the new one
    // is complete.
    std::vector<MenuDelPrograma> menu;
    menu.push_back ({ "", "Corvantix", { item ("acercaDe"), separador, item ("configuracion", true), separador, item ("servicios"), separador,
                                         item ("ocultar"), item ("ocultarOtras"), item ("mostrarTodo"), separador, item ("salir") } });
    menu.push_back ({ "edicion", title ("edicion"), { item ("deshacer"), item ("rehacer"), separador, item ("cortar"), item ("copiar"), item ("pegar"),
                                                      item ("seleccionarTodo") } });
    menu.push_back ({ "ventana", title ("ventana"), { item ("minimizar"), item ("zoom"), item ("pantallaCompleta"), separador, item ("cerrarVentana"),
                                                      separador, item ("traerTodoAlFrente") } });
    menu.push_back ({ "ayuda", title ("ayuda"), { item ("ayudaDeCorvantix", true) } });
    instalado = std::move (menu);
}

// Returns a copy, which a later installation leaves unchanged.
std::vector<MenuDelPrograma> menuInstalado() { return instalado; }

void ponerAccionesNativas (std::function<void (const std::string&)> alActuar) { accionesNativas = std::move (alActuar); }

std::string claveDelAtajo (const juce::KeyPress& key)
{
    // Alt is kept in the comparison so that Ctrl+Alt+Q doesn't pass for Ctrl+Q; other flags, such
    // as mouse buttons, are masked out.
    const auto mods = key.getModifiers().getRawFlags() & (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier);
    for (const auto& a : atajos)
    {
        const bool letter = a.codigo >= 'A' && a.codigo <= 'Z';
        // Letters are compared in upper case, so a key code of 'q' with Ctrl finds the 'Q' row.
        // Shift still counts through the modifiers: Ctrl+Shift+Q matches no row.
        const auto code = letter ? juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) : key.getKeyCode();
        // "?" is itself shifted: a shift the key's character already carries is not compared.
        if (code == a.codigo && (mods == a.modificadores || (a.codigo == '?' && (mods | juce::ModifierKeys::shiftModifier) == a.modificadores)))
            return a.clave;
    }
    return {};
}

bool atajoDelMenu (const juce::KeyPress& key)
{
    const auto clave = claveDelAtajo (key);
    if (clave.empty())
        return false;
    // The key counts as handled once it is recognised, even if no callback is there to act on it.
    elegirDelMenu (clave);
    return true;
}

void elegirDelMenu (const std::string& clave)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The page-handled items carry their represented object: "configuracion" and "ayuda".
    if (clave == "configuracion" || clave == "ayudaDeCorvantix")
    {
        // The help item goes out under the shorter name "ayuda", not under its own key. Calling an
        // empty std::function would throw, hence the check.
        if (alElegirGuardado)
            alElegirGuardado (clave == "configuracion" ? "configuracion" : "ayuda");
        return;
    }
    // Any other key is passed on unchecked, so the receiver has to cope with keys it doesn't know.
    if (accionesNativas)
        accionesNativas (clave);
}
} // namespace corvantix::mac
