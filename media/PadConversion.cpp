#include "media/PadConversion.h"

#include "media/AppAudioFormats.h"
#include "media/CodecOpus.h"
#include "media/ContenedorOpus.h"
#include "media/LowPriorityRun.h"
#include "storage/TemporaryNotes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace corvantix
{
namespace detalleTurnoDePad
{
Turno& turno()
{
    static Turno t;
    return t;
}
Sonando& sonando()
{
    static Sonando s;
    return s;
}
const std::function<bool()>*& abandonoDelHilo()
{
    thread_local const std::function<bool()>* actual = nullptr;
    return actual;
}
} // namespace detalleTurnoDePad

namespace
{
bool pideAbandono (const std::function<bool()>* p) { return p != nullptr && *p && (*p)(); }

ConversionDePad fallo (juce::String texto)
{
    ConversionDePad r;
    r.error = std::move (texto);
    return r;
}
} // namespace

TurnoDePadTomado::~TurnoDePadTomado()
{
    if (! tomado)
        return;
    auto& t = detalleTurnoDePad::turno();
    {
        const std::lock_guard<std::mutex> l (t.mutex);
        --t.enCurso;
    }
    t.libre.notify_all();
}

void ponerSonandoParaLosPads (std::function<bool()> predicate)
{
    auto& s = detalleTurnoDePad::sonando();
    std::function<bool()> viejo;
    {
        const std::lock_guard<std::mutex> l (s.mutex);
        viejo.swap (s.predicado);
        s.predicado = std::move (predicate);
    }
}

TurnoDePadTomado esperarTurnoDePad()
{
    auto& t = detalleTurnoDePad::turno();
    std::unique_lock<std::mutex> l (t.mutex);
    for (;;)
    {
        int limite = 1;
        {
            auto& s = detalleTurnoDePad::sonando();
            const std::lock_guard<std::mutex> ls (s.mutex);
            if (s.predicado)
                limite = s.predicado() ? 1 : 2;
        }
        if (t.enCurso < limite)
        {
            ++t.enCurso;
            return TurnoDePadTomado (true);
        }
        t.libre.wait_for (l, std::chrono::milliseconds (100));
        if (pideAbandono (detalleTurnoDePad::abandonoDelHilo()))
            return TurnoDePadTomado (false);
    }
}

ConversionDePad convertirPadAOpus (const juce::File& input, const juce::File& output, const std::function<bool()>* abandon)
{
    juce::AudioFormatManager formats;
    registerAppAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        return fallo ("no se pudo leer " + input.getFileName());
    const int c = reader->numChannels == 0 ? 1 : (int) juce::jmin (2u, reader->numChannels);
    if (! (reader->sampleRate > 0) || reader->lengthInSamples <= 0)
        return fallo ("archivo sin audio");
    const double ratio = reader->sampleRate / 48000.0;
    const auto salida = (juce::int64) std::llround ((double) reader->lengthInSamples / ratio);

    const auto temporal = output.getSiblingFile (output.getFileName() + ".tmp");
    const corvantix::storage::ApunteDeTemporal apunte (temporal);   // a killed conversion's file goes at the next start
    temporal.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (temporal, 32768);
    if (! stream->openedOk())
    {
        stream.reset();
        temporal.deleteFile();
        return fallo ("no se pudo crear " + temporal.getFileName());
    }
    const auto abortar = [&] (juce::String texto) {
        stream.reset();
        temporal.deleteFile();
        return fallo (std::move (texto));
    };

    const char ceros[audio::kCabeceraOpus] = {};
    if (! stream->write (ceros, sizeof (ceros)))
        return abortar ("escritura incompleta");
    audio::CodificadorOpusPorTrozos enc;
    if (! enc.empezar (c, 96000))
        return abortar ("codificar: " + juce::String (enc.error()));
    bool escritoOk = true;
    const audio::SumideroDePaquetes sumidero = [&] (const uint8_t* p, int n) {
        escritoOk = stream->write (p, (size_t) n);
        return escritoOk;
    };
    const auto falloDelCodificador = [&] { return escritoOk ? "codificar: " + juce::String (enc.error()) : juce::String ("escritura incompleta"); };

    constexpr int bloque = 4096;
    juce::AudioFormatReaderSource fuente (reader.get(), false);
    juce::ResamplingAudioSource resampler (&fuente, false, c);
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (bloque, 48000.0);
    juce::AudioBuffer<float> buffer (c, bloque);
    std::vector<float> intercalado ((size_t) (c * bloque));
    for (juce::int64 quedan = salida; quedan > 0;)
    {
        if (pideAbandono (abandon))
            return abortar ("abandonada");
        const int n = (int) juce::jmin<juce::int64> (quedan, bloque);
        juce::AudioSourceChannelInfo info (&buffer, 0, n);
        buffer.clear();
        resampler.getNextAudioBlock (info);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < c; ++ch)
                intercalado[(size_t) (i * c + ch)] = buffer.getSample (ch, i);
        if (! enc.agregar (intercalado.data(), n, sumidero))
            return abortar (falloDelCodificador());
        quedan -= n;
    }
    resampler.releaseResources();
    if (enc.cuadrosRecibidos() == 0)
        return abortar ("el resampleo no entrego audio");
    if (! enc.terminar (sumidero))
        return abortar (falloDelCodificador());

    audio::EncabezadoOpus h;
    h.canales = c;
    h.cuadrosPorPaquete = audio::kOpusCuadro;
    h.frecuencia = audio::kOpusRate;
    h.bytesPorPaquete = enc.bytesPorPaquete();
    h.paquetes = (uint32_t) enc.paquetesEmitidos();
    h.largo = enc.cuadrosRecibidos();
    h.preSkip = enc.preSkip();
    const auto cabecera = audio::encabezadoDelContenedor (h);
    const auto tamano = stream->getPosition();
    if (! stream->setPosition (0) || ! stream->write (cabecera.data(), cabecera.size()))
        return abortar ("escritura incompleta");
    stream->flush();
    if (stream->getStatus().failed())
        return abortar ("escritura incompleta");
    stream.reset();

    // rename(2) over the target: an existing container stays whole until the new one is in place.
    if (std::rename (temporal.getFullPathName().toRawUTF8(), output.getFullPathName().toRawUTF8()) != 0)
    {
        temporal.deleteFile();
        return fallo ("no se pudo renombrar el temporal");
    }
    ConversionDePad r;
    r.ok = true;
    r.bytes = tamano;
    r.segundos = (double) enc.cuadrosRecibidos() / 48000.0;
    r.canales = c;
    return r;
}

ConversionDePad convertirEnTurno (const juce::File& input, const juce::File& output)
{
    const auto turno = esperarTurnoDePad();
    if (! turno.tomado)
        return fallo ("abandonada");
    const auto* abandono = detalleTurnoDePad::abandonoDelHilo();
    ConversionDePad r;
    correrEnHiloDePrioridadBaja ([&] { r = convertirPadAOpus (input, output, abandono); });
    return r;
}

juce::File aOpusSiEsPad (const juce::String& subfolder, const juce::File& file)
{
    if (! subfolder.startsWithIgnoreCase ("Pads") || ! file.existsAsFile())
        return file;
    const auto output = file.getSiblingFile (file.getFileNameWithoutExtension() + ".cxop");
    const auto r = convertirEnTurno (file, output);
    if (! r.ok)
    {
        juce::Logger::writeToLog ("[E4.P] pad NO convertido a Opus (queda el FLAC): " + r.error);
        return file;
    }
    const auto tamanoFlac = file.getSize();
    file.deleteFile();
    juce::Logger::writeToLog ("[E4.P] pad -> Opus | " + output.getFileName() + " | " + juce::String (tamanoFlac / 1048576) + " MB -> "
                              + juce::String (r.bytes / 1048576) + " MB | " + juce::String (r.segundos, 1) + " s");
    return output;
}
} // namespace corvantix
