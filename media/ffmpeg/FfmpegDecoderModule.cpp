// The FFmpeg-backed decoder, built as its own module so FFmpeg's libraries load only when a
// file needs them. The host's reader (FfmpegAudioFormat.cpp) calls it through FfmpegDecoderApi.h.
#include "media/ffmpeg/FfmpegDecoderApi.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{
constexpr int kBufferDeEntrada = 65536;

// Only these demuxers are taken: anything else belongs to a format registered before this one.
bool contenedorAdmitido (const char* nombre)
{
    if (nombre == nullptr)
        return false;
    return std::strncmp (nombre, "mov,mp4,m4a", 11) == 0 || std::strcmp (nombre, "aac") == 0 || std::strcmp (nombre, "asf") == 0;
}

int leerDelStream (void* opaco, uint8_t* destino, int n)
{
    auto* s = static_cast<const CxFfmpegStream*> (opaco);
    const int leidos = s->read (s->opaque, destino, n);
    return leidos > 0 ? leidos : AVERROR_EOF;
}

int64_t buscarEnElStream (void* opaco, int64_t offset, int whence)
{
    auto* s = static_cast<const CxFfmpegStream*> (opaco);
    const auto total = s->totalLength (s->opaque);
    switch (whence & ~AVSEEK_FORCE)
    {
        case AVSEEK_SIZE: return total >= 0 ? total : -1;
        case SEEK_SET: break;
        case SEEK_CUR: offset += s->position (s->opaque); break;
        case SEEK_END: if (total < 0) return -1; offset += total; break;
        default: return -1;
    }
    return s->setPosition (s->opaque, offset) != 0 ? offset : -1;
}

/** One frame's samples, channel by channel, as floats, in the stream's declared channel count.
    A stream may change its layout from frame to frame (an ADTS stream can go from stereo to
    mono): a frame's own count says what it holds, a missing channel repeats the frame's last
    one and a channel beyond the declared count is left out. */
void aFlotantes (const AVFrame& f, int canales, std::vector<float>& destino)
{
    const int n = f.nb_samples;
    const int tiene = f.ch_layout.nb_channels;
    destino.assign ((size_t) n * (size_t) canales, 0.0f);
    if (tiene <= 0 || n <= 0 || f.extended_data == nullptr)
        return;
    const auto fmt = (AVSampleFormat) f.format;
    const bool planar = av_sample_fmt_is_planar (fmt) != 0;
    for (int c = 0; c < canales; ++c)
        for (int i = 0; i < n; ++i)
        {
            const int desde = std::min (c, tiene - 1);
            const uint8_t* base = planar ? f.extended_data[desde] : f.extended_data[0];
            const int idx = planar ? i : i * tiene + desde;
            float v = 0.0f;
            switch (av_get_packed_sample_fmt (fmt))
            {
                case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*> (base)[idx]; break;
                case AV_SAMPLE_FMT_DBL: v = (float) reinterpret_cast<const double*> (base)[idx]; break;
                case AV_SAMPLE_FMT_S16: v = (float) reinterpret_cast<const int16_t*> (base)[idx] / 32768.0f; break;
                case AV_SAMPLE_FMT_S32: v = (float) ((double) reinterpret_cast<const int32_t*> (base)[idx] / 2147483648.0); break;
                case AV_SAMPLE_FMT_U8: v = ((float) base[idx] - 128.0f) / 128.0f; break;
                default: break;
            }
            destino[(size_t) (c * n + i)] = v;
        }
}

class Decodificador
{
public:
    explicit Decodificador (const CxFfmpegStream& s) : stream (s) {}
    ~Decodificador() { cerrar(); }
    Decodificador (const Decodificador&) = delete;
    Decodificador& operator= (const Decodificador&) = delete;

    bool abrir()
    {
        if (! abrirContenedor())
            return false;
        canales = decodificador->ch_layout.nb_channels;
        if (canales <= 0 || decodificador->sample_rate <= 0)
            return false;
        frecuencia = decodificador->sample_rate;

        // The exact length comes from one decoding pass; container durations miss the priming
        // and the padding, and an ADTS stream only has a bitrate estimate.
        int64_t total = 0;
        while (siguienteCuadro())
            total += cuadro->nb_samples;
        largo = total;
        abierto = volverAlPrincipio();
        return total > 0 && abierto;
    }

    CxFfmpegInfo info() const { return { canales, frecuencia, largo }; }

    /** n frames from pos into salida (planar); returns the frames given. */
    int decodificarEn (int64_t pos, int n)
    {
        salida.assign ((size_t) (n * canales), 0.0f);
        if (pos < pendienteInicio || ! abierto)
            abierto = volverAlPrincipio();
        if (! abierto)
            return 0;
        int dados = 0;
        while (dados < n)
        {
            const auto enPendiente = (int64_t) pendiente.size() / std::max (1, canales);
            if (pos + dados < pendienteInicio + enPendiente)
            {
                const auto desde = pos + dados - pendienteInicio;
                const int t = (int) std::min<int64_t> (n - dados, enPendiente - desde);
                for (int c = 0; c < canales; ++c)
                    std::memcpy (salida.data() + (size_t) c * (size_t) n + (size_t) dados,
                                 pendiente.data() + (size_t) c * (size_t) enPendiente + (size_t) desde, (size_t) t * sizeof (float));
                dados += t;
                continue;
            }
            if (! siguienteCuadro())
                break;
            pendienteInicio = posicionDecodificada;
            aFlotantes (*cuadro, canales, pendiente);
            posicionDecodificada += cuadro->nb_samples;
            av_frame_unref (cuadro);
        }
        return dados;
    }

    const float* muestras() const { return salida.data(); }

private:
    /** Demuxer and decoder from the stream's first byte, as a fresh decode starts. */
    bool abrirContenedor()
    {
        auto* buffer = static_cast<uint8_t*> (av_malloc (kBufferDeEntrada));
        if (buffer == nullptr)
            return false;
        io = avio_alloc_context (buffer, kBufferDeEntrada, 0, &stream, &leerDelStream, nullptr, &buscarEnElStream);
        if (io == nullptr)
        {
            av_free (buffer);
            return false;
        }
        formato = avformat_alloc_context();
        if (formato == nullptr)
            return false;
        formato->pb = io;
        formato->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input (&formato, nullptr, nullptr, nullptr) < 0)
        {
            formato = nullptr; // freed by the failed open
            return false;
        }
        if (! contenedorAdmitido (formato->iformat->name) || avformat_find_stream_info (formato, nullptr) < 0)
            return false;
        indice = av_find_best_stream (formato, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (indice < 0)
            return false;
        auto* par = formato->streams[indice]->codecpar;
        const AVCodec* codec = avcodec_find_decoder (par->codec_id);
        if (codec == nullptr)
            return false;
        decodificador = avcodec_alloc_context3 (codec);
        if (decodificador == nullptr || avcodec_parameters_to_context (decodificador, par) < 0
            || avcodec_open2 (decodificador, codec, nullptr) < 0)
            return false;
        paquete = av_packet_alloc();
        cuadro = av_frame_alloc();
        if (paquete == nullptr || cuadro == nullptr)
            return false;
        return true;
    }

    void cerrar()
    {
        av_frame_free (&cuadro);
        av_packet_free (&paquete);
        avcodec_free_context (&decodificador);
        if (formato != nullptr)
            avformat_close_input (&formato);
        if (io != nullptr)
        {
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    }

    // Going back opens the file afresh rather than seeking to time 0: with priming, the first
    // packet lies before 0 and a seek lands past it, so the decoder would start without the
    // frame its first output overlaps with (and without the skip the first packet carries).
    bool volverAlPrincipio()
    {
        cerrar();
        fin = false;
        posicionDecodificada = 0;
        pendiente.clear();
        pendienteInicio = 0;
        return stream.setPosition (stream.opaque, 0) != 0 && abrirContenedor()
               && decodificador->ch_layout.nb_channels == canales && decodificador->sample_rate == frecuencia;
    }

    /** The next decoded frame into cuadro; false at the end or on an error. */
    bool siguienteCuadro()
    {
        for (;;)
        {
            const int r = avcodec_receive_frame (decodificador, cuadro);
            if (r == 0)
                return true;
            if (r != AVERROR (EAGAIN))
                return false;
            if (fin)
                return false;
            const int leido = av_read_frame (formato, paquete);
            if (leido < 0)
            {
                fin = true;
                avcodec_send_packet (decodificador, nullptr);
                continue;
            }
            if (paquete->stream_index == indice)
                avcodec_send_packet (decodificador, paquete); // a damaged packet is skipped
            av_packet_unref (paquete);
        }
    }

    CxFfmpegStream stream;
    AVIOContext* io = nullptr;
    AVFormatContext* formato = nullptr;
    AVCodecContext* decodificador = nullptr;
    AVPacket* paquete = nullptr;
    AVFrame* cuadro = nullptr;
    int indice = -1;
    int canales = 0;
    int frecuencia = 0;
    int64_t largo = 0;
    bool fin = false, abierto = false;
    int64_t posicionDecodificada = 0, pendienteInicio = 0;
    std::vector<float> pendiente, salida;
};

void* abrir (const CxFfmpegStream* stream, CxFfmpegInfo* info)
{
    if (stream == nullptr || info == nullptr)
        return nullptr;
    auto* d = new (std::nothrow) Decodificador (*stream);
    if (d == nullptr)
        return nullptr;
    if (! d->abrir())
    {
        delete d;
        return nullptr;
    }
    *info = d->info();
    return d;
}

int decodificar (void* decoder, int64_t pos, int n, const float** planar)
{
    auto* d = static_cast<Decodificador*> (decoder);
    const int dados = d->decodificarEn (pos, n);
    *planar = d->muestras();
    return dados;
}

void cerrar (void* decoder) { delete static_cast<Decodificador*> (decoder); }

const CxFfmpegDecoderApi api { CX_FFMPEG_DECODER_VERSION, &abrir, &decodificar, &cerrar };
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const CxFfmpegDecoderApi* corvantix_ffmpeg_decoder_api (void) { return &api; }
