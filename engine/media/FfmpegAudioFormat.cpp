/*
 * Decodes the audio stream of MP4-family, ADTS AAC and ASF files through FFmpeg, reading from a
 * JUCE stream by way of two callbacks. Opening decodes the whole file once to count its frames and
 * then rewinds, so a reader is ready only after that pass. Each read walks forward frame by frame,
 * keeping the last decoded frame for the next request, and an earlier position restarts from the
 * beginning. The reader has a single decoding position, so its reads depend on the ones before.
 */
#include "engine/media/FfmpegAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cstring>
#include <vector>

namespace corvantix
{
namespace
{
constexpr int kBufferDeEntrada = 65536;

// Only these demuxers are taken: anything else belongs to a format registered before this one.
bool contenedorAdmitido (const char* nombre)
{
    if (nombre == nullptr)
        return false;
    const juce::String n (nombre);
    // FFmpeg names its MP4 demuxer with a comma-separated list of short names, so the start is
    // compared there, and the whole name for the other two.
    return n.startsWith ("mov,mp4,m4a") || n == "aac" || n == "asf";
}

// FFmpeg's read callback must report the end as AVERROR_EOF and not as 0, so an empty or failed
// read becomes that code.
int leerDelStream (void* opaco, uint8_t* destino, int n)
{
    auto* s = static_cast<juce::InputStream*> (opaco);
    const int leidos = s->read (destino, n);
    return leidos > 0 ? leidos : AVERROR_EOF;
}

// FFmpeg's seek callback returns the new absolute position, or -1 on failure. AVSEEK_FORCE is only
// a hint bit and is masked off before the mode is compared; AVSEEK_SIZE asks for the length and
// must not move the stream.
int64_t buscarEnElStream (void* opaco, int64_t offset, int whence)
{
    auto* s = static_cast<juce::InputStream*> (opaco);
    const auto total = s->getTotalLength();
    switch (whence & ~AVSEEK_FORCE)
    {
        case AVSEEK_SIZE: return total >= 0 ? total : -1;
        case SEEK_SET: break;
        case SEEK_CUR: offset += s->getPosition(); break;
        // An end-relative seek needs a known length: with 1000 bytes and an offset of -100 it
        // lands on 900.
        case SEEK_END: if (total < 0) return -1; offset += total; break;
        default: return -1;
    }
    return s->setPosition (offset) ? offset : -1;
}

/** One frame's samples, channel by channel, as floats. */
void aFlotantes (const AVFrame& f, int canales, std::vector<float>& destino)
{
    const int n = f.nb_samples;
    destino.resize ((size_t) (n * canales));
    const auto fmt = (AVSampleFormat) f.format;
    const bool planar = av_sample_fmt_is_planar (fmt) != 0;
    for (int c = 0; c < canales; ++c)
        for (int i = 0; i < n; ++i)
        {
            // Planar formats hold one plane per channel. Packed ones interleave in plane 0, so in
            // stereo frame 3 of channel 1 is at index 3 * 2 + 1 = 7.
            const uint8_t* base = planar ? f.extended_data[c] : f.extended_data[0];
            const int idx = planar ? i : i * canales + c;
            float v = 0.0f;
            // Integer samples are divided by their negative full scale, so an S16 of -32768
            // becomes -1.0 and a U8 of 128 becomes 0. A format not listed yields silence.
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

class FfmpegReader : public juce::AudioFormatReader
{
public:
    FfmpegReader (juce::InputStream* stream) : juce::AudioFormatReader (stream, "FFmpeg")
    {
        // With this flag JUCE treats the int destination buffers as holding float bits, which is
        // why readSamples can copy floats into them with memcpy.
        usesFloatingPointData = true;
        bitsPerSample = 32;
        // The rate is set only when opening succeeds; otherwise it stays 0 and readSamples refuses
        // every request.
        if (abrir())
            sampleRate = frecuencia;
    }

    ~FfmpegReader() override { cerrar(); }

    bool readSamples (int* const* destino, int canalesDestino, int inicioEnDestino, juce::int64 inicioEnArchivo, int cuantas) override
    {
        if (cuantas <= 0 || sampleRate <= 0)
            return false;
        // The first callback decodes a run into salida and the second copies one channel out of
        // it, using salidaCuadros as the distance between channels. The copy is therefore valid
        // only for the latest decoded run.
        return detail::colocarMuestras (
            destino, canalesDestino, inicioEnDestino, inicioEnArchivo, cuantas, lengthInSamples, (int) numChannels,
            [this] (juce::int64 pos, int n) { return decodificarEn (pos, n); },
            [this] (int* d, int canal, int t) { std::memcpy (d, salida.data() + (size_t) canal * (size_t) salidaCuadros, (size_t) t * sizeof (float)); });
    }

private:
    // A failure at any step just returns false and leaves what was already created in the members,
    // where cerrar releases it on destruction.
    bool abrir()
    {
        auto* buffer = static_cast<uint8_t*> (av_malloc (kBufferDeEntrada));
        if (buffer == nullptr)
            return false;
        io = avio_alloc_context (buffer, kBufferDeEntrada, 0, input, &leerDelStream, nullptr, &buscarEnElStream);
        if (io == nullptr)
        {
            // No context owns the buffer yet, so it is freed by hand here.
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
        const int canales = decodificador->ch_layout.nb_channels;
        if (canales <= 0 || decodificador->sample_rate <= 0)
            return false;
        numChannels = (unsigned int) canales;
        frecuencia = decodificador->sample_rate;

        // The exact length comes from one decoding pass; container durations miss the priming
        // and the padding, and an ADTS stream only has a bitrate estimate.
        juce::int64 total = 0;
        while (siguienteCuadro())
            total += cuadro->nb_samples;
        lengthInSamples = total;
        // The counting pass leaves the decoder drained at the end of the file, so nothing could be
        // read without this rewind.
        return total > 0 && volverAlPrincipio();
    }

    void cerrar()
    {
        av_frame_free (&cuadro);
        av_packet_free (&paquete);
        avcodec_free_context (&decodificador);
        // The container is closed before io because it still refers to it; with custom I/O FFmpeg
        // leaves the context to its owner.
        if (formato != nullptr)
            avformat_close_input (&formato);
        if (io != nullptr)
        {
            // FFmpeg may have replaced the buffer passed at creation, so the current one is freed
            // through io.
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    }

    bool volverAlPrincipio()
    {
        // A container that cannot seek by timestamp is sent back to byte 0 instead.
        if (av_seek_frame (formato, indice, 0, AVSEEK_FLAG_BACKWARD) < 0
            && avformat_seek_file (formato, indice, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) < 0)
            return false;
        // Flushing discards frames of the old position and lets a drained decoder accept packets
        // again.
        avcodec_flush_buffers (decodificador);
        fin = false;
        posicionDecodificada = 0;
        pendiente.clear();
        pendienteInicio = 0;
        return true;
    }

    /** The next decoded frame into cuadro; false at the end or on an error. */
    bool siguienteCuadro()
    {
        for (;;)
        {
            const int r = avcodec_receive_frame (decodificador, cuadro);
            if (r == 0)
                return true;
            // EAGAIN means the decoder wants another packet; the other codes, the end of the drain
            // among them, stop the loop.
            if (r != AVERROR (EAGAIN))
                return false;
            if (fin)
                return false;
            const int leido = av_read_frame (formato, paquete);
            if (leido < 0)
            {
                fin = true;
                // A null packet starts the drain, which brings out the frames the decoder still
                // holds back. fin keeps the file from being read again meanwhile.
                avcodec_send_packet (decodificador, nullptr);
                continue;
            }
            if (paquete->stream_index == indice)
                avcodec_send_packet (decodificador, paquete); // a damaged packet is skipped
            // The packet is reused, so its data is released each time, also for packets of other
            // streams.
            av_packet_unref (paquete);
        }
    }

    /** n frames from pos into salida (planar); returns the frames given. */
    int decodificarEn (juce::int64 pos, int n)
    {
        const int canales = (int) numChannels;
        salidaCuadros = n;
        // Zero-filled first, so the part beyond a short decode is silence.
        salida.assign ((size_t) (n * canales), 0.0f);
        // Only a step back before the kept frame rewinds; a jump ahead decodes and discards the
        // frames between.
        if (pos < pendienteInicio)
            volverAlPrincipio();
        int dados = 0;
        while (dados < n)
        {
            const auto enPendiente = (juce::int64) pendiente.size() / juce::jmax (1, canales);
            // With 1024-sample frames, a request for 1000 from 1500 takes 548 samples from the
            // frame starting at 1024 and the other 452 from the next one.
            if (pos + dados < pendienteInicio + enPendiente)
            {
                const auto desde = pos + dados - pendienteInicio;
                const int t = (int) juce::jmin<juce::int64> (n - dados, enPendiente - desde);
                for (int c = 0; c < canales; ++c)
                    std::memcpy (salida.data() + (size_t) c * (size_t) n + (size_t) dados,
                                 pendiente.data() + (size_t) c * (size_t) enPendiente + (size_t) desde, (size_t) t * sizeof (float));
                dados += t;
                continue;
            }
            if (! siguienteCuadro())
                break;
            // Taken before the position advances, so it marks the file position of the first
            // sample in pendiente.
            pendienteInicio = posicionDecodificada;
            aFlotantes (*cuadro, canales, pendiente);
            posicionDecodificada += cuadro->nb_samples;
            av_frame_unref (cuadro);
        }
        return dados;
    }

    AVIOContext* io = nullptr;
    AVFormatContext* formato = nullptr;
    AVCodecContext* decodificador = nullptr;
    AVPacket* paquete = nullptr;
    AVFrame* cuadro = nullptr;
    int indice = -1;
    int frecuencia = 0;
    bool fin = false;
    juce::int64 posicionDecodificada = 0, pendienteInicio = 0;
    // Both are planar: pendiente holds the last decoded frame, salida the last requested run.
    std::vector<float> pendiente, salida;
    int salidaCuadros = 0;
};
} // namespace

FfmpegAudioFormat::FfmpegAudioFormat() : detail::FormatoSoloLectura ("FFmpeg", juce::StringArray { ".m4a", ".aac", ".mp4", ".wma" }) {}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    // The check accepts any non-empty header, so telling the containers apart is left to the
    // reader's own opening.
    return detail::crearLector<FfmpegReader> (stream, deleteStreamIfOpeningFails, 1, [] (const uint8_t*, int n) { return n > 0; });
}
} // namespace corvantix
