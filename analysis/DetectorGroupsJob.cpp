/*
 * Builds one mono Opus file per instrument family from a song's stems and reports the outcome as
 * JSON. armarYResponder calls armarGruposDelDetector, which hands armarAhora to the low-priority
 * runner. That sorts the stem files by family, opens each one through a resampler to 48 kHz, and
 * lets sumarYEscribir mix and encode them block by block. A run is all or nothing: when one stem
 * or group fails, the groups already written are deleted. A family without audio has no entry in
 * the result.
 */
#include "analysis/DetectorGroupsJob.h"

#include "analysis/DetectorGroups.h"
#include "media/LowPriorityRun.h"
#include "analysis/ReaderWalk.h"
#include "media/AppAudioFormats.h"
#include "media/CodecOpus.h"
#include "media/EscritorOggOpus.h"
#include "storage/WriteThroughFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>

namespace corvantix
{
    namespace
    {
        // One stem being read. The source points at the reader and the resampler at the source,
        // neither owning what it points at, so declaration order matters: members are destroyed in
        // reverse, the resampler first and the reader last.
        struct PistaAbierta
        {
            std::unique_ptr<juce::AudioFormatReader> reader;
            std::unique_ptr<juce::AudioFormatReaderSource> source;
            std::unique_ptr<juce::ResamplingAudioSource> resampler;
            juce::AudioBuffer<float> buffer;
            int channels = 1;
            // Frames still to be mixed, counted at the 48 kHz output rate and not at the stem's
            // own.
            juce::int64 left = 0;
        };

        constexpr int kBlock = 4096;

        // Returns true without writing when there is nothing to mix. The record is filled only
        // after the rename, so the caller tells the two cases apart by whether record.archivo is
        // set.
        bool sumarYEscribir (std::vector<PistaAbierta>& stems, uint32_t serial, const juce::File& output, GrupoDelDetectorArmado& record,
                             juce::String& error)
        {
            juce::int64 total = 0;
            for (const auto& s : stems)
                total = juce::jmax (total, s.left);
            if (total <= 0)
                return true;
            // Made, written and renamed through the folder's handle, never through a link.
            corvantix::storage::EscrituraPorTemporal out (output);
            std::unique_ptr<juce::FileOutputStream> stream (out.release());
            const auto failWith = [&] (const juce::String& text) {
                stream.reset();
                error = text;
                return false;
            };
            if (stream == nullptr)
            {
                error = "no se pudo crear el temporal de " + output.getFileName();
                return false;
            }
            corvantix::audio::CodificadorOpusPorTrozos encoder;
            if (! encoder.empezar (1, 32000))
                return failWith ("codificar: " + juce::String (encoder.error()));
            // Must be declared before the Ogg writer, whose callback keeps a reference to it. It
            // lets failure() name a disk error ahead of the Ogg writer's or the encoder's own.
            bool lastWriteOk = true;
            corvantix::audio::EscritorOggOpus ogg (1, encoder.preSkip(), serial,
                                                   [&] (const uint8_t* d, size_t n) { return lastWriteOk = stream->write (d, n); });
            const auto packetSink = [&] (const uint8_t* d, int n) { return ogg.agregarPaquete (d, (size_t) n, corvantix::audio::kOpusCuadro); };
            const auto failure = [&] { return ! lastWriteOk ? juce::String ("escritura incompleta")
                                                            : ! ogg.error().empty() ? juce::String (ogg.error())
                                                                                    : "codificar: " + juce::String (encoder.error()); };
            std::vector<float> mix (kBlock);
            // A total of 10000 frames runs as blocks of 4096, 4096 and 1808. A stem with 5000
            // frames gives 4096, then 904, and is skipped in the third block; the mix was zeroed,
            // so the stem is silent from there on.
            for (juce::int64 p = 0; p < total; p += kBlock)
            {
                const int block = (int) juce::jmin ((juce::int64) kBlock, total - p);
                std::fill (mix.begin(), mix.end(), 0.0f);
                for (auto& s : stems)
                {
                    if (s.left <= 0)
                        continue;
                    const int n = (int) juce::jmin (s.left, (juce::int64) block);
                    s.buffer.clear();
                    s.resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (&s.buffer, 0, n));
                    // A stem's channels are averaged, each of two counting 0.5, while the stems
                    // themselves add up without scaling.
                    for (int c = 0; c < s.channels; ++c)
                        juce::FloatVectorOperations::addWithMultiply (mix.data(), s.buffer.getReadPointer (c), 1.0f / (float) s.channels, n);
                    s.left -= n;
                }
                if (! encoder.agregar (mix.data(), block, packetSink))
                    return failWith (failure());
            }
            // The encoder goes first because finishing it can still send packets to the Ogg
            // writer, which may only be closed after the last one.
            if (! encoder.terminar (packetSink) || ! ogg.terminar (total))
                return failWith (failure());
            stream->flush();
            if (stream->getStatus().failed() || ! lastWriteOk)
                return failWith ("escritura incompleta");
            // The stream is closed before the rename, so the published file has no writer left on
            // it.
            stream.reset();
            if (! out.publish())
            {
                error = "no se pudo renombrar el temporal";
                return false;
            }
            record.archivo = output;
            record.bytes = ogg.bytesEntregados();
            record.segundos = (double) total / 48000.0;
            return true;
        }
    }

    namespace detalle_del_detector
    {
        juce::File archivoDeLaPista (const juce::String& text)
        {
            const auto rest = text.startsWith ("file://") ? text.substring (7) : text;
            return juce::File::isAbsolutePath (rest) ? juce::File (rest) : juce::File();
        }

        ResultadoGruposDelDetector armarAhora (const std::vector<PistaDelDetector>& stems, const juce::File& folder)
        {
            ResultadoGruposDelDetector result;
            if (! folder.createDirectory())
            {
                result.error = "no se pudo crear " + folder.getFileName();
                return result;
            }
            // Every stem is located before any group is built, so a missing one ends the run with
            // no audio file written.
            std::map<int, std::vector<juce::File>> groups;
            for (const auto& s : stems)
            {
                const auto f = archivoDeLaPista (s.ruta);
                if (f.getFullPathName().isEmpty() || ! f.existsAsFile())
                {
                    result.error = juce::String::fromUTF8 ("no est\xc3\xa1 la pista ") + (f.getFullPathName().isEmpty() ? s.ruta : f.getFileName());
                    return result;
                }
                groups[(int) corvantix::audio::grupoDeLaPista (s.tipo.toStdString())].push_back (f);
            }
            juce::AudioFormatManager formats;
            corvantix::registerAppAudioFormats (formats);
            // Only groups already published are in the list; one that fails midway was never added
            // to it.
            const auto undo = [&result] {
                for (const auto& g : result.grupos)
                    g.archivo.deleteFile();
                result.grupos.clear();
            };
            for (const auto g : corvantix::audio::kOrdenDeLosGrupos)
            {
                const auto it = groups.find ((int) g);
                if (it == groups.end())
                    continue;
                GrupoDelDetectorArmado record;
                record.grupo = corvantix::audio::nombreDelGrupo (g);
                std::vector<PistaAbierta> open;
                bool failed = false;
                for (const auto& f : it->second)
                {
                    auto reader = corvantix::analysis::abrirLector (formats, f);
                    if (reader == nullptr)
                    {
                        result.error = "no se pudo leer " + f.getFileName();
                        failed = true;
                        break;
                    }
                    // A stem without samples is left out and is no error. When a whole family is
                    // like that, no file is written for it.
                    if (reader->lengthInSamples < 1)
                        continue;
                    PistaAbierta s;
                    s.channels = juce::jmax (1, (int) reader->numChannels);
                    // Input frames per output frame, as the resampler expects. For 44100 Hz it is
                    // 0.91875, so 441000 frames become 480000, ten seconds at either rate.
                    const double ratio = reader->sampleRate / 48000.0;
                    s.left = (juce::int64) std::llround ((double) reader->lengthInSamples / ratio);
                    // Channels, ratio and length are read before this move, which empties the
                    // local reader. The source can then take its pointer from the struct; later
                    // moves of the struct leave the heap objects where they are.
                    s.reader = std::move (reader);
                    s.source = std::make_unique<juce::AudioFormatReaderSource> (s.reader.get(), false);
                    s.resampler = std::make_unique<juce::ResamplingAudioSource> (s.source.get(), false, s.channels);
                    s.resampler->setResamplingRatio (ratio);
                    s.resampler->prepareToPlay (kBlock, 48000.0);
                    s.buffer.setSize (s.channels, kBlock);
                    open.push_back (std::move (s));
                }
                // Adding the group's number gives each family's stream a different serial, from +0
                // for bateria to +4 for coros.
                if (! failed && ! open.empty())
                    failed = ! sumarYEscribir (open, 0x43584430u + (uint32_t) g, folder.getChildFile (record.grupo + ".opus"), record, result.error);
                if (failed)
                {
                    undo();
                    return result;
                }
                // An empty archivo means the family had no audio to write, so it is not listed.
                if (record.archivo != juce::File())
                    result.grupos.push_back (record);
            }
            if (result.grupos.empty())
            {
                result.error = "sin audio";
                return result;
            }
            result.ok = true;
            return result;
        }
    }

    // The lambda fills r by reference, so this relies on the runner having finished when it
    // returns. An empty folder or stem list is answered before the runner is used.
    ResultadoGruposDelDetector armarGruposDelDetector (const std::vector<PistaDelDetector>& stems, const juce::File& folder)
    {
        ResultadoGruposDelDetector r;
        if (folder.getFullPathName().isEmpty())
            r.error = "sin carpeta";
        else if (stems.empty())
            r.error = "sin pistas";
        else
            correrEnHiloDePrioridadBaja ([&] { r = detalle_del_detector::armarAhora (stems, folder); });
        return r;
    }

    juce::var gruposDelDetectorEnJson (const ResultadoGruposDelDetector& result)
    {
        juce::Array<juce::var> list;
        for (const auto& g : result.grupos)
        {
            // The juce::var added to the list below takes a counted reference to this object and
            // frees it with the last one.
            auto* o = new juce::DynamicObject();
            const auto path = g.archivo.getFullPathName();
            o->setProperty ("grupo", g.grupo);
            o->setProperty ("ruta", path);
            o->setProperty ("rutaB64", juce::Base64::toBase64 (path.toRawUTF8(), path.getNumBytesAsUTF8()));
            o->setProperty ("bytes", g.bytes);
            o->setProperty ("segundos", g.segundos);
            list.add (juce::var (o));
        }
        return list;
    }

    juce::var armarYResponder (const juce::String& id, const std::vector<PistaDelDetector>& stems, const juce::File& folder)
    {
        const auto r = armarGruposDelDetector (stems, folder);
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "GRUPOS_DEL_DETECTOR_ARMADOS");
        o->setProperty ("id", id);
        o->setProperty ("ok", r.ok);
        if (! r.ok)
            o->setProperty ("error", r.error);
        // Present on failure too, as an empty array, because a failed run leaves no groups.
        o->setProperty ("grupos", gruposDelDetectorEnJson (r));
        juce::Logger::writeToLog ("ARMAR_GRUPOS_DEL_DETECTOR: " + (r.ok ? juce::String ((int) r.grupos.size()) + " grupos" : "error " + r.error));
        return juce::var (o);
    }
}
