#include "engine/song/Song.h"
#include "engine/loading/CompressedTrackSource.h"
#include "platform/json/MessageNumbers.h"
#include "platform/linux/DetachedThread.h"
#include "platform/linux/FreedMemory.h"

#include <cmath>

using namespace corvantix::loading;

namespace corvantix::song
{

namespace
{
juce::String first8 (const juce::String& s) { return s.substring (0, 8); }

bool isOneOfFromOneToSix (juce::juce_wchar c) { return c >= '1' && c <= '6'; }

struct GroupTable
{
    std::map<juce::String, juce::String> byType;

    GroupTable()
    {
        const std::pair<const char*, const char*> rows[] = {
            { "click", "CLICK" }, { "guide", "CUES" }, { "drums", "DRUMS" },
            { "percussion", "PERC CAJON CONGAS BONGOS DJEMBE TIMBALES TAMBOURINE SHAKER COWBELL GUIRO CLAPS SNAPS STOMPS SLEIGH_BELLS JANGGU BEATBOX" },
            { "loops", "LOOP" }, { "bass", "BASS SYNTH_BASS DOUBLE_BASS" }, { "piano", "PIANO" },
            { "keys", "KEYS SYNTH ORGAN RHODES EPIANO CLAVINET MELLOTRON ARP" },
            { "electric_gtr", "GUITAR_EL GUITAR_EL_RHYTHM GUITAR_EL_LEAD LAP_STEEL" }, { "acoustic_gtr", "GUITAR_AC DOBRO" },
            { "strings", "STRINGS VIOLIN CELLO HARP VIOLA ORCHESTRA" },
            { "brass", "HORNS TRUMPET SAXOPHONE FLUTE WOODWINDS TROMBONE TUBA FRENCH_HORN CLARINET OBOE BAGPIPES" },
            { "pad", "PAD" },
            { "vocals", "VOCALS BGV CHOIR VOCAL_FX BGV_FX VOX_CHOP VOCODER VOCAL_LOOP SOPRANO ALTO TENOR BARITONE OOHS KIDS SPOKEN_WORD" },
            { "fx", "FX" },
        };
        for (const auto& [group, types] : rows)
            for (const auto& t : juce::StringArray::fromTokens (types, " ", ""))
                byType[t] = group;
    }
};
} // namespace

juce::String Song::getGroupForInstrument (const juce::String& instrumentType, const std::map<juce::String, juce::String>& overrides)
{
    auto type = instrumentType;
    // Numbered guitar and keyboard stems share their family's bus.
    if (type.length() == 11 && type.startsWith ("GUITAR_EL_") && isOneOfFromOneToSix (type[10]))
        type = "GUITAR_EL";
    else if (type.length() == 6 && type.startsWith ("KEYS_") && isOneOfFromOneToSix (type[5]))
        type = "KEYS";
    if (const auto it = overrides.find (type); it != overrides.end())
        return it->second;
    static const GroupTable table;
    const auto it = table.byType.find (type);
    return it != table.byType.end() ? it->second : juce::String ("aux");
}

juce::var Song::largosDePistasParaLaInterfaz (double rate, double ratio, double latency) const
{
    juce::Array<juce::var> out;
    if (rate <= 0)
        return out;
    for (const auto& [id, t] : tracks)
    {
        const auto samples = t->source != nullptr ? t->source->getTotalLength() : 0;
        if (samples <= 0)
            continue;
        double seconds = (double) samples / rate;
        if (ratio != 1.0)
            seconds = (latency > 0 && latency < seconds ? seconds - latency : seconds) * ratio;
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("segundos", seconds);
        out.add (juce::var (o));
    }
    return out;
}

//==============================================================================
Song::Song (Needs n) : needs (std::move (n))
{
    mezclador.rampsApply = [this] { return needs.rampsApply(); };
    mezclador.clickStripGain = &needs.clickStripGain;
    mezclador.alRecalcularLaCuenta = [this] (const corvantix::loading::MezclaDeCuenta& m) { aplicarMezclaDeCuenta (m); };
}

void Song::createLoader()
{
    loader = std::make_unique<SongLoader>();
    loader->eventSink = needs.emit;
    loader->memoryBreadcrumb = needs.memoryBreadcrumb;
    // Posted by the loader with its ticket; the loader itself lives no longer than the song.
    loader->finalizer = [this] (std::shared_ptr<TrackLoadResult> r) { finalizeTrackLoad (r, r != nullptr ? r->ticket : -1); };
}

void Song::loadSession (const juce::var& message)
{
    const double stretchBpm = corvantix::json::numberOr (message, "stretchBpm", 0.0);
    if ((stretchBpm > 0 || std::abs (corvantix::json::numberOr (message, "stretchSemitones", 0.0)) > 0.001))
    {
        songMidiCues = message.hasProperty ("midiCues") ? message.getProperty ("midiCues", {}) : juce::var (juce::Array<juce::var>());
        if (needs.activateFromStretchCache (message))
        {
            sendDebugMessage ("Native: LOAD_SONG cache HIT for " + message.getProperty ("songId", "").toString());
            return;
        }
    }
    auto request = SolicitudDeCarga::desdeMensaje (message);
    // The page keeps the parked next song through this load when it asks to.
    if ((bool) message.getProperty ("keepPreload", false))
        needs.keepParkedSongThroughLoad (request.songId);

    reset();
    needs.forgetFailedPadFiles();

    // The click falls back to one metre until the song's map arrives again.
    timeSignatureMap.clear();
    needs.metronome.setTimeSignatureMap ({});
    const auto ts = message.getProperty ("timeSignature", {});
    if (ts.isArray() && ts.size() >= 2 && corvantix::json::toInt (ts[0]) > 0 && corvantix::json::toInt (ts[1]) > 0)
        setTimeSignature (corvantix::json::toInt (ts[0]), corvantix::json::toInt (ts[1]));
    needs.guideForSong (request.sections, request.bpm, metreNumerator, metreDenominator);

    // The song's beats, at the tempo they were measured at, drive the click from the first play.
    if (const int beats = entregarGolpesAlClickYALaGuia (request.beatmap, request.bpm); beats > 0)
        sendDebugMessage ("AudioEngine: Loaded beatmap with " + juce::String (beats) + " entries | metroTS="
                          + juce::String (metreNumerator) + "/" + juce::String (metreDenominator));

    if (request.tracks.isArray())
    {
        loadStartMs = juce::Time::getMillisecondCounterHiRes();
        loadBpm = request.bpm;
        numBars = request.numBars;
        skipPeaks = request.skipPeaks;
        needs.waveform().setCurrentLeadPadSec (request.audioLeadPadSec > 0 ? request.audioLeadPadSec : 0.0);
        songTracks = request.tracks;
        songSections = request.sections;
        songBeatmap = request.beatmap;
    }
    // The song's MIDI cues take over once it is loaded; a song without any clears the last one's.
    songMidiCues = message.hasProperty ("midiCues") ? message.getProperty ("midiCues", {}) : juce::var (juce::Array<juce::var>());
    loader->outputSampleRate = needs.deviceRate.load();
    loader->reSiembraEstimada = needs.reSiembraEstimada;
    if (needs.availableMemory)
        loader->availableMemoryProbe = needs.availableMemory;
    loader->loadSession (request);
}

void Song::cancelLoad()
{
    loader->cancel();
    needs.cancelCacheReading();   // stops between tracks; a late result is stale anyway
    sendDebugMessage ("AudioEngine: cancelLoad | ticket=" + juce::String (loader->getLoadTicket()));
}

void Song::finalizeTrackLoad (std::shared_ptr<TrackLoadResult> result, int ticket)
{
    if (result == nullptr)
        return;
    if (ticket != loader->getLoadTicket())
    {
        juce::Logger::writeToLog ("finalizeTrackLoad: ABORTING - superseded (ticket " + juce::String (ticket) + " vs "
                                  + juce::String (loader->getLoadTicket()) + ")");
        return;
    }
    const double t0 = juce::Time::getMillisecondCounterHiRes();

    for (auto& loaded : result->loadedTracks)
    {
        auto& stream = loaded.stream;
        if (stream == nullptr || stream->tap == nullptr)
            continue;
        auto group = GroupBus::GROUP_IDS.contains (loaded.busOverride) ? loaded.busOverride : getGroupForInstrument (loaded.instrumentType);
        juce::String suffix;
        auto* bus = getGroupBus (group);
        if (bus == nullptr)
        {
            group = "aux";
            bus = getGroupBus (group);
            suffix = " (fallback)";
        }
        // Out of any bus before it is replaced, so no stage reads a destroyed track.
        if (auto old = tracks.find (loaded.id); old != tracks.end())
        {
            if (auto* oldBus = getGroupBus (trackGroups[loaded.id]))
                oldBus->mixerFor (old->second->skipTranspose).removeInputSource (old->second->tap.get());
            loader->releaseTrack (std::move (old->second));
            tracks.erase (old);
        }
        stream->group = group;
        bus->mixerFor (stream->skipTranspose).addInputSource (stream->tap.get());
        juce::Logger::writeToLog (juce::String::fromUTF8 ("finalizeTrackLoad: Track ") + loaded.id + " (" + loaded.instrumentType
                                  + juce::String::fromUTF8 (") \xe2\x86\x92 bus ") + group + suffix);
        if (loaded.instrumentType.startsWith ("GUITAR"))
            sendDebugMessage ("[GTR-NATIVE] finalizeTrackLoad id=" + loaded.id + " inst=" + loaded.instrumentType + " group=" + group
                              + " routed=" + (suffix.isEmpty() ? "OK" : "AUX-FALLBACK") + " gain=" + juce::String (stream->gain, 3));
        trackGroups[loaded.id] = group;
        tracks[loaded.id] = std::move (stream);
    }
    const double tRoute = juce::Time::getMillisecondCounterHiRes();

    // Tempo and key back to the song's own; the stretchers stay out of the path (out before the
    // tempo is set, so it finds nothing to realign in the new song).
    needs.backToSongTempoAndKey (loadBpm);

    activeSongId = currentSongIdForStretch = result->songId;
    sessionTicket = ticket;
    peaksSkipped = false;
    if (skipPeaks)
    {
        juce::Logger::writeToLog ("finalizeTrackLoad: Skipping peak generation (frontend has cached peaks)");
        peaksSkipped = true;
    }
    skipPeaks = false;
    needs.waveform().requestPeaksForLoad (*result, ticket, peaksSkipped, numBars);
    const double tReset = juce::Time::getMillisecondCounterHiRes();

    needs.setSessionSampleRate (result->sampleRate);
    prepareMusicChainForSession();
    needs.transport.setNextReadPosition (0);
    if (! needs.followersRunning())
        needs.metronome.pendingSeekTime = -1.0;
    needs.metronome.seekToTime (0.0, false, false);

    // A song without tracks still runs for its bars, so the click and pads have a clock.
    juce::int64 virtualLength = 0;
    const double session = needs.sessionRate.load();
    const double currentBpm = needs.currentBpm();
    if (tracks.empty() && numBars >= 1 && currentBpm > 0 && metreNumerator >= 1 && metreDenominator >= 1)
    {
        const double length = numBars * metreNumerator * (4.0 / metreDenominator) * (60.0 / currentBpm);
        virtualLength = juce::jmax ((juce::int64) 0, (juce::int64) ((length + 30.0) * session));
        juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Click+Pad virtual clock enabled \xe2\x80\x94 ") + juce::String (numBars)
                                  + " bars = " + juce::String (length, 2) + "s (" + juce::String (virtualLength) + " samples, +30s tail)");
        sendDebugMessage ("CLICKPAD virtualClock: " + juce::String (length) + "s (" + juce::String (numBars) + " bars @"
                          + juce::String (currentBpm, 1) + " BPM) +30s tail");
    }
    needs.busMixer.setVirtualLength (virtualLength);
    needs.songMixer.setVirtualLength (virtualLength);

    auto& deviceManager = needs.devices;
    auto* device = deviceManager.getCurrentAudioDevice();
    const double actual = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    const double deviceRate = needs.deviceRate.load();
    const double ratio = (deviceRate > 0 && session > 0 && std::abs (session - deviceRate) > 1.0) ? session / deviceRate : 1.0;
    sendDebugMessage ("[SR-DEBUG] finalizeTrackLoad: fileSR=" + juce::String (session, 0) + " deviceSampleRate=" + juce::String (deviceRate, 0)
                      + " actualDeviceSR=" + juce::String (actual, 0) + " setupSR=" + juce::String (deviceManager.getAudioDeviceSetup().sampleRate, 0)
                      + " resamplerRatio=" + juce::String (ratio, 6) + " driver=" + (device != nullptr ? device->getTypeName() : "null")
                      + " device=" + (device != nullptr ? device->getName() : "null"));
    if (device != nullptr && std::abs (deviceRate - actual) > 1.0)
        sendDebugMessage ("[SR-DEBUG] *** WARNING *** deviceSampleRate(" + juce::String (deviceRate, 0) + ") != actualDeviceSR("
                          + juce::String (actual, 0) + juce::String::fromUTF8 (") \xe2\x80\x94 resampler ratio may be WRONG!"));
    juce::Logger::writeToLog ("AudioEngine: Async Session Loaded. File sample rate: " + juce::String (session) + " Hz, Device: "
                              + juce::String (deviceRate) + " Hz, Tracks: " + juce::String ((int) tracks.size()));

    // A fade-out left from the previous song does not carry over.
    needs.musicFader()->postEngineRequest (1.0f, 0.02f);
    updateGains();
    sessionReady = true;
    needs.songLoaded.store (true, std::memory_order_release);

    const double tEnd = juce::Time::getMillisecondCounterHiRes();
    if (loadStartMs > 0)
    {
        sendDebugMessage ("[RAM-PERF] LOAD wall total=" + juce::String ((tEnd - loadStartMs) / 1000.0, 2) + "s | finalize="
                          + juce::String (juce::roundToInt (tEnd - t0)) + "ms (route=" + juce::String (juce::roundToInt (tRoute - t0)) + " reset=" + juce::String (juce::roundToInt (tReset - tRoute))
                          + " transport=" + juce::String (juce::roundToInt (tEnd - tReset)) + ") | tracks=" + juce::String ((int) tracks.size())
                          + " | song=" + first8 (activeSongId));
        loadStartMs = 0;
    }
    const juce::int64 available = loader->availableMemoryProbe ? loader->availableMemoryProbe() : -1;
    needs.memoryBreadcrumb ("LOAD-OK song=" + first8 (result->songId) + " tracks=" + juce::String ((int) tracks.size()) + " avail="
                            + juce::String (available > 0 ? available / (1024 * 1024) : 0) + "MB");

    needs.setMidiCues (songMidiCues);
    if (! needs.hasListener())
        return;
    juce::int64 longest = virtualLength;
    for (const auto& [id, t] : tracks)
        if (t->source != nullptr)
            longest = juce::jmax (longest, t->source->getTotalLength());
    const double duration = session > 0 ? (double) longest / session : 0.0;
    const double originalBpm = needs.originalBpm();
    const double tempoRatioNow = originalBpm > 0 ? currentBpm / originalBpm : 1.0;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "SESSION_LOADED");
    o->setProperty ("trackCount", (int) tracks.size());
    o->setProperty ("sampleRate", session);
    // A body still on its way: a head-opened track's, or one the activation has queued.
    o->setProperty ("bodyReady", cuerposComprimidosPresentes() && ! needs.activationBodiesPending());
    o->setProperty ("audioDuration", tempoRatioNow == 1.0 ? duration : duration * tempoRatioNow);
    o->setProperty ("largosDePistas", largosDePistasParaLaInterfaz (session, tempoRatioNow, 0.0));
    const bool fromPreload = needs.activatingFromPreload(), preStretchedNow = needs.installedFromStretchCache();
    if (fromPreload || preStretchedNow)
    {
        o->setProperty ("wasPreloaded", fromPreload);
        o->setProperty ("wasPreStretched", preStretchedNow);
    }
    o->setProperty ("songId", result->songId);
    o->setProperty ("failedTracks", result->failedTracks);
    needs.emit (juce::var (o));
}

bool Song::cuerposComprimidosPresentes() const
{
    // A compressed track opened from its head waits for its body from the body phase; one whose
    // body streams from disk has it already.
    for (const auto& [id, t] : tracks)
        if (auto* c = dynamic_cast<const CompressedTrackSource*> (t->source.get()))
            if (! c->esCuerpoEnDisco() && c->bytesDelCuerpoEnMemoria() <= 0)
                return false;
    return true;
}

void Song::prepareMusicChainForSession()
{
    // Only a change of rate needs the chain prepared again; the new tracks were prepared by
    // their bus mixer when they were added. The transport lets go of the chain meanwhile.
    const double session = needs.sessionRate.load();
    if (session <= 0 || std::abs (session - preparedSessionRate) < 0.5)
        return;
    prepareRateAhead (session);   // done already when an activation came this way
    preparedSessionRate = session;
    auto* device = needs.devices.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    // The router reads the bus taps on the audio thread outside the transport too, so the
    // chain is prepared between two callbacks. This runs only when a load changes the song's
    // rate, with the music stopped, and holds the callback for one prepare at most. A change of
    // song holds the router off the song's sources meanwhile: the callback goes on untouched.
    auto* resampler = needs.resampler();
    const int block = device->getCurrentBufferSizeSamples();
    needs.transport.setSource (nullptr);
    if (needs.router.isHeldForChange())
        resampler->prepareToPlay (block, needs.deviceRate.load());
    else
    {
        const juce::ScopedLock betweenCallbacks (needs.devices.getAudioCallbackLock());
        resampler->prepareToPlay (block, needs.deviceRate.load());
    }
    needs.transport.setSource (resampler);
    // Freeing the stretchers the prepare replaced takes long too: not on the way to the song's start.
    auto replaced = std::make_shared<std::vector<std::unique_ptr<corvantix::stretch::RealtimeStretcher>>>();
    forEachStretchStage ([&replaced] (StretchAudioSource& s)
    {
        if (auto old = s.takeReplacedStretcher())
            replaced->push_back (std::move (old));
    });
    if (! replaced->empty())
        corvantix::threads::launchDetached ([held = std::move (replaced)]() mutable { held.reset(); });
}

void Song::forEachStretchStage (const std::function<void (StretchAudioSource&)>& f) const
{
    for (const auto& id : GroupBus::GROUP_IDS)
        if (auto* bus = getGroupBus (id))
            for (auto* stage : { bus->stretch.get(), bus->keyKeepingStretch.get() })
                if (stage != nullptr)
                    f (*stage);
}

void Song::prepareRateAhead (double songRate)
{
    // The buses' stretchers take far longer to build for a rate than a callback lasts: they are
    // built while the audio thread goes on, and the chain's prepare only swaps them in.
    auto* device = needs.devices.getCurrentAudioDevice();
    const double deviceRate = needs.deviceRate.load();
    if (device == nullptr || songRate <= 0 || deviceRate <= 0 || std::abs (songRate - preparedSessionRate) < 0.5)
        return;
    const int stageBlock = ZeroLatencyResamplingSource::inputBlockFor (device->getCurrentBufferSizeSamples(), songRate / deviceRate);
    forEachStretchStage ([stageBlock, songRate] (StretchAudioSource& s) { s.prepareRateAhead (stageBlock, songRate); });
}

//==============================================================================
void Song::unrouteAllTracks()
{
    for (auto& [id, t] : tracks)
        if (auto* bus = getGroupBus (trackGroups[id]))
            bus->mixerFor (t->skipTranspose).removeInputSource (t->tap.get());
    trackGroups.clear();
}

bool Song::dropSession()
{
    sessionReady = false;
    const bool wasPlaying = needs.transport.isPlaying();
    needs.transport.stop();
    // A song that ran to its end stopped its transport alone and left the click and the guide
    // running: they would sound the next song's first beats before it starts.
    if (needs.followersQuiet)
        needs.followersQuiet();
    needs.songLoaded.store (false, std::memory_order_release);
    activeSongId.clear();
    ++resetGeneration;
    needs.forgetLoopRegion();

    // The loader's workers are never waited for on this thread: the ticket makes their result
    // stale and the loader joins them when it retires them.
    loader->cancel();
    needs.cancelStretchWork();
    return wasPlaying;
}

void Song::reset()
{
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    sendDebugMessage ("[TRANSITION] reset() ENTER | buffersHaveStftDelay=false | songId=" + first8 (currentSongIdForStretch)
                      + " | tMs=" + juce::String (juce::Time::getMillisecondCounter()));
    // noted before the workers are told to stop
    const juce::String stretcher = needs.stretcherRunning() ? "RUNNING" : "idle", peaks = needs.peaksRunning() ? "RUNNING" : "idle";
    const bool wasPlaying = dropSession();
    sendDebugMessage ("[TRACK-AUDIT] reset() thread waits done | elapsed=" + juce::String (juce::Time::getMillisecondCounterHiRes() - t0, 1)
                      + "ms | stretcher=" + stretcher + " | peakGen=" + peaks + " | "
                      + (wasPlaying ? juce::String ("Song A was STILL PLAYING during this wait!")
                                    : juce::String::fromUTF8 ("(cold load \xe2\x80\x94 no playback during wait)")));
    teardownSong();
    needs.padsOnSongReset();
    // the click's own stage goes silent with the song; the next song's gains give it back
    mezclador.bajarElClic();
    clicCalladoPorElReinicio = true;
    needs.dropPreloadedOnReset();
    juce::Logger::writeToLog ("AudioEngine: Session Reset.");
}

void Song::teardownSong()
{
    needs.transport.stop();
    unrouteAllTracks();
    needs.gainTraceForgetTracks();
    // The body and fill phases point at these tracks. Their workers look at the exit request
    // every 131,072 frames, so a short wait nearly always sees them end; a run still busy after
    // it keeps the tracks it may touch alive until it ends, and the message thread goes on.
    loader->stopPhases (200);
    // Freeing a song's decoded audio can take long: an activation leaves it to a thread of its
    // own, once no chain reads it (the tracks are out of every bus and their sources gone).
    auto storage = std::make_shared<std::vector<std::unique_ptr<std::vector<Int16Channel>>>>();
    const bool offThread = std::exchange (releaseAudioOffThread, false) && ! loader->arePhasesRunning();
    for (auto& [id, t] : tracks)
    {
        if (offThread && t != nullptr && t->int16Channels != nullptr)
        {
            auto channels = std::move (t->int16Channels);
            t.reset();
            storage->push_back (std::move (channels));
        }
        loader->releaseTrack (std::move (t));
    }
    tracks.clear();
    // Then the heaps give the song's freed pages back, on that thread too: a set played for hours
    // holds what its songs need, not what the allocator kept of every song before.
    corvantix::threads::launchDetached ([held = std::move (storage)]() mutable
    {
        held.reset();
        corvantix::memory::trimFreedMemory();
    });
}

void Song::resetFast()
{
    // The light teardown of an activation: the parked song and the count state stay as they are.
    dropSession();
    teardownSong();
    juce::Logger::writeToLog ("AudioEngine: Session Reset (fast).");
}

bool Song::startSongPlayback()
{
    if (! sessionReady)
    {
        sendDebugMessage ("AudioEngine: play ignored | no session loaded");
        return false;
    }
    needs.transport.start();
    return true;
}

void Song::stopSongPlayback()
{
    needs.transport.stop();
    needs.transport.setNextReadPosition (0);
}
//==============================================================================
bool Song::setTimeSignature (int numerator, int denominator)
{
    if (numerator == metreNumerator && denominator == metreDenominator)
        return false;
    metreNumerator = numerator;
    metreDenominator = denominator;
    needs.metronome.setTimeSignature (numerator, denominator);
    needs.guide().setSongTiming (0.0, numerator, denominator);
    sendDebugMessage ("[CLICK-CPP] Song::setTimeSignature " + juce::String (numerator) + "/" + juce::String (denominator));
    return true;
}

void Song::setTimeSignatureMap (const juce::var& map)
{
    std::vector<TimeSignatureEntry> entries;
    if (map.isArray())
        for (const auto& e : *map.getArray())
            entries.push_back ({ corvantix::json::numberOr (e, "time", 0.0), corvantix::json::integerOr (e, "numerator", 4),
                                 corvantix::json::integerOr (e, "denominator", 4) });
    timeSignatureMap = std::move (entries);
    std::vector<MetronomeAudioSource::TSMapEntry> clickMap;
    for (const auto& e : timeSignatureMap)
        clickMap.push_back ({ e.time, e.numerator, e.denominator });
    needs.metronome.setTimeSignatureMap (std::move (clickMap));
    std::vector<CueAudioSource::TimeSignatureEntry> guideMap;
    for (const auto& e : timeSignatureMap)
        guideMap.push_back ({ e.time, e.numerator, e.denominator });
    needs.guide().setTimeSignatureMap (std::move (guideMap));
    auto line = "[CLICK-CPP] setTimeSignatureMap entries=" + juce::String ((int) timeSignatureMap.size());
    if (! timeSignatureMap.empty())
    {
        const auto& f = timeSignatureMap.front();
        line += " first=" + juce::String (f.numerator) + "/" + juce::String (f.denominator) + "@" + juce::String (f.time, 3) + "s";
    }
    sendDebugMessage (line);
}

namespace
{
int beatNumberOf (const juce::var& v)
{
    return corvantix::json::toInt (v);   // a number from the page, kept inside int
}
} // namespace

int Song::entregarGolpesAlClickYALaGuia (const juce::var& beatMap, double songBpm)
{
    std::vector<double> times;
    std::vector<int> numbers;
    if (const auto* beats = beatMap.getArray())
    {
        times.reserve ((size_t) beats->size());
        numbers.reserve ((size_t) beats->size());
        for (const auto& b : *beats)
        {
            times.push_back (corvantix::json::toDouble (b.getProperty ("time", 0.0), 0.0));
            numbers.push_back (beatNumberOf (b.getProperty ("beatNum", 0)));
        }
    }
    // The song's own tempo first, map or not: the click never scales the new song by the old
    // song's tempo (a constant-tempo click would land off its beats after a seek).
    needs.metronome.setOriginalBpm (songBpm);
    if (times.empty())
        needs.metronome.clearBeatmap();
    else
        needs.metronome.setBeatmap (times, numbers);
    needs.guide().setBeatmap (times, numbers);   // the guide takes the same map, empty or not
    return (int) times.size();
}

} // namespace corvantix::song
