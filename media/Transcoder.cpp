/*
 * Turns queued imports into 44.1 kHz 16-bit FLAC files and reports each through an event sink.
 * enqueue stamps a job with the current generation and wakes the dispatcher thread, whose run()
 * takes the whole queue as a batch and shares it among workers by an atomic index. processJob
 * copies a fitting FLAC, transcodes the rest through a pipe to an encoder thread, or saves the raw
 * source when that fails. queueLock guards the queue, and cancelAll raises the generation so that
 * jobs already taken stop by themselves.
 */
#include "media/Transcoder.h"

#include "media/FlacFileEncoder.h"
#include "media/PadConversion.h"
#include "media/PcmLength.h"
#include "core/audio/TrimPlan.h"
#include "storage/LibraryPaths.h"
#include "storage/TemporaryNotes.h"
#include "platform/linux/Beneath.h"
#include "platform/linux/FileWrite.h"
#include "platform/SlotPipe.h"
#include "platform/linux/UsableCores.h"

#include <openssl/evp.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace corvantix::media
{
namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 65536;
// Blocks allocated per job, which bounds its sample memory: in stereo 3 * 2 * 65536 * 4 bytes, or
// 1.5 MiB.
constexpr size_t kEncodeSlots = 3;

/** One block of 16-bit samples on its way to the encoder, one array per channel. */
struct EncodeBlock
{
    std::vector<std::vector<int32_t>> samples;
    // These point into the heap arrays of samples. Moving a block keeps them valid; a copy would
    // still point at the original's arrays.
    std::vector<const int32_t*> pointers;
    int frames = 0;

    // For one call per block: pointers is appended to, so a second call would leave the old
    // addresses in front.
    void allocate (int channels, int capacity)
    {
        samples.assign ((size_t) channels, std::vector<int32_t> ((size_t) capacity));
        for (auto& c : samples)
            pointers.push_back (c.data());
    }

    void takeFloats (const juce::AudioBuffer<float>& buffer, int n)
    {
        for (size_t c = 0; c < samples.size(); ++c)
        {
            const float* in = buffer.getReadPointer ((int) c);
            int32_t* out = samples[c].data();
            for (int i = 0; i < n; ++i)
                out[i] = flac16FromFloat (in[i]);
        }
        frames = n;
    }

    /** The reader's own samples: 32-bit integers cut to their top 16 bits, or floats
        converted as the framework's writers convert them. */
    bool takeFromReader (juce::AudioFormatReader& reader, juce::int64 start, int n)
    {
        // The reader fills int arrays even when its samples are floats; the bits are reinterpreted
        // below.
        std::vector<int*> channels;
        for (auto& c : samples)
            channels.push_back (reinterpret_cast<int*> (c.data()));
        if (! reader.read (channels.data(), (int) channels.size(), start, n, false))
            return false;
        for (auto& c : samples)
        {
            int32_t* s = c.data();
            if (reader.usesFloatingPointData)
                for (int i = 0; i < n; ++i)
                    s[i] = flac16FromFloat (std::bit_cast<float> (s[i]));
            else
                for (int i = 0; i < n; ++i)
                    s[i] >>= 16;
        }
        frames = n;
        return true;
    }
};

juce::String base64Of (const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    return juce::Base64::toBase64 (utf8, std::strlen (utf8));
}

/** Shortest decimal form, no fraction when whole. */
juce::String shortNumber (double v)
{
    // 44100.0 prints as 44100. The 1e15 bound keeps the cast within int64 and leaves infinity to
    // the other branch.
    if (std::floor (v) == v && std::abs (v) < 1e15)
        return juce::String ((juce::int64) v);
    return juce::String (v);
}

/** rename(2): the target is replaced in one step or not at all. */
bool renameOver (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

/** The reader and the source file of a job: the reader goes first, then the source when the job
    owns it, whichever way processJob returns. */
struct SourceCleanup
{
    juce::File source;
    // Cleared when the source has already been deleted, or when it must stay because no copy of it
    // was saved.
    bool deleteSource = false;
    std::unique_ptr<juce::AudioFormatReader> reader;
    ~SourceCleanup()
    {
        reader.reset();
        if (deleteSource)
            source.deleteFile();
    }
};
} // namespace

Transcoder::Transcoder (juce::AudioFormatManager& f, EventSink s, std::function<juce::File()> root)
    : juce::Thread ("TranscoderDispatcher"), formats (f), sink (std::move (s)), storageRoot (std::move (root))
{
}

Transcoder::~Transcoder()
{
    signalThreadShouldExit();
    // An idle run() sleeps on wake without a time-out, so the exit flag alone would not be seen.
    wake.signal();
    // The workers use this object's members, so destruction waits as long as they need. Running
    // jobs see the exit flag through cancelled().
    while (! waitForThreadToExit (5000))
        juce::Logger::writeToLog ("Transcoder: waiting for the running jobs to stop");
}

void Transcoder::enqueue (TranscodeJob job)
{
    // Measured once and kept, so the sums over the queue need no walk through the text while a
    // spin lock is held.
    job.dataBytes = (juce::int64) job.dataBase64.getNumBytesAsUTF8();
    {
        const juce::SpinLock::ScopedLockType l (queueLock);
        // The stamp is compared later: a job stamped 4 counts as cancelled once the counter reads
        // 5.
        job.generation = generation.load();
        queue.push_back (std::move (job));
    }
    // The dispatcher starts with the first job, not in the constructor.
    if (! isThreadRunning())
        startThread();
    wake.signal();
}

void Transcoder::cancelAll()
{
    std::vector<TranscodeJob> taken;
    {
        const juce::SpinLock::ScopedLockType l (queueLock);
        // Only the swap happens under the spin lock; deleting files and calling the sink come
        // after it is released.
        taken.swap (queue);
    }
    // Reaches the jobs the swap could not: those running stop at their next cancelled() check, and
    // those waiting in a batch are answered by workerLoop.
    generation.fetch_add (1);
    wake.signal();
    for (auto& job : taken)
    {
        // processJob will not run for these jobs, so its clean-up of an owned source is done here.
        if (job.isPathJob() && job.deleteSourceAfterRead)
            juce::File (job.sourcePath).deleteFile();
        sendCancelled (job);
    }
}

juce::int64 Transcoder::heldBytes() const
{
    // A running batch counts with its full starting size until its last job ends. A path job
    // without a body or base64 text adds nothing.
    juce::int64 total = inFlightBytes.load();
    const juce::SpinLock::ScopedLockType l (queueLock);
    for (const auto& j : queue)
        total += (juce::int64) j.body.getSize() + j.dataBytes;
    return total;
}

bool Transcoder::cancelled (const TranscodeJob& job) const
{
    return threadShouldExit() || job.generation != generation.load();
}

void Transcoder::run()
{
    const unsigned cores = (unsigned) corvantix::threads::usableCores();
    // Leaves one core free where there are three or more: 8 cores give 7 workers, 3 give 2, and 1
    // or 2 give 1.
    const size_t workers = (cores >= 3 ? cores : 2) - 1;
    while (! threadShouldExit())
    {
        std::vector<TranscodeJob> batch;
        {
            const juce::SpinLock::ScopedLockType l (queueLock);
            // Jobs queued from here on wait for the next batch, even if some workers run out of
            // work.
            batch.swap (queue);
        }
        if (batch.empty())
        {
            inFlightBytes.store (0);
            // A signal sent between the swap and this wait is kept by the event, so a job queued
            // just then is not left sleeping.
            wake.wait (-1);
            continue;
        }
        juce::int64 bytes = 0;
        for (const auto& j : batch)
            bytes += (juce::int64) j.body.getSize() + j.dataBytes;
        inFlightBytes.store (bytes);
        std::atomic<size_t> next { 0 };
        const size_t n = std::min (workers, batch.size());
        std::vector<std::thread> threads;
        // Starts at 1 because the dispatcher is a worker too: 4 jobs with 7 workers allowed need 3
        // extra threads.
        for (size_t i = 1; i < n; ++i)
            threads.emplace_back ([this, &batch, &next] { workerLoop (batch, next); });
        workerLoop (batch, next);
        // batch and next are locals captured by reference, so the threads must be gone before this
        // pass ends.
        for (auto& t : threads)
            t.join();
        inFlightBytes.store (0);
    }
}

void Transcoder::workerLoop (std::vector<TranscodeJob>& batch, std::atomic<size_t>& next)
{
    while (! threadShouldExit())
    {
        // fetch_add gives each index to a single worker, so a job needs no lock of its own.
        const size_t i = next.fetch_add (1);
        if (i >= batch.size())
            return;
        auto& job = batch[i];
        if (job.generation == generation.load())
        {
            try
            {
                processJob (job);
            }
            catch (const std::exception& e)
            {
                // Reported as this job's failure, so the worker goes on with the next one; left
                // uncaught on a std::thread it would end the process.
                juce::Logger::writeToLog ("Transcoder: " + job.filename + " failed: " + e.what());
                sendComplete (job, {}, {}, false, {}, "Transcode failed: " + juce::String (e.what()), {});
            }
        }
        else
        {
            // Cancelled while it waited in the batch: the owned source goes as it does in
            // cancelAll.
            if (job.isPathJob() && job.deleteSourceAfterRead)
                juce::File (job.sourcePath).deleteFile();
            sendCancelled (job);
        }
    }
}

std::unique_ptr<juce::AudioFormatReader> Transcoder::readerFor (const TranscodeJob& job)
{
    if (job.isPathJob())
    {
        auto in = std::make_unique<juce::FileInputStream> (juce::File (job.sourcePath));
        if (! in->openedOk())
            return nullptr;
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (in)));
    }
    return std::unique_ptr<juce::AudioFormatReader> (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (job.body, false)));
}

// Each return sends one TRANSCODE_COMPLETE, through sendCancelled, sendComplete, fallback or
// succeed. A new early exit has to do the same, or the job's listener waits for an answer that
// does not come.
void Transcoder::processJob (TranscodeJob& job)
{
    // Declared first and so destroyed last, after the resampler, pipe and encoder below; the
    // resampler's source reads from the reader without owning it.
    SourceCleanup cleanup;
    cleanup.source = juce::File (job.sourcePath);
    cleanup.deleteSource = job.isPathJob() && job.deleteSourceAfterRead;
    if (cancelled (job))
        return sendCancelled (job);
    // Nothing the user imported is lost: a source whose fallback copy failed stays where it was.
    const auto fallback = [&] (const juce::String& reason) {
        if (! saveFallback (job, reason))
            cleanup.deleteSource = false;
    };

    if (job.isPathJob())
    {
        sendProgress (job, 10, "Decodificando audio...");
    }
    else
    {
        if (job.body.isEmpty() && job.dataBase64.isNotEmpty())
        {
            sendProgress (job, 5, "Decodificando base64...");
            juce::MemoryOutputStream decoded (256);
            if (! juce::Base64::convertFromBase64 (decoded, job.dataBase64))
            {
                juce::Logger::writeToLog ("Transcoder: Base64 decode failed for " + job.filename);
                // There are no decoded bytes to save, so this ends without a fallback copy.
                return sendComplete (job, {}, {}, false, {}, "Base64 decode failed", {});
            }
            job.body.append (decoded.getData(), decoded.getDataSize());
            // Drops the text once its bytes are in body, so a large import is not held twice while
            // it is encoded.
            job.dataBase64 = {};
        }
        sendProgress (job, 10, "Decodificando audio...");
    }
    cleanup.reader = readerFor (job);
    if (cleanup.reader == nullptr)
    {
        juce::Logger::writeToLog ("Transcoder: Cannot create reader for " + job.filename + ", saving raw fallback");
        return fallback ("reader_null (formato no soportado o archivo corrupto)");
    }
    if (cancelled (job))
        return sendCancelled (job);

    sendProgress (job, 25, "Analizando formato...");
    auto* reader = cleanup.reader.get();
    const double rate = reader->sampleRate;
    const int bits = (int) reader->bitsPerSample;
    const int channels = (int) reader->numChannels;
    const juce::int64 byteSize = job.isPathJob() ? cleanup.source.getSize() : (juce::int64) job.body.getSize();
    // The plan is made from the capped length, so an overstated PCM header does not make the loops
    // run past the data.
    const auto length = corvantix::sanePcmReaderLength (*reader, byteSize);
    const auto plan = corvantix::audio::planificarRecorte (length, rate, kRate, job.trimStartSec, job.trimEndSec, job.fadeMs);
    // Rates within 1 Hz of the target are written as 44100 Hz without resampling; 48000 Hz is
    // resampled.
    const bool resample = std::abs (rate - kRate) > 1.0;
    juce::Logger::writeToLog ("Transcoder: " + job.filename + " | " + shortNumber (rate) + "Hz -> 44100Hz | " + juce::String (bits)
                              + "bit -> 16bit | ch=" + juce::String (channels) + " | resample=" + (resample ? "yes" : "no"));

    const auto out = getOutputFolder (job);
    if (out.handle == nullptr)
        return fallback ("output_folder_refused");
    const auto& folder = out.real;
    // "Mix.v2.wav" with trackId "t7" gives "Mix.v2_t7.flac", and ".wav" gives just "t7.flac". The
    // stem is cut to 64 characters but the trackId is not, so long titles alike at the start keep
    // different names.
    auto stem = job.filename.containsChar ('.') ? job.filename.upToLastOccurrenceOf (".", false, false) : job.filename;
    stem = juce::File::createLegalFileName (stem).substring (0, 64);
    const auto output = folder.getChildFile ((stem.isNotEmpty() ? stem + "_" : juce::String())
                                             + juce::File::createLegalFileName (job.trackId) + ".flac");
    // Written under a temporary name and renamed over the target at the end, so a failed
    // re-import leaves the good file in place.
    // so a killed import's file goes at the next start
    const corvantix::storage::ApunteDeTemporal apunte (output.getSiblingFile (output.getFileName() + ".part"));
    // Every write goes through the folder's handle: a link swapped into its path leads nowhere.
    const auto partial = out.viaHandle.getChildFile (output.getFileName() + ".part");
    const auto outputThere = out.viaHandle.getChildFile (output.getFileName());
    // Clears what an earlier run may have left under the same temporary name.
    partial.deleteFile();

    const auto succeed = [&] (const juce::File& result, const juce::String& logPrefix) {
        // Measured on the final file, which is the .cxop when the pad step converted it and the
        // FLAC otherwise.
        const auto meta = computeAudioFileMeta (result);
        juce::Logger::writeToLog (logPrefix + result.getFullPathName() + " (" + juce::String (meta.sizeBytes / 1024) + " KB) hash="
                                  + meta.contentHash.substring (0, 12));
        // The page may look for an owned source once it hears the job is done: it goes first.
        cleanup.reader.reset();
        if (cleanup.deleteSource)
            cleanup.source.deleteFile();
        // The source is already gone, so the destructor has nothing more to delete.
        cleanup.deleteSource = false;
        sendComplete (job, "file://" + result.getFullPathName(), result.getFullPathName(), true,
                      result.hasFileExtension ("cxop") ? "cxop" : "flac", {}, meta);
    };

    // The direct copy is for a 16-bit FLAC file near 44100 Hz with no trim. It also needs at least
    // one byte per declared frame: 7938000 frames in a smaller file are transcoded instead.
    if (job.isPathJob() && reader->getFormatName().containsIgnoreCase ("flac") && bits == 16 && ! plan.recorta
        && reader->lengthInSamples >= 1 && rate >= 44099 && rate <= 44101 && byteSize > 0 && byteSize >= reader->lengthInSamples)
    {
        sendProgress (job, 60, "Copiando...");
        cleanup.reader.reset();
        if (cleanup.source.copyFileTo (partial) && renameOver (partial, outputThere))
        {
            sendProgress (job, 95, "Finalizando...");
            return succeed (aOpusSiEsPad (job, output), "Transcoder: paso directo (FLAC 44.1k/16 " + juce::String::fromUTF8 ("can\xc3\xb3nico") + ", copia) -> ");
        }
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Transcoder: la copia directa fall\xc3\xb3, se transcodifica: ") + output.getFullPathName());
        partial.deleteFile();
        // The reader was closed for the copy, so it is opened again and the raw pointer below is
        // renewed. The plan still holds because the source is the same.
        cleanup.reader = readerFor (job);
        if (cleanup.reader == nullptr)
            return fallback ("reader_null tras copia directa fallida");
        reader = cleanup.reader.get();
    }

    // Declared before the pipe that feeds it: the pipe's thread goes first.
    FlacFileEncoder encoder (partial.getFullPathName().toStdString(), (int) kRate, channels);
    // A file that could not be created and an encoder that would not start are told apart, so the
    // fallback's reason says which it was.
    if (! encoder.fileOpened())
    {
        juce::Logger::writeToLog ("Transcoder: Cannot create output stream for " + output.getFullPathName());
        partial.deleteFile();
        return fallback ("output_stream_null folderExists=" + juce::String (folder.isDirectory() ? "Y" : "N"));
    }
    if (! encoder.openedOk())
    {
        juce::Logger::writeToLog ("Transcoder: Cannot create FLAC writer for " + output.getFullPathName());
        partial.deleteFile();
        return fallback ("flac_writer_null");
    }
    if (cancelled (job))
    {
        partial.deleteFile();
        return sendCancelled (job);
    }

    sendProgress (job, 40, "Transcodificando a FLAC...");
    const bool fades = plan.fundidoEntrada > 0 || plan.fundidoSalida > 0;
    if (fades)
        juce::Logger::writeToLog ("Transcoder: recorte " + juce::String ((double) plan.inicio / rate, 2) + "s.."
                                  + juce::String ((double) plan.fin / rate, 2) + "s | fundido in=" + juce::String (plan.fundidoEntrada)
                                  + " out=" + juce::String (plan.fundidoSalida) + " muestras");

    // This thread decodes, resamples and converts each block; libFLAC encodes the one before
    // on a thread of its own.
    std::vector<EncodeBlock> blocks (kEncodeSlots);
    for (auto& b : blocks)
        b.allocate (channels, kBlock);
    SampleSignature signature;
    auto pipe = std::make_unique<SlotPipe<EncodeBlock>> (std::move (blocks),
                                                         [&encoder] (EncodeBlock& b) { return encoder.write (b.pointers.data(), b.frames); });

    // Becomes true only once the plan's last frame is handed over; a break or a cancellation
    // leaves it false and the file is dropped.
    bool finished = false;
    juce::int64 done = 0;
    if (resample)
    {
        sendProgress (job, 55, "Resampleando...");
        juce::AudioFormatReaderSource source (reader, false);
        juce::ResamplingAudioSource resampler (&source, false, channels);
        // Source frames used per output frame: 48000 Hz gives about 1.088.
        resampler.setResamplingRatio (rate / kRate);
        resampler.prepareToPlay (kBlock, kRate);
        if (plan.inicio > 0)
        {
            source.setNextReadPosition (plan.inicio);
            // The resampler starts afresh at the trim point, with nothing kept from an earlier
            // position.
            resampler.flushBuffers();
        }
        juce::AudioBuffer<float> buffer (channels, kBlock);
        const auto total = plan.largoSalida;
        // An empty plan skips the loop, and with it the division by total in the progress.
        finished = total <= 0;
        while (! finished && ! cancelled (job))
        {
            auto* block = pipe->acquire();
            // No block to fill ends the loop unfinished, which leads to the write_failed fallback.
            if (block == nullptr)
                break;
            const int n = (int) juce::jmin<juce::int64> (kBlock, total - done);
            buffer.clear();
            juce::AudioSourceChannelInfo info (&buffer, 0, n);
            resampler.getNextAudioBlock (info);
            corvantix::audio::aplicarFundidos (buffer.getArrayOfWritePointers(), channels, n, done, total, plan.fundidoEntrada, plan.fundidoSalida);
            block->takeFloats (buffer, n);
            // Must come before handOver: after it the block belongs to the encoder's thread and
            // may be changed or reused.
            signature.add (block->pointers.data(), channels, n);
            pipe->handOver();
            done += n;
            // Runs from 55 to 90: halfway through, 55 + 17 = 72.
            sendProgress (job, 55 + (int) (done * 35 / total), "Transcodificando a FLAC...");
            finished = done >= total;
        }
        resampler.releaseResources();
    }
    else
    {
        // Counted in source frames here, while the resampling branch counts output frames.
        const auto total = plan.largoFuente;
        // Only fades need float samples; without them the buffer stays empty.
        juce::AudioBuffer<float> buffer (fades ? channels : 0, fades ? kBlock : 0);
        finished = total <= 0;
        while (! finished && ! cancelled (job))
        {
            auto* block = pipe->acquire();
            if (block == nullptr)
                break;
            const int n = (int) juce::jmin<juce::int64> (kBlock, total - done);
            bool ok;
            if (fades)
            {
                reader->read (&buffer, 0, n, plan.inicio + done, true, true);
                ok = true;
                corvantix::audio::aplicarFundidos (buffer.getArrayOfWritePointers(), channels, n, done, total, plan.fundidoEntrada, plan.fundidoSalida);
                block->takeFloats (buffer, n);
            }
            else
            {
                // Skips the trip through float, so a 16-bit integer source keeps its exact sample
                // values.
                ok = block->takeFromReader (*reader, plan.inicio + done, n);
            }
            if (! ok)
                break;
            signature.add (block->pointers.data(), channels, n);
            pipe->handOver();
            done += n;
            sendProgress (job, 40 + (int) (done * 50 / total), "Transcodificando a FLAC...");
            finished = done >= total;
        }
    }

    // Every block handed over is encoded before the stream ends; a failed one fails the file.
    // A cancelled or failed file is dropped with what still waits, neither encoded nor flushed.
    finished = finished && pipe->finish() && encoder.finish (signature.digest());
    pipe.reset();
    // Asked before finished, because a cancelled job is unfinished too and would otherwise be
    // saved as a failed write.
    if (cancelled (job))
    {
        partial.deleteFile();
        return sendCancelled (job);
    }
    if (! finished || ! renameOver (partial, outputThere))
    {
        juce::Logger::writeToLog ("Transcoder: Write failed for " + output.getFullPathName());
        partial.deleteFile();
        return fallback ("write_failed");
    }
    sendProgress (job, 95, "Finalizando...");
    succeed (aOpusSiEsPad (job, output), "Transcoder: Success -> ");
}

Transcoder::OutputFolder Transcoder::getOutputFolder (const TranscodeJob& job)
{
    // Several workers can arrive at once; the lock lets one at a time ask for the root and create
    // folders.
    const juce::ScopedLock l (folderLock);
    auto folder = storageRoot ? storageRoot() : juce::File();
    if (! folder.isDirectory())
        folder.createDirectory();
    const auto root = corvantix::files::openFolder (folder.getFullPathName().toStdString());
    std::vector<std::string> pieces;
    for (const auto& token : juce::StringArray::fromTokens (job.subfolder, "/\\", ""))
    {
        if (token.isEmpty())
            continue;
        const auto legal = juce::File::createLegalFileName (token);
        // Drops pieces made only of dots, so "Pads/../Warm" becomes Pads/Warm and cannot climb out
        // of the root.
        if (legal.isEmpty() || legal.containsAnyOf ("/:\\") || legal.containsOnly ("."))
            continue;
        folder = folder.getChildFile (legal);
        pieces.push_back (legal.toStdString());
    }
    // Made step by step beneath the root's handle: never through a link, and never in the
    // place of the library's own index.
    auto handle = std::make_shared<corvantix::files::Descriptor>();
    if (root && (pieces.empty() || ! corvantix::storage::esNombreReservadoDeLaRaiz (juce::String (pieces.front()))))
        *handle = corvantix::files::openFolderBeneath (root.get(), pieces, true);
    if (! *handle)
    {
        juce::Logger::writeToLog ("Transcoder: refused output folder " + folder.getFullPathName());
        return {};
    }
    // The first path is for names and messages, the second goes through the open descriptor and
    // works only while the handle lives, so callers keep the whole struct until they finish
    // writing.
    return { folder, juce::File (juce::String (handle->procPath())), handle };
}

// Sends the job's completion itself on each path; the result only tells processJob whether a copy
// exists and the owned source may go. A saved copy is reported with transcoded false, its path and
// an error text together.
bool Transcoder::saveFallback (TranscodeJob& job, const juce::String& reason)
{
    const auto out = getOutputFolder (job);
    if (out.handle == nullptr)
    {
        sendComplete (job, {}, {}, false, {}, "Transcode fallback: " + reason + " (copia fallida)", {});
        return false;
    }
    const auto destination = out.real.getChildFile (juce::File::createLegalFileName (job.trackId) + "_" + juce::File::createLegalFileName (job.filename));
    // so a killed save's file goes at the next start
    const corvantix::storage::ApunteDeTemporal apunte (destination.getSiblingFile (destination.getFileName() + ".part"));
    const auto partial = out.viaHandle.getChildFile (destination.getFileName() + ".part");
    const auto destinationThere = out.viaHandle.getChildFile (destination.getFileName());
    bool saved = false;
    if (job.isPathJob())
        saved = juce::File (job.sourcePath).copyFileTo (partial) && renameOver (partial, destinationThere);
    else
        saved = corvantix::files::writeReplacing (partial, job.body.getData(), job.body.getSize()) && renameOver (partial, destinationThere);
    if (! saved)
        partial.deleteFile();
    const auto meta = computeAudioFileMeta (destination);
    juce::Logger::writeToLog ("Transcoder: Fallback saved raw file -> " + destination.getFullPathName() + " | reason=" + reason
                              + " | hash=" + meta.contentHash.substring (0, 12));
    auto extension = destination.getFileExtension();
    // The event carries the extension without its dot: ".wav" becomes "wav".
    while (extension.startsWithChar ('.'))
        extension = extension.substring (1);
    if (saved)
    {
        // The page may look for an owned source once it hears the job is done: it goes first.
        if (job.isPathJob() && job.deleteSourceAfterRead)
            juce::File (job.sourcePath).deleteFile();
        sendComplete (job, "file://" + destination.getFullPathName(), destination.getFullPathName(), false, extension,
                      "Transcode fallback: " + reason, meta);
    }
    else
        sendComplete (job, {}, {}, false, {}, "Transcode fallback: " + reason + " (copia fallida)", {});
    return saved;
}

juce::File Transcoder::aOpusSiEsPad (const TranscodeJob& job, const juce::File& file)
{
    // Outlives scope, which is declared after it and puts the previous pointer back first. A
    // cancellation during this step abandons only the Opus conversion: the finished FLAC is still
    // reported as a success.
    const std::function<bool()> abandon = [this, &job] { return cancelled (job); };
    const corvantix::AbandonoDelHiloEnAmbito scope (&abandon);
    return corvantix::aOpusSiEsPad (job.subfolder, file);
}

namespace
{
/** The file's SHA-256 in lower-case hex, through libcrypto (the CPU's SHA instructions: the
    hash of a fresh import was a good part of its time); empty when the file cannot be read. */
juce::String sha256HexOfFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    std::vector<unsigned char> buffer (1 << 20);
    for (;;)
    {
        const auto n = in.read (buffer.data(), (int) buffer.size());
        // A read error gives an empty hash rather than the hash of the part read so far.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (EVP_DigestUpdate (context.get(), buffer.data(), (size_t) n) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
        return {};
    // Group size 0 writes the digits without spaces: 32 bytes become 64 characters.
    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace

Transcoder::AudioFileMeta Transcoder::computeAudioFileMeta (const juce::File& file)
{
    AudioFileMeta meta;
    // The empty hash of a missing file makes sendComplete leave out the whole metadata group.
    if (! file.existsAsFile())
        return meta;
    meta.sizeBytes = file.getSize();
    meta.contentHash = sha256HexOfFile (file);
    auto in = std::make_unique<juce::FileInputStream> (file);
    if (in->openedOk())
        if (std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (std::move (in))); r != nullptr)
        {
            meta.sampleRate = r->sampleRate;
            meta.channels = (int) r->numChannels;
            meta.bitDepth = (int) r->bitsPerSample;
            // Uses the same cap as the transcode, so an overstated header does not stretch the
            // duration; the rate check avoids a division by zero.
            if (meta.sampleRate > 0)
                meta.duration = (double) corvantix::sanePcmReaderLength (*r, meta.sizeBytes) / meta.sampleRate;
        }
    return meta;
}

void Transcoder::sendProgress (const TranscodeJob& job, int percent, const juce::String& message)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSCODE_PROGRESS");
    o->setProperty ("id", job.id);
    o->setProperty ("trackId", job.trackId);
    o->setProperty ("progress", percent);
    o->setProperty ("message", message);
    // Called on whichever thread reports, several workers at once included, so the sink has to
    // accept concurrent calls.
    if (sink)
        sink (juce::var (o));
}

void Transcoder::sendCancelled (const TranscodeJob& job)
{
    // A cancellation has no action of its own: listeners recognise it by the error text
    // "Cancelled".
    sendComplete (job, {}, {}, false, {}, "Cancelled", {});
}

void Transcoder::sendComplete (const TranscodeJob& job, const juce::String& url, const juce::String& path, bool transcoded,
                               const juce::String& outputFormat, const juce::String& error, const AudioFileMeta& meta)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSCODE_COMPLETE");
    o->setProperty ("id", job.id);
    o->setProperty ("trackId", job.trackId);
    o->setProperty ("url", url);
    o->setProperty ("path", path);
    o->setProperty ("urlB64", base64Of (url));
    o->setProperty ("pathB64", base64Of (path));
    o->setProperty ("transcoded", transcoded);
    o->setProperty ("outputFormat", outputFormat);
    // Present for a saved fallback too, so an error does not by itself mean there is no file; path
    // tells that.
    if (error.isNotEmpty())
        o->setProperty ("error", error);
    // The hash stands for the whole group: without it, size, rate, channels, depth and duration
    // are left out as well.
    if (meta.contentHash.isNotEmpty())
    {
        o->setProperty ("contentHash", meta.contentHash);
        o->setProperty ("sizeBytes", meta.sizeBytes);
        o->setProperty ("sampleRate", meta.sampleRate);
        o->setProperty ("channels", meta.channels);
        o->setProperty ("bitDepth", meta.bitDepth);
        o->setProperty ("duration", meta.duration);
    }
    if (sink)
        sink (juce::var (o));
}
} // namespace corvantix::media
