#pragma once

#include <string_view>

namespace corvantix::window
{
/** What a double click on the title bar does. */
enum class DobleClicEnLaBarra { zoom, minimizar, nada };

/** The desktop's title-bar double-click setting (GNOME's "action-double-click-titlebar":
    'toggle-maximize', 'minimize', 'none', 'lower', 'menu' ...) as one of ours: "minimize"
    minimises, "none" does nothing, anything else (empty when unset) zooms, since zoom is
    the only other action a frameless window can carry out itself. */
DobleClicEnLaBarra accionDelDobleClic (std::string_view ajuste);
} // namespace corvantix::window
