#pragma once

#include <string>
#include <string_view>

namespace corvantix::net
{
/** The built-in chord reader a device gets when no viewer files are installed: one
    self-contained document that joins the session as a reader and draws the section, the
    next section, key and tempo from what the host broadcasts. Only A–Z and 0–9 of the code
    are kept; the code becomes the script's `TOKEN`. */
std::string chordViewerDocument (std::string_view code);
} // namespace corvantix::net
