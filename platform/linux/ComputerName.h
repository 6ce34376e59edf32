#pragma once

#include "platform/json/Utf8Text.h"

#include <unistd.h>

namespace corvantix::platform
{
/** The computer's name as the system holds it: UTF-8 bytes, checked, so a name with "€" is
    announced as "€" (the framework's reader takes the bytes as 8-bit characters). */
inline juce::String computerName()
{
    char name[256] = {};
    if (gethostname (name, sizeof (name) - 1) != 0)
        return {};
    return corvantix::json::textFromUtf8Checked (name);
}
} // namespace corvantix::platform
