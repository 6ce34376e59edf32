/*
 * Reads from a borrowed memory block through posicion_, which stays between 0 and tamano_.
 */
#include "media/FuenteDeBytes.h"

#include <algorithm>
#include <cstring>

namespace corvantix::audio
{
size_t FuenteEnMemoria::leer (void* destino, size_t bytes)
{
    if (datos_ == nullptr || destino == nullptr || posicion_ >= tamano_)
        return 0;
    const size_t n = std::min (tamano_ - posicion_, bytes);
    std::memcpy (destino, datos_ + posicion_, n);
    posicion_ += n;
    return n;
}

bool FuenteEnMemoria::posicionar (uint64_t posicion)
{
    // The end itself is a valid target, where the next read returns 0.
    if (posicion > tamano_)
        return false;
    posicion_ = static_cast<size_t> (posicion);
    return true;
}
} // namespace corvantix::audio
