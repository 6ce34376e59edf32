/*
 * Estimates what a song will occupy in memory and from that fills a ParametrosDeCarga with the
 * choice between memory and disk. The estimate comes from a byte count already known or, failing
 * that, from the sizes of the local track files. Loads from the cache and loads with a track list
 * share admitirCarga, which also records the outcome in ultimaAdmision and writes one summary
 * line. An estimate of 0 means the size cannot be told, and the song then stays in memory.
 */
#include "engine/loading/SongLoader.h"
#include "platform/json/MessageNumbers.h"
#include "engine/loading/LocalTrackFile.h"

// Memory admission of the current song: it always loads; its compressed bodies move to disk
// when they do not fit beside the reserve.
namespace corvantix::loading
{
    namespace
    {
        juce::int64 mb (juce::int64 bytes) { return bytes > 0 ? bytes / 1048576 : 0; }
    }

    // Starts come out in document order, each section's own before its extras, neither sorted nor
    // freed of duplicates. A section with startTime 10 and extras 12 and -1 yields 10, 12.
    std::vector<double> SongLoader::iniciosResidentesDe (const juce::var& secciones)
    {
        std::vector<double> out;
        if (! secciones.isArray()) return out;
        for (const auto& s : *secciones.getArray())
        {
            if (s.hasProperty ("startTime"))
                out.push_back (corvantix::json::number (s, "startTime"));
            const auto extra = s.getProperty ("iniciosExtraSeg", {});
            if (extra.isArray())
                for (const auto& v : *extra.getArray())
                {
                    const double d = corvantix::json::toDouble (v);
                    if (std::isfinite (d) && d >= 0.0) out.push_back (d);
                }
        }
        return out;
    }

    juce::int64 SongLoader::estimarResidenciaComprimida (const juce::var& tracks, const juce::var& sections, int numTracks, juce::int64 knownBytes) const
    {
        int n = numTracks;
        juce::int64 bytes = knownBytes;
        // Both figures must be known; a byte count without a track count falls through to the
        // files. A load from the cache passes no track list, so there the fallback ends in 0.
        if (! (numTracks >= 1 && knownBytes >= 1))
        {
            if (! tracks.isArray() || tracks.size() == 0) return 0;
            n = tracks.size();
            bytes = 0;
            for (const auto& t : *tracks.getArray())
            {
                const auto url = t.getProperty ("url", "").toString();
                // One track that is remote, not FLAC or not found makes the whole estimate 0,
                // since a partial sum would pass for a smaller song.
                if (url.startsWithIgnoreCase ("http") || ! url.endsWithIgnoreCase (".flac")) return 0;
                const auto f = archivoLocalExistente (url);
                if (f == juce::File()) return 0;
                bytes += f.getSize();
            }
        }
        corvantix::streaming::CompressedResidencyShape shape;
        shape.tracks = n;
        shape.bodyBytes = bytes;
        // Counts starts, not sections: one section with a startTime and two valid extra starts
        // adds 3.
        shape.sectionCount = (int) iniciosResidentesDe (sections).size();
        shape.headSeconds = 4.0;
        shape.sectionSeconds = corvantix::streaming::colchonDeSeccionPorReSiembra (reSiembraEstimada);
        shape.reseedSeconds = 4.0;
        return corvantix::streaming::estimateCompressedResidentBytes (shape);
    }

    std::shared_ptr<ParametrosDeCarga> SongLoader::admitirCargaDesdeCache (const juce::String& songId, int numTracks, double durationSec,
                                                                          const juce::var& sections, juce::int64 knownBytes, double audioLeadPadSec)
    {
        auto p = std::make_shared<ParametrosDeCarga>();
        p->ticket = loadTicket;
        p->songId = songId;
        p->audioLeadPadSec = audioLeadPadSec;
        p->reSiembraEstimada = reSiembraEstimada;
        p->fallbackSampleRate = outputSampleRate;
        p->residentStarts = iniciosResidentesDe (sections);
        admitirCarga (*p, numTracks, durationSec, juce::var(), sections, false, knownBytes);
        return p;
    }

    void SongLoader::admitirCarga (ParametrosDeCarga& p, int numTracks, double durationSec, const juce::var& tracks,
                                   const juce::var& sections, bool forceDisk, juce::int64 knownBytes)
    {
        p.backingStoreIsDisk = false;
        p.songDurationSec = durationSec;
        p.stemCount = juce::jmax (1, numTracks);
        {
            // Both fields are reset under one lock, so a thread holding the mutex cannot see the
            // cushion marked resolved with its value already zeroed.
            std::lock_guard<std::mutex> g (p.cushionMutex);
            p.cushionResolved = false;
            p.cushionSec = 0;
        }
        const auto pcmEstimate = corvantix::streaming::estimateSongResidentBytes (numTracks, durationSec, 44100, 2, false);
        // A probe that is not set gives -1, which the log line shows as 0 MB.
        const juce::int64 available = availableMemoryProbe ? availableMemoryProbe() : -1;
        const juce::int64 total = totalMemoryProbe ? totalMemoryProbe() : -1;
        juce::String mode = "pcm";
        auto compressed = estimarResidenciaComprimida (tracks, sections, numTracks, knownBytes);
        juce::int64 shown = compressed;
        bool disk = false;
        // Without an estimate neither forceDisk nor chooseBackingStore has a say; the PCM figure
        // is only what gets reported.
        if (compressed < 1)
        {
            mode = "compressed(est-pcm)";
            shown = pcmEstimate;
        }
        else
        {
            const auto choice = corvantix::streaming::chooseBackingStore ({ compressed, available, total, 0 });
            disk = forceDisk || choice.useDisk;
            mode = disk ? "disk" : "compressed";
            if (disk)
            {
                // Written only when disk is chosen, so it means something only while
                // backingStoreIsDisk is true.
                p.diskBudgetBytes = choice.budgetBytes;
                sendDebugMessage (juce::String ("[E3.6] respaldo=Disk") + (forceDisk ? " (FORZADO por bandera)" : "")
                                  + " | motivo=" + juce::String ((int) choice.motivo) + " presupuesto=" + juce::String (mb (choice.budgetBytes))
                                  + "MB estComprimido=" + juce::String (mb (compressed)) + "MB"
                                  + " | el plan lo arma el loader (mide sin bloquear la interfaz)");
            }
        }
        p.backingStoreIsDisk = disk;
        ultimaAdmision = { mode, shown, pcmEstimate, available, disk };
        const auto line = "LOAD-BEGIN song=" + p.songId.substring (0, 8) + " stems=" + juce::String (numTracks) + " modo=" + mode
                          + " est=" + juce::String (mb (shown)) + " estPcm=" + juce::String (mb (pcmEstimate)) + "MB avail="
                          + juce::String (mb (available)) + "MB total=" + juce::String (mb (total)) + "MB";
        if (memoryBreadcrumb)
            memoryBreadcrumb (line);
        else
            juce::Logger::writeToLog (line);
    }
}
