/*
 * Decodes MP3 to interleaved 16-bit samples through libmpg123, fed by a FuenteDeBytes. abrir first
 * examines the opening frame itself for the tag and bitrate, rewinds, and then gives the library
 * callbacks that read and seek through Canal. Estado remembers the next frame the library will
 * deliver, so leer can tell a continued read from a jump. The source is borrowed: it must stay
 * alive, and be moved by nobody else, while the decoder is open.
 */
#include "media/DecodificadorMp3.h"

#include <mpg123.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace corvantix::audio
{
namespace
{
// libmpg123 asks for relative seeks too, and the byte source only knows absolute offsets, so
// the position is tracked here.
struct Canal
{
    FuenteDeBytes* fuente = nullptr;
    uint64_t posicion = 0;
};

mpg123_ssize_t leerCanal (void* handle, void* destino, size_t bytes)
{
    auto* canal = static_cast<Canal*> (handle);
    if (canal == nullptr || canal->fuente == nullptr)
        return 0;
    const size_t n = canal->fuente->leer (destino, bytes);
    canal->posicion += n;
    return static_cast<mpg123_ssize_t> (n);
}

off_t moverCanal (void* handle, off_t desplazamiento, int desde)
{
    auto* canal = static_cast<Canal*> (handle);
    if (canal == nullptr || canal->fuente == nullptr)
        return -1;
    int64_t destino = 0;
    if (desde == SEEK_SET)
        destino = desplazamiento;
    else if (desde == SEEK_CUR)
        destino = static_cast<int64_t> (canal->posicion) + desplazamiento;
    else
        return -1; // the source has no size
    if (destino < 0 || ! canal->fuente->posicionar (static_cast<uint64_t> (destino)))
        return -1;
    canal->posicion = static_cast<uint64_t> (destino);
    return static_cast<off_t> (destino);
}

// What the first frame says: whether it carries an Info/Xing tag with a frame count (then the
// length is known without a scan) and the bitrate that frame declares.
struct PrimerCuadro
{
    bool etiqueta = false;
    bool cuentaDeCuadros = false;
    int kbps = 0;
};

PrimerCuadro examinarPrimerCuadro (FuenteDeBytes& fuente)
{
    PrimerCuadro r;
    std::array<uint8_t, 10> id3 {};
    uint64_t inicio = 0;
    if (fuente.leer (id3.data(), id3.size()) == id3.size() && std::memcmp (id3.data(), "ID3", 3) == 0)
    {
        // The ID3 size uses seven bits per byte and leaves out the ten-byte header: 00 00 02 01 is
        // 2 × 128 + 1 = 257, so the audio starts at byte 267, or ten later when the footer flag is
        // set.
        const uint64_t tam = (uint64_t (id3[6] & 0x7F) << 21) | (uint64_t (id3[7] & 0x7F) << 14)
                             | (uint64_t (id3[8] & 0x7F) << 7) | uint64_t (id3[9] & 0x7F);
        inicio = 10 + tam + ((id3[5] & 0x10) != 0 ? 10 : 0);
    }
    // Needed without an ID3 tag too, because the ten bytes just read may belong to the first
    // frame.
    if (! fuente.posicionar (inicio))
        return r;

    std::array<uint8_t, 4096> buf {};
    size_t n = 0;
    while (n < buf.size())
    {
        const size_t k = fuente.leer (buf.data() + n, buf.size() - n);
        if (k == 0)
            break;
        n += k;
    }
    for (size_t i = 0; i + 4 <= n; ++i)
    {
        const uint8_t b1 = buf[i + 1], b2 = buf[i + 2], b3 = buf[i + 3];
        // Bitrate indexes 0 and 15 are refused along with the reserved values, which keeps the
        // table lookup below within its fifteen entries.
        if (buf[i] != 0xFF || (b1 & 0xE0) != 0xE0 || (b1 & 0x06) != 0x02 || (b1 & 0x18) == 0x08
            || (b2 & 0xF0) == 0xF0 || (b2 & 0xF0) == 0 || (b2 & 0x0C) == 0x0C)
            continue; // only layer III frames carry the tag
        const bool mpeg1 = (b1 & 0x18) == 0x18;
        const bool mono = (b3 >> 6) == 3;
        static constexpr int kbpsV1[] { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
        static constexpr int kbpsV2[] { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
        r.kbps = (mpeg1 ? kbpsV1 : kbpsV2)[b2 >> 4];
        // The tag sits after the frame header, an optional two-byte CRC and the side information,
        // whose length depends on version and channel count. FF FB 90 00 means MPEG-1, stereo, no
        // CRC and 128 kbps, so the tag is looked for at i + 36.
        const size_t lado = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const size_t en = i + 4 + ((b1 & 0x01) == 0 ? 2 : 0) + lado;
        if (en + 8 <= n && (std::memcmp (buf.data() + en, "Xing", 4) == 0 || std::memcmp (buf.data() + en, "Info", 4) == 0))
        {
            r.etiqueta = true;
            // The lowest flag bit says a frame count follows. Without it the tag does not give the
            // length, and abrir scans the stream.
            r.cuentaDeCuadros = (buf[en + 7] & 0x01) != 0;
        }
        break;
    }
    return r;
}

// Frames decoded ahead of a seek target; the default 4 leaves low-bitrate streams short of bit
// reservoir.
constexpr long kPrevios = 16;

void iniciarBiblioteca()
{
    static std::once_flag una;
    std::call_once (una, [] { mpg123_init(); });
}
} // namespace

struct DecodificadorMp3::Estado
{
    mpg123_handle* mh = nullptr;
    Canal canal;
    bool abierto = false;
    uint64_t posicion = 0;
    int rate = 0;
    int canales = 0;
    uint64_t largo = 0;
    bool xing = false;
    uint64_t descartadas = 0;
    int kbps = 0;

    void cerrar()
    {
        // The handle is closed while canal still exists. The fresh Estado assigned afterwards
        // clears mh, so closing twice does nothing.
        if (mh != nullptr)
        {
            mpg123_close (mh);
            mpg123_delete (mh);
        }
        *this = Estado {};
    }
};

DecodificadorMp3::DecodificadorMp3() : estado (std::make_unique<Estado>()) {}

DecodificadorMp3::~DecodificadorMp3() { cerrar(); }

void DecodificadorMp3::cerrar() { estado->cerrar(); }

bool DecodificadorMp3::estaAbierto() const noexcept { return estado->abierto; }
int DecodificadorMp3::sampleRate() const noexcept { return estado->abierto ? estado->rate : 0; }
int DecodificadorMp3::canales() const noexcept { return estado->abierto ? estado->canales : 0; }
uint64_t DecodificadorMp3::largo() const noexcept { return estado->abierto ? estado->largo : 0; }
bool DecodificadorMp3::tieneEtiquetaXing() const noexcept { return estado->abierto && estado->xing; }
uint64_t DecodificadorMp3::muestrasDescartadasAlInicio() const noexcept { return estado->abierto ? estado->descartadas : 0; }
int DecodificadorMp3::bitrateKbps() const noexcept { return estado->abierto ? estado->kbps : 0; }

bool DecodificadorMp3::abrir (FuenteDeBytes& fuente)
{
    cerrar();
    iniciarBiblioteca();
    auto& e = *estado;

    if (! fuente.posicionar (0))
        return false;
    const PrimerCuadro primero = examinarPrimerCuadro (fuente);
    // The probe left the source somewhere inside the file, while canal.posicion starts at 0; the
    // two must agree or relative seeks would go wrong.
    if (! fuente.posicionar (0))
        return false;

    e.mh = mpg123_new (nullptr, nullptr);
    if (e.mh == nullptr)
        return false;
    e.canal.fuente = &fuente;
    e.canal.posicion = 0;

    const long banderas = MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN | MPG123_QUIET | MPG123_NO_PEEK_END
                          | MPG123_FORCE_SEEKABLE;
    // mpg123_format_none clears the accepted formats and the loop below allows just 16-bit mono or
    // stereo at each rate, matching the int16_t buffer that leer fills.
    bool bien = mpg123_param (e.mh, MPG123_FLAGS, banderas, 0.0) == MPG123_OK
                && mpg123_param (e.mh, MPG123_PREFRAMES, kPrevios, 0.0) == MPG123_OK
                && mpg123_format_none (e.mh) == MPG123_OK;
    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);
    for (size_t i = 0; bien && i < numRates; ++i)
        bien = mpg123_format (e.mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;

    // The library keeps the address of e.canal, so this Estado has to stay in place until cerrar.
    bien = bien && mpg123_replace_reader_handle (e.mh, leerCanal, moverCanal, nullptr) == MPG123_OK
           && mpg123_open_handle (e.mh, &e.canal) == MPG123_OK;
    long rate = 0;
    int ch = 0, enc = 0;
    // Fetching the format also clears the library's new-format notice. Otherwise the first
    // mpg123_read would return it with no data, and leer would stop at once.
    bien = bien && mpg123_getformat (e.mh, &rate, &ch, &enc) == MPG123_OK && enc == MPG123_ENC_SIGNED_16;
    // A tagged file's frame count gives the gapless length; scanning a truncated tagged file
    // would drop the trim, so only untagged streams are scanned.
    if (bien && ! primero.cuentaDeCuadros)
        bien = mpg123_scan (e.mh) == MPG123_OK;
    const off_t total = bien ? mpg123_length (e.mh) : off_t (-1);
    if (! bien || rate <= 0 || ch < 1 || ch > 2 || total <= 0)
    {
        cerrar();
        return false;
    }

    e.abierto = true;
    e.rate = static_cast<int> (rate);
    e.canales = ch;
    e.largo = static_cast<uint64_t> (total);
    e.xing = primero.etiqueta;
    long encDelay = -1, decDelay = -1;
    mpg123_getstate (e.mh, MPG123_ENC_DELAY, &encDelay, nullptr);
    mpg123_getstate (e.mh, MPG123_DEC_DELAY, &decDelay, nullptr);
    // Encoder delay plus decoder delay: 576 and 529 give 1105. An unknown encoder delay stays
    // negative and gives 0.
    e.descartadas = encDelay >= 0 ? static_cast<uint64_t> (encDelay + (decDelay > 0 ? decDelay : 0)) : 0;
    e.kbps = primero.kbps;
    // No usable frame header turned up in the bytes examined, so the library's own figure is used.
    if (e.kbps == 0)
    {
        mpg123_frameinfo2 info {};
        if (mpg123_info2 (e.mh, &info) == MPG123_OK)
            e.kbps = info.bitrate;
    }
    e.posicion = 0;
    return true;
}

size_t DecodificadorMp3::leer (uint64_t posicion, int16_t* destino, size_t cuadros)
{
    auto& e = *estado;
    if (cuadros == 0 || destino == nullptr || ! e.abierto || e.canales <= 0)
        return 0;
    if (posicion >= e.largo)
        return 0;
    cuadros = std::min<uint64_t> (cuadros, e.largo - posicion);

    // A read that continues where the last one ended skips the seek, which would decode earlier
    // frames again just to get back in place.
    if (posicion != e.posicion)
    {
        if (mpg123_seek (e.mh, static_cast<off_t> (posicion), SEEK_SET) < 0)
            return 0;
        e.posicion = posicion;
    }

    const size_t bytesCuadro = sizeof (int16_t) * static_cast<size_t> (e.canales);
    auto* salida = reinterpret_cast<unsigned char*> (destino);
    size_t restantes = cuadros * bytesCuadro, escritos = 0;
    while (restantes > 0)
    {
        size_t hechos = 0;
        const int r = mpg123_read (e.mh, salida + escritos, restantes, &hechos);
        // Bytes are counted before the result is checked, since a call that reports the end can
        // still have delivered samples.
        escritos += hechos;
        restantes -= hechos;
        if (r != MPG123_OK || hechos == 0)
            break; // end of stream, a decode failure or a format change
    }
    // 4000 bytes are 1000 frames in stereo and 2000 in mono. Advancing by what was delivered, not
    // by what was asked, keeps e.posicion in step with the library after a short read.
    const size_t frames = escritos / bytesCuadro;
    e.posicion += frames;
    return frames;
}
} // namespace corvantix::audio
