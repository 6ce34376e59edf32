/*
 * Turns a pad's file name into something that can be read, by two routes. A local file is opened
 * as a stream: the probed rate, channels and length feed a buffer plan, and a byte source, a
 * reader and a track source are stacked on it in that order. The other route gives back a plain
 * reader for a path, a file URL or a permitted address, whose response is first collected in
 * memory. Failure shows as false or nullptr, and reporting it to the listener is a separate,
 * asynchronous step.
 */
#include "engine/pads/FuenteDeBytesDePad.h"
#include "engine/pads/PadSlots.h"
#include "engine/pads/PadUrls.h"
#include "engine/stretch/StreamingPlanners.h"

namespace corvantix::pads
{
namespace
{
juce::String base64OfUtf8 (const juce::String& text)
{
    // sizeInBytes counts the terminating null, which must stay out of the encoding: "ñ" is the two
    // bytes C3 B1 and gives "w7E=".
    const auto utf8 = text.toUTF8();
    return juce::Base64::toBase64 (utf8.getAddress(), utf8.sizeInBytes() - 1);
}
} // namespace

// Every false return comes before the stream is first written, so a refused file leaves it as it
// was. Only source and bytes are set here, not the resampler, filter or level.
bool PadSlots::abrirPadConColchon (Stream& stream, const juce::String& file, const std::shared_ptr<LoadedPad>& pad)
{
    const auto path = file.startsWith ("file://") ? file.substring (7) : file;
    if (! juce::File::isAbsolutePath (path))
        return false;
    const juce::File f (path);
    if (! f.existsAsFile())
        return false;
    const double rate = pad->sampleRate > 0.0 ? pad->sampleRate : 44100.0;
    const auto size = f.getSize();
    const double duration = pad->lengthInSamples >= 1 ? (double) pad->lengthInSamples / rate : 0.0;
    corvantix::streaming::MedidaDelPad m;
    // Zero stands for "not measured", when the size or the probed length is missing. A 1,600,000
    // byte file of 441,000 samples at 44,100 Hz lasts 10 s and gives 160,000 bytes per second.
    m.compressedBytesPerSecond = size > 0 && duration > 0.0 ? (double) size / duration : 0.0;
    // Two bytes for each sample of each channel: stereo at 44,100 Hz makes 176,400 bytes per
    // second. A channel count below one is taken as one.
    m.decodedBytesPerSecond = (pad->numChannels >= 2 ? pad->numChannels : 1) * rate * 2.0;
    m.durationSeconds = duration;
    // Two window-and-ring sets, four heads, the default budget.
    const auto plan = corvantix::streaming::planificarPad (m, 2, 4, 0);

    auto bytes = std::make_unique<FuenteDeBytesDePad> (f, plan.readAheadBytes, plan.bodyBytes, padReadAheadThread);
    if (! bytes->estaAbierta())
        return false;
    // The plain pointer is kept because the next line hands ownership to the reader. It may be
    // used only while that reader lives.
    auto* fuente = bytes.get();
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (std::unique_ptr<juce::InputStream> (bytes.release())));
    if (reader == nullptr)
        return false;   // the manager deleted the stream
    if (reader->numChannels == 0 || reader->lengthInSamples < 1)
        return false;
    fuente->registrar();

    // The source gets the addresses of this object's counters, not copies, so pads opened here
    // share them and this object must outlive their sources.
    CompressedTrackSource::Contadores c;
    c.faltas = &faltas;
    c.reSiembras = &reSiembras;
    c.marcaDeAguaMs = &marcaDeAguaMs;
    c.peorLatenciaDeSaltoUs = &peorLatenciaDeSaltoUs;
    c.saltosServidos = &saltosServidos;
    c.audioDecodificadoUs = &audioDecodificadoUs;
    c.tiempoDecodificandoUs = &tiempoDecodificandoUs;
    c.anilloDesbordado = &anilloDesbordado;
    c.ultimaFaltaEn = &ultimaFaltaEn;
    c.silenciosDeArranque = &silenciosDeArranque;
    c.espera = entorno.espera;
    // Filled in before the reader is moved into the source below. The reader's own rate wins over
    // the probed one, which serves only when the reader reports none.
    const CompressedTrackSource::Formato formato { (int) reader->numChannels, reader->sampleRate > 0.0 ? reader->sampleRate : rate,
                                                   reader->lengthInSamples };
    stream->source = std::make_unique<CompressedTrackSource> (nullptr, std::move (reader), std::vector<CompressedTrackSource::Region> {},
                                                              padReadAheadThread, (double) plan.cushionSeconds, c, formato, true);
    stream->bytes = fuente;

    if (entorno.debug)
        entorno.debug ("[E3.7] pad con COLCHON | cabeza=" + juce::String (plan.readAheadBytes / 1024) + "KB (" + juce::String (plan.readAheadSeconds)
                       + "s) | ventana=" + juce::String (plan.bodyBytes / 1024) + "KB (" + juce::String (plan.bodySeconds) + "s)"
                       + " | anillo=" + juce::String (stream->source->bytesDeAnillos() / 1024) + "KB (" + juce::String (plan.cushionSeconds) + "s)"
                       + (plan.shrunk ? " (RECORTADO por presupuesto)" : "") + (plan.estimated ? " (sin medir el archivo)" : "")
                       + " | " + f.getFileName());
    return true;
}

std::unique_ptr<juce::AudioFormatReader> PadSlots::createReaderForUrl (const juce::String& original)
{
    auto url = original;
    if (juce::File::isAbsolutePath (url))
        return std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (juce::File (url)));
    // A bare name such as "pads/a.mp3" is taken as relative to the development base; the result
    // still has to pass the address check below.
    if (! url.startsWith ("http") && ! url.startsWith ("file") && ! url.contains ("://"))
        url = entorno.baseDeDesarrollo + "/" + url;
    if (url.startsWith ("file://"))
        return std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (juce::File (url.substring (7))));
    const auto debug = [this] (const juce::String& t) { if (entorno.debug) entorno.debug (t); };
    if (! padUrlPermitida (url))
    {
        // Another machine, or a scheme other than http(s): refused before any network access.
        debug ("createReader: BLOCKED remote URL (dato corrupto): " + url);
        return nullptr;
    }
    debug ("createReader: Attempting to open: " + url);
    auto in = juce::URL (url).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress));
    if (in == nullptr)
    {
        debug ("createReader: Failed to create InputStream for: " + url);
        return nullptr;
    }
    // Read whole, but never more than the limit: a response is a pad, not anything a server sends.
    juce::MemoryBlock body;
    const auto limit = entorno.limiteDeDescarga;
    char chunk[65536];
    for (;;)
    {
        const int n = in->read (chunk, (int) sizeof (chunk));
        if (n <= 0)
            break;
        // Checked before appending, so the body never grows past the limit; a response of exactly
        // the limit is accepted. The sum is made in 64 bits.
        if ((juce::int64) body.getSize() + n > limit)
        {
            debug ("createReader: response over " + juce::String (limit / (1024 * 1024)) + " MB, refused: " + url);
            return nullptr;
        }
        body.append (chunk, (size_t) n);
    }
    if (body.isEmpty())
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (std::make_unique<juce::MemoryInputStream> (std::move (body), false)));
}

void PadSlots::sendPadLoadError (const juce::String& file, const juce::String& reason)
{
    const auto code = reason == "No se pudo abrir el archivo del pad" ? juce::String ("pad-no-abrio") : juce::String();
    // Runs later on the message thread, when this object may be gone, so the captures are copies
    // and the weak pointer is tested before any member is touched.
    juce::MessageManager::callAsync ([alive = std::weak_ptr<bool> (vivo), this, file, reason, code]
    {
        auto a = alive.lock();
        if (a == nullptr || ! *a || ! entorno.emit)
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "PAD_LOAD_ERROR");
        o->setProperty ("file", file);
        o->setProperty ("fileB64", base64OfUtf8 (file));
        o->setProperty ("reason", reason);
        // The key is left out unless the reason is exactly the one text matched above.
        if (code.isNotEmpty())
            o->setProperty ("code", code);
        entorno.emit (juce::var (o));
    });
}
} // namespace corvantix::pads
