/*
 * Writes and reads a container of equal-size Opus packets, and names an audio format from its
 * first bytes. encabezadoDelContenedor and leerEncabezado mirror each other field by field, so a
 * changed offset must change in both. In LectorOpus, abrir validates the header, leer maps sample
 * positions to packets, prepararPara brings the wanted packet into pcm_, and decodificar does the
 * reading and decoding. enBuffer_ records which packet pcm_ holds, which decides whether the next
 * request is a repeat, a step forward or a jump.
 */
#include "media/ContenedorOpus.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace corvantix::audio
{
namespace
{
// Stores the lowest byte first whatever the machine's own order, so 960 in two bytes becomes C0
// 03. The caller must have sized v already; nothing grows here.
void poner (std::vector<uint8_t>& v, size_t en, uint64_t valor, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        v[en + size_t (i)] = static_cast<uint8_t> (valor >> (8 * i));
}

uint64_t tomar (const uint8_t* d, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | d[i];
    return v;
}
} // namespace

std::vector<uint8_t> encabezadoDelContenedor (const EncabezadoOpus& e)
{
    std::vector<uint8_t> v (kCabeceraOpus, 0);
    std::memcpy (v.data(), "CXOP", 4);
    poner (v, 4, 1, 2);
    poner (v, 6, kCabeceraOpus, 2);
    poner (v, 8, uint64_t (e.canales) & 0xFFFF, 2);
    poner (v, 10, uint64_t (e.cuadrosPorPaquete) & 0xFFFF, 2);
    poner (v, 12, uint32_t (e.frecuencia), 4);
    poner (v, 16, uint32_t (e.bytesPorPaquete), 4);
    poner (v, 20, e.paquetes, 4);
    poner (v, 24, uint64_t (e.largo), 8);
    poner (v, 32, uint32_t (e.preSkip), 4);
    return v;
}

std::vector<uint8_t> escribirContenedor (const CodificacionOpus& c)
{
    // codificarOpus leaves no packets after a failure, so a failed encoding yields an empty result
    // and not a lone header.
    if (c.paquetes.empty() || c.bytesPorPaquete <= 0)
        return {};
    EncabezadoOpus e;
    e.canales = c.canales;
    e.cuadrosPorPaquete = kOpusCuadro;
    e.frecuencia = kOpusRate;
    e.bytesPorPaquete = c.bytesPorPaquete;
    e.paquetes = static_cast<uint32_t> (c.paquetes.size());
    e.largo = c.cuadros;
    e.preSkip = c.preSkip;
    auto v = encabezadoDelContenedor (e);
    v.reserve (size_t (kCabeceraOpus) + c.paquetes.size() * size_t (c.bytesPorPaquete));
    for (const auto& p : c.paquetes)
        v.insert (v.end(), p.bytes.begin(), p.bytes.end());
    return v;
}

// Stops at the first fault found. The later checks run after the fields are filled in, so error
// must be looked at before encabezado is used.
LecturaDeEncabezado leerEncabezado (const uint8_t* d, size_t n, int64_t tamanoDelArchivo)
{
    LecturaDeEncabezado r;
    if (d == nullptr || n < size_t (kCabeceraOpus))
        return r.error = "encabezado incompleto", r;
    if (std::memcmp (d, "CXOP", 4) != 0)
        return r.error = "no es un contenedor CXOP", r;
    const auto version = tomar (d + 4, 2);
    if (version != 1)
        return r.error = "version " + std::to_string (version) + " desconocida (esta app lee 1)", r;
    const auto tamCabecera = tomar (d + 6, 2);
    if (tamCabecera <= 35)
        return r.error = "encabezado declara " + std::to_string (tamCabecera) + " bytes", r;

    auto& e = r.encabezado;
    e.canales = int (tomar (d + 8, 2));
    e.cuadrosPorPaquete = int (tomar (d + 10, 2));
    e.frecuencia = int (uint32_t (tomar (d + 12, 4)));
    // A stored size of 2^31 or more turns negative here, as does a length of 2^63 or more two
    // fields below, and the test for values <= 0 then refuses both.
    e.bytesPorPaquete = int (int32_t (uint32_t (tomar (d + 16, 4))));
    e.paquetes = uint32_t (tomar (d + 20, 4));
    e.largo = int64_t (tomar (d + 24, 8));
    e.preSkip = int (int32_t (uint32_t (tomar (d + 32, 4))));

    if (e.canales != 1 && e.canales != 2)
        return r.error = "canales invalidos: " + std::to_string (e.canales), r;
    if (e.frecuencia != kOpusRate)
        return r.error = "frecuencia " + std::to_string (uint32_t (e.frecuencia)) + " (se esperaba 48000)", r;
    if (e.cuadrosPorPaquete != kOpusCuadro)
        return r.error = "cuadro de " + std::to_string (e.cuadrosPorPaquete) + " muestras (se esperaba 960)", r;
    if (e.bytesPorPaquete <= 0 || e.paquetes == 0 || e.largo <= 0)
        return r.error = "encabezado vacio o incoherente", r;
    // Every position is read as length + pre-skip inside the packets: a negative pre-skip would
    // index before the decoded frame, and a length beyond the packets would overflow the sum.
    const int64_t cuadrosEnPaquetes = int64_t (e.paquetes) * e.cuadrosPorPaquete;
    if (e.preSkip < 0 || e.preSkip >= cuadrosEnPaquetes)
        return r.error = "pre-skip invalido: " + std::to_string (e.preSkip), r;
    // For example, 51 packets hold 48960 frames, so with a pre-skip of 312 a length of 48648 is
    // accepted and 48649 is refused.
    if (e.largo > cuadrosEnPaquetes - e.preSkip)
        return r.error = "largo de " + std::to_string (e.largo) + " muestras no cabe en " + std::to_string (e.paquetes) + " paquetes", r;
    const int64_t esperado = tamanoEsperado (e);
    // Only a shorter file is an error; extra bytes after the last packet are accepted.
    if (tamanoDelArchivo < esperado)
        r.error = "archivo incompleto: " + std::to_string (tamanoDelArchivo) + " de " + std::to_string (esperado) + " bytes";
    return r;
}

int64_t tamanoEsperado (const EncabezadoOpus& e)
{
    // Widened before multiplying: the largest packet count times the largest int stays just under
    // 2^63, with room for the header.
    return int64_t (e.paquetes) * int64_t (e.bytesPorPaquete) + kCabeceraOpus;
}

UbicacionDeMuestra ubicarMuestra (const EncabezadoOpus& e, int64_t muestra)
{
    UbicacionDeMuestra u;
    if (e.cuadrosPorPaquete <= 0 || e.bytesPorPaquete <= 0)
        return u;
    // A sample beyond any pad is held at a point where adding the pre-skip cannot overflow.
    const int64_t s = std::clamp<int64_t> (muestra, 0, int64_t (1) << 53) + std::max (e.preSkip, 0);
    // Sample 48000 with a pre-skip of 312 is frame 48312: packet 50, frame 312 inside it. Four
    // packets of warm-up move the start of reading to packet 46, which is byte 36 + 46 × 400 =
    // 18436 when packets have 400 bytes. Packet 2 has just two before it, and packet 0 none.
    u.paquete = s / e.cuadrosPorPaquete;
    u.cuadroEnPaquete = int (s % e.cuadrosPorPaquete);
    u.paquetesPrevios = int (std::min<int64_t> (u.paquete, 4));
    u.offsetBytes = (u.paquete - u.paquetesPrevios) * e.bytesPorPaquete + kCabeceraOpus;
    return u;
}

std::string formatoPorFirma (const uint8_t* d, size_t n)
{
    if (d == nullptr || n < 2)
        return {};
    if (n >= 4 && std::memcmp (d, "fLaC", 4) == 0)
        return "flac";
    if (n >= 4 && std::memcmp (d, "CXOP", 4) == 0)
        return "cxop";
    if (n >= 12 && std::memcmp (d, "RIFF", 4) == 0 && std::memcmp (d + 8, "WAVE", 4) == 0)
        return "wav";
    if (n >= 12 && d[0] == 'R')
        return {};
    if (n >= 3 && std::memcmp (d, "ID3", 3) == 0)
        return "mp3";
    // An MPEG audio frame starts with eleven set bits: FF FB passes, while the FF D8 that opens a
    // JPEG does not.
    if (d[0] == 0xFF && d[1] >= 0xE0)
        return "mp3";
    return {};
}

struct LectorOpus::Decodificador
{
    OpusDecoder* dec = nullptr;
    ~Decodificador()
    {
        if (dec != nullptr)
            opus_decoder_destroy (dec);
    }
};

LectorOpus::LectorOpus() = default;
LectorOpus::~LectorOpus() = default;

// The source is kept by pointer and read again by later calls to leer, so it must outlive the
// reader's use of it. A failure leaves the reader closed, even if it was open before.
bool LectorOpus::abrir (FuenteDeBytes& fuente, int64_t tamanoDelArchivo)
{
    abierto_ = false;
    error_.clear();
    fuente_ = &fuente;
    if (! fuente.posicionar (0))
        return error_ = "no se pudo posicionar en 0", false;
    uint8_t cabecera[kCabeceraOpus] {};
    size_t leidos = 0;
    while (leidos < sizeof (cabecera))
    {
        const size_t k = fuente.leer (cabecera + leidos, sizeof (cabecera) - leidos);
        if (k == 0)
            break;
        leidos += k;
    }
    if (leidos < sizeof (cabecera))
        return error_ = "encabezado incompleto", false;
    auto lectura = leerEncabezado (cabecera, sizeof (cabecera), tamanoDelArchivo);
    if (! lectura.error.empty())
        return error_ = std::move (lectura.error), false;

    encabezado_ = lectura.encabezado;
    decodificador.reset();
    int err = OPUS_OK;
    OpusDecoder* dec = opus_decoder_create (encabezado_.frecuencia, encabezado_.canales, &err);
    if (dec == nullptr || err != OPUS_OK)
    {
        if (dec != nullptr)
            opus_decoder_destroy (dec);
        return error_ = std::string ("opus_decoder_create: ") + opus_strerror (err), false;
    }
    decodificador = std::make_unique<Decodificador>();
    decodificador->dec = dec;
    pcm_.assign (size_t (encabezado_.cuadrosPorPaquete) * size_t (encabezado_.canales), 0.0f);
    // The header check has already held packet count times packet size to tamanoDelArchivo, so
    // this buffer cannot be larger than the size the caller gave.
    paquete_.assign (size_t (encabezado_.bytesPorPaquete), 0);
    enBuffer_ = -1;
    decodificados_ = 0;
    abierto_ = true;
    return true;
}

bool LectorOpus::decodificar (int64_t indice)
{
    if (! abierto_ || indice < 0 || indice >= int64_t (encabezado_.paquetes))
        return false;
    if (! fuente_->posicionar (uint64_t (indice) * uint64_t (encabezado_.bytesPorPaquete) + kCabeceraOpus))
        return false;
    // A source may hand over fewer bytes than asked, so reading goes on until the packet is
    // complete or 0 comes back.
    size_t leidos = 0;
    while (leidos < paquete_.size())
    {
        const size_t k = fuente_->leer (paquete_.data() + leidos, paquete_.size() - leidos);
        if (k == 0)
            break;
        leidos += k;
    }
    if (leidos != paquete_.size())
        return false;
    const int n = opus_decode_float (decodificador->dec, paquete_.data(), opus_int32 (paquete_.size()), pcm_.data(),
                                     encabezado_.cuadrosPorPaquete, 0);
    if (n < 0)
        return false;
    // A packet that decodes shorter than a frame leaves silence, not the previous packet.
    std::fill (pcm_.begin() + long (n) * encabezado_.canales, pcm_.end(), 0.0f);
    ++decodificados_;
    return true;
}

bool LectorOpus::decodificarCuadro (int64_t indice, bool olvidar)
{
    if (! decodificar (indice))
        return false;
    // During warm-up pcm_ holds a packet that was not asked for. Marking the buffer as unknown
    // keeps a jump that fails halfway from leaving it labelled as a wanted one.
    enBuffer_ = olvidar ? -1 : indice;
    return true;
}

bool LectorOpus::prepararPara (int64_t indice)
{
    // Opus carries state from one packet to the next, so only the direct successor is decoded
    // without warm-up. The enBuffer_ >= 0 test keeps packet 0 from passing as the successor of the
    // -1 that means unknown.
    if (enBuffer_ >= 0 && indice == enBuffer_ + 1)
        return decodificarCuadro (indice, false);
    if (indice == enBuffer_ && indice >= 0)
        return true;
    // ubicarMuestra adds the pre-skip, so it is taken off first to land on packet indice.
    const auto u = ubicarMuestra (encabezado_, indice * encabezado_.cuadrosPorPaquete - encabezado_.preSkip);
    for (int64_t k = indice - u.paquetesPrevios; k < indice; ++k)
        if (! decodificarCuadro (k, true))
            return false;
    if (indice < 0)
        return false;
    return decodificarCuadro (indice, false);
}

size_t LectorOpus::leer (int64_t posicion, float* destino, size_t cuadros)
{
    if (cuadros == 0 || destino == nullptr || ! abierto_)
        return 0;
    const int64_t s = std::max<int64_t> (posicion, 0);
    if (s >= encabezado_.largo)
        return 0;
    cuadros = size_t (std::min<int64_t> (int64_t (cuadros), encabezado_.largo - s));
    const int fpp = encabezado_.cuadrosPorPaquete, ch = encabezado_.canales;
    int64_t t = s + encabezado_.preSkip;
    size_t hechos = 0;
    while (hechos < cuadros)
    {
        // Position 900 with a pre-skip of 312 is frame 1212: packet 1, offset 252, which leaves
        // 708 frames to copy before packet 2 is needed.
        const int64_t paquete = t / fpp;
        const int offset = int (t % fpp);
        if (! prepararPara (paquete))
            break;
        const size_t n = std::min (cuadros - hechos, size_t (fpp - offset));
        std::copy_n (pcm_.begin() + long (offset) * ch, n * size_t (ch), destino + hechos * size_t (ch));
        hechos += n;
        t += int64_t (n);
    }
    // A packet that cannot be read or decoded ends the loop early, so a count below the request
    // means either the end of the audio or a failure.
    return hechos;
}
} // namespace corvantix::audio
