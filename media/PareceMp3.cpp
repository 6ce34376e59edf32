/*
 * Guesses from the first bytes whether data is MP3: other containers' signatures say no, an ID3
 * tag says yes, and otherwise a plausible frame header starting within the first 4096 bytes
 * decides.
 */
#include "media/DecodificadorMp3.h"

#include <algorithm>
#include <cstring>

namespace corvantix::audio
{
bool pareceMp3 (const uint8_t* datos, size_t n)
{
    if (datos == nullptr || n < 4)
        return false;
    for (const char* firma : { "RIFF", "FORM", "fLaC", "OggS" })
        if (std::memcmp (datos, firma, 4) == 0)
            return false;
    if (n >= 12 && std::memcmp (datos + 4, "ftyp", 4) == 0)
        return false;
    if (std::memcmp (datos, "ID3", 3) == 0)
        return true;

    const size_t ventana = std::min<size_t> (n, 4096);
    for (size_t i = 0; i + 3 < ventana; ++i)
    {
        const uint8_t b1 = datos[i + 1], b2 = datos[i + 2];
        // Eleven sync bits, then no reserved layer, version, bitrate or sample rate: FF FB 90
        // passes, FF FB F0 does not.
        if (datos[i] == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0 && (b1 & 0x18) != 0x08
            && (b2 & 0xF0) != 0xF0 && (b2 & 0x0C) != 0x0C)
            return true;
    }
    return false;
}
} // namespace corvantix::audio
