#include "analysis/DetectorGroupsJob.h"

#include "analysis/DetectorGroups.h"
#include "analysis/LowPriorityRunner.h"
#include "analysis/ReaderWalk.h"
#include "engine/media/AppAudioFormats.h"
#include "engine/media/CodecOpus.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <map>

namespace corvantix
{
    namespace
    {
        /** Ogg pages of one Opus stream (RFC 3533 framing, RFC 7845 headers): the two header
            pages, then packets gathered into pages of at most 255 segments. */
        class PaginasOgg
        {
        public:
            using Sumidero = std::function<bool (const uint8_t*, size_t)>;

            PaginasOgg (int channels, int preSkip, uint32_t serial, Sumidero sink) : serial (serial), sink (std::move (sink))
            {
                std::vector<uint8_t> head { 'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, (uint8_t) channels };
                put16 (head, (uint16_t) preSkip);
                put32 (head, 48000);
                put16 (head, 0);
                head.push_back (0);
                std::vector<uint8_t> tags { 'O', 'p', 'u', 's', 'T', 'a', 'g', 's' };
                const std::string vendor = "Corvantix";
                put32 (tags, (uint32_t) vendor.size());
                tags.insert (tags.end(), vendor.begin(), vendor.end());
                put32 (tags, 0);
                ok = page (0x02, 0, { head }) && page (0x00, 0, { tags });
            }

            bool paquete (const uint8_t* data, int size, juce::int64 samples)
            {
                if (! ok)
                    return false;
                pending.emplace_back (data, data + size);
                granule += samples;
                segments += size / 255 + 1;
                if (segments >= 200)
                    return flush (0x00);
                return true;
            }

            /** The last page, with the end-of-stream flag and the final granule position. */
            bool terminar (juce::int64 finalGranule)
            {
                granule = finalGranule;
                return flush (0x04);
            }

            bool ok = true;
            juce::int64 bytesWritten = 0;

        private:
            static void put16 (std::vector<uint8_t>& v, uint16_t x) { v.push_back ((uint8_t) x); v.push_back ((uint8_t) (x >> 8)); }
            static void put32 (std::vector<uint8_t>& v, uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back ((uint8_t) (x >> (8 * i))); }

            static uint32_t crc (const std::vector<uint8_t>& v)
            {
                static const auto table = [] {
                    std::array<uint32_t, 256> t {};
                    for (uint32_t i = 0; i < 256; ++i)
                    {
                        uint32_t r = i << 24;
                        for (int k = 0; k < 8; ++k)
                            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
                        t[i] = r;
                    }
                    return t;
                }();
                uint32_t c = 0;
                for (const auto b : v)
                    c = (c << 8) ^ table[((c >> 24) ^ b) & 0xFF];
                return c;
            }

            bool flush (uint8_t flags)
            {
                auto packets = std::move (pending);
                pending.clear();
                segments = 0;
                return page (flags, granule, packets);
            }

            bool page (uint8_t flags, juce::int64 granulePosition, const std::vector<std::vector<uint8_t>>& packets)
            {
                std::vector<uint8_t> p { 'O', 'g', 'g', 'S', 0, flags };
                for (int i = 0; i < 8; ++i)
                    p.push_back ((uint8_t) ((uint64_t) granulePosition >> (8 * i)));
                put32 (p, serial);
                put32 (p, sequence++);
                put32 (p, 0);
                std::vector<uint8_t> lacing;
                for (const auto& packet : packets)
                {
                    auto left = packet.size();
                    while (left >= 255)
                    {
                        lacing.push_back (255);
                        left -= 255;
                    }
                    lacing.push_back ((uint8_t) left);
                }
                if (lacing.size() > 255)
                    return ok = false;
                p.push_back ((uint8_t) lacing.size());
                p.insert (p.end(), lacing.begin(), lacing.end());
                for (const auto& packet : packets)
                    p.insert (p.end(), packet.begin(), packet.end());
                const auto c = crc (p);
                for (int i = 0; i < 4; ++i)
                    p[22 + (size_t) i] = (uint8_t) (c >> (8 * i));
                if (! sink (p.data(), p.size()))
                    return ok = false;
                bytesWritten += (juce::int64) p.size();
                return true;
            }

            uint32_t serial, sequence = 0;
            Sumidero sink;
            std::vector<std::vector<uint8_t>> pending;
            juce::int64 granule = 0;
            int segments = 0;
        };

        struct PistaAbierta
        {
            std::unique_ptr<juce::AudioFormatReader> reader;
            std::unique_ptr<juce::AudioFormatReaderSource> source;
            std::unique_ptr<juce::ResamplingAudioSource> resampler;
            juce::AudioBuffer<float> buffer;
            int channels = 1;
            juce::int64 left = 0;
        };

        constexpr int kBlock = 4096;

        bool sumarYEscribir (std::vector<PistaAbierta>& stems, uint32_t serial, const juce::File& output, GrupoDelDetectorArmado& record,
                             juce::String& error)
        {
            juce::int64 total = 0;
            for (const auto& s : stems)
                total = juce::jmax (total, s.left);
            if (total <= 0)
                return true;
            const auto temp = output.getSiblingFile (output.getFileName() + ".tmp");
            temp.deleteFile();
            auto stream = std::make_unique<juce::FileOutputStream> (temp, 32768);
            const auto failWith = [&] (const juce::String& text) {
                stream.reset();
                temp.deleteFile();
                error = text;
                return false;
            };
            if (! stream->openedOk())
            {
                stream.reset();
                error = "no se pudo crear " + temp.getFileName();
                return false;
            }
            corvantix::audio::CodificadorOpusPorTrozos encoder;
            if (! encoder.empezar (1, 32000))
                return failWith ("codificar: " + juce::String (encoder.error()));
            bool lastWriteOk = true;
            PaginasOgg ogg (1, encoder.preSkip(), serial, [&] (const uint8_t* d, size_t n) { return lastWriteOk = stream->write (d, n); });
            const auto packetSink = [&] (const uint8_t* d, int n) { return ogg.paquete (d, n, corvantix::audio::kOpusCuadro); };
            const auto failure = [&] { return ! lastWriteOk ? juce::String ("escritura incompleta")
                                                            : ! ogg.ok ? juce::String ("ogg: no se pudo escribir la página")
                                                                       : "codificar: " + juce::String (encoder.error()); };
            std::vector<float> mix (kBlock);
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
                    for (int c = 0; c < s.channels; ++c)
                        juce::FloatVectorOperations::addWithMultiply (mix.data(), s.buffer.getReadPointer (c), 1.0f / (float) s.channels, n);
                    s.left -= n;
                }
                if (! encoder.agregar (mix.data(), block, packetSink))
                    return failWith (failure());
            }
            if (! encoder.terminar (packetSink) || ! ogg.terminar (total + encoder.preSkip()))
                return failWith (failure());
            stream->flush();
            if (stream->getStatus().failed() || ! lastWriteOk)
                return failWith ("escritura incompleta");
            stream.reset();
            if (! temp.moveFileTo (output))
            {
                temp.deleteFile();
                error = "no se pudo renombrar el temporal";
                return false;
            }
            record.archivo = output;
            record.bytes = ogg.bytesWritten;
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
                    if (reader->lengthInSamples < 1)
                        continue;
                    PistaAbierta s;
                    s.channels = juce::jmax (1, (int) reader->numChannels);
                    const double ratio = reader->sampleRate / 48000.0;
                    s.left = (juce::int64) std::llround ((double) reader->lengthInSamples / ratio);
                    s.reader = std::move (reader);
                    s.source = std::make_unique<juce::AudioFormatReaderSource> (s.reader.get(), false);
                    s.resampler = std::make_unique<juce::ResamplingAudioSource> (s.source.get(), false, s.channels);
                    s.resampler->setResamplingRatio (ratio);
                    s.resampler->prepareToPlay (kBlock, 48000.0);
                    s.buffer.setSize (s.channels, kBlock);
                    open.push_back (std::move (s));
                }
                if (! failed && ! open.empty())
                    failed = ! sumarYEscribir (open, 0x43584430u + (uint32_t) g, folder.getChildFile (record.grupo + ".opus"), record, result.error);
                if (failed)
                {
                    undo();
                    return result;
                }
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
        o->setProperty ("grupos", gruposDelDetectorEnJson (r));
        juce::Logger::writeToLog ("ARMAR_GRUPOS_DEL_DETECTOR: " + (r.ok ? juce::String ((int) r.grupos.size()) + " grupos" : "error " + r.error));
        return juce::var (o);
    }
}
