// The preload of a song that will play at another tempo or key: each track is taken from its
// render in the stretch cache, or rendered into it from the original and then taken from it.
#include "engine/loading/Preloader.h"

#include "engine/loading/LeadPadReader.h"
#include "engine/loading/SongLoader.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/StretchProfiles.h"

#include <cmath>

namespace corvantix::loading
{
namespace
{
juce::String first8 (const juce::String& id) { return id.substring (0, 8); }

bool isPercussive (const juce::String& instrumentType)
{
    const auto upper = instrumentType.toUpperCase();
    return upper.contains ("DRUM") || upper.contains ("PERC") || upper == "CLICK";
}

juce::var trackObject (const juce::var& tracks, const juce::String& id)
{
    if (tracks.isArray())
        for (const auto& t : *tracks.getArray())
            if (t.getProperty ("id", "").toString() == id)
                return t;
    return {};
}
}

bool Preloader::isStretched (const PreloadRequest& r) noexcept
{
    return (r.stretchBpm > 0 && r.bpm > 0 && std::abs (r.stretchBpm - r.bpm) > 0.001) || std::abs (r.stretchSemitones) > 0.001;
}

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
    int done = 0, hits = 0, noops = 0, rendered = 0;
    auto progress = [&]
    {
        postEvent (eventObject ({ { "action", "PRELOAD_STRETCH_PROGRESS" }, { "songId", r.songId }, { "done", done }, { "total", total },
                             { "percent", total > 0 ? done * 100 / total : 0 } }));
    };
    auto loadRender = [&] (PreloadedTrack& t, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::FlacAudioFormat().createReaderFor (new juce::FileInputStream (file), true));
        if (reader == nullptr || reader->lengthInSamples <= 0)
            return false;
        auto channels = std::make_unique<std::vector<Int16Channel>>();
        for (int c = 0; c < (int) reader->numChannels; ++c)
            channels->emplace_back (reader->lengthInSamples);
        if (! SongLoader::readToInt16Chunked (reader.get(), *channels, this, 131072))
            return false;
        // The render is whole in memory: a head window of the original no longer applies.
        t.int16Audio = std::move (channels);
        t.floatAudio.reset();
        t.headOnlyLayout = t.headValid = false;
        t.headOffsetFrame = 0;
        t.filledRegions = {};
        return true;
    };

    for (auto& t : session.tracks)
    {
        if (threadShouldExit())
            return false;
        const double tt = juce::Time::getMillisecondCounterHiRes();
        const auto trk8 = first8 (t.id);
        auto trackSemitones = semitones;
        if (isPercussive (t.instrumentType) && ! (bool) trackObject (r.tracksVar, t.id).getProperty ("transposeWithSong", false))
            trackSemitones = 0.0f;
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
            if (valid && (r.cacheOnly || loadRender (t, file)))
            {
                ++hits;
                debug ("[PRELOAD-PERF] trk=" + trk8 + " cache HIT (disco, int16) | read=" + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - tt)) + "ms");
            }
            else
            {
                auto reader = wrapWithLeadPad (openReader (t.url), r.audioLeadPadSec);
                if (reader == nullptr || reader->lengthInSamples <= 0)
                    debug ("[PRELOAD-PERF] trk=" + trk8 + " no se pudo abrir el original para el render | " + t.url);
                else
                {
                    const auto outcome = OfflineStretchProcessor::renderAndPublish (
                        *reader, file, t.id, t.url, ratio, trackSemitones, session.sampleRate,
                        corvantix::audio::perfilParaPista (session.sampleRate, trackSemitones, vocal), this,
                        [this] { return threadShouldExit(); }, {}, [this] (const juce::String& line) { debug (line); }, nullptr);
                    reader.reset();
                    if (outcome == OfflineStretchProcessor::Publish::cancelled || threadShouldExit())
                        return false;
                    ++rendered;
                    juce::Logger::writeToLog ("Preloader: Processed and cached stretch for " + t.id);
                    valid = outcome == OfflineStretchProcessor::Publish::published;
                    // A cache-only preload keeps no audio; otherwise the track plays its render.
                    if (! r.cacheOnly && ! (valid && loadRender (t, file)))
                    {
                        debug ("[STRETCH-CACHE] sin render usable para trk=" + trk8 + juce::String::fromUTF8 (" \xe2\x86\x92 la pista queda sin audio"));
                        t.int16Audio.reset();
                        t.floatAudio.reset();
                    }
                }
            }
        }
        ++done;
        progress();
    }
    debug ("[PRELOAD-PERF] stretch phase DONE | song=" + first8 (r.songId) + " tracks=" + juce::String (total) + " (hits=" + juce::String (hits)
           + " noop=" + juce::String (noops) + " procesados=" + juce::String (rendered) + ") wall="
           + juce::String ((juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0, 1) + "s | workers=1");
    session.stretchBpm = r.stretchBpm;
    session.stretchSemitones = r.stretchSemitones;
    session.wasPreStretched = true;
    juce::Logger::writeToLog ("Preloader: Pre-stretch complete for " + r.songId + (r.cacheOnly ? " (cacheOnly)" : ""));
    return true;
}
}
