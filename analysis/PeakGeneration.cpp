/*
 * Turns a list of tracks into waveform bars, and opens the audio readers such work needs. The peak
 * function opens and filters the tracks, mixes them bar by bar with their gains, and scales the
 * bars only after the last one, because the scale is the largest value found in the whole mix. A
 * stop at any stage ends with the aborted flag and no bars. Of the two reader functions, one may
 * also use cached bytes or a download, while the other opens local files only.
 */
#include "analysis/PeakGeneration.h"

#include "platform/json/MessageNumbers.h"

#include "analysis/ReaderWalk.h"
#include "core/audio/RemoteUrl.h"
#include "platform/linux/BoundedDownload.h"
#include "media/LeadPadReader.h"

#include <algorithm>
#include <cmath>

namespace corvantix::analysis
{
    PeakArrays computePeaksFromTracks (const juce::var& tracks, int numPeaks, double leadPad, const ReaderSource& readerSource,
                                       const std::function<bool()>& stop, const std::function<void (const juce::String&)>& log)
    {
        PeakArrays r;
        const auto* list = tracks.getArray();
        if (list == nullptr || numPeaks <= 0 || list->isEmpty())
        {
            log (juce::String::fromUTF8 ("generatePeaks EMPTY tracksData \xe2\x80\x94 returning 0 peaks"));
            return r;
        }

        struct Kept
        {
            std::unique_ptr<juce::AudioFormatReader> reader;
            float gain;
        };
        std::vector<Kept> kept;
        for (int i = 0; i < list->size(); ++i)
        {
            if (stop())
                break;
            const auto& entry = list->getReference (i);
            if (! pistaEntraEnLaOnda (entry))
            {
                ++r.skippedClickCues;
                continue;
            }
            const auto url = entry.getProperty ("url", {}).toString();
            // An entry flagged with kPadIncluido is opened without a lead pad; the others get
            // leadPad, which also lengthens what the bars cover.
            const double pad = (bool) entry.getProperty (kPadIncluido, false) ? 0.0 : leadPad;
            auto reader = corvantix::loading::wrapWithLeadPad (readerSource (url), pad);
            if (reader == nullptr || reader->lengthInSamples <= 0)
            {
                log ("generatePeaks READER FAILED | idx=" + juce::String (i) + " | type=" + entry.getProperty ("instrumentType", {}).toString()
                     + " | url=" + url.substring (0, 80) + " | reader=" + (reader != nullptr ? "non-null(0 samples)" : "NULL"));
                ++r.readersFailed;
                continue;
            }
            // A missing volume counts as 0 dB, a gain of 1; -6 dB gives about 0.5. At -60 dB or
            // below, or for NaN, the gain is 0, but the track is still kept and its length still
            // counts.
            const auto volume = (float) corvantix::json::numberOr (entry, "volume", 0.0);
            const float gain = (std::isnan (volume) || volume <= -60.0f) ? 0.0f : std::pow (10.0f, volume / 20.0f);
            ++r.readersOk;
            r.maxLength = juce::jmax (r.maxLength, reader->lengthInSamples);
            // 0 stands for "no length yet", which works because readers without frames were
            // dropped above.
            r.minLength = r.minLength == 0 ? reader->lengthInSamples : juce::jmin (r.minLength, reader->lengthInSamples);
            kept.push_back ({ std::move (reader), gain });
        }

        log ("generatePeaks readers | ok=" + juce::String (r.readersOk) + " | failed=" + juce::String (r.readersFailed)
             + " | skippedClickCues=" + juce::String (r.skippedClickCues) + " | maxLength=" + juce::String (r.maxLength)
             + " | threadExit=" + (stop() ? "YES" : "NO"));

        if (kept.empty() || r.maxLength == 0 || stop())
        {
            if (kept.empty() && ! stop())
                juce::Logger::writeToLog ("PeakGenerator: WARNING - No valid tracks for waveform generation (all readers failed or empty)");
            // Tells a stopped run apart from one that had no usable track; both come back without
            // bars.
            r.aborted = stop();
            return r;
        }

        // For 10,000,000 frames and 1,000 bars, a bar is 10,000 frames. The floor of 1 covers
        // mixes with fewer frames than bars.
        const juce::int64 samplesPerBar = juce::jmax ((juce::int64) 1, r.maxLength / numPeaks);
        // Only one frame in every stride is measured: a bar of 10,000 frames would give 333, held
        // to 50, so 200 frames are looked at. Bars under 60 frames are measured frame by frame.
        const juce::int64 stride = juce::jlimit ((juce::int64) 1, (juce::int64) 50, samplesPerBar / 30);

        // Bars are mixed in chunks of at most this many frames, a whole number of strides, so
        // the measured positions are those of the whole bar.
        const int chunk = (int) (juce::jmin ((juce::int64) 65536, samplesPerBar) / stride * stride);
        juce::AudioBuffer<float> mix (2, chunk), read (2, chunk);

        struct Bar { float level = 0, lo = 0, hi = 0; bool measured = false; };
        std::vector<Bar> bars ((std::size_t) numPeaks);
        float levelRef = 0, extremeRef = 0;
        for (int b = 0; b < numPeaks; ++b)
        {
            if (stop())
                break;
            const juce::int64 start = (juce::int64) b * samplesPerBar;
            const juce::int64 end = juce::jmin (r.maxLength, start + samplesPerBar);
            const juce::int64 length = end - start;
            // With 600 frames and 1,000 bars, the last 400 bars start past the end and stay
            // unmeasured, at zero.
            if (length <= 0)
                continue;

            float largest = 0, lo = 0, hi = 0;
            double squares = 0;
            juce::int64 count = 0;
            for (juce::int64 off = 0; off < length; off += chunk)
            {
                const int n = (int) juce::jmin ((juce::int64) chunk, length - off);
                const juce::int64 at = start + off;
                mix.clear();
                for (auto& k : kept)
                {
                    // Zero or negative once this track has ended while a longer one goes on; the
                    // track then adds nothing.
                    const juce::int64 available = juce::jmin (k.reader->lengthInSamples - at, (juce::int64) n);
                    if (available <= 0)
                        continue;
                    const int channels = juce::jmin (2, (int) k.reader->numChannels);
                    // A failed read leaves the track out of this chunk only, and the others still
                    // sound.
                    if (! k.reader->read (read.getArrayOfWritePointers(), channels, at, (int) available))
                        continue;
                    mix.addFrom (0, 0, read, 0, 0, (int) available, k.gain);
                    // A mono track goes to both sides, so the average of left and right further
                    // down gives it back at its own level.
                    mix.addFrom (1, 0, read, channels > 1 ? 1 : 0, 0, (int) available, k.gain);
                }
                const float* left = mix.getReadPointer (0);
                const float* right = mix.getReadPointer (1);
                for (juce::int64 i = 0; i < n; i += stride)
                {
                    const float v = (left[i] + right[i]) * 0.5f;
                    largest = juce::jmax (largest, std::abs (v));
                    squares += (double) (v * v);
                    ++count;
                    // Both extremes start at 0, so lo is never above zero and hi never below it,
                    // even when the whole bar lies on one side.
                    lo = juce::jmin (lo, v);
                    hi = juce::jmax (hi, v);
                }
            }
            auto& bar = bars[(std::size_t) b];
            // Takes the stronger of 85% of the peak and the RMS: a peak of 0.8 with an RMS of 0.3
            // gives 0.68, while a dense bar can win by its RMS. The count is at least 1 here,
            // because the bar has length.
            bar.level = juce::jmax (0.85f * largest, (float) std::sqrt (squares / (double) count));
            bar.lo = lo;
            bar.hi = hi;
            bar.measured = true;
            levelRef = juce::jmax (levelRef, bar.level);
            // Lows and highs share one reference, so a wave that reaches further to one side keeps
            // that shape after scaling.
            extremeRef = std::max ({ extremeRef, std::abs (lo), hi });
        }
        kept.clear();
        // A stop in the loop leaves later bars unmeasured and the references incomplete, so
        // nothing is scaled.
        if (stop())
        {
            r.aborted = true;
            return r;
        }

        r.peaks.reserve ((std::size_t) numPeaks);
        r.peaksMin.reserve ((std::size_t) numPeaks);
        r.peaksMax.reserve ((std::size_t) numPeaks);
        // Guards the divisions below; a silent mix gets a flat low line of 0.04 instead.
        const bool sounding = levelRef > 0 && extremeRef > 0;
        for (const auto& bar : bars)
        {
            if (! sounding)
            {
                r.peaks.push_back (0.04f);
                r.peaksMin.push_back (0.0f);
                r.peaksMax.push_back (0.0f);
                continue;
            }
            // A level of 0.34 against a reference of 0.68 gives 0.5, and the loudest bar gives 1.
            r.peaks.push_back (juce::jmin (bar.level / levelRef, 1.0f));
            r.peaksMin.push_back (bar.measured ? juce::jlimit (-1.0f, 0.0f, bar.lo / extremeRef) : 0.0f);
            r.peaksMax.push_back (bar.measured ? juce::jlimit (0.0f, 1.0f, bar.hi / extremeRef) : 0.0f);
        }
        return r;
    }

    namespace
    {
        std::unique_ptr<juce::AudioFormatReader> fromBytes (juce::AudioFormatManager& formats, const void* data, size_t size)
        {
            // The last argument makes the stream keep its own copy of the bytes, so the reader
            // does not depend on the cached block.
            return std::unique_ptr<juce::AudioFormatReader> (
                formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, true)));
        }

        std::unique_ptr<juce::AudioFormatReader> fromFile (juce::AudioFormatManager& formats, const juce::File& f)
        {
            return abrirLector (formats, f);
        }
    }

    // Tries the sources in a fixed order: cached bytes, an absolute path, a file address, then a
    // download. Null means that none of them gave a reader.
    std::unique_ptr<juce::AudioFormatReader> createReaderSafe (const juce::String& url, const CachedBlocks& cached,
                                                               juce::AudioFormatManager& formats, const juce::String& developmentBaseUrl)
    {
        // A cached entry that is empty or does not decode is passed over, and the search goes on
        // to the other sources.
        for (const auto& [u, block] : cached)
            if (u == url && block.getSize() > 0)
                if (auto r = fromBytes (formats, block.getData(), block.getSize()))
                    return r;

        if (juce::File::isAbsolutePath (url))
            return fromFile (formats, juce::File (url));

        auto target = url;
        // A bare relative name such as "audio/x.wav" is put behind the development base address;
        // anything with a scheme stays as it is.
        if (! url.startsWith ("http") && ! url.startsWith ("file") && ! url.contains ("://"))
            target = developmentBaseUrl + "/" + url;
        if (target.startsWith ("file://"))
        {
            const auto rest = target.substring (7);
            return juce::File::isAbsolutePath (rest) ? fromFile (formats, juce::File (rest)) : nullptr;
        }
        // Only loopback http(s) is fetched; any other address or scheme is refused.
        if (corvantix::audio::isBlockedRemoteAudioUrl (target.toStdString())
            || ! (target.startsWithIgnoreCase ("http://") || target.startsWithIgnoreCase ("https://")))
        {
            juce::Logger::writeToLog ("PeakReader: BLOCKED remote URL (dato corrupto): " + url);
            return nullptr;
        }
        juce::MemoryBlock body;
        // Any outcome but ok gives no reader, even if part of the body has arrived.
        if (corvantix::net::downloadBounded (target, body, {}, {}) != corvantix::net::DownloadOutcome::ok)
            return nullptr;
        // The bytes move into the stream and the stream goes to the reader, so nothing refers to
        // the local block after the return.
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (std::move (body))));
    }

    std::unique_ptr<juce::AudioFormatReader> openReaderFromDisk (const juce::String& url, juce::AudioFormatManager& formats)
    {
        if (url.isEmpty())
            return nullptr;
        if (juce::File::isAbsolutePath (url))
            return fromFile (formats, juce::File (url));
        if (! url.startsWith ("file://"))
            return nullptr;
        const auto rest = url.substring (7);
        // The text is tried as written first, so a file whose name really contains "%20" is found.
        if (juce::File::isAbsolutePath (rest) && juce::File (rest).existsAsFile())
            return fromFile (formats, juce::File (rest));
        // Then the address is decoded, which turns "a%20b.wav" into "a b.wav".
        const auto local = juce::URL (url).getLocalFile();
        return local.existsAsFile() ? fromFile (formats, local) : nullptr;
    }
}
