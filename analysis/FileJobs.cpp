/*
 * Runs three jobs that read audio and write a new file: padding with silence, mixing stems to mono
 * for tempo detection, and subtracting stems from an original. In each, samples pass through a
 * format writer into an EscrituraPorTemporal, the writer is destroyed to finish the file, and only
 * then does publish() put it in place; that order must be kept. The functions that answer a
 * request set up their own format manager and return a JSON object. The two that take a stop
 * callback return an empty var when they see it return true.
 */
#include "analysis/FileJobs.h"

#include "analysis/OffsetJob.h"
#include "media/PcmLength.h"
#include "analysis/ReaderWalk.h"
#include "analysis/StemPaths.h"
#include "storage/FileHash.h"
#include "storage/StorageRoot.h"
#include "storage/LibraryHandles.h"
#include "storage/WriteThroughFolder.h"
#include "media/AppAudioFormats.h"
#include "platform/linux/RegularFile.h"

#include <cmath>

#include <unistd.h>

namespace corvantix::stems
{
    juce::String hashDelArchivo (const juce::File& file)
    {
        const auto huella = corvantix::storage::huellaDelArchivo (file);
        return huella ? juce::String (huella->contentHash) : juce::String();
    }
}

namespace
{
    using corvantix::storage::EscrituraPorTemporal;

    // Encodes the UTF-8 bytes without the terminator, so paths with accented letters survive as
    // they are.
    juce::String b64 (const juce::String& s) { return juce::Base64::toBase64 (s.toRawUTF8(), s.getNumBytesAsUTF8()); }
}

namespace corvantix::audio_io
{
    // Works through cheap checks first, then the reader's format, then the copy. Each refusal is a
    // short code in r.error, and the original stays as it was until publish().
    ResultadoDeRelleno rellenarConSilencio (juce::AudioFormatManager& formats, const juce::File& file, juce::int64 target)
    {
        ResultadoDeRelleno r;
        // Clears the whole result first, so a failure never carries fields from a partly completed
        // run.
        const auto fail = [&r] (const char* code) { r = {}; r.error = code; return r; };
        if (! corvantix::files::isRegularFile (file))
            return fail ("archivo_inexistente");
        if (target < 1)
            return fail ("objetivo_invalido");
        if (! corvantix::stems::sePuedeEscribir (file))
            return fail ("ruta_no_permitida");
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::FileInputStream> (file)));
        if (reader == nullptr)
            return fail ("reader_null");
        // The length comes from the reader together with the size on disk, not from the reader
        // alone.
        const auto length = corvantix::sanePcmReaderLength (*reader, file.getSize());
        // Depth is held between 16 and 24 bits: an 8-bit source is written at 16 and a 32-bit one
        // at 24.
        const int bits = juce::jlimit (16, 24, (int) reader->bitsPerSample);
        const int channels = (int) reader->numChannels;
        const double rate = reader->sampleRate;
        // Written as a negation so that a NaN rate is refused as well.
        if (length < 1 || channels < 1 || ! (rate > 0))
            return fail ("formato_ilegible");
        // A file already long enough is a success with changed left false, and it is neither cut
        // nor rewritten. With 500000 frames and a target of 480000, samples reports 500000.
        if (length >= target)
        {
            r.ok = true;
            r.samples = length;
            return r;
        }
        // A day of audio is far beyond any song: a larger target is a mistaken request that
        // would fill the disk.
        if ((double) target > rate * 86400.0)
            return fail ("objetivo_invalido");

        EscrituraPorTemporal out (file);
        if (! out.opened())
            return fail ("no_se_pudo_crear_temporal");
        // The writer owns the stream it is given, so destroying the writer also closes the
        // temporary.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::FlacAudioFormat().createWriterFor (out.release(), rate, (unsigned) channels, bits, {}, 5));
        if (writer == nullptr)
            return fail ("writer_null");
        constexpr int chunk = 65536;
        juce::AudioBuffer<float> buffer (channels, chunk);
        // With 100000 frames and a target of 250000, this loop copies 65536 and 34464 frames, and
        // the next writes silence in runs of 65536, 65536 and 18928.
        for (juce::int64 at = 0; at < length; at += chunk)
        {
            const int n = (int) juce::jmin ((juce::int64) chunk, length - at);
            buffer.clear();
            if (! reader->read (buffer.getArrayOfWritePointers(), channels, at, n) || ! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                return fail ("fallo_copiando");
        }
        // One clear is enough for all the silence, since nothing writes to the buffer after it.
        buffer.clear();
        for (juce::int64 at = length; at < target; at += chunk)
            if (! writer->writeFromAudioSampleBuffer (buffer, 0, (int) juce::jmin ((juce::int64) chunk, target - at)))
                return fail ("fallo_escribiendo_silencio");
        // Destroying the writer completes the FLAC data and closes the temporary. The reader goes
        // next because it still holds the file that publish() is about to replace.
        writer.reset();
        reader.reset();
        if (! out.publish())
            return fail ("no_se_pudo_publicar");

        r.ok = true;
        r.changed = true;
        r.samples = target;
        // Size and hash are taken after publishing, so they describe the new file and not the one
        // that was read.
        r.sizeBytes = file.getSize();
        r.sampleRate = rate;
        r.channels = channels;
        r.bitDepth = bits;
        r.duration = (double) target / rate;
        r.contentHash = corvantix::stems::hashDelArchivo (file);
        return r;
    }

    juce::var respuestaDeRelleno (const juce::String& id, const ResultadoDeRelleno& r)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "PAD_AUDIO_FILE_RESULT");
        o->setProperty ("id", id);
        o->setProperty ("ok", r.ok);
        o->setProperty ("changed", r.changed);
        o->setProperty ("samples", r.samples);
        if (! r.ok)
            o->setProperty ("error", r.error);
        // An unchanged file is answered with its sample count alone; a caller must not expect a
        // hash or format fields there.
        if (r.changed)
        {
            o->setProperty ("contentHash", r.contentHash);
            o->setProperty ("sizeBytes", r.sizeBytes);
            o->setProperty ("duration", r.duration);
            o->setProperty ("sampleRate", r.sampleRate);
            o->setProperty ("channels", r.channels);
            o->setProperty ("bitDepth", r.bitDepth);
        }
        return juce::var (o);
    }
}

namespace corvantix::audio_io
{
    juce::var rellenarYResponder (const juce::String& id, const juce::String& path, juce::int64 target)
    {
        juce::AudioFormatManager formats;
        corvantix::registerAppAudioFormats (formats);
        return respuestaDeRelleno (id, rellenarConSilencio (formats, corvantix::stems::resolverArchivo (path), target));
    }
}

namespace corvantix::stems
{
    // The first stem that opens sets the rate of the mix. Stems that cannot be opened are passed
    // over without a message, and the job fails only if none contributes. The stop callback is
    // asked before each stem, not within one, so a stem once begun is mixed to its end.
    juce::var mezclaParaBpm (const juce::String& id, const juce::String& outPath, const juce::StringArray& paths,
                             const std::vector<float>& gains, const std::function<bool()>& stop)
    {
        juce::AudioFormatManager formats;
        corvantix::registerAppAudioFormats (formats);

        auto* o = new juce::DynamicObject();
        // Shares the object with o, so properties set later through o appear in the returned
        // answer.
        juce::var answer (o);
        o->setProperty ("action", "MIX_FOR_BPM_COMPLETE");
        o->setProperty ("id", id);
        const auto finish = [&] (bool ok, juce::int64 size, double seconds, const juce::String& error) {
            o->setProperty ("ok", ok);
            o->setProperty ("outPath", outPath);
            o->setProperty ("outPathB64", b64 (outPath));
            o->setProperty ("sizeBytes", size);
            o->setProperty ("durationSeconds", seconds);
            if (error.isNotEmpty())
                o->setProperty ("error", error);
            return answer;
        };

        std::vector<float> mix;
        double rate = 0;
        int decoded = 0;
        constexpr int block = 65536;
        for (int i = 0; i < paths.size(); ++i)
        {
            if (stop())
                return {};
            auto reader = corvantix::analysis::abrirLector (formats, resolverArchivo (paths[i]));
            if (reader == nullptr)
                continue;
            if (rate <= 0)
                rate = reader->sampleRate;
            // A stem at another rate is resampled to the mix's, not added sample by sample.
            corvantix::analysis::LecturaAlRitmo walk (*reader, rate, block, 0.5);
            // Caps each stem at 1200 seconds, twenty minutes, which bounds the memory of the mix:
            // at 44100 Hz that is 52920000 floats.
            const auto frames = juce::jmin (walk.largoAlRitmo(), (juce::int64) (rate * 1200.0));
            if (frames <= 0)
                continue;
            // The mix grows to the longest stem so far; what was already added stays and the new
            // tail starts at zero.
            if ((juce::int64) mix.size() < frames)
                mix.resize ((size_t) frames, 0.0f);
            // Gains are matched by position in paths, so a skipped stem does not shift those after
            // it. A stem beyond the end of the list gets 1.0.
            const float g = i < (int) gains.size() ? gains[(size_t) i] : 1.0f;
            juce::AudioBuffer<float> buffer (walk.channels(), block);
            for (juce::int64 at = 0; at < frames; at += block)
            {
                const int n = (int) juce::jmin ((juce::int64) block, frames - at);
                walk.leer (buffer, n);
                // Two channels count half each, so a stereo stem with equal sides is as loud as
                // the same stem in mono. Channels after the second are not used.
                if (buffer.getNumChannels() >= 2)
                {
                    juce::FloatVectorOperations::addWithMultiply (mix.data() + at, buffer.getReadPointer (0), g * 0.5f, n);
                    juce::FloatVectorOperations::addWithMultiply (mix.data() + at, buffer.getReadPointer (1), g * 0.5f, n);
                }
                else
                    juce::FloatVectorOperations::addWithMultiply (mix.data() + at, buffer.getReadPointer (0), g, n);
            }
            ++decoded;
        }
        if (decoded == 0 || ! (rate > 0) || mix.empty())
            return finish (false, 0, 0, "sin stems decodificados");

        const auto range = juce::FloatVectorOperations::findMinAndMax (mix.data(), (int) mix.size());
        const float peak = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
        // Only a mix that exceeds full scale is turned down, since 16-bit samples could not hold
        // it. A peak of 1.9 is multiplied by 0.5 and lands at 0.95, while a peak of 1.0 is left
        // alone.
        if (peak > 1.0f)
            juce::FloatVectorOperations::multiply (mix.data(), 0.95f / peak, (int) mix.size());

        const auto target = resolverArchivo (outPath);
        if (! sePuedeEscribir (target))
            return finish (false, 0, 0, "no se pudo crear el archivo de salida");
        // A folder of the storage root such as "tmp" comes and goes: made when it is not there.
        EscrituraPorTemporal out (target);
        if (! out.opened())
            return finish (false, 0, 0, "no se pudo crear el archivo de salida");
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (out.release(), rate, 1, 16, {}, 0));
        if (writer == nullptr)
            return finish (false, 0, 0, "no se pudo crear el writer WAV");
        const float* channel = mix.data();
        if (! writer->writeFromFloatArrays (&channel, 1, (int) mix.size()))
            return finish (false, 0, 0, "fallo al escribir el WAV");
        // The WAV writer has to be destroyed before publishing, as that completes the header and
        // closes the stream.
        writer.reset();
        if (! out.publish())
            return finish (false, 0, 0, "fallo al escribir el WAV");
        return finish (true, target.getSize(), (double) mix.size() / rate, {});
    }

    // Leaves original minus stems in left and right, both resized to the original's length L. A
    // stem that is missing, unreadable or of the wrong length is logged and skipped, so ok can be
    // true with stemsRestados below the number of stems given. A stop is not recorded in the
    // result; restaYRespuesta asks the callback again afterwards.
    ResultadoResta restarStems (juce::AudioFormatManager& formats, const juce::File& original, const std::vector<StemEntrada>& stems,
                                std::vector<float>& left, std::vector<float>& right, const std::function<void (const juce::String&)>& log,
                                const std::function<bool()>& stop)
    {
        ResultadoResta r;
        if (stems.empty())
        {
            r.error = "sin stems para restar";
            return r;
        }
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::int64 L = 0;
        if (r.error = abrirOriginal (formats, original, reader, L); r.error.isNotEmpty())
            return r;
        // Sized in full before reading, because the callbacks write at offsets; positions that are
        // never reached stay silent.
        left.assign ((size_t) L, 0.0f);
        right.assign ((size_t) L, 0.0f);
        corvantix::analysis::recorrerReader (*reader, 0, L, [&] (const float* l, const float* rr, int n, juce::int64 off) {
            std::copy (l, l + n, left.begin() + off);
            std::copy (rr, rr + n, right.begin() + off);
        }, stop);
        reader.reset();

        for (const auto& s : stems)
        {
            if (! s.archivo.existsAsFile())
            {
                log ("SUBTRACT_STEMS: stem no encontrado, se omite: " + s.archivo.getFullPathName());
                continue;
            }
            auto stem = corvantix::analysis::abrirLector (formats, s.archivo);
            if (stem == nullptr)
            {
                log ("SUBTRACT_STEMS: stem ilegible, se omite: " + s.archivo.getFullPathName());
                continue;
            }
            const auto S = largoA44k (*stem, s.archivo);
            // The difference is relative to the original. For L = 441000 the limit is 8820 frames:
            // a stem of 448000 (1.6%) is used, one of 450000 (2.04%) is skipped.
            const double mismatch = std::abs ((double) (S - L)) / (double) L;
            if (mismatch > 0.02)
            {
                log ("SUBTRACT_STEMS: stem con desajuste de longitud >2% (" + juce::String (mismatch * 100.0, 1) + "%), se omite: "
                     + s.archivo.getFullPathName());
                continue;
            }
            // Zero, negative and non-finite gains all count as 1.0, so a gain of 0 does not mute a
            // stem here.
            const float g = std::isfinite (s.ganancia) && s.ganancia > 0 ? s.ganancia : 1.0f;
            // Stopping at the shorter length keeps the writes inside both buffers. A longer stem
            // loses its tail, and after a shorter one the original remains as it was. With gain
            // 1.5, a 0.2 stem sample turns 0.5 into 0.2.
            corvantix::analysis::recorrerReader (*stem, 0, juce::jmin (S, L), [&] (const float* l, const float* rr, int n, juce::int64 off) {
                juce::FloatVectorOperations::addWithMultiply (left.data() + off, l, -g, n);
                juce::FloatVectorOperations::addWithMultiply (right.data() + off, rr, -g, n);
            }, stop);
            ++r.stemsRestados;
        }
        r.ok = true;
        r.muestras = L;
        return r;
    }

    // Subtracts, optionally measures, writes the FLAC and then describes the stored file. The
    // answer, the level and the failure helper are declared outside the try block so that the
    // handlers can use them too.
    juce::var restaYRespuesta (const PedidoDeResta& p, const std::function<bool()>& stop)
    {
        auto* o = new juce::DynamicObject();
        juce::var answer (o);
        o->setProperty ("action", "SUBTRACT_COMPLETE");
        o->setProperty ("id", p.id);
        double rmsDb = 0;
        bool rmsMeasured = false;
        // Zeroes the format fields so a failed answer has the same shape as a good one. The level
        // is added only for failures after the measuring step.
        const auto failed = [&] (const juce::String& error, bool afterMeasuring) {
            o->setProperty ("ok", false);
            o->setProperty ("sizeBytes", 0);
            o->setProperty ("sampleRate", 0);
            o->setProperty ("channels", 0);
            o->setProperty ("bitDepth", 0);
            o->setProperty ("durationSeconds", 0.0);
            if (afterMeasuring && rmsMeasured)
                o->setProperty ("rmsDbFs", rmsDb);
            o->setProperty ("error", error);
            return answer;
        };
        try
        {
            juce::AudioFormatManager formats;
            corvantix::registerAppAudioFormats (formats);
            std::vector<float> left, right;
            const auto r = restarStems (formats, resolverArchivo (p.original), p.stems, left, right,
                                        [] (const juce::String& line) { juce::Logger::writeToLog (line); }, stop);
            // Asked before r.ok, so a cancelled job gives an empty var whether or not the
            // subtraction reported an error.
            if (stop())
                return {};
            if (! r.ok)
                return failed (r.error, false);

            if (p.computeRms)
            {
                rmsMeasured = true;
                double sum = 0;
                // Both channels go into one sum, hence the division by twice the frame count. A
                // constant 0.1 on both sides gives an RMS of 0.1, or -20 dB.
                for (size_t i = 0; i < left.size(); ++i)
                    sum += (double) left[i] * left[i] + (double) right[i] * right[i];
                const double rms = left.empty() ? 0.0 : std::sqrt (sum / (2.0 * (double) left.size()));
                // Silence is reported as -300, because the logarithm of zero is not finite.
                rmsDb = rms > 0 ? 20.0 * std::log10 (rms) : -300.0;
            }

            // Named here; made step by step beneath the root's handle when the file is written.
            auto folder = corvantix::storage::getRoot();
            // Either slash separates folders, and empty, "." and ".." parts are dropped: "a/../b"
            // becomes a, then b within it, so the path never climbs.
            for (const auto& part : juce::StringArray::fromTokens (p.subfolder, "/\\", {}))
            {
                const auto legal = juce::File::createLegalFileName (part);
                if (legal.isEmpty() || legal == "." || legal == "..")
                    continue;
                folder = folder.getChildFile (legal);
            }
            // Drops the last extension only: "mix.final.wav" with track "17" gives
            // "mix.final_17.flac". A name such as ".wav" leaves nothing, so the underscore is
            // omitted too. The 64-character cut applies to this part and never shortens the track
            // id.
            const auto base = p.filename.containsChar ('.') ? p.filename.upToLastOccurrenceOf (".", false, false) : p.filename;
            auto name = juce::File::createLegalFileName (base).substring (0, 64);
            if (name.isNotEmpty())
                name += "_";
            name += juce::File::createLegalFileName (p.trackId) + ".flac";
            const auto target = folder.getChildFile (name);

            EscrituraPorTemporal out (target);
            if (! out.opened())
                return failed ("no se pudo crear el archivo de salida", true);
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::FlacAudioFormat().createWriterFor (out.release(), 44100.0, 2, 16, {}, 5));
            if (writer == nullptr)
                return failed ("no se pudo crear el writer FLAC", true);
            const float* channels[] = { left.data(), right.data() };
            // Both buffers hold exactly r.muestras frames, the length restarStems gave them.
            if (! writer->writeFromFloatArrays (channels, 2, (int) r.muestras))
                return failed ("fallo al escribir el FLAC", true);
            writer.reset();
            if (! out.publish())
                return failed ("fallo al escribir el FLAC", true);

            const auto hash = hashDelArchivo (target);
            const auto size = target.getSize();
            // These are the values passed to the writer, and they stand if the finished file
            // cannot be reopened; otherwise the file's own replace them.
            double rate = 44100, seconds = (double) r.muestras / 44100.0;
            int ch = 2, bits = 16;
            if (auto back = corvantix::analysis::abrirLector (formats, target))
            {
                rate = back->sampleRate;
                ch = (int) back->numChannels;
                bits = (int) back->bitsPerSample;
                seconds = (double) back->lengthInSamples / back->sampleRate;
            }
            juce::Logger::writeToLog ("SUBTRACT_STEMS: OK -> " + target.getFullPathName() + " (" + juce::String (size / 1024) + " KB) stems="
                                      + juce::String (r.stemsRestados) + " hash=" + hash.substring (0, 12));
            const auto path = target.getFullPathName();
            o->setProperty ("ok", true);
            o->setProperty ("url", "file://" + path);
            o->setProperty ("urlB64", b64 ("file://" + path));
            o->setProperty ("path", path);
            o->setProperty ("pathB64", b64 (path));
            // A file that could not be hashed is still a success, just without this field.
            if (hash.isNotEmpty())
                o->setProperty ("contentHash", hash);
            o->setProperty ("sizeBytes", size);
            o->setProperty ("sampleRate", rate);
            o->setProperty ("channels", ch);
            o->setProperty ("bitDepth", bits);
            o->setProperty ("durationSeconds", seconds);
            if (p.computeRms)
                o->setProperty ("rmsDbFs", rmsDb);
            return answer;
        }
        catch (const std::exception& e)
        {
            // Reports the level as not measured, even if the exception came after that step.
            return failed (juce::String::fromUTF8 ("excepci\xc3\xb3n: ") + e.what(), false);
        }
        catch (...)
        {
            return failed (juce::String::fromUTF8 ("excepci\xc3\xb3n desconocida"), false);
        }
    }
}
