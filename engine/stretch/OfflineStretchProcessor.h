#pragma once

#include "engine/loading/Int16MemoryAudioSource.h"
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

    enum Result { rendered = 0, cancelled = 1, readFailed = 2, writeFailed = 3, renderFailed = 4, diskFull = 5 };

    /** Worker thread. Renders the reader into file as 16-bit FLAC (file must not exist; an
        empty file writes nothing). thread may be null. fullOutput, when given, receives the
        whole render as 16-bit channels, headOutput its first 4096 frames (the check of the
        published file); they are filled in the same pass as the file. */
    static int renderStretchedToFile (juce::AudioFormatReader& reader, const juce::File& file, double ratio,
                                      float semitones, double sampleRate, const corvantix::audio::PerfilDeEstiramiento& perfil,
                                      juce::Thread* thread, const std::function<bool()>& shouldCancel,
                                      const std::function<void (double)>& progress, RenderStats* stats,
                                      std::vector<Int16Channel>* fullOutput = nullptr,
                                      std::vector<Int16Channel>* headOutput = nullptr);

    /** The 16-bit value of a float sample: below -1 gives -32768, else the upper half of
        min(x, 1) x (2^31 - 1) rounded half to even (1 gives 32767, 0.5 gives 16384, a tiny
        negative value -1). No dither. */
    static int16_t toInt16 (float sample) noexcept;
    /** A float buffer as 16-bit channels by the rule above, replacing the destination's content. */
    static void quantizeFloatToInt16 (const juce::AudioBuffer<float>& source, std::vector<Int16Channel>& destination);
    /** Logs whether the start of a published cache file matches what the render held in memory. */
    static void verificarParidadDelCache (const juce::File& cacheFile, const std::vector<Int16Channel>& rendered,
                                          const juce::String& trackId, const std::function<void (const juce::String&)>& log);

    static bool pistaConCanalesIguales (juce::AudioFormatReader& reader, int channels, juce::int64 frames,
                                        const std::function<bool()>& shouldCancel);
    static juce::String textoDelDesglose (const RenderStats&);

    /** failed: the file could not be written (a folder that cannot be written, a failed
        write), so nothing usable; diskFull: the same, because the disk took no more;
        renderFailed: the render itself broke its invariant, not the disk; moveFailed: the
        render is whole (and in fullOutput when given) but it could not take the cache file's name. */
    enum class Publish { published, cancelled, readFailed, failed, moveFailed, diskFull, renderFailed };
    /** Worker thread. The publishing protocol of one track: render into the temporary file,
        then rename it over the cache file, stamp it and remove older versions and other
        parameter sets. log receives the lines the protocol writes. */
    static Publish renderAndPublish (juce::AudioFormatReader& reader, const juce::File& cacheFile,
                                     const juce::String& trackId, const juce::String& sourceUrl, double ratio,
                                     float semitones, double sampleRate, const corvantix::audio::PerfilDeEstiramiento& perfil,
                                     juce::Thread* thread, const std::function<bool()>& shouldCancel,
                                     const std::function<void (double)>& progress,
                                     const std::function<void (const juce::String&)>& log, RenderStats* stats,
                                     std::vector<Int16Channel>* fullOutput = nullptr,
                                     std::vector<Int16Channel>* headOutput = nullptr);
};
} // namespace corvantix::stretch
