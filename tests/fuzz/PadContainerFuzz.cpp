// The pad container as a stranger's file: its header, then reads that walk it sequentially and
// jump into it, as the pad player does.
#include "media/ContenedorOpus.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace corvantix::audio;
    (void) leerEncabezado (data, size, (int64_t) size);
    if (data == nullptr)
        return 0;
    FuenteEnMemoria fuente (data, size);
    LectorOpus lector;
    if (! lector.abrir (fuente, (int64_t) size))
        return 0;
    const auto& e = lector.encabezado();
    std::vector<float> salida (1000 * (size_t) e.canales);
    // A bounded walk: enough packets to reach every offset rule without decoding a long pad.
    const int64_t hasta = std::min<int64_t> (e.largo, 48000);
    for (int64_t p = 0; p < hasta; p += 1000)
        lector.leer (p, salida.data(), 1000);
    for (const int64_t p : { e.largo - 10, e.largo / 2, int64_t (0), e.largo, e.largo + 1, int64_t (-5) })
        lector.leer (p, salida.data(), 1000);
    (void) ubicarMuestra (e, INT64_MAX);
    return 0;
}
