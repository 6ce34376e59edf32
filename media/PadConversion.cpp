/*
 * Turns an imported pad's FLAC into an Opus container and deletes the FLAC once the container is
 * in place. aOpusSiEsPad opens the folder and file by handle, convertirEnTurno takes a turn and
 * moves the work to a low-priority thread, and convertirEnLaCarpeta resamples, encodes and renames
 * a temporary over the target. The turn counter and the engine predicate are process-wide, each
 * behind its own mutex, while the abandonment predicate belongs to one thread and is handed on by
 * pointer. A failure comes back as a result with ok false and a text.
 */
#include "media/PadConversion.h"

#include "media/AppAudioFormats.h"
#include "media/CodecOpus.h"
#include "media/ContenedorOpus.h"
#include "media/LowPriorityRun.h"
#include "platform/linux/Beneath.h"
#include "storage/LibraryHandles.h"
#include "storage/WriteThroughFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // One pointer per thread: a predicate set on the asking thread is not visible from the
    // low-priority thread.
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
    // A moved-from or abandoned turn was never counted here, so it must not lower enCurso.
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
    // Outlives the lock below, so the old predicate and its captures are destroyed with the mutex
    // already released.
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
            // Taken while the turn's mutex is held. ponerSonandoParaLosPads takes this mutex
            // alone, so the two are never locked in the opposite order.
            const std::lock_guard<std::mutex> ls (s.mutex);
            if (s.predicado)
                limite = s.predicado() ? 1 : 2;
        }
        // With the engine silent the limit is 2: a caller finding enCurso at 1 goes in and a third
        // waits. When the engine starts to sound, running conversions go on and new ones wait
        // until enCurso is back to 0.
        if (t.enCurso < limite)
        {
            ++t.enCurso;
            return TurnoDePadTomado (true);
        }
        // Only a returned turn notifies. A change in the engine's state or in the abandonment
        // predicate is noticed through the 100 ms time-out.
        t.libre.wait_for (l, std::chrono::milliseconds (100));
        if (pideAbandono (detalleTurnoDePad::abandonoDelHilo()))
            return TurnoDePadTomado (false);
    }
}

namespace
{
/** The conversion from an open input into output, whose folder carpeta is: the temporary is
    made, written and renamed through that handle. */
ConversionDePad convertirEnLaCarpeta (std::unique_ptr<juce::InputStream> input, const juce::String& nombre, int carpeta,
                                      const juce::File& output, const std::function<bool()>* abandon)
{
    juce::AudioFormatManager formats;
    registerAppAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (input == nullptr ? nullptr : formats.createReaderFor (std::move (input)));
    if (reader == nullptr)
        return fallo ("no se pudo leer " + nombre);
    // The container gets one or two channels: a reader with none counts as mono and one with six
    // is cut to 2.
    const int c = reader->numChannels == 0 ? 1 : (int) juce::jmin (2u, reader->numChannels);
    if (! (reader->sampleRate > 0) || reader->lengthInSamples <= 0)
        return fallo ("archivo sin audio");
    const double ratio = reader->sampleRate / 48000.0;
    // Output frames at 48 kHz: 441000 frames at 44100 Hz give a ratio of 0.91875 and 480000
    // frames. A very short input can round to 0, which the check after the loop turns into an
    // error.
    const auto salida = (juce::int64) std::llround ((double) reader->lengthInSamples / ratio);

    storage::EscrituraPorTemporal escritura (carpeta, output);   // removes its temporary unless published
    std::unique_ptr<juce::FileOutputStream> stream (escritura.release());
    if (stream == nullptr)
        return fallo ("no se pudo crear el temporal de " + output.getFileName());
    // Closes the temporary before escritura, on the way out, removes it.
    const auto abortar = [&] (juce::String texto) {
        stream.reset();
        return fallo (std::move (texto));
    };

    // Holds the header's place with zeros, because the packet count and length are known only
    // after encoding.
    const char ceros[audio::kCabeceraOpus] = {};
    if (! stream->write (ceros, sizeof (ceros)))
        return abortar ("escritura incompleta");
    audio::CodificadorOpusPorTrozos enc;
    if (! enc.empezar (c, 96000))
        return abortar ("codificar: " + juce::String (enc.error()));
    // Tells a failed disk write from an encoder error, since both reach the caller as a false from
    // enc.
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
        // The last block is shorter: 480000 frames are 117 blocks of 4096 and one of 768.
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
    // Read before seeking back to the header, while the position is still the size of the whole
    // file.
    const auto tamano = stream->getPosition();
    if (! stream->setPosition (0) || ! stream->write (cabecera.data(), cabecera.size()))
        return abortar ("escritura incompleta");
    // The stream buffers its writes, so a full disk may show only after this flush. The status is
    // checked before anything replaces the target.
    stream->flush();
    if (stream->getStatus().failed())
        return abortar ("escritura incompleta");
    stream.reset();

    // Renamed over the target inside the folder's handle: an existing container stays whole
    // until the new one is in place.
    if (! escritura.publish())
        return fallo ("no se pudo renombrar el temporal");
    ConversionDePad r;
    r.ok = true;
    r.bytes = tamano;
    r.segundos = (double) enc.cuadrosRecibidos() / 48000.0;
    r.canales = c;
    return r;
}

} // namespace

ConversionDePad convertirPadAOpus (const juce::File& input, const juce::File& output, const std::function<bool()>* abandon)
{
    const auto carpeta = files::openFolder (output.getParentDirectory().getFullPathName().toStdString());
    if (! carpeta)
        return fallo ("no se pudo abrir la carpeta de " + output.getFileName());
    return convertirEnLaCarpeta (input.createInputStream(), input.getFileName(), carpeta.get(), output, abandon);
}

ConversionDePad convertirEnTurno (int carpeta, const files::Descriptor& input, const juce::File& inputFile, const juce::File& output)
{
    // Held until this function returns, so the turn covers the whole conversion and is given back
    // even if it throws.
    const auto turno = esperarTurnoDePad();
    if (! turno.tomado)
        return fallo ("abandonada");
    // Fetched here, on the asking thread, because the same call inside the job would read the
    // other thread's null pointer.
    const auto* abandono = detalleTurnoDePad::abandonoDelHilo();
    ConversionDePad r;
    correrEnHiloDePrioridadBaja ([&] {
        // The very file opened beneath the folder's handle, read again by its descriptor's path.
        auto stream = std::make_unique<juce::FileInputStream> (juce::File (juce::String (input.procPath())));
        // A null stream makes the conversion answer that the input could not be read.
        r = convertirEnLaCarpeta (stream->openedOk() ? std::move (stream) : nullptr, inputFile.getFileName(), carpeta, output, abandono);
    });
    return r;
}

juce::File aOpusSiEsPad (const juce::String& subfolder, const juce::File& file)
{
    // A prefix test on the whole subfolder: "pads/Warm" and "PadsOld" both match, "Loops/Pads"
    // does not.
    if (! subfolder.startsWithIgnoreCase ("Pads"))
        return file;
    const auto noConvertido = [&file] (const juce::String& por) {
        juce::Logger::writeToLog ("[E4.P] pad NO convertido a Opus (queda el FLAC): " + por);
        return file;
    };
    // The pad's folder once, beneath the library's handle with no link followed; the FLAC is
    // read, the container written and the FLAC removed through it, whatever is swapped in since.
    const auto carpeta = storage::abrirCarpetaParaEscribir (file, false);
    // errno still belongs to the failed open, so nothing may run in between. Only a path leading
    // out of the library is logged; other failures return the FLAC quietly.
    if (! carpeta)
        return storage::esFueraDeLaBiblioteca (errno) ? noConvertido ("la carpeta de " + file.getFileName() + " no lleva a la biblioteca (un enlace)")
                                                      : file;
    const auto nombre = file.getFileName().toStdString();
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the fstat below then turns
    // away what is not a regular file.
    const auto entrada = files::openBeneath (carpeta.get(), nombre, O_RDONLY | O_NONBLOCK);
    if (! entrada)
        return storage::esFueraDeLaBiblioteca (errno) ? noConvertido (file.getFileName() + " es un enlace") : file;
    struct stat st {};
    if (::fstat (entrada.get(), &st) != 0 || ! S_ISREG (st.st_mode))
        return file;
    const auto output = file.getSiblingFile (file.getFileNameWithoutExtension() + ".cxop");
    const auto r = convertirEnTurno (carpeta.get(), entrada, file, output);
    if (! r.ok)
        return noConvertido (r.error);
    const auto tamanoFlac = (juce::int64) st.st_size;
    // The container is already in place, so a failed delete is only logged and both files remain.
    if (::unlinkat (carpeta.get(), nombre.c_str(), 0) != 0)
        juce::Logger::writeToLog ("[E4.P] pad convertido pero el FLAC no se pudo borrar: " + file.getFileName());
    juce::Logger::writeToLog ("[E4.P] pad -> Opus | " + output.getFileName() + " | " + juce::String (tamanoFlac / 1048576) + " MB -> "
                              + juce::String (r.bytes / 1048576) + " MB | " + juce::String (r.segundos, 1) + " s");
    return output;
}
} // namespace corvantix
