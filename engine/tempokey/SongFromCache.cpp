// A song asked for at another tempo or key, served whole from the stretch cache: the renders
// are read off the message thread and installed already at the requested tempo and key, with
// the real-time stretch of every bus out of the path.
#include "engine/tempokey/TempoKey.h"
#include "media/CheckedFlacAudioFormat.h"
#include "engine/loading/FloatMemoryAudioSource.h"
#include "engine/stretch/StretchLimits.h"

#include "platform/json/MessageNumbers.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/StretchCacheActivation.h"
#include "media/LeadPadReader.h"
#include "media/WaveformTracks.h"
#include "platform/linux/RegularFile.h"
#include "platform/sonda/TareaMedida.h"

#include <cmath>
#include <map>

using corvantix::json::numberOr;

namespace corvantix::tempokey
{
namespace
{
/** The activation flag for one message-thread phase, whichever way the phase ends. */
struct EnActivacion
{
    // The earlier value is kept and put back instead of a plain false, so a phase that runs inside
    // another one does not clear the flag for the outer phase when it ends.
    explicit EnActivacion (bool& f) : flag (f), before (f) { flag = true; }
    ~EnActivacion() { flag = before; }
    bool& flag;
    const bool before;
};

// The accented letter is spelled as UTF-8 bytes and must pass through fromUTF8, because a plain
// juce::String literal is expected to be ASCII.
const juce::String cacheDeEstirado = juce::String::fromUTF8 ("cach\xc3\xa9 de estirado");

/** The page's peak list when it sent one; otherwise one entry per track as it is installed,
    also a track whose stream failed: the waveform then matches the audio that plays. A render
    already starts with the lead-in pad; an original that needed no render does not. */
juce::var peakListFor (const juce::var& request, const std::vector<corvantix::stretch::CacheEntry>& entries)
{
    const auto pageList = request.getProperty ("peakTracks", {});
    // A list that is missing, empty or not an array counts as not sent, and the list below is
    // built in its place.
    if (const auto* a = pageList.getArray(); a != nullptr && ! a->isEmpty())
        return pageList;
    // The tracks are indexed by id for the lookups below. With emplace the first track of a
    // repeated id wins, and tracks without an id share the empty key.
    std::map<juce::String, juce::var> byId;
    if (const auto* tracks = request.getProperty ("tracks", {}).getArray())
        for (const auto& t : *tracks)
            byId.emplace (t.getProperty ("id", "").toString(), t);
    juce::Array<juce::var> list;
    for (const auto& e : entries)
    {
        // The var holds the counted reference to the object, so the raw pointer taken from it is
        // good for as long as the entry lives.
        juce::var entry (new juce::DynamicObject());
        auto* o = entry.getDynamicObject();
        o->setProperty ("url", e.file.getFullPathName());
        o->setProperty ("instrumentType", e.instrumentType);
        const auto track = byId.find (e.id);
        // The request's own track decides whether it enters the waveform. When the request has no
        // track of that id, the entry being built is asked instead, which is why its url and
        // instrument type are set before this line.
        o->setProperty ("enOnda", corvantix::media::pistaEntraEnLaOnda (track != byId.end() ? track->second : entry));
        o->setProperty ("volume", (double) e.volumeDb);
        o->setProperty (corvantix::media::kPadIncluido, ! e.noOp);
        list.add (entry);
    }
    return list;
}
} // namespace

// Works in two phases: this one checks the request, plans the files, resets the song and hands the
// reading to a thread; installFromStretchCache finishes when the results come back. A false from
// the checks comes before needs.resetSong, so the song's state has not been reset. The last return
// passes on what empezar answers, when the reset has already happened.
bool TempoKey::activateFromStretchCache (const juce::var& m)
{
    JUCE_ASSERT_MESSAGE_THREAD
    corvantix::sonda::TareaMedida task ("activaci\xc3\xb3n", cacheDeEstirado);
    // Covers this call alone. The flag is back to its earlier value while the thread reads, and
    // the install phase raises it again for itself.
    const EnActivacion enCurso (activacionEnCurso);
    const auto songId = m.getProperty ("songId", "").toString();
    const double songBpm = numberOr (m, "bpm", 120.0);
    const double stretchBpm = numberOr (m, "stretchBpm", 0.0);
    const double semitones = numberOr (m, "stretchSemitones", 0.0);
    if (songId.isEmpty())
    {
        sendDebugMessage ("activateFromStretchCache: SKIP (empty songId)");
        return false;
    }
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // tempos; the division below needs a positive divisor.
    if (! (songBpm > 0))
    {
        sendDebugMessage ("activateFromStretchCache: SKIP (pendingBpm=" + juce::String (songBpm) + ")");
        return false;
    }
    // A song at 120 asked for at 90 gives 0.75. Without a requested tempo the ratio is 1.0, which
    // leaves a change of key alone.
    const double ratio = stretchBpm > 0 ? stretchBpm / songBpm : 1.0;
    if (! corvantix::stretch::withinStretchLimits (ratio, semitones))
    {
        // No render was ever made for such a tempo or key: the load reads the originals.
        sendDebugMessage ("activateFromStretchCache: SKIP (ratio=" + juce::String (ratio) + " semi=" + juce::String (semitones) + " out of range)");
        return false;
    }
    const auto tracksVar = m.getProperty ("tracks", {});
    if (! tracksVar.isArray() || tracksVar.size() == 0)
    {
        sendDebugMessage ("activateFromStretchCache: SKIP (no pending tracks)");
        return false;
    }
    const double device = needs.deviceRate.load();
    sendDebugMessage ("activateFromStretchCache: checking " + songId + " bpmRatio=" + juce::String (ratio) + " semi=" + juce::String ((float) semitones)
                      + " deviceSR=" + juce::String (device) + " tracks=" + juce::String (tracksVar.size()));
    auto plan = corvantix::stretch::planFromStretchCache (songId, tracksVar, ratio, semitones, device, [this] (const juce::String& t) { sendDebugMessage (t); });
    if (plan.entries.empty() || ! (plan.sampleRate > 0))
    {
        sendDebugMessage ("activateFromStretchCache: no cache found at any sample rate");
        return false;
    }
    // With no render among the entries the cache has nothing to add, so the caller is told false.
    // A mix goes on: the no-op entries are read from their originals next to the renders of the
    // others.
    if (std::all_of (plan.entries.begin(), plan.entries.end(), [] (const auto& e) { return e.noOp; }))
    {
        sendDebugMessage (juce::String::fromUTF8 ("activateFromStretchCache: todos los tracks son no-op \xe2\x86\x92 carga normal"));
        return false;
    }
    sendDebugMessage ("activateFromStretchCache: Full HIT for " + songId + " (" + juce::String ((int) plan.entries.size()) + " tracks, sr="
                      + juce::String ((int) plan.sampleRate) + ")");

    // What the song will hold: the bodies' bytes for the admission, a render's length for its duration.
    juce::int64 bytes = 0;
    double durationSec = 0.0;
    for (const auto& e : plan.entries)
    {
        // Added before the skip below, so the originals of no-op entries count towards the total
        // too.
        bytes += e.file.getSize();
        // The first render that opens with a usable length and rate gives the duration, and later
        // ones are not opened. For example, 9,600,000 samples at 48,000 are 200 seconds. If none
        // opens, the duration stays 0.
        if (e.noOp || durationSec > 0)
            continue;
        // The stream is released into the reader, which owns it from then on; the true argument
        // has it deleted when the reader cannot be made.
        corvantix::CheckedFlacAudioFormat flac;
        if (std::unique_ptr<juce::AudioFormatReader> r (flac.createReaderFor (e.file.createInputStream().release(), true));
            r != nullptr && r->lengthInSamples >= 1 && r->sampleRate > 0)
            durationSec = (double) r->lengthInSamples / r->sampleRate;
    }
    const auto sections = m.getProperty ("sections", {});
    const double leadPad = numberOr (m, "audioLeadPadSec", 0.0);

    needs.resetSong();   // a new ticket: a load or activation after this one makes its reading stale
    // Never refused: it chooses where the compressed bodies live, memory or disk.
    cacheLoadParams = songLoader->admitirCargaDesdeCache (songId, (int) plan.entries.size(), durationSec, sections, bytes, leadPad > 0 ? leadPad : 0.0);
    needs.startCachedSong (songId, m, songBpm);

    auto residentStarts = corvantix::loading::SongLoader::iniciosResidentesDe (sections);
    // Becomes the earliest start, in whatever order the sections come: 12.5, 4.0 and 8.0 end at
    // 4.0. The separate haveFirst is needed because 0 is also a valid start; taking the minimum
    // against the initial 0 would hide every later one.
    double firstSection = 0.0;
    bool haveFirst = false;
    if (const auto* list = sections.getArray())
        for (const auto& sec : *list)
            if (sec.hasProperty ("startTime"))
            {
                const double st = corvantix::json::number (sec, "startTime");
                firstSection = haveFirst ? juce::jmin (firstSection, st) : st;
                haveFirst = true;
            }
    // Made at the first activation and kept for the following ones.
    if (cargaDesdeCache == nullptr)
        cargaDesdeCache = std::make_unique<corvantix::stretch::CargaDesdeCacheThread> ([this] (const juce::String& t) { sendDebugMessage (t); });
    // Taken after the reset, so it is this activation's own ticket, the one its result is compared
    // with on return.
    const int ticket = getLoadTicket();
    // The job takes a copy of the entries, since the call below moves the plan's away and the
    // install still needs them to count failures and build the peak list. Its target tempo falls
    // back to the song's own when none was requested.
    auto job = std::make_shared<CacheActivation> (CacheActivation { songId, songBpm, stretchBpm > 0 ? stretchBpm : songBpm, (float) semitones,
                                                                    plan.sampleRate, m, plan.entries });
    // The job builds its sources with the parameters of its own admission.
    auto prepare = [this, params = cacheLoadParams] (const corvantix::stretch::CacheEntry& e, double r, const std::vector<double>& starts, double first)
    { return prepararPistaDesdeCache (e, r, starts, first, *params); };
    return cargaDesdeCache->empezar (std::move (plan.entries), ratio, std::move (residentStarts), firstSection, ticket, std::move (prepare),
                                     [this, job] (corvantix::stretch::CargaDesdeCacheThread::Results streams, int jobTicket)
    {
        // Another load may have started while the thread was reading. Its newer ticket makes this
        // result stale, and the streams are dropped without touching the song that replaced it.
        if (jobTicket != getLoadTicket())
        {
            sendDebugMessage ("CargaDesdeCache: descartada (ticket " + juce::String (jobTicket) + " != " + juce::String (getLoadTicket())
                              + juce::String::fromUTF8 ("), otra carga la reemplaz\xc3\xb3"));
            return;
        }
        installFromStretchCache (*job, std::move (streams), jobTicket);
    });
}

// Asks the thread to stop and returns without waiting for it. The thread object stays in place for
// the next activation.
void TempoKey::stopCacheLoad()
{
    if (cargaDesdeCache != nullptr)
        cargaDesdeCache->signalThreadShouldExit();   // stops between tracks; a late result is stale anyway
}

// Builds one playable track by falling back in steps: a compressed source, then 16-bit audio in
// memory, then float audio in memory. The reader is opened first because it proves the file has
// audio and also feeds both memory fallbacks. A null return means the file could not be opened or
// was empty.
std::unique_ptr<TrackStream> TempoKey::prepararPistaDesdeCache (const corvantix::stretch::CacheEntry& e, double bpmRatio,
                                                                    const std::vector<double>& residentStarts, double firstSectionStart,
                                                                    corvantix::loading::ParametrosDeCarga& params)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    // A path that is not a regular file is never opened; the reader stays null and the failure
    // branch below takes it.
    if (corvantix::files::isRegularFile (e.file))
    {
        // An original lacks the lead-in pad that a render already contains, so it is wrapped with
        // one to keep both kinds aligned when they play together.
        if (e.noOp)
            reader = corvantix::loading::wrapWithLeadPad (std::unique_ptr<juce::AudioFormatReader> (songLoader->getFormatManager().createReaderFor (e.file)),
                                                         params.audioLeadPadSec);
        else
        {
            corvantix::CheckedFlacAudioFormat flac;
            reader.reset (flac.createReaderFor (e.file.createInputStream().release(), true));
        }
    }
    if (reader == nullptr || reader->lengthInSamples < 1)
    {
        sendDebugMessage ("activateFromStretchCache: FAILED to open/read (or empty): " + e.file.getFullPathName());
        return nullptr;
    }
    auto s = std::make_unique<TrackStream>();
    juce::String resumen;
    // As a normal load: the render's compressed body with its resident regions decoded.
    if (auto src = songLoader->fuenteComprimidaDesdeArchivo (e.file, e.noOp, e.noOp ? 1.0 : bpmRatio, residentStarts, firstSectionStart, &resumen,
                                                             { 0, 0.0, false }, params))
    {
        sendDebugMessage ("[E3.5] estirada comprimida en RAM | " + resumen);
        s->source = std::move (src);
    }
    else
    {
        sendDebugMessage (juce::String::fromUTF8 ("[E3.5] estirada: no se pudo armar la fuente comprimida para ") + e.id
                          + juce::String::fromUTF8 (" \xe2\x80\x94 sigue en PCM"));
        // Integer audio of up to 16 bits fits in Int16 samples at half the memory of float. Deeper
        // or floating-point audio goes to the float buffer further down.
        if (reader->bitsPerSample >= 1 && reader->bitsPerSample <= 16 && ! reader->usesFloatingPointData)
        {
            // The source receives a plain pointer to these channels, so the stream must own them
            // for as long as it plays.
            s->int16Channels = std::make_unique<std::vector<Int16Channel>>();
            for (unsigned c = 0; c < reader->numChannels; ++c)
                s->int16Channels->emplace_back (reader->lengthInSamples);
            // On a failed read the channels are thrown away and the source stays null, which is
            // what sends the track on to the float read.
            if (corvantix::loading::SongLoader::readToInt16Chunked (reader.get(), *s->int16Channels, nullptr, 131072))
                s->source = std::make_unique<Int16MemoryAudioSource> (s->int16Channels.get());
            else
                s->int16Channels.reset();
        }
        if (s->source == nullptr)
        {
            s->floatBuffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (s->floatBuffer.get(), 0, (int) reader->lengthInSamples, 0, true, true);
            s->source = std::make_unique<FloatMemoryAudioSource> (*s->floatBuffer, true);
        }
    }
    s->url = e.url;
    // Holds a plain pointer to the source, so it can be made only once one of the branches above
    // has set it.
    s->gainStage = std::make_unique<SmoothedGainAudioSource> (s->source.get());
    s->conFiltros = e.conFiltros;
    s->nivelacion = e.nivelacion;
    corvantix::loading::armarLaSalidaDeLaPista (*s);
    // The track's own level, the same as a load of its original: never a default in its place.
    s->gain = e.volumeDb > -60.0f ? corvantix::loading::gananciaDesdeDb (e.volumeDb) : 0.0f;
    // At -60 dB or lower the gain is exactly 0, full silence; anything above that is converted
    // from decibels.
    s->gainStage->setGain (s->gain, 0.0f);
    s->instrumentType = e.instrumentType;
    s->isPercussive = e.isPercussive;
    s->skipTranspose = e.skipTranspose;
    s->busOverride = e.busOverride;
    return s;
}

// The message-thread half of the activation, reached after the ticket check. It turns the thread's
// streams into the same kind of result finishLoad takes, then records the tempo, the key and the
// use of the cache.
void TempoKey::installFromStretchCache (const CacheActivation& job, corvantix::stretch::CargaDesdeCacheThread::Results streams, int ticket)
{
    JUCE_ASSERT_MESSAGE_THREAD
    corvantix::sonda::TareaMedida task ("publicaci\xc3\xb3n", cacheDeEstirado);
    const EnActivacion enCurso (activacionEnCurso);
    auto result = std::make_shared<corvantix::loading::TrackLoadResult>();
    // Six planned entries with five streams returned make one failed track.
    result->failedTracks = (int) job.entries.size() - (int) streams.size();
    // Bound by reference so that each stream can be moved out of the results, which this call
    // owns.
    for (auto& [e, stream] : streams)
    {
        corvantix::loading::LoadedTrack loaded;
        loaded.id = e.id;
        loaded.instrumentType = e.instrumentType;
        loaded.busOverride = e.busOverride;
        loaded.stream = std::move (stream);
        result->loadedTracks.push_back (std::move (loaded));
    }
    // The renders' own rate: the resampler converts it to the output's.
    result->sampleRate = job.sampleRate;
    result->songId = job.songId;
    result->tracks = job.request.getProperty ("tracks", {});
    result->peakTracks = peakListFor (job.request, job.entries);
    needs.keepCachedRequest (job.request, job.songBpm, result->tracks);
    // Holds the target tempo just for the duration of finishLoad and returns to 0 right after, so
    // it must be set before that call.
    cacheActivationBpm = job.targetBpm;
    needs.finishLoad (result, ticket);
    cacheActivationBpm = 0.0;
    targetSemitones = job.semitones;
    // Reached only after an install, so a discarded activation does not mark the song's cache as
    // used here.
    corvantix::stretch::OfflineStretchProcessor::markCacheUsed (job.songId);
    sendDebugMessage ("activateFromStretchCache: Session ready (disk cache) for " + job.songId);
}

void TempoKey::adoptPreStretchedTempo (double bpm)
{
    // The audio already carries the tempo and key: the buses' stretchers stay out of the path.
    for (auto& [id, bus] : needs.groupBuses)
        bus->stagesOutOfThePath (true, false);
    // Must be set before the ratio below, which is computed from it.
    needs.currentBpm = bpm;
    needs.metronome.setBpm (bpm);
    needs.guide.setBpm (bpm);
    // An original tempo of 120 played at 90 gives 0.75, and an unknown tempo on either side gives
    // 1.0. The ratio is still needed with the stretchers out, because the jump mapping on the next
    // line is built from it.
    needs.tempoRatio = (needs.currentBpm > 0 && needs.originalBpm > 0) ? needs.currentBpm / needs.originalBpm : 1.0;
    needs.jumps()->setMapping (needs.tempoRatio, needs.stretchDelaySec, needs.sessionRate.load());
    preStretched = true;
}
} // namespace corvantix::tempokey
