/*
 * Turns float PCM into constant-size Opus packets, streamed through a sink or gathered in memory,
 * and decodes such a packet list back. The streaming encoder is driven in the order empezar,
 * agregar as often as needed, terminar; samples collect in one frame buffer and each full frame
 * leaves through codificarCuadro. A non-null codificador marks a running session: a failure or a
 * finished stream frees it, and later calls are turned away until empezar runs again.
 * codificarOpus wraps the same three calls with a sink that appends to a vector.
 */
#include "media/CodecOpus.h"

#include <opus.h>

#include <algorithm>

namespace corvantix::audio
{
struct CodificadorOpusPorTrozos::Codificador
{
    OpusEncoder* enc = nullptr;
    ~Codificador()
    {
        if (enc != nullptr)
            opus_encoder_destroy (enc);
    }
};

CodificadorOpusPorTrozos::CodificadorOpusPorTrozos() = default;
CodificadorOpusPorTrozos::~CodificadorOpusPorTrozos() = default;

bool CodificadorOpusPorTrozos::empezar (int canales, int bitrate)
{
    codificador.reset();
    pcm_.clear();
    llenos_ = preSkip_ = bytesPorPaquete_ = 0;
    paquetes_ = recibidos_ = 0;
    canales_ = canales;
    error_.clear();
    if (canales != 1 && canales != 2)
        return fallar ("canales debe ser 1 o 2");

    int err = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create (kOpusRate, canales, OPUS_APPLICATION_AUDIO, &err);
    if (enc == nullptr || err != OPUS_OK)
    {
        if (enc != nullptr)
            opus_encoder_destroy (enc);
        return fallar (std::string ("opus_encoder_create: ") + opus_strerror (err));
    }
    codificador = std::make_unique<Codificador>();
    codificador->enc = enc;
    opus_encoder_ctl (enc, OPUS_SET_BITRATE (bitrate));
    // With VBR off the packets come out equal in size, which codificarCuadro verifies and the
    // container's offset arithmetic relies on.
    opus_encoder_ctl (enc, OPUS_SET_VBR (0));
    opus_encoder_ctl (enc, OPUS_SET_VBR_CONSTRAINT (0));
    // The encoder delays its output by this many frames: a decoder has to drop them from the
    // front, and terminar has to push them out at the end.
    opus_int32 lookahead = 0;
    opus_encoder_ctl (enc, OPUS_GET_LOOKAHEAD (&lookahead));
    preSkip_ = static_cast<int> (lookahead);
    pcm_.assign (static_cast<size_t> (kOpusCuadro * canales), 0.0f);
    paquete_.assign (kOpusPaqueteMaximo, 0);
    return true;
}

bool CodificadorOpusPorTrozos::agregar (const float* pcm, int64_t cuadros, const SumideroDePaquetes& sumidero)
{
    if (codificador == nullptr)
        return sinCodificador();
    if (cuadros < 0 || (cuadros > 0 && pcm == nullptr))
        return fallar ("muestras invalidas");
    while (cuadros > 0)
    {
        // Takes what still fits in the frame: with 900 frames held and 200 offered, 60 complete
        // the packet and the other 140 start the next one.
        const int n = static_cast<int> (std::min<int64_t> (cuadros, kOpusCuadro - llenos_));
        std::copy_n (pcm, n * canales_, pcm_.begin() + llenos_ * canales_);
        pcm += n * canales_;
        cuadros -= n;
        llenos_ += n;
        recibidos_ += n;
        if (llenos_ == kOpusCuadro && ! codificarCuadro (sumidero))
            return false;
    }
    return true;
}

bool CodificadorOpusPorTrozos::codificarCuadro (const SumideroDePaquetes& sumidero)
{
    // Does nothing for a full frame. The last partial one, sent by terminar, is padded with
    // silence because the call below always submits 960 frames.
    std::fill (pcm_.begin() + llenos_ * canales_, pcm_.end(), 0.0f);
    const opus_int32 r = opus_encode_float (codificador->enc, pcm_.data(), kOpusCuadro, paquete_.data(), kOpusPaqueteMaximo);
    if (r < 0)
        return fallar (std::string ("opus_encode_float: ") + opus_strerror (r));
    if (bytesPorPaquete_ == 0)
        bytesPorPaquete_ = r;
    else if (r != bytesPorPaquete_)
        return fallar ("CBR roto: un cuadro mide " + std::to_string (r) + " y los anteriores "
                       + std::to_string (bytesPorPaquete_));
    // The frame buffer is emptied only once the sink has stored the packet; an empty sink or a
    // false result ends the session.
    if (sumidero && sumidero (paquete_.data(), r))
    {
        ++paquetes_;
        llenos_ = 0;
        return true;
    }
    return fallar ("no se pudo guardar el cuadro " + std::to_string (paquetes_));
}

bool CodificadorOpusPorTrozos::terminar (const SumideroDePaquetes& sumidero)
{
    if (codificador == nullptr)
        return sinCodificador();
    if (recibidos_ == 0)
        return fallar ("pcm vacio");
    // Rounds up to the packets needed for the input plus the lookahead. With 48000 frames and a
    // pre-skip of 312, (48000 + 312 + 959) / 960 is 51: 50 went out already, and one packet of
    // silence carries the tail.
    const int64_t objetivo = (recibidos_ + preSkip_ + kOpusCuadro - 1) / kOpusCuadro;
    while (paquetes_ < objetivo)
        if (! codificarCuadro (sumidero))
            return false;
    // The packet size and the counters outlive the encoder; codificarOpus reads bytesPorPaquete
    // after this point.
    codificador.reset();
    return true;
}

bool CodificadorOpusPorTrozos::fallar (std::string texto)
{
    if (error_.empty())
        error_ = std::move (texto);
    codificador.reset();
    bytesPorPaquete_ = 0;
    return false;
}

bool CodificadorOpusPorTrozos::sinCodificador()
{
    if (error_.empty())
        error_ = paquetes_ > 0 ? "el codificador ya termino" : "el codificador no empezo";
    return false;
}

CodificacionOpus codificarOpus (const std::vector<float>& pcm, int canales, int bitrate)
{
    CodificacionOpus r;
    r.canales = canales;
    if (canales != 1 && canales != 2)
    {
        r.error = "canales debe ser 1 o 2";
        return r;
    }
    if (pcm.empty())
    {
        r.error = "pcm vacio";
        return r;
    }
    CodificadorOpusPorTrozos enc;
    if (! enc.empezar (canales, bitrate))
    {
        r.error = enc.error();
        return r;
    }
    r.preSkip = enc.preSkip();
    // Whole frames only: a leftover single sample in stereo input is dropped.
    r.cuadros = static_cast<int64_t> (pcm.size()) / canales;
    const SumideroDePaquetes guardar = [&r] (const uint8_t* p, int n) {
        r.paquetes.push_back ({ std::vector<uint8_t> (p, p + n) });
        return true;
    };
    if (! enc.agregar (pcm.data(), r.cuadros, guardar) || ! enc.terminar (guardar))
    {
        r.paquetes.clear();
        r.bytesPorPaquete = 0;
        r.error = enc.error();
        return r;
    }
    r.bytesPorPaquete = enc.bytesPorPaquete();
    return r;
}

std::vector<float> decodificarOpus (const CodificacionOpus& c)
{
    if (c.paquetes.empty() || c.bytesPorPaquete <= 0 || (c.canales != 1 && c.canales != 2))
        return {};
    int err = OPUS_OK;
    OpusDecoder* dec = opus_decoder_create (kOpusRate, c.canales, &err);
    if (dec == nullptr || err != OPUS_OK)
        return {};
    std::vector<float> salida, trozo (static_cast<size_t> (kOpusCuadro * c.canales));
    salida.reserve (static_cast<size_t> (c.canales) * static_cast<size_t> (c.cuadros + c.preSkip));
    bool bien = true;
    for (const auto& p : c.paquetes)
    {
        const int n = opus_decode_float (dec, p.bytes.data(), static_cast<opus_int32> (p.bytes.size()), trozo.data(), kOpusCuadro, 0);
        if (n < 0)
        {
            bien = false;
            break;
        }
        salida.insert (salida.end(), trozo.begin(), trozo.begin() + n * c.canales);
    }
    opus_decoder_destroy (dec);
    if (! bien)
        return {};
    // The pre-skip goes first, then the cut to c.cuadros removes the padding of the last packet.
    // The other order would lose real audio at the end.
    const size_t saltar = std::min (salida.size(), static_cast<size_t> (c.preSkip * c.canales));
    salida.erase (salida.begin(), salida.begin() + static_cast<long> (saltar));
    salida.resize (std::min (salida.size(), static_cast<size_t> (c.cuadros * c.canales)));
    return salida;
}

int64_t bytesPorSegundo (int bytesPorCuadro)
{
    // Fifty packets of 20 ms make a second, so 400-byte packets give 20000 bytes.
    return bytesPorCuadro <= 0 ? 0 : int64_t (bytesPorCuadro) * 50;
}
} // namespace corvantix::audio
