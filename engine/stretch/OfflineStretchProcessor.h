#pragma once

#include "engine/stretch/OfflineRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace corvantix::stretch
{
/** The stretch cache on disk and the offline render of one track into it. Every member is
    static and keeps no state: a render in progress owns only its temporary file until the
    publishing rename. Any thread unless noted. */
class OfflineStretchProcessor
{
public:
    //==== cache names and stamps ====
    /** When not empty, takes the place of the storage root for names, the last-use marker and
        the practice folder removal (tests). Set before any render starts. */
    static juce::File& cacheRootOverride();

    static juce::String sanitise (const juce::String& id);
    static juce::String carpetaRelativaDelEstirado (const juce::String& songId);
    /** Creates the song's stretch folder as a side effect; the file need not exist. */
    static juce::File getCacheFile (const juce::String& songId, const juce::String& trackId, double ratio,
                                    float semitones, double sampleRate, bool formants);
    static juce::File archivoDelSello (const juce::File& cacheFile);
    static juce::String selloDeFuente (const juce::String& sourceUrl);
    static void escribirSelloDeFuente (const juce::File& cacheFile, const juce::String& sourceUrl);
    static bool cacheVigente (const juce::File& cacheFile, const juce::String& sourceUrl);
    static void markCacheUsed (const juce::String& songId);
    static void deleteStaleCacheVersions (const juce::File& cacheFile);
    static int pruneOtherParamSetsForTrack (const juce::File& cacheFile, const juce::String& trackId);

    static const char* const kLegacyCacheTags[7];

    //==== maintenance: file system work, run on a worker; each returns its log line ====
    static juce::String collectGarbage (const juce::File& storageRoot, const juce::StringArray& keepSongIds,
                                        juce::int64 maxTotalBytes, const juce::StringArray& protectedSongIds,
                                        const std::function<void (const juce::String&)>& log);
    static juce::String clearAll (const juce::File& storageRoot);
    static juce::String clearSong (const juce::File& storageRoot, const juce::String& songId);

    //==== one render ====
    struct RenderStats
    {
        int inputLatency = 0, outputLatency = 0, flushFrames = 0, outputFrames = 0, segments = 0, skippedFrames = 0;
        bool mono = false, formantes = false;
        double totalMs = 0, readMs = 0, writeMs = 0;
    };

    enum Result { rendered = 0, cancelled = 1, readFailed = 2, writeFailed = 3, renderFailed = 4 };

    /** Worker thread. Renders the reader into file as 16-bit FLAC (file must not exist; an
        empty file writes nothing). thread may be null. */
    static int renderStretchedToFile (juce::AudioFormatReader& reader, const juce::File& file, double ratio,
                                      float semitones, double sampleRate, const corvantix::audio::PerfilDeEstiramiento& perfil,
                                      juce::Thread* thread, const std::function<bool()>& shouldCancel,
                                      const std::function<void (double)>& progress, RenderStats* stats);

    static bool pistaConCanalesIguales (juce::AudioFormatReader& reader, int channels, juce::int64 frames,
                                        const std::function<bool()>& shouldCancel);
    static juce::String textoDelDesglose (const RenderStats&);

    enum class Publish { published, cancelled, readFailed, failed };
    /** Worker thread. The publishing protocol of one track: render into the temporary file,
        then rename it over the cache file, stamp it and remove older versions and other
        parameter sets. log receives the lines the protocol writes. */
    static Publish renderAndPublish (juce::AudioFormatReader& reader, const juce::File& cacheFile,
                                     const juce::String& trackId, const juce::String& sourceUrl, double ratio,
                                     float semitones, double sampleRate, const corvantix::audio::PerfilDeEstiramiento& perfil,
                                     juce::Thread* thread, const std::function<bool()>& shouldCancel,
                                     const std::function<void (double)>& progress,
                                     const std::function<void (const juce::String&)>& log, RenderStats* stats);
};
} // namespace corvantix::stretch
