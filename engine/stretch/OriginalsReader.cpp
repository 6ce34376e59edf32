/*
 * Reads whole audio files into memory on a background thread and hands the result back on the
 * message thread. start() packs the file loop into a job for startWork(), which first lets go of
 * the previous thread, then runs the job on a new one. Object and thread share only a Run, with
 * the stop request and the end flag, and the alive flag that a posted answer checks before calling
 * back. A thread still busy when it must be let go is detached, so it has to work from its own
 * copies.
 */
#include "engine/stretch/OriginalsReader.h"

#include "media/LeadPadReader.h"
#include "engine/stretch/BufferReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace corvantix::stretch
{
OriginalsReader::OriginalsReader (ReaderFactory r, Log l, Waits w) : readers (std::move (r)), log (std::move (l)), waits (w) {}

OriginalsReader::~OriginalsReader()
{
    // An answer already posted to the message thread finds this false and drops its callback.
    alive->store (false);
    if (run != nullptr)
    {
        run->stopping.store (true);
        if (! waitForEnd (waits.teardown))
        {
            if (log)
                log ("LecturaDeOriginales: la lectura sigue viva al cerrar (disco degradado); termina sola, nunca se mata");
            // Destroying a std::thread that is still joinable ends the program, so it is detached;
            // its own share of the Run keeps the flags alive.
            worker.detach();
            return;
        }
    }
    if (worker.joinable())
        worker.join();
}

void OriginalsReader::stop()
{
    if (run != nullptr)
        run->stopping.store (true);
}

// Needs a run. True once the thread has marked its end, even if that came before the call; false
// on timeout. With 0 ms it only checks the flag.
bool OriginalsReader::waitForEnd (int ms)
{
    std::unique_lock<std::mutex> g (run->lock);
    return run->ended.wait_for (g, std::chrono::milliseconds (std::max (0, ms)), [this] { return run->finished; });
}

void OriginalsReader::leavePrevious()
{
    if (run != nullptr)
    {
        run->stopping.store (true);
        if (! waitForEnd (0))
        {
            // Joining it could hold the message thread for as long as the disk hangs.
            if (log)
                log ("LecturaDeOriginales: la lectura anterior sigue en el disco; termina sola, nunca se espera ni se mata");
            worker.detach();
        }
    }
    if (worker.joinable())
        worker.join();   // it has returned or is about to
    run.reset();
}

std::unique_ptr<std::vector<Int16Channel>> OriginalsReader::readAsInt16 (juce::AudioFormatReader& reader,
                                                                        const std::function<bool()>& shouldStop)
{
    if (reader.usesFloatingPointData || reader.bitsPerSample < 1 || reader.bitsPerSample > 16 || reader.lengthInSamples < 1
        || reader.numChannels < 1)
        return nullptr;
    const int channels = (int) reader.numChannels;
    auto out = std::make_unique<std::vector<Int16Channel>>();
    for (int c = 0; c < channels; ++c)
        out->emplace_back (reader.lengthInSamples);
    constexpr int block = 131072;
    std::vector<std::vector<int>> scratch ((size_t) channels, std::vector<int> (block));
    std::vector<int*> ptrs;
    for (auto& s : scratch)
        ptrs.push_back (s.data());
    for (juce::int64 p = 0; p < reader.lengthInSamples; p += block)
    {
        if (shouldStop && shouldStop())
            return nullptr;
        // The last block is shorter: 300000 frames are read as 131072, 131072 and 37856.
        const int n = (int) std::min<juce::int64> (block, reader.lengthInSamples - p);
        if (! reader.read (ptrs.data(), channels, p, n, false))
            return nullptr;
        // The reader delivers integers left-justified in 32 bits, so the top half is the 16-bit
        // sample: 1000 arrives as 65536000 and comes back as 1000. An 8-bit 5 becomes 1280, the
        // same level.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                (*out)[(size_t) c].datos[(size_t) (p + i)] = (int16_t) (scratch[(size_t) c][(size_t) i] >> 16);
    }
    return out;
}

OriginalsReader::Original OriginalsReader::readOriginal (juce::AudioFormatReader& reader, const std::function<bool()>& shouldStop,
                                                         double songRate)
{
    Original o;
    if (reader.lengthInSamples < 1 || reader.numChannels < 1 || reader.lengthInSamples > 0x7fffffff)
        return o;
    // Tested before the bit depth, so a 16-bit file at 44100 in a 48000 song comes back as float.
    // Rates within 0.5 Hz count as equal.
    if (songRate > 0 && std::abs (reader.sampleRate - songRate) > 0.5)
    {
        o.floats = readResampled (reader, songRate, shouldStop);
        return o;
    }
    if (! reader.usesFloatingPointData && reader.bitsPerSample >= 1 && reader.bitsPerSample <= 16)
    {
        o.int16 = readAsInt16 (reader, shouldStop);
        return o;
    }
    const int frames = (int) reader.lengthInSamples;
    auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader.numChannels, frames);
    constexpr int block = 131072;
    for (int p = 0; p < frames; p += block)
    {
        if (shouldStop && shouldStop())
            return o;
        if (! reader.read (buffer.get(), p, std::min (block, frames - p), p, true, true))
            return o;
    }
    // Handed over only when complete: a stop or failed read above returns an empty Original, not
    // half a file.
    o.floats = std::move (buffer);
    return o;
}

juce::File OriginalsReader::localFileOf (const juce::String& url)
{
    const auto path = url.startsWith ("file://") ? url.substring (7) : url;
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool OriginalsReader::start (std::vector<Request> requests, double leadPadSec, double songRate, std::function<void (Originals)> done)
{
    return startWork ([readers = readers, requests = std::move (requests), leadPadSec, songRate, done = std::move (done), a = alive]
                      (const std::function<bool()>& stopping)
    {
        // Original is move-only, while the posted callback must be copyable, hence the shared
        // pointer.
        auto originals = std::make_shared<Originals>();
        for (const auto& r : requests)
        {
            if (stopping())
                return;
            const auto file = localFileOf (r.url);
            // The first successful read of a track wins; after a failed one, a later request with
            // the same id is still tried.
            if (file == juce::File() || originals->count (r.trackId) > 0)
                continue;
            if (auto reader = corvantix::loading::wrapWithLeadPad (readers (file), leadPadSec))
                if (auto data = readOriginal (*reader, stopping, songRate); ! data.empty())
                    (*originals)[r.trackId] = std::move (data);
        }
        // A stop during the last file leaves the loop normally, so without this check an
        // incomplete set would be posted.
        if (stopping())
            return;
        juce::MessageManager::callAsync ([a, done, originals] { if (a->load()) done (std::move (*originals)); });
    });
}

bool OriginalsReader::startWork (std::function<void (const std::function<bool()>& stopping)> work)
{
    // Must come first: assigning to a worker that is still joinable would end the program.
    leavePrevious();
    auto next = std::make_shared<Run>();
    try
    {
        // The thread holds only what it was given: a reading left to end on its own reaches
        // nothing of this object.
        worker = std::thread ([next, work = std::move (work)]
        {
            struct Ended
            {
                Run& r;
                ~Ended()
                {
                    {
                        // Set under the lock so that a waiter cannot miss the end between checking
                        // the flag and going to sleep.
                        std::lock_guard<std::mutex> g (r.lock);
                        r.finished = true;
                    }
                    r.ended.notify_all();
                }
            } ended { *next };
            work ([next] { return next->stopping.load(); });
        });
    }
    catch (const std::system_error&)
    {
        if (log)
            log ("LecturaDeOriginales: no se pudo arrancar el hilo");
        // The run was already reset, so stop() and the destructor find nothing to wait for.
        return false;
    }
    run = std::move (next);
    return true;
}
} // namespace corvantix::stretch
