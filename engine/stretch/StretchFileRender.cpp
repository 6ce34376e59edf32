/*
 * Renders a stretched track to a 16-bit FLAC file, to memory or to both, and puts the finished
 * file in the cache. renderAndPublish has renderStretchedToFile write a temporary file, then moves
 * it over the cache file, so a cancelled or failed render never reaches that name. Inside the
 * render, the stretcher pulls input through one callback and pushes output through another to an
 * encoder thread; flags shared by those callbacks decide the result code at the end. toInt16 does
 * the conversion for the memory copies, and verificarParidadDelCache compares such a copy with the
 * file.
 */
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/EncodeBehind.h"
#include "media/CheckedFlacAudioFormat.h"

#include "platform/linux/FileWrite.h"
#include "storage/TemporaryNotes.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace corvantix::stretch
{
namespace
{
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    juce::String seconds (double ms) { return juce::String (ms / 1000.0, 2); }

    /** A file stream that remembers whether the disk refused its bytes, those its close flushes
        included: the encoder's writer owns and deletes it. */
    class WatchedFileStream final : public juce::FileOutputStream
    {
    public:
        // Keeps a reference to the caller's flag, which must outlive the stream because the
        // destructor still writes to it.
        WatchedFileStream (const juce::File& f, bool& diskFullSeen) : juce::FileOutputStream (f, 32768), full (diskFullSeen) {}
        ~WatchedFileStream() override
        {
            // Flushed here and not left to the base class: by the time the base destructor ran,
            // the result of the last write could no longer be noted.
            flush();
            note();
        }
        bool write (const void* data, size_t bytes) override
        {
            const bool ok = juce::FileOutputStream::write (data, bytes);
            // A write to a regular file comes back short, with no error yet, only when the disk
            // (or the file size limit) took what it had room for.
            if (! ok)
                full = full || getStatus().wasOk() || corvantix::files::isDiskFull (getStatus());
            return ok;
        }

    private:
        void note() { full = full || corvantix::files::isDiskFull (getStatus()); }
        bool& full;
    };
}

// Reads the track from the start and stops at the first block whose channels differ, so a true
// stereo track usually costs little and an identical one is read whole. A cancel or a failed read
// also answers false, which only means that the track is not treated as identical; the caller
// learns of neither from this result.
bool OfflineStretchProcessor::pistaConCanalesIguales (juce::AudioFormatReader& reader, int channels, juce::int64 frames,
                                                      const std::function<bool()>& shouldCancel)
{
    if (frames < 1 || channels < 2)
        return false;
    constexpr int block = 32768;
    juce::AudioBuffer<float> buffer (channels, block);
    for (juce::int64 p = 0; p < frames; p += block)
    {
        if (shouldCancel && shouldCancel())
            return false;
        // The last block is shorter: 70000 frames are read as 32768, 32768 and 4464.
        const int n = (int) std::min<juce::int64> (block, frames - p);
        if (! reader.read (buffer.getArrayOfWritePointers(), channels, p, n))
            return false;
        if (! corvantix::audio::canalesIdenticos (buffer.getArrayOfReadPointers(), channels, n))
            return false;
    }
    return true;
}

// Sets up the optional writer and memory outputs, compares the channels, runs the stretcher and
// closes the file, then turns the flags gathered on the way into one result code. An empty file
// path renders to memory alone. On failure the file may be left incomplete and the memory outputs
// partly filled: removing or ignoring them is up to the caller.
int OfflineStretchProcessor::renderStretchedToFile (juce::AudioFormatReader& reader, const juce::File& file, double ratio,
                                                    float semitones, double sampleRate,
                                                    const corvantix::audio::PerfilDeEstiramiento& perfil, juce::Thread* thread,
                                                    const std::function<bool()>& shouldCancel,
                                                    const std::function<void (double)>& progress, RenderStats* stats,
                                                    std::vector<Int16Channel>* fullOutput, std::vector<Int16Channel>* headOutput)
{
    const double started = nowMs();
    const int channels = (int) reader.numChannels;
    // Frame counts are 32-bit from here on, so a longer source is cut at 2147483647 frames.
    const auto frames = (int32_t) std::min<juce::int64> (reader.lengthInSamples, 0x7fffffff);
    const int32_t outFrames = corvantix::audio::muestrasDeSalidaPara (frames, ratio);
    if (channels < 1 || frames < 1 || outFrames < 1)
        return readFailed;

    // Declared before the writer so that they outlive it: its stream sets diskFullSeen while
    // closing, even on an early return.
    bool cancelSeen = false, readFailure = false, writeFailure = false, diskFullSeen = false;
    auto cancel = [&] {
        // Once seen, a cancel stays seen, so the end of the method can tell it from a failure even
        // if the callback later answers otherwise.
        if ((thread != nullptr && thread->threadShouldExit()) || (shouldCancel && shouldCancel()))
            cancelSeen = true;
        return cancelSeen;
    };

    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (file.getFullPathName().isNotEmpty())
    {
        auto stream = std::make_unique<WatchedFileStream> (file, diskFullSeen);
        if (! stream->openedOk())
            return writeFailed;
        juce::FlacAudioFormat flac;
        writer.reset (flac.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 16, {}, 5));
        if (writer == nullptr)
            return writeFailed;   // the stream is closed by its owner here
        // The writer owns the stream from here; keeping it in the unique_ptr as well would delete
        // it twice.
        stream.release();
    }

    constexpr int kHeadFrames = 4096;
    auto prepare = [channels] (std::vector<Int16Channel>* out, juce::int64 length) {
        if (out == nullptr)
            return;
        // Drops whatever an earlier render left, then allocates each channel at its full length,
        // so the encoder thread only fills samples in and never grows a vector.
        out->clear();
        for (int c = 0; c < channels; ++c)
            out->emplace_back (length);
    };
    prepare (fullOutput, outFrames);
    prepare (headOutput, std::min<juce::int64> (outFrames, kHeadFrames));

    double readMs = 0, writeMs = 0;
    const double checkStart = nowMs();
    // Only stereo is compared. Passing the latching cancel means that a stop during this scan is
    // remembered, although the scan itself just answers false.
    const bool identical = channels == 2 && pistaConCanalesIguales (reader, channels, frames, cancel);
    readMs += nowMs() - checkStart;

    corvantix::audio::LecturaPosicionada read = [&] (int64_t position, float* const* dst, int maxFrames) {
        const double t = nowMs();
        // Frames left from this position, between 0 and maxFrames: with 10000 frames, position
        // 9000 and room for 4096 it gives 1000, and past the end 0. Zero is the end of the input,
        // while -1 below is a failed read.
        const int n = (int) std::clamp<int64_t> (frames - position, 0, maxFrames);
        int result = n;
        if (n > 0 && ! reader.read (dst, channels, position, n))
        {
            readFailure = true;
            result = -1;
        }
        readMs += nowMs() - t;
        return result;
    };
    // The encoder and the 16-bit copies take the output on a thread of their own, in order,
    // while the stretcher goes on with the next piece.
    int64_t writtenFrames = 0;   // the consumer's; read once it has ended
    EncodeBehind behind (channels, [&] (const float* const* src, int n) {
        // The file is written before the memory copies, so a block the writer refuses is neither
        // copied nor counted.
        if (writer != nullptr && ! writer->writeFromFloatArrays (src, channels, n))
            return false;
        auto convert = [&] (std::vector<Int16Channel>* out) {
            if (out == nullptr)
                return;
            for (int c = 0; c < std::min<int> (channels, (int) out->size()); ++c)
            {
                auto& ch = (*out)[(size_t) c];
                // The bound on largo cuts the head copy short: with 3000 frames written and a
                // block of 3000, only the first 1096 go into a head of 4096.
                for (int i = 0; i < n && writtenFrames + i < ch.largo; ++i)
                    ch.datos[(size_t) (writtenFrames + i)] = toInt16 (src[c][i]);
            }
        };
        convert (fullOutput);
        if (writtenFrames < kHeadFrames)
            convert (headOutput);
        // Advanced after both copies, which use it as the offset of this block.
        writtenFrames += n;
        return true;
    });
    // writeMs is the stretcher thread's share: handing blocks over, waiting for the encoder at
    // the end, and the close; the encoding itself overlaps the stretch.
    corvantix::audio::EscrituraDeSalida write = [&] (const float* const* src, int n) {
        // A cancel returns false without touching writeFailure, so it is not reported as a disk
        // problem.
        if (cancel())
            return false;
        const double t = nowMs();
        const bool taken = behind.push (src, n);
        writeMs += nowMs() - t;
        writeFailure = writeFailure || ! taken;
        return taken;
    };

    corvantix::audio::EstadisticasDeEstiramiento e;
    // A profile with blockFrames below 1 stands for none and is passed as null.
    const auto* profile = perfil.blockFrames >= 1 ? &perfil : nullptr;
    const bool ok = corvantix::audio::renderizarEstiradoPorTrozos (channels, frames, ratio, semitones, sampleRate, read, write,
                                                                    cancel, progress, &e, nullptr, profile, identical);

    const double closeStart = nowMs();
    // finish comes first in the expression so that it runs even when writeFailure is already set.
    // Either way the encoder has to be done with the writer before the reset below destroys it.
    if (ok)
        writeFailure = ! behind.finish() || writeFailure;
    else
        behind.abandon();
    writer.reset();   // completes the file
    writeMs += nowMs() - closeStart;
    // Read only after the reset, because the stream may find the disk full during its final flush.
    writeFailure = writeFailure || diskFullSeen;

    // The encoder's last words (the stream header with the length) go out on close; a file
    // that does not read back whole is a failed write, not a render.
    if (ok && file.getFullPathName().isNotEmpty())
    {
        corvantix::CheckedFlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> back (flac.createReaderFor (file.createInputStream().release(), true));
        // The length must match exactly; a file with even one frame missing counts as a failed
        // write.
        if (back == nullptr || back->lengthInSamples != outFrames)
            writeFailure = true;
    }

    if (stats != nullptr)
    {
        stats->inputLatency = e.inputLatency;
        stats->outputLatency = e.outputLatency;
        stats->flushFrames = e.flushFrames;
        stats->outputFrames = (int) writtenFrames;
        stats->segments = e.segments;
        stats->skippedFrames = e.skippedFrames;
        stats->mono = identical;
        // Says whether the profile asked for pitch compensation, so it is false when no profile
        // was used.
        stats->formantes = profile != nullptr && profile->compensatePitch;
        stats->totalMs = nowMs() - started;
        stats->readMs = readMs;
        stats->writeMs = writeMs;
    }

    if (ok && ! writeFailure)
        return rendered;
    // The order of these tests sets which cause is reported when several hold: cancel, then
    // reading, then writing. Asking cancel once more catches a stop that came after the last
    // callback. With no flag set, the stretcher itself gave up.
    if (cancelSeen || cancel())
        return cancelled;
    if (readFailure)
        return readFailed;
    if (writeFailure)
        return diskFullSeen ? diskFull : writeFailed;
    return renderFailed;
}

// Scales to 32 bits, rounds, and keeps the upper 16: 0.5 becomes 1073741824 and then 16384, and 1
// becomes 32767. The early return and the min keep the product inside the 32-bit range, outside
// which the conversion would be undefined.
int16_t OfflineStretchProcessor::toInt16 (float sample) noexcept
{
    if (sample < -1.0f)
        return -32768;
    // NaN compares false everywhere: it lands on 0 rather than on an undefined conversion.
    const double x = std::isnan (sample) ? 0.0 : (double) std::min (sample, 1.0f) * 2147483647.0;
    return (int16_t) ((int32_t) std::nearbyint (x) >> 16);
}

void OfflineStretchProcessor::quantizeFloatToInt16 (const juce::AudioBuffer<float>& source, std::vector<Int16Channel>& destination)
{
    // Replaces the previous contents; a buffer with no channels leaves the destination empty.
    destination.clear();
    const int frames = source.getNumSamples();
    for (int c = 0; c < source.getNumChannels(); ++c)
    {
        destination.emplace_back (frames);
        auto& ch = destination.back();
        const float* in = source.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
            ch.datos[(size_t) i] = toInt16 (in[i]);
    }
}

// Reads back the start of the cache file, up to 4096 frames, and compares it sample by sample with
// the copy in memory. The outcome goes to the log alone; neither the file nor the copy is changed.
void OfflineStretchProcessor::verificarParidadDelCache (const juce::File& cacheFile, const std::vector<Int16Channel>& rendered,
                                                        const juce::String& trackId,
                                                        const std::function<void (const juce::String&)>& log)
{
    corvantix::CheckedFlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (cacheFile.createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples < 1)
    {
        log ("[E3.5] paridad: no se pudo releer " + cacheFile.getFileName());
        return;
    }
    if (rendered.empty())
        return;
    const int channels = std::min<int> ((int) rendered.size(), (int) reader->numChannels);
    // The shortest of the copy, the file and 4096, so that neither side is read past its end.
    const int n = (int) std::min<juce::int64> ({ rendered[0].largo, reader->lengthInSamples, (juce::int64) 4096 });
    if (channels < 1 || n < 1)
        return;
    std::vector<std::vector<int>> scratch ((size_t) channels, std::vector<int> ((size_t) n));
    std::vector<int*> ptrs;
    for (auto& s : scratch)
        ptrs.push_back (s.data());
    if (! reader->read (ptrs.data(), channels, 0, n, false))
    {
        log ("[E3.5] paridad: fallo de lectura " + cacheFile.getFileName());
        return;
    }
    int differences = 0, first = -1;
    // The integer read gives samples aligned to the top of 32 bits, hence the shift by 16.
    // Channels are compared one after another, so first is the frame of the first difference in
    // the lowest channel that has one, not necessarily the earliest in time.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            if ((int16_t) (scratch[(size_t) c][(size_t) i] >> 16) != rendered[(size_t) c].datos[(size_t) i])
            {
                if (first < 0)
                    first = i;
                ++differences;
            }
    log ("[E3.5] paridad cache FLAC<->RAM trk=" + trackId.substring (0, 16) + (differences == 0 ? " OK" : " FALLA") + " | "
         + juce::String (n) + " muestras x " + juce::String (channels) + " canales"
         + (differences == 0 ? juce::String() : " | distintas=" + juce::String (differences) + " primera=" + juce::String (first)));
}

juce::String OfflineStretchProcessor::textoDelDesglose (const RenderStats& s)
{
    // The stretching time is what remains after reading and writing: 5000 ms in total with 1000
    // read and 500 written prints voc=3.50s. The floor at 0 keeps a negative time out of the log.
    return " | e1 total=" + seconds (s.totalMs) + "s" + " leer=" + seconds (s.readMs) + "s"
         + " voc=" + seconds (std::max (s.totalMs - s.readMs - s.writeMs, 0.0)) + "s" + " escr=" + seconds (s.writeMs) + "s"
         + " mono=" + (s.mono ? "si" : "no") + " formantes=" + (s.formantes ? "si" : "no");
}

// Renders to a temporary file, and only a complete render that nobody asked to stop is moved to
// the cache name. The paths that give up delete the temporary file first. Cancels and read
// failures return without a log line here; the other failures log the cache path.
OfflineStretchProcessor::Publish OfflineStretchProcessor::renderAndPublish (
    juce::AudioFormatReader& reader, const juce::File& cacheFile, const juce::String& trackId, const juce::String& sourceUrl,
    double ratio, float semitones, double sampleRate, const corvantix::audio::PerfilDeEstiramiento& perfil, juce::Thread* thread,
    const std::function<bool()>& shouldCancel, const std::function<void (double)>& progress,
    const std::function<void (const juce::String&)>& log, RenderStats* stats, std::vector<Int16Channel>* fullOutput,
    std::vector<Int16Channel>* headOutput)
{
    // A name of its own: a render left behind on a stuck disk may still be writing the last one.
    static std::atomic<juce::uint32> renders { 0 };
    // A sibling of the cache file, so the move stays within one folder. The third render of the
    // process adds .3.tmp to the cache file's name.
    const auto tmp = cacheFile.getSiblingFile (cacheFile.getFileName() + "." + juce::String (++renders) + ".tmp");
    const corvantix::storage::ApunteDeTemporal apunte (tmp);   // so a killed render's file goes at the next start
    tmp.deleteFile();
    const int result = renderStretchedToFile (reader, tmp, ratio, semitones, sampleRate, perfil, thread, shouldCancel, progress, stats,
                                              fullOutput, headOutput);
    // A stop that arrives after the last frame still counts: the finished render is discarded, not
    // published.
    const bool stopAsked = (thread != nullptr && thread->threadShouldExit()) || (shouldCancel && shouldCancel());
    if (result == cancelled || (result == rendered && stopAsked))
    {
        tmp.deleteFile();
        return Publish::cancelled;
    }
    if (result == readFailed)
    {
        tmp.deleteFile();
        return Publish::readFailed;
    }
    if (result != rendered)
    {
        tmp.deleteFile();
        log ("[STRETCH-CACHE] "
             + juce::String (result == renderFailed ? "FALLO INTERNO DEL RENDER (invariante de stretch_render, no es el disco)"
                                                    : "WRITE FAILED (createOutputStream/writer/escritura)")
             + juce::String (juce::CharPointer_UTF8 (" → sin caché en disco | ")) + cacheFile.getFullPathName()
             + (result == diskFull ? " (disco lleno)" : ""));
        return result == diskFull ? Publish::diskFull : result == renderFailed ? Publish::renderFailed : Publish::failed;
    }
    // rename(2) replaces the old file in one step: no moment without a cache file or with half a one.
    if (! tmp.moveFileTo (cacheFile))
    {
        tmp.deleteFile();
        log (juce::String (juce::CharPointer_UTF8 ("[STRETCH-CACHE] WRITE FAILED (moveFileTo) → sin caché en disco | ")) + cacheFile.getFullPathName());
        return Publish::moveFailed;
    }
    // The source mark and both clean-ups wait until the move has succeeded, so a failed render
    // does not cost the track its other cached versions.
    escribirSelloDeFuente (cacheFile, sourceUrl);
    deleteStaleCacheVersions (cacheFile);
    if (const int pruned = pruneOtherParamSetsForTrack (cacheFile, trackId); pruned > 0)
        log ("[STRETCH-PRUNE] trk=" + trackId.substring (0, 16) + " borrados " + juce::String (pruned)
             + " set(s) de otros parametros");
    return Publish::published;
}
} // namespace corvantix::stretch
