/*
 * Spreads queued decode jobs over short-lived worker threads and times each batch. Both phases go
 * through runJobs, which joins its workers before returning, so the totals read afterwards are
 * final. The body path opens readers for a streamed track and lets its source decode the pending
 * regions; the fill path writes through decodeRangeInto into channels the track already holds. A
 * finished phase updates the estimate before it logs, so the log line shows the new value.
 */
#include "engine/loading/FillPhases.h"
#include "media/LeadPadReader.h"
#include "engine/loading/LocalTrackFile.h"
#include "engine/loading/TrackLoaderThread.h"

#include <thread>

namespace corvantix::loading
{
    namespace
    {
        double ahoraMs() { return juce::Time::getMillisecondCounterHiRes(); }

        /** Runs every job on min(CPUs, jobs, cap) plain threads taking jobs by an atomic index,
            then clears the list. Returns the wall time in ms, or -1 when there was no job or the
            thread was asked to exit: an interrupted phase is no measurement, and the song it
            served is gone, so there is nothing to report. */
        template <typename Job, typename PerJob>
        double runJobs (juce::Thread& thread, std::vector<Job>& jobs, int cap, PerJob&& perJob)
        {
            const int n = (int) jobs.size();
            if (n == 0) return -1.0;
            // fetch_add hands each index to a single worker, so no job runs twice and one long job
            // does not hold up the others.
            std::atomic<int> next { 0 };
            const double t0 = ahoraMs();
            std::vector<std::thread> pool;
            // With 8 CPUs and a cap of 4, 3 jobs start 3 threads and 20 jobs start 4.
            for (int i = 0; i < juce::jmin (juce::SystemStats::getNumCpus(), juce::jmax (1, n), cap); ++i)
                pool.emplace_back ([&]
                {
                    while (! thread.threadShouldExit())
                    {
                        const int index = next.fetch_add (1);
                        if (index >= n) return;
                        perJob (jobs[(size_t) index]);
                    }
                });
            // The workers use jobs, next and perJob by reference, so they must all have ended
            // before the list is cleared or this frame is left.
            for (auto& t : pool) t.join();
            jobs.clear();
            return thread.threadShouldExit() ? -1.0 : ahoraMs() - t0;
        }
    }

    bool decodeRangeInto (juce::AudioFormatReader* reader, std::vector<Int16Channel>& channels,
                          std::vector<std::vector<int>>& scratch, std::vector<int*>& scratchPointers,
                          juce::int64 startFrame, juce::int64 numFrames, FilledRegionBitmap* bitmap,
                          juce::Thread& thread, juce::int64 baseFrame)
    {
        // A floating-point reader would leave float bit patterns in the int scratch, and the
        // 16-bit shift below would turn them into noise.
        if (reader == nullptr || reader->usesFloatingPointData || reader->lengthInSamples <= 0 || reader->numChannels == 0)
            return false;
        const juce::int64 frames = reader->lengthInSamples;
        juce::int64 from = juce::jlimit ((juce::int64) 0, frames, startFrame);
        // The end is computed from the unclamped start: start -100 with 300 frames gives 0 to 200,
        // not 0 to 300.
        juce::int64 to = juce::jlimit ((juce::int64) 0, frames, startFrame + numFrames);
        if (from >= to) return true;

        // Whole blocks only, so every block the fill touches ends up completely written.
        from -= from % kBloqueDeRelleno;
        // In a reader of 300000 frames, 140000 to 200000 widens to 131072 to 262144, while an end
        // of 270000 stops at 300000. Frames ahead of startFrame in its block are decoded and
        // stored again.
        to = juce::jmin (frames, (to + kBloqueDeRelleno - 1) / kBloqueDeRelleno * kBloqueDeRelleno);
        if (from >= to) return true;

        // Tested after the widening, since the rounded-down start is what gets indexed: a
        // baseFrame of 140000 rejects a range starting there, because from has dropped to 131072.
        if (from < baseFrame) return false;
        for (const auto& c : channels)
            if (c.datos == nullptr || c.largo < to - baseFrame) return false;
        const juce::int64 scratchFrames = scratch.empty() ? 0 : (juce::int64) scratch.front().size();
        if (scratchFrames <= 0 || scratchPointers.size() != scratch.size()) return false;
        for (const auto& s : scratch)
            if ((juce::int64) s.size() < scratchFrames) return false;

        // Surplus reader channels are decoded but not stored, and surplus destination channels
        // stay untouched.
        const size_t stored = juce::jmin (channels.size(), scratch.size(), (size_t) reader->numChannels);
        // Blocks are counted over everything decoded so far, not one step alone, so a scratch
        // shorter than a block still marks the blocks its steps complete together.
        juce::int64 nextBlock = bitmap != nullptr ? (from + bitmap->blockFrames - 1) / bitmap->blockFrames : 0;
        while (! thread.threadShouldExit())
        {
            const int k = (int) juce::jmin (to - from, scratchFrames);
            if (! reader->read (scratchPointers.data(), (int) scratchPointers.size(), from, k, false))
                return false;
            for (size_t c = 0; c < stored; ++c)
            {
                int16_t* dst = channels[c].datos.get() + (from - baseFrame);
                const int* src = scratchPointers[c];
                // Integer readers deliver samples aligned to the top of 32 bits, so the upper half
                // is the 16-bit sample: 0x12345678 becomes 0x1234.
                for (int i = 0; i < k; ++i) dst[i] = (int16_t) (src[i] >> 16);
            }
            if (bitmap != nullptr && k > 0 && bitmap->numBlocks > 0)
            {
                const auto end = from + k;
                // With blockFrames 50000 and a start at 131072, nextBlock begins at 3, the first
                // block starting inside the span. Once end reaches 262144, lastBlock is 5, so
                // blocks 3 and 4 are marked and block 5 waits for later steps.
                const auto lastBlock = end >= bitmap->totalFrames ? bitmap->numBlocks : end / bitmap->blockFrames;
                for (; nextBlock < lastBlock; ++nextBlock)
                    bitmap->mark (nextBlock);
            }
            from += k;
            if (from >= to) return true;
        }
        // Reached on an exit request; frames already stored and blocks already marked stay as they
        // are.
        return false;
    }

    //==============================================================================
    std::unique_ptr<juce::AudioFormatReader> SongLoader::TrackLoaderThread::openReaderForFill (const juce::String& url)
    {
        const auto file = archivoLocalExistente (url);
        if (file == juce::File()) return nullptr;
        return std::unique_ptr<juce::AudioFormatReader> (owner.formatManager.createReaderFor (file));
    }

    std::unique_ptr<juce::AudioFormatReader> SongLoader::TrackLoaderThread::padded (std::unique_ptr<juce::AudioFormatReader> reader,
                                                                                   bool applyLeadPad) const
    {
        return applyLeadPad ? wrapWithLeadPad (std::move (reader), phaseLeadPadSec) : std::move (reader);
    }

    void SongLoader::TrackLoaderThread::recordFillMeasurement (double wallMs)
    {
        // The owner applies the same rule on the message thread; this copy is for the log line.
        rellenoEstimadoSec = corvantix::streaming::actualizarRellenoEstimado (rellenoEstimadoSec, wallMs / 1000.0);
        // A run asked to end may have been left behind by the teardown: its owner's hooks are gone.
        if (! threadShouldExit() && owner.fillMeasured) owner.fillMeasured (wallMs / 1000.0);
    }

    void SongLoader::TrackLoaderThread::runBodyLoad()
    {
        // Taken now because runJobs empties the list, and the log line and bodyReady need the
        // original count.
        const int jobs = (int) bodyJobs.size();
        bodiesInRam = 0; regionsDecoded = 0; tracksPromoted = 0;
        const double wallMs = runJobs (*this, bodyJobs, 4, [this] (const CuerpoJob& job)
        {
            if (promoteOne (job)) tracksPromoted.fetch_add (1);
        });
        // An empty list ends here too, so bodyReady is not called for it.
        if (wallMs < 0) return;
        recordFillMeasurement (wallMs);
        // One body in memory is enough to pick the first heading, even if other tracks were
        // decoded from disk.
        const auto head = bodiesInRam.load() > 0 ? juce::String ("[E3.2] cuerpos en RAM tras promover | pistas=")
                                                 : juce::String ("[E3.6] regiones desde DISCO tras promover (sin cuerpo en RAM) | pistas=");
        owner.sendDebugMessage (head + juce::String (tracksPromoted.load()) + "/" + juce::String (jobs) + " | regiones decodificadas="
                                + juce::String (regionsDecoded.load()) + " | wall=" + juce::String (juce::roundToInt (wallMs)) + "ms | estimado="
                                + juce::String (rellenoEstimadoSec, 3) + "s");
        if (! threadShouldExit() && owner.bodyReady) owner.bodyReady (phaseSongId, tracksPromoted.load(), jobs, wallMs);
    }

    bool SongLoader::TrackLoaderThread::promoteOne (const CuerpoJob& job)
    {
        if (job.source == nullptr) return false;
        const auto file = archivoLocalExistente (job.url);
        if (file == juce::File()) return false;

        const bool fromDisk = job.source->esCuerpoEnDisco();
        std::unique_ptr<juce::MemoryBlock> body;
        if (! fromDisk)
        {
            body = std::make_unique<juce::MemoryBlock>();
            if (! file.loadFileAsData (*body) || body->getSize() == 0) return false;
        }
        // The memory stream is created without a copy, so the block must outlive the readers made
        // here. Declaring body before reader makes reader go first when the function returns.
        auto open = [&]() -> std::unique_ptr<juce::AudioFormatReader>
        {
            std::unique_ptr<juce::AudioFormatReader> r (fromDisk ? owner.formatManager.createReaderFor (file)
                                                                 : owner.formatManager.createReaderFor (
                                                                       std::make_unique<juce::MemoryInputStream> (*body, false)));
            return padded (std::move (r), job.applyLeadPad);
        };
        auto reader = open();
        if (reader == nullptr) return false;
        if (! fromDisk)
        {
            // A reader has a single read position, so the source is offered its own while the
            // first one decodes the pending regions below.
            auto second = open();
            if (second == nullptr) return false;
            // Declined (a body is already there or pending): body stays here, and the first
            // reader reads from it until this job is done.
            job.source->instalarCuerpo (body, second);
            bodiesInRam.fetch_add (1);
        }
        regionsDecoded.fetch_add (job.source->decodificarRegionesPendientes (*reader, this));
        return true;
    }

    void SongLoader::TrackLoaderThread::runFillOnly()
    {
        const int jobs = (int) fillJobs.size();
        // fillOne reports no result, so the jobs figure logged below counts queued jobs, not
        // successful ones.
        const double wallMs = runJobs (*this, fillJobs, 8, [this] (const FillJob& job) { fillOne (job); });
        if (wallMs < 0) return;
        recordFillMeasurement (wallMs);
        owner.sendDebugMessage ("[F5-FILL] complemento rellenado | jobs=" + juce::String (jobs) + " | wall=" + juce::String (juce::roundToInt (wallMs))
                                + "ms | estimado=" + juce::String (rellenoEstimadoSec, 3) + "s");
    }

    void SongLoader::TrackLoaderThread::fillOne (const FillJob& job)
    {
        auto* track = job.track;
        if (track == nullptr || track->int16Channels == nullptr || track->int16Channels->empty() || job.fromFrame >= job.toFrame)
            return;
        auto reader = padded (openReaderForFill (job.url), job.applyLeadPad);
        if (reader == nullptr || reader->numChannels < 1) return;
        // Each job owns its scratch, so workers share none. One step holds a whole block, which
        // takes 512 KiB per reader channel.
        std::vector<std::vector<int>> scratch (reader->numChannels, std::vector<int> ((size_t) kBloqueDeRelleno));
        std::vector<int*> pointers;
        for (auto& s : scratch) pointers.push_back (s.data());
        // baseFrame is 0 because these channels start at the song's first frame. A failed read or
        // an exit request leaves int16Complete unset, though the bitmap keeps the blocks finished
        // by then.
        if (decodeRangeInto (reader.get(), *track->int16Channels, scratch, pointers, job.fromFrame, job.toFrame - job.fromFrame,
                             &track->filledRegions, *this, 0)
            && job.markComplete)
            track->int16Complete = true;
    }
}
