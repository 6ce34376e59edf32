/*
 * Fingerprints one audio file and packs the outcome into a result object for the page.
 * huellaDelArchivo checks and opens the file, folds it to mono block by block, hands the samples
 * to computeFingerprint and copies the hashes out. Failures take one shared exit that also honours
 * the deletion request, while a stop returns an empty var and leaves the file in place.
 */
#include "analysis/FingerprintJob.h"

#include "analysis/Fingerprint.h"
#include "analysis/ReaderWalk.h"
#include "analysis/StemPaths.h"
#include "storage/LibraryHandles.h"
#include "media/AppAudioFormats.h"
#include "platform/linux/RegularFile.h"

namespace corvantix::analysis
{
    namespace
    {
        // A refusal is only logged; it does not change the result sent for the file.
        void deleteIfAllowed (const juce::File& file)
        {
            if (! corvantix::storage::borrarPorLaPagina (file))
                juce::Logger::writeToLog ("FINGERPRINT_AUDIO_FILE: no se borra un archivo fuera de la biblioteca: " + file.getFullPathName());
        }

        juce::var failure (const juce::String& id, const char* code)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "FINGERPRINT_AUDIO_RESULT");
            o->setProperty ("id", id);
            o->setProperty ("ok", false);
            o->setProperty ("error", code);
            return juce::var (o);
        }
    }

    juce::var huellaDelArchivo (const juce::String& id, const juce::String& path, bool deleteAfter, const std::function<bool()>& stop)
    {
        const auto file = corvantix::stems::resolverArchivo (path);
        // Every failure goes through here so that a file marked for deletion is not left behind
        // when it can't be read.
        const auto fail = [&] (const char* code) {
            if (deleteAfter && file.existsAsFile())
                deleteIfAllowed (file);
            return failure (id, code);
        };
        if (! corvantix::files::isRegularFile (file))
            return fail ("file_not_found");

        juce::AudioFormatManager formats;
        corvantix::registerAppAudioFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::FileInputStream> (file)));
        if (reader == nullptr)
            return fail ("unsupported_format");
        const double rate = reader->sampleRate;
        // The cap is 20 minutes: at 44100 Hz that is 52920000 samples, about 212 MB of mono
        // floats. A rate that is not positive gives 0 and ends as "empty_audio".
        const auto n = rate > 0 ? juce::jmin (reader->lengthInSamples, (juce::int64) (60.0 * rate * 20.0)) : (juce::int64) 0;
        if (! (rate > 0) || n < 1)
            return fail ("empty_audio");

        constexpr int chunk = 65536;
        const int channels = juce::jmax (1, (int) reader->numChannels);
        juce::AudioBuffer<float> buffer (channels, chunk);
        std::vector<float> mono ((size_t) n, 0.0f);
        // Dividing by the channel count makes the fold an average, so the mono signal can't exceed
        // the loudest channel.
        const float scale = 1.0f / (float) channels;
        for (juce::int64 at = 0; at < n; at += chunk)
        {
            // Tested once per block, so a stop waits for at most one read and its mixing.
            if (stop())
                return {};
            const int len = (int) juce::jmin ((juce::int64) chunk, n - at);
            if (! reader->read (buffer.getArrayOfWritePointers(), channels, at, len))
                return fail ("read_failed");
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::addWithMultiply (mono.data() + at, buffer.getReadPointer (c), scale, len);
        }
        const auto fp = corvantix::fingerprint::computeFingerprint (mono, rate, { 6, 3, 3, 43 });
        // The reader owns the file stream, so it is released before the file is deleted.
        reader.reset();
        if (deleteAfter)
            deleteIfAllowed (file);

        // Parallel arrays: entry i of offsets is the anchor time of entry i of hashes.
        juce::Array<juce::var> hashes, offsets;
        hashes.ensureStorageAllocated ((int) fp.hashes.size());
        offsets.ensureStorageAllocated ((int) fp.hashes.size());
        for (const auto& h : fp.hashes)
        {
            hashes.add ((juce::int64) h.hash);
            offsets.add ((double) h.offset);
        }
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "FINGERPRINT_AUDIO_RESULT");
        o->setProperty ("id", id);
        o->setProperty ("ok", true);
        o->setProperty ("hashes", hashes);
        o->setProperty ("offsets", offsets);
        // This is the length of the part analysed, so it stays at about 1200 seconds for longer
        // files.
        o->setProperty ("durationSeconds", fp.durationSeconds);
        juce::Logger::writeToLog ("FINGERPRINT_AUDIO_FILE: " + juce::String ((int) fp.hashes.size()) + " hashes, "
                                  + juce::String (fp.durationSeconds, 1) + "s");
        return juce::var (o);
    }
}
