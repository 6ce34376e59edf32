#pragma once

#include <string>

namespace corvantix::mac
{
/** The desktop's title-bar double-click setting: the key "action-double-click-titlebar" of
    the GSettings schema "org.gnome.desktop.wm.preferences". Empty when the schema or the key
    is not installed or the key does not hold text; never aborts. Read afresh on every call,
    so a change in the desktop's settings counts at the next double click. Message thread. */
std::string ajusteDelDobleClicEnLaBarra();
} // namespace corvantix::mac
