#include "platform/linux/SystemServices.h"

#include <glib.h>

namespace corvantix::mac
{
std::string aNFC (const std::string& text)
{
    // Invalid UTF-8 (an embedded NUL included) is handed back as it came.
    if (! g_utf8_validate (text.data(), (gssize) text.size(), nullptr))
        return text;

    auto* normalised = g_utf8_normalize (text.data(), (gssize) text.size(), G_NORMALIZE_NFC);

    if (normalised == nullptr)
        return text;

    std::string out (normalised);
    g_free (normalised);
    return out;
}
} // namespace corvantix::mac
