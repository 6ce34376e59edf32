/*
 * Opens a list of audio files, sums them and measures the loudness of the sum, then packs the
 * figures into a property object as the answer. The mix job and the group job take the same path:
 * files that cannot be opened or have no usable frame are dropped, the rest are kept with their
 * usable length, and the longest one sets how far the sum runs. ParallelBlockReads then decodes
 * ahead on worker threads while the job's own thread sums each block and feeds the meter. The stop
 * test is asked once per block, and a stopped job returns a void var in place of an answer.
 */
#include "analysis/LoudnessJobs.h"

#include "core/audio/Loudness.h"
#include "analysis/ParallelBlockReads.h"
#include "analysis/ReaderWalk.h"
#include "analysis/StemPaths.h"
#include "media/AppAudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvantix::analysis
{
    namespace
    {
        // Limit for each file on its own, turned into frames at the common rate: at 48,000 Hz a
        // file counts for at most 57,600,000 frames.
        constexpr double maxSeconds = 60.0 * 20.0;

        juce::var answer (const char* action, const juce::String& id)
        {
            // The var returned below holds a counted reference to this object, so nobody deletes
            // it by hand. The jobs fetch it again with getDynamicObject and add their own fields.
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", action);
            o->setProperty ("id", id);
            return juce::var (o);
        }
    }

    juce::File archivoDeMedida (const juce::String& text) { return corvantix::stems::resolverArchivo (text); }

    juce::var medirLaMezcla (const juce::String& id, const std::vector<StemDeMezcla>& stems, const std::function<bool()>& stop)
    {
        juce::AudioFormatManager formats;
        corvantix::registerAppAudioFormats (formats);

        struct Kept
        {
            std::unique_ptr<juce::AudioFormatReader> reader;
            float gain;
            juce::int64 usable;
        };
        // Declared before the block reads further down, so on every way out the workers are joined
        // before the readers they use are destroyed.
        std::vector<Kept> kept;
        double rate = 0;
        juce::int64 mixLength = 0;
        for (const auto& s : stems)
        {
            auto reader = abrirLector (formats, archivoDeMedida (s.path));
            if (reader == nullptr)
                continue;
            if (rate <= 0)
                rate = reader->sampleRate;
            // The stems are added frame by frame without resampling, so only equal rates line up.
            // The half hertz leaves room for rounding; 48,000 after 44,100 is dropped.
            if (std::abs (reader->sampleRate - rate) > 0.5)
                continue;
            const auto usable = juce::jmin (reader->lengthInSamples, (juce::int64) (rate * maxSeconds));
            if (usable < 1)
                continue;
            // A stem shorter than the longest one simply gives no frames to the blocks after its
            // end.
            mixLength = juce::jmax (mixLength, usable);
            kept.push_back ({ std::move (reader), s.gain, usable });
        }

        auto out = answer ("MIX_LOUDNESS_RESULT", id);
        auto* o = out.getDynamicObject();
        // This stays true when no stem could be used; the receiver tells that case by "decoded"
        // being 0.
        o->setProperty ("ok", true);
        corvantix::audio::MedicionDeMezcla result;
        // With nothing kept the rate may still be 0, so no meter is built and the result keeps its
        // default values.
        if (! kept.empty())
        {
            constexpr int block = 32768;
            corvantix::audio::MedidorDeMezcla meter (rate);
            // Files with more than two channels count with their first two; a mono file is handed
            // to the meter as one channel.
            const auto channelsOf = [&kept] (size_t k) { return juce::jmin (2, (int) kept[k].reader->numChannels); };
            // The stems decode on the cores; the sum stays in stem order on this thread.
            ParallelBlockReads reads (kept.size(), mixLength, block,
                                      [&kept, &channelsOf] (size_t k, juce::int64 at, int wanted, juce::AudioBuffer<float>& into)
                                      {
                                          // This runs on the worker threads. Each call touches
                                          // only source k's reader and the buffer it was given, so
                                          // it needs no lock.
                                          if (kept[k].usable <= at)
                                              return 0;
                                          // The last piece of a stem is cut at its usable end:
                                          // with 100,000 usable frames, the block at 98,304 gives
                                          // 1,696.
                                          const int frames = (int) juce::jmin ((juce::int64) wanted, kept[k].usable - at);
                                          // The size is the full block even for a short read, so
                                          // the buffer keeps its storage from one block to the
                                          // next.
                                          into.setSize (2, block, false, false, true);
                                          into.clear();
                                          // A failed read counts as 0 frames, which leaves this
                                          // stem out of this block only.
                                          return kept[k].reader->read (into.getArrayOfWritePointers(), channelsOf (k), at, frames) ? frames : 0;
                                      });
            for (juce::int64 start = 0; start < mixLength; start += block)
            {
                // Returning from here also destroys the block reads, which waits for reads still
                // under way.
                if (stop())
                    return {};
                const int n = (int) juce::jmin ((juce::int64) block, mixLength - start);
                meter.empezarBloque (n);
                // One call per pass keeps the blocks in step with start. The reference stays good
                // only until the following call. Entry k belongs to kept[k], which is why its
                // channels and gain can be looked up by the same index.
                const auto& read = reads.next();
                for (size_t k = 0; k < read.size(); ++k)
                    if (read[k].frames > 0)
                        meter.sumarPista (read[k].buffer->getArrayOfReadPointers(), channelsOf (k), read[k].frames, kept[k].gain);
                meter.cerrarBloque();
            }
            result = meter.resultado();
        }
        o->setProperty ("valid", result.valid);
        o->setProperty ("loudnessLufs", result.lufs);
        o->setProperty ("peakDbfs", result.peakDbfs);
        o->setProperty ("decoded", (int) kept.size());
        return out;
    }

    // Unlike the mix job, this one keeps files at other rates by walking them at the common rate,
    // and meters a single channel.
    juce::var medirElGrupo (const juce::String& id, const juce::String& groupId, const juce::StringArray& paths,
                            const std::function<bool()>& stop)
    {
        juce::AudioFormatManager formats;
        corvantix::registerAppAudioFormats (formats);

        // Every file is walked at the first file's rate, all at once block by block, so the
        // sum streams through the meter instead of sitting whole in memory.
        struct Kept
        {
            // Declared before the walk and so destroyed after it, because the walk is built on
            // this reader. Moving the pointer into the list leaves the reader itself at the same
            // address.
            std::unique_ptr<juce::AudioFormatReader> reader;
            std::unique_ptr<LecturaAlRitmo> walk;
            juce::int64 usable;
        };
        constexpr int block = 65536;
        std::vector<Kept> kept;
        double rate = 0;
        juce::int64 length = 0;
        for (const auto& p : paths)
        {
            auto reader = abrirLector (formats, archivoDeMedida (p));
            if (reader == nullptr)
                continue;
            if (rate <= 0)
                rate = reader->sampleRate;
            auto walk = std::make_unique<LecturaAlRitmo> (*reader, rate, block, 0.5);
            // Counted in frames at the common rate, not the file's own, so lengths of files at
            // different rates can be compared.
            const auto usable = juce::jmin (walk->largoAlRitmo(), (juce::int64) (rate * maxSeconds));
            if (usable < 1)
                continue;
            length = juce::jmax (length, usable);
            kept.push_back ({ std::move (reader), std::move (walk), usable });
        }

        auto out = answer ("LOUDNESS_RESULT", id);
        auto* o = out.getDynamicObject();
        o->setProperty ("groupId", groupId);
        o->setProperty ("ok", true);
        corvantix::audio::LoudnessResult result;
        if (! kept.empty())
        {
            corvantix::audio::LoudnessMeter meter (1, rate);
            std::vector<float> sum (block);
            ParallelBlockReads reads (kept.size(), length, block,
                                      [&kept] (size_t k, juce::int64 at, int wanted, juce::AudioBuffer<float>& into)
                                      {
                                          if (kept[k].usable <= at)
                                              return 0;
                                          const int frames = (int) juce::jmin ((juce::int64) wanted, kept[k].usable - at);
                                          into.setSize (kept[k].walk->channels(), block, false, false, true);
                                          // The walk is given no position: it continues from where
                                          // its last call ended. That works because one worker
                                          // reads a given source, block after block from the
                                          // first.
                                          kept[k].walk->leer (into, frames);
                                          return frames;
                                      });
            for (juce::int64 start = 0; start < length; start += block)
            {
                if (stop())
                    return {};
                const int n = (int) juce::jmin ((juce::int64) block, length - start);
                // The sum is reused, so the part this block will fill has to be silenced first;
                // frames past n are not metered.
                std::fill (sum.begin(), sum.begin() + n, 0.0f);
                // Every channel is added whole, with no halving: a stereo file with 0.3 on both
                // sides adds 0.6 to the sum.
                for (const auto& r : reads.next())
                    for (int c = 0; r.frames > 0 && c < r.buffer->getNumChannels(); ++c)
                        juce::FloatVectorOperations::add (sum.data(), r.buffer->getReadPointer (c), r.frames);
                meter.addFrames (sum.data(), n);
            }
            result = meter.integratedLoudness();
        }
        o->setProperty ("valid", result.valid);
        // An invalid measurement is sent as 0.0, so the receiver must look at "valid" before using
        // the number.
        o->setProperty ("loudnessLufs", result.valid ? result.lufs : 0.0);
        o->setProperty ("decoded", (int) kept.size());
        return out;
    }
}
