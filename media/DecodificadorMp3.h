#pragma once

#include "media/FuenteDeBytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvantix::audio
{
/** The quick look at a stream's first bytes that tells whether it may be MPEG audio. WAV, AIFF,
    FLAC, Ogg and MP4 files are never taken for MP3; one plausible frame header in the first
    4096 bytes is enough. */
bool pareceMp3 (const uint8_t* datos, size_t n);

/** Decodes an MP3 byte source to interleaved 16-bit PCM with random access by sample frame.
    Gapless: the encoder delay and padding of an Info/Xing tag are cut. One thread at a time;
    the source must outlive the open stream and is never owned. */
class DecodificadorMp3
{
public:
    DecodificadorMp3();
    ~DecodificadorMp3();
    DecodificadorMp3 (const DecodificadorMp3&) = delete;
    DecodificadorMp3& operator= (const DecodificadorMp3&) = delete;

    bool abrir (FuenteDeBytes& fuente);
    bool estaAbierto() const noexcept;
    void cerrar();

    int sampleRate() const noexcept;
    int canales() const noexcept;
    uint64_t largo() const noexcept;
    bool tieneEtiquetaXing() const noexcept;
    uint64_t muestrasDescartadasAlInicio() const noexcept;
    int bitrateKbps() const noexcept;

    /** Up to `cuadros` frames from frame `posicion`; a read that continues where the last one
        ended never seeks. Returns the frames written. */
    size_t leer (uint64_t posicion, int16_t* destino, size_t cuadros);

private:
    struct Estado;
    std::unique_ptr<Estado> estado;
};
} // namespace corvantix::audio
