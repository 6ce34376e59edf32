// The preload of a song that will play at another tempo or key: each track is taken from its
// render in the stretch cache, or rendered into it from the original and then taken from it.
#include "engine/loading/Preloader.h"
#include "media/CheckedFlacAudioFormat.h"

#include "media/LeadPadReader.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackPitch.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/StretchProfiles.h"

#include "engine/loading/FillPhases.h"
#include "platform/linux/UsableCores.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace corvantix::loading
{
namespace
{
// Shortens ids for log lines only; an id of fewer than eight characters comes back whole.
juce::String first8 (const juce::String& id) { return id.substring (0, 8); }

// Finds a track's own JSON object by id, the first match winning. A list that is no array, or an
// id that is not in it, gives a void var, so a caller has to cope with a track without properties.
juce::var trackObject (const juce::var& tracks, const juce::String& id)
{
    if (auto* a = tracks.getArray())
        for (const auto& t : *a)
            if (t.getProperty ("id", "").toString() == id)
                return t;
    return {};
}
constexpr juce::int64 kRenderRegion = 131072;   // the fill's region size, as the decode phase uses it
}

bool Preloader::isStretched (const PreloadRequest& r) noexcept
{
    // A tempo counts only when both BPM values are above zero and differ by more than 0.001: 120
    // to 120.0005 is no stretch, 120 to 126 is. A stretchBpm of 0 therefore means the song's own
    // tempo, and the key alone decides.
    return (r.stretchBpm > 0 && r.bpm > 0 && std::abs (r.stretchBpm - r.bpm) > 0.001) || std::abs (r.stretchSemitones) > 0.001;
}

// Decides per track what isStretched() decides per song. run() relies on it to leave a stem
// undecoded, so it has to agree with the no-op test in stretchPhase(): a deferred track has no
// decoded audio that a no-op could keep.
bool Preloader::playsARender (const PreloadRequest& r, const juce::String& instrumentType, const juce::String& trackId)
{
    if (! isStretched (r))
        return false;
    const bool tempoChanged = r.stretchBpm > 0 && r.bpm > 0 && std::abs (r.stretchBpm - r.bpm) > 0.001;
    // A new tempo moves every track, but a new key leaves out those marked skipTranspose. With +2
    // semitones at the same tempo, such a track keeps its decoded original while the others play
    // renders.
    const bool transposed = std::abs (r.stretchSemitones) > 0.001
                         && ! trackPitchOf (instrumentType, trackObject (r.tracksVar, trackId)).skipTranspose;
    return tempoChanged || transposed;
}

// Tells whether one single rate has a valid render for each track that needs one; renders at
// different rates are not combined into a complete set. tracksVar must be an array, which run()
// ensures by calling this only with at least one track.
bool Preloader::cacheAlreadyComplete (double outputRate)
{
    using corvantix::stretch::OfflineStretchProcessor;
    const auto& r = request;
    // New tempo over old, so 120 to 126 BPM gives 1.05. It is exactly 1.0 when the tempo stays,
    // which the no-op test below depends on.
    const double ratio = r.stretchBpm > 0 && r.bpm > 0 && std::abs (r.stretchBpm - r.bpm) > 0.001 ? r.stretchBpm / r.bpm : 1.0;
    // Renders are named by the rate they were made at, which need not be today's output rate.
    for (const double rate : { outputRate, 44100.0, 48000.0 })
    {
        bool complete = true;
        for (const auto& t : *r.tracksVar.getArray())
        {
            auto type = t.getProperty ("instrumentType", "").toString();
            // The same default as in run(). Another one could change skipTranspose, and with it
            // the semitones and the cache file looked up.
            if (type.isEmpty()) type = "MELODIC";
            const auto id = t.getProperty ("id", "").toString();
            auto semitones = (float) r.stretchSemitones;
            if (trackPitchOf (type, t).skipTranspose)
                semitones = 0.0f;
            // Neither tempo nor key changes for this track, so it has no render to look for and
            // cannot make the set incomplete.
            if (std::abs (ratio - 1.0) < 1e-9 && std::abs (semitones) < 0.001f)
                continue;
            // The formant choice is part of what names the cache file. It has to be derived as in
            // stretchPhase(), or this check would look for a file that phase does not write.
            const auto formants = corvantix::audio::llevaFormantes (semitones, corvantix::audio::isVocalTrack (type.toStdString()));
            if (! OfflineStretchProcessor::cacheVigente (OfflineStretchProcessor::getCacheFile (r.songId, id, ratio, semitones, rate, formants),
                                                         t.getProperty ("url", "").toString()))
            {
                // One absent or outdated render rules out this rate; the next rate then starts
                // again from the first track.
                complete = false;
                break;
            }
        }
        if (complete)
            return true;
    }
    return false;
}

// Brings each track to the requested tempo and key, sharing the tracks among workers. It returns
// false only when the run is being stopped. A track that cannot be opened or rendered is logged
// and the phase goes on, so success does not mean that every track has audio.
bool Preloader::stretchPhase (PreloadedSession& session)
{
    using corvantix::stretch::OfflineStretchProcessor;
    const auto& r = request;
    const double ratio = r.stretchBpm > 0 && r.bpm > 0 && std::abs (r.stretchBpm - r.bpm) > 0.001 ? r.stretchBpm / r.bpm : 1.0;
    const auto semitones = (float) r.stretchSemitones;
    juce::Logger::writeToLog ("Preloader: Applying pre-stretch bpmRatio=" + juce::String (ratio) + " semitones=" + juce::String (semitones));
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    const int total = (int) session.tracks.size();
    debug ("[PRELOAD-PERF] stretch phase START | song=" + first8 (r.songId) + " tracks=" + juce::String (total) + " r=" + juce::String (ratio, 4)
           + " st=" + juce::String (semitones, 2));

    // Shared by the workers: the next track to claim, the counters and the weighted progress.
    std::atomic<int> nextTrack { 0 }, done { 0 }, hits { 0 }, noops { 0 }, rendered { 0 };
    // Raised by the worker whose track was interrupted, so that the others claim no further
    // tracks.
    std::atomic<bool> cancelled { false };
    std::vector<juce::int64> weights;
    juce::int64 totalWeight = 0;
    for (const auto& t : session.tracks)
    {
        // A track weighs its length in frames, so long tracks move the progress more than short
        // ones. A deferred track has no buffer to measure and uses the length noted when run()
        // opened it.
        const juce::int64 w = t.floatAudio != nullptr ? t.floatAudio->getNumSamples()
                            : t.int16Audio != nullptr && ! t.int16Audio->empty() ? t.int16Audio->front().largo
                            : t.deferredRender ? t.totalFrames : 1;
        // At least 1 per track, so even an empty one counts and the total is above zero as soon as
        // there is a track.
        weights.push_back (juce::jmax ((juce::int64) 1, w));
        totalWeight += weights.back();
    }
    std::atomic<juce::int64> doneWeight { 0 }, lastProgressMs { 0 };
    const double fillEstimate = fillEstimateSec.load();
    auto sendProgress = [&]
    {
        // With weights of 3000000 and 1000000 frames, finishing the first track gives 3000000 *
        // 100 / 4000000 = 75 percent, while "done" says 1 of 2.
        const int percent = totalWeight > 0 ? (int) juce::jlimit ((juce::int64) 0, (juce::int64) 100, doneWeight.load() * 100 / totalWeight) : 0;
        postEvent (eventObject ({ { "action", "PRELOAD_STRETCH_PROGRESS" }, { "songId", r.songId }, { "done", done.load() }, { "total", total },
                                  { "percent", percent } }));
    };
    // Adds only what this track has gained since its last call, so a repeated or lower fraction
    // takes nothing back. With a weight of 1000, the fractions 0.25, 0.2 and 0.5 add 250, 0 and
    // 250. doneThisTrack belongs to one track on one worker and needs no atomic.
    auto advance = [&] (juce::int64 weight, juce::int64& doneThisTrack, double fraction)
    {
        const auto target = (juce::int64) ((double) weight * juce::jlimit (0.0, 1.0, fraction));
        if (target > doneThisTrack)
        {
            doneWeight.fetch_add (target - doneThisTrack);
            doneThisTrack = target;
        }
        const auto now = (juce::int64) juce::Time::getMillisecondCounter();
        // The workers share one clock, which holds these intermediate events to about one per 150
        // ms however many tracks are rendering.
        if (now - lastProgressMs.load() >= 150)
        {
            lastProgressMs.store (now);
            sendProgress();
        }
    };

    // The track's audio becomes a render's 16-bit channels: whole, or the head window of the
    // render file named (the fill reads the rest from it after activation).
    auto keepRender = [] (PreloadedTrack& t, std::unique_ptr<std::vector<Int16Channel>> channels, juce::int64 frames, const juce::String& headFile,
                          juce::int64 offset, juce::int64 start, juce::int64 end, FilledRegionBitmap regions)
    {
        // The file name doubles as the switch: an empty one means that the channels hold the whole
        // render.
        const bool head = headFile.isNotEmpty();
        t.int16Audio = std::move (channels);
        // Drops the decoded float original, so the track is left with one set of samples, at the
        // new tempo and key.
        t.floatAudio.reset();
        t.headOnlyLayout = t.headValid = head;
        // Index 0 of the channels is this frame of the render. It can lie before headStartFrame,
        // because the buffer begins on a region boundary.
        t.headOffsetFrame = offset;
        t.headStartFrame = start;
        t.headEndFrame = end;
        t.totalFrames = frames;
        t.headSourcePath = headFile;
        t.headFromStretchCache = head;
        t.filledRegions = std::move (regions);
    };

    // A render read back: whole, or for a head-only preload only its head window on the render's
    // time line, the rest left to the fill after activation.
    auto loadRender = [&] (PreloadedTrack& t, const juce::File& file)
    {
        // The second argument makes the format delete the stream if it cannot open it; otherwise
        // the reader owns it.
        std::unique_ptr<juce::AudioFormatReader> reader (corvantix::CheckedFlacAudioFormat().createReaderFor (new juce::FileInputStream (file), true));
        if (reader == nullptr || reader->lengthInSamples <= 0)
            return false;
        const auto frames = reader->lengthInSamples;
        const int ch = (int) reader->numChannels;
        auto channels = std::make_unique<std::vector<Int16Channel>>();
        FilledRegionBitmap regions;
        juce::int64 start = 0, end = frames, alignedStart = 0;
        if (r.headOnly)
        {
            // The request's seconds are on the original time line, so the rate is divided by the
            // ratio. At 48000 Hz and a ratio of 1.25 that is 38400: a head starting at 10 s begins
            // at frame 384000, which is second 8 of the render.
            computeHeadBounds (r, fillEstimate, session.sampleRate / ratio, frames, start, end);
            // computeHeadBounds() may return a start beyond the last frame. Limiting both ends
            // turns that into an empty window, which the tests of end > start below skip.
            start = juce::jlimit ((juce::int64) 0, frames, start);
            end = juce::jlimit ((juce::int64) 0, frames, end);
            juce::int64 alignedEnd = start;
            alignedStart = start;
            if (end > start)
            {
                // Widens the buffer to whole regions: a window of 200000 to 300000 gets room for
                // 131072 to 393216, or up to the last frame if that comes first.
                alignedStart = (start / kRenderRegion) * kRenderRegion;
                alignedEnd = juce::jmin (((end + kRenderRegion - 1) / kRenderRegion) * kRenderRegion, frames);
            }
            // An empty window still gets its channels, with zero frames, so the track has a 16-bit
            // layout either way.
            for (int c = 0; c < ch; ++c)
                channels->emplace_back (juce::jmax ((juce::int64) 0, alignedEnd - alignedStart));
            // Sized for the whole render and not just the head, so that its regions are numbered
            // from the start of the file.
            regions.reset (frames, kRenderRegion);
            if (end > start)
            {
                std::vector<std::vector<int>> scratch ((size_t) ch, std::vector<int> ((size_t) kRenderRegion));
                std::vector<int*> ptrs;
                for (auto& b : scratch) ptrs.push_back (b.data());
                // The range is given in frames of the render, and alignedStart tells where the
                // buffer begins. On failure the track is still untouched, since keepRender() comes
                // last, and the caller can render it anew.
                if (! decodeRangeInto (reader.get(), *channels, scratch, ptrs, start, end - start, &regions, *this, alignedStart))
                    return false;
            }
        }
        else
        {
            for (int c = 0; c < ch; ++c)
                channels->emplace_back (frames);
            if (! SongLoader::readToInt16Chunked (reader.get(), *channels, this, (int) kRenderRegion))
                return false;
        }
        // The path is passed on for a head-only preload alone, because a non-empty path is what
        // marks the track as a head.
        keepRender (t, std::move (channels), frames, r.headOnly ? file.getFullPathName() : juce::String(), alignedStart, start, end, std::move (regions));
        return true;
    };

    // A render made in memory, kept whole as the song's audio.
    auto takeWholeRender = [&] (PreloadedTrack& t, std::unique_ptr<std::vector<Int16Channel>> channels)
    {
        if (channels == nullptr || channels->empty())
            return false;
        const auto frames = channels->front().largo;
        keepRender (t, std::move (channels), frames, {}, 0, 0, frames, {});
        return true;
    };

    // Takes one track through its options in order: nothing to change, a valid cached render, a
    // new render. It returns false only for a stop; a failed track returns true and counts as
    // done, so one bad file does not hold up the song.
    auto processTrack = [&] (PreloadedTrack& t, juce::int64 weight)
    {
        juce::int64 doneThisTrack = 0;
        const double tt = juce::Time::getMillisecondCounterHiRes();
        const auto trk8 = first8 (t.id);
        // A track that keeps its key has its own semitone value of 0, which also enters its cache
        // file name. If the tempo stays too, the decoded original is already right.
        const auto trackSemitones = t.skipTranspose ? 0.0f : semitones;
        if (std::abs (ratio - 1.0) < 1e-9 && std::abs (trackSemitones) < 0.001f)
        {
            ++noops;
            debug ("[PRELOAD-PERF] trk=" + trk8 + juce::String::fromUTF8 (" NO-OP (r=1, st=0) \xe2\x86\x92 se conserva ")
                   + (t.int16Audio != nullptr ? "int16 original (predicho en decode)" : "buffer original sin procesar"));
        }
        else
        {
            const bool vocal = corvantix::audio::isVocalTrack (t.instrumentType.toStdString());
            const auto file = OfflineStretchProcessor::getCacheFile (r.songId, t.id, ratio, trackSemitones, session.sampleRate,
                                                                     corvantix::audio::llevaFormantes (trackSemitones, vocal));
            bool valid = OfflineStretchProcessor::cacheVigente (file, t.url);
            // A cache-only preload is content with a valid file and does not read it. Otherwise a
            // render that cannot be read back counts as a miss and is made again below.
            if (valid && (r.cacheOnly || loadRender (t, file)))
            {
                ++hits;
                debug ("[PRELOAD-PERF] trk=" + trk8 + (r.headOnly ? " cache HIT (disco, int16, HEAD)" : " cache HIT (disco, int16)") + " | read="
                       + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - tt)) + "ms");
            }
            else
            {
                // The original as the song plays it, lead-in pad first.
                const auto openOriginal = [&] { return wrapWithLeadPad (openReader (t.url), r.audioLeadPadSec); };
                // The lead-in pad has to be on before the render, so that the pad is stretched
                // along with the music and stays in proportion to it.
                auto reader = openOriginal();
                if (reader == nullptr || reader->lengthInSamples <= 0)
                    debug ("[PRELOAD-PERF] trk=" + trk8 + " no se pudo abrir el original para el render | " + t.url);
                else
                {
                    const auto profile = corvantix::audio::perfilParaPista (session.sampleRate, trackSemitones, vocal);
                    // A whole preload keeps the render it writes: a cache that cannot take it
                    // (a full disk, a failed rename) still leaves the song its audio.
                    auto memoryOut = ! r.cacheOnly && ! r.headOnly ? std::make_unique<std::vector<Int16Channel>>() : nullptr;
                    const auto outcome = OfflineStretchProcessor::renderAndPublish (
                        *reader, file, t.id, t.url, ratio, trackSemitones, session.sampleRate, profile, this,
                        [this] { return threadShouldExit(); }, [&] (double f) { advance (weight, doneThisTrack, f); },
                        [this] (const juce::String& line) { debug (line); }, nullptr, memoryOut.get());
                    reader.reset();
                    // Checked before anything is counted or kept, so an interrupted render is not
                    // taken for a finished one.
                    if (outcome == OfflineStretchProcessor::Publish::cancelled || threadShouldExit())
                        return false;
                    ++rendered;
                    juce::Logger::writeToLog ("Preloader: Processed and cached stretch for " + t.id);
                    valid = outcome == OfflineStretchProcessor::Publish::published;
                    bool playable = r.cacheOnly;   // a cache-only preload keeps no audio
                    // Samples already in memory are preferred to reading the file back. The file
                    // serves a head-only preload, which asked for no memory copy, or a whole one
                    // whose copy came out empty, and only if it was published.
                    if (! playable && memoryOut != nullptr && ! memoryOut->empty() && memoryOut->front().largo > 0)
                        playable = takeWholeRender (t, std::move (memoryOut));
                    else if (! playable && valid)
                        playable = loadRender (t, file);
                    // Reached when the render could not be published. It is made a second time
                    // because the first one kept no samples in memory.
                    if (! playable && r.headOnly && ! valid)
                    {
                        // No render to read a head from: the whole song at the new tempo, in memory only.
                        if (auto again = openOriginal(); again != nullptr && again->lengthInSamples > 0)
                        {
                            auto whole = std::make_unique<std::vector<Int16Channel>>();
                            const int result = OfflineStretchProcessor::renderStretchedToFile (*again, juce::File(), ratio, trackSemitones, session.sampleRate,
                                                                                                profile, this, [this] { return threadShouldExit(); }, {},
                                                                                                nullptr, whole.get());
                            if (threadShouldExit())
                                return false;
                            if (result == OfflineStretchProcessor::rendered)
                                playable = takeWholeRender (t, std::move (whole));
                        }
                    }
                    if (! playable)
                    {
                        debug ("[STRETCH-CACHE] sin render usable para trk=" + trk8 + juce::String::fromUTF8 (" \xe2\x86\x92 la pista queda sin audio"));
                        // Clears any decoded original as well: it has the old tempo or key and
                        // would not fit the other tracks.
                        t.int16Audio.reset();
                        t.floatAudio.reset();
                    }
                }
            }
        }
        // Tops the track up to its full weight whichever way it went, so no-ops, cache hits and
        // failures also bring the percentage to 100.
        advance (weight, doneThisTrack, 1.0);
        ++done;
        // An event is sent for each finished track regardless of the 150 ms limit, and the limit
        // starts anew from here.
        lastProgressMs.store ((juce::int64) juce::Time::getMillisecondCounter());
        sendProgress();
        return true;
    };
    auto worker = [&]
    {
        for (;;)
        {
            if (threadShouldExit() || cancelled.load())
                return;
            // The atomic counter gives each index to one worker, so tracks are written without a
            // lock. That holds as long as session.tracks is not resized while the workers run.
            const int i = nextTrack.fetch_add (1);
            if (i >= total)
                return;
            if (! processTrack (session.tracks[(size_t) i], weights[(size_t) i]))
            {
                cancelled = true;
                return;
            }
        }
    };

    // The tracks are rendered side by side, leaving two cores to playback on a machine with four or more.
    const int hardware = corvantix::threads::usableCores();
    // The smallest of the requested workers, the cores left over and the tracks, but at least 1.
    // Eight cores, 4 requested and 10 tracks give min(4, 6, 10) = 4; four cores give 2, and three
    // cores give 1.
    const int k = juce::jmax (1, juce::jmin (r.stretchWorkers, hardware >= 4 ? hardware - 2 : 1, juce::jmax (1, total)));
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread is itself a worker.
    for (int w = 1; w < k; ++w)
        helpers.emplace_back (worker);
    worker();
    // The helpers use this function's locals by reference, so all must have ended before it
    // returns, also after a stop.
    for (auto& h : helpers)
        h.join();
    if (cancelled.load() || threadShouldExit())
        return false;

    int int16Count = 0, floatCount = 0;
    for (const auto& t : session.tracks)
    {
        if (t.int16Audio != nullptr) ++int16Count;
        else if (t.floatAudio != nullptr) ++floatCount;
    }
    debug ("[PRELOAD-PERF] stretch phase DONE | song=" + first8 (r.songId) + " tracks=" + juce::String (total) + " (hits=" + juce::String (hits.load())
           + " noop=" + juce::String (noops.load()) + " procesados=" + juce::String (rendered.load()) + ") fmt=int16:" + juce::String (int16Count)
           + "/float32:" + juce::String (floatCount) + " wall=" + juce::String ((juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0, 1)
           + "s | workers=" + juce::String (k));
    // The session is marked as stretched only once all tracks have been through, so a stopped
    // phase leaves these fields alone.
    session.stretchBpm = r.stretchBpm;
    session.stretchSemitones = r.stretchSemitones;
    session.wasPreStretched = true;
    juce::Logger::writeToLog ("Preloader: Pre-stretch complete for " + r.songId + (r.cacheOnly ? " (cacheOnly)" : ""));
    return true;
}
}
