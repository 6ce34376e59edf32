/*
 * Turns the setting's text into an action by exact, case-sensitive comparison, with zoom as the
 * fallback.
 */
#include "app/shell/TitleBarDoubleClick.h"

namespace corvantix::window
{
DobleClicEnLaBarra accionDelDobleClic (std::string_view ajuste)
{
    if (ajuste == "minimize")
        return DobleClicEnLaBarra::minimizar;
    if (ajuste == "none")
        return DobleClicEnLaBarra::nada;
    return DobleClicEnLaBarra::zoom;
}
} // namespace corvantix::window
