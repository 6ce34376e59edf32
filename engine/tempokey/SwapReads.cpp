// What a track's swap onto its render or back onto its original reads from a disk: a compressed
// source over either file, or either one's audio in memory. Read off the message thread, on the
// originals' reader thread or, when that cannot start, a thread of its own; installed here.
#include "engine/tempokey/TempoKey.h"

#include "media/CheckedFlacAudioFormat.h"
#include "media/LeadPadReader.h"
#include "platform/linux/DetachedThread.h"
#include "platform/linux/RegularFile.h"

namespace corvantix::tempokey
{
namespace
{
using Compressed = std::function<std::unique_ptr<CompressedTrackSource> (const juce::File&, bool leadPad, double ratio, juce::String& summary)>;

TempoKey::SwapRead readSwap (const TempoKey::SwapRequest& q, const Compressed& compressed, juce::AudioFormatManager& formats,
                             double leadPadSec, double songRate, const std::function<bool()>& stopping)
{
    using corvantix::stretch::OriginalsReader;
    TempoKey::SwapRead out;
    juce::String summary, note;
    if (q.verified && q.compressedSession)
    {
        out.source = compressed (q.cacheFile, false, q.ratio, summary);
        if (out.source == nullptr)
            note = " | CACHE NO USABLE: " + summary;
    }
    if (out.source == nullptr && q.rearmFromOriginal)
    {
        const auto original = OriginalsReader::localFileOf (q.url);
        if (original.hasFileExtension ("flac"))
            if ((out.source = compressed (original, true, 1.0, summary)) != nullptr)
                summary = "original con colchon | " + summary;
    }
    if (out.source != nullptr)
        out.log = "[E3.5] aplicar: comprimida | " + summary + note;
    else if (q.verified)
    {
        // The render in memory after all, so the track still plays at the new tempo.
        corvantix::CheckedFlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (q.cacheFile.createInputStream().release(), true));
        out.audio.int16 = reader != nullptr ? OriginalsReader::readAsInt16 (*reader, stopping) : nullptr;
        out.log = "[E3.5] aplicar: cache en memoria (" + q.cacheFile.getFileName() + ")" + note;
    }
    else if (q.rearmFromOriginal || q.readOriginal)
    {
        // No FLAC original to stream: its own audio is read into memory, so the track does not
        // stay behind at the tempo it had.
        if (q.rearmFromOriginal)
            out.log = juce::String::fromUTF8 ("[E3.5] aplicar: sin cache ni original FLAC (") + q.url
                    + juce::String::fromUTF8 (") \xe2\x80\x94 se estaciona en PCM") + note;
        const auto f = OriginalsReader::localFileOf (q.url);
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (corvantix::files::isRegularFile (f))
            reader.reset (formats.createReaderFor (f));
        if (reader = corvantix::loading::wrapWithLeadPad (std::move (reader), leadPadSec); reader != nullptr)
            out.audio = OriginalsReader::readOriginal (*reader, stopping, songRate);
    }
    return out;
}
} // namespace

bool TempoKey::swapNeedsADisk (const corvantix::stretch::StretchTrackResult& r)
{
    return r.channels == nullptr && r.floatAudio == nullptr && (r.verified || r.rearmFromOriginal);
}

TempoKey::SwapRequest TempoKey::swapRequestFor (const juce::String& id, const corvantix::stretch::StretchTrackResult& r, bool compressedSession,
                                                double ratio, bool readOriginal) const
{
    const auto it = tracks.find (id);
    return { id, it != tracks.end() && it->second != nullptr ? it->second->url : juce::String(), r.cacheFile,
             r.verified, r.rearmFromOriginal, compressedSession, readOriginal, ratio };
}

void TempoKey::ensureOriginalsReader()
{
    if (originalsReader == nullptr)
        originalsReader = std::make_unique<corvantix::stretch::OriginalsReader> (
            [formats = threadFormats()] (const juce::File& f) -> std::unique_ptr<juce::AudioFormatReader>
            {
                if (! corvantix::files::isRegularFile (f))
                    return nullptr;
                return std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (f));
            },
            [this] (const juce::String& text) { sendDebugMessage (text); });
}

bool TempoKey::readSwapsOffThisThread (std::vector<SwapRequest> requests, std::function<void (SwapReads)> done)
{
    // The compressed sources are the loader's: it is lent for as long as the reading and what
    // it made live, so a quit while the disk hangs frees it only after them.
    auto* loader = songLoader.get();
    auto lease = loader->lend();
    auto params = loader->shareCurrentParams();
    if (params == nullptr)
        params = std::make_shared<corvantix::loading::ParametrosDeCarga>();
    auto work = [loader, lease, params, requests = std::move (requests), done = std::move (done), formats = threadFormats(),
                 starts = corvantix::loading::SongLoader::iniciosResidentesDe (needs.songSections), leadPadSec = leadPadOfSong(),
                 songRate = needs.sessionRate.load(), alive = needs.engineAlive] (const std::function<bool()>& stopping)
    {
        const Compressed compressed = [&] (const juce::File& f, bool leadPad, double ratio, juce::String& summary) {
            return loader->fuenteComprimidaDesdeArchivo (f, leadPad, ratio, starts, 0.0, &summary, {}, *params);
        };
        auto reads = std::make_shared<SwapReads>();
        for (const auto& q : requests)
        {
            if (stopping())
                return;
            auto read = readSwap (q, compressed, *formats, leadPadSec, songRate, stopping);
            read.loaderLease = lease;
            (*reads)[q.trackId] = std::move (read);
        }
        if (stopping())
            return;
        juce::MessageManager::callAsync ([alive, done, reads] { if (alive->load()) done (std::move (*reads)); });
    };
    ensureOriginalsReader();
    if (originalsReader->startWork (work))
        return true;
    return corvantix::threads::launchDetached ([work] { work ([] { return false; }); });
}
} // namespace corvantix::tempokey
