#include "engine/nextsong/Activation.h"
#include "engine/loading/FloatMemoryAudioSource.h"

#include "platform/json/MessageNumbers.h"
#include "platform/json/Utf8Text.h"

#include <cmath>

namespace corvantix::nextsong
{
namespace
{
using corvantix::json::numberOr;

/** A head held as a window of the stem: the stem's whole length, the head in place, the rest to fill. */
std::unique_ptr<std::vector<Int16Channel>> widenHead (const corvantix::loading::PreloadedTrack& t)
{
    auto out = std::make_unique<std::vector<Int16Channel>>();
    for (const auto& window : *t.int16Audio)
    {
        auto& c = out->emplace_back (t.totalFrames);
        const auto n = juce::jmin (window.largo, t.totalFrames - t.headOffsetFrame);
        if (n > 0)
            std::copy (window.datos.get(), window.datos.get() + n, c.datos.get() + t.headOffsetFrame);
    }
    return out;
}
} // namespace

Activation::Activation (Needs n) : needs (std::move (n)) {}

ActivationArgs ActivationArgs::fromVar (const juce::var& m)
{
    using corvantix::json::flagOr;
    using corvantix::json::integerOr;
    ActivationArgs a;
    a.songId = m.getProperty ("songId", "").toString();
    a.autoPlay = flagOr (m, "autoPlay", false);
    a.startPosition = numberOr (m, "startPosition", -1.0);
    a.fastReset = flagOr (m, "fastReset", false);
    a.countIn = flagOr (m, "countIn", false);
    a.countInStartPosition = numberOr (m, "countInStartPosition", -1.0);
    a.countInSectionKey = m.getProperty ("countInSectionKey", "").toString();
    if (const auto b64 = m.getProperty ("countInSectionKeyB64", {}); b64.isString())
    {
        juce::MemoryOutputStream bytes (256);
        if (juce::Base64::convertFromBase64 (bytes, b64.toString()))
            a.countInSectionKey = corvantix::json::textFromUtf8Checked (bytes.getData(), bytes.getDataSize());
    }
    a.countInBpm = numberOr (m, "countInBpm", -1.0);
    a.countInNumerator = integerOr (m, "countInNumerator", -1);
    a.countInDenominator = integerOr (m, "countInDenominator", -1);
    a.countInBars = integerOr (m, "countInBars", 2);
    a.countInMusicLeadSec = numberOr (m, "countInMusicLeadSec", 0.0);
    a.countInRegion = flagOr (m, "countInRegion", false);
    a.regionStartPos = numberOr (m, "regionStartPos", -1.0);
    a.regionEndPos = numberOr (m, "regionEndPos", -1.0);
    a.regionVoiceInt = flagOr (m, "regionVoiceInt", false);
    a.regionVoiceDelaySec = numberOr (m, "regionVoiceDelaySec", 0.0);
    a.regionVoiceSpanSec = numberOr (m, "regionVoiceSpanSec", -1.0);
    a.countStrip = m.hasProperty ("countClickVolumeDb");
    a.countClickVolumeDb = numberOr (m, "countClickVolumeDb", 0.0);
    a.countClickMuted = flagOr (m, "countClickMuted", false);
    a.countGuideVolumeDb = numberOr (m, "countGuideVolumeDb", 0.0);
    a.countGuideMuted = flagOr (m, "countGuideMuted", false);
    a.countClickSoloed = flagOr (m, "countClickSoloed", false);
    a.countGuideSoloed = flagOr (m, "countGuideSoloed", false);
    // Given with the accent level, the other layers are the page's own: a missing one is 0 dB.
    a.countClickLayers = m.hasProperty ("countAccentDb");
    if (a.countClickLayers)
    {
        a.countAccentDb = numberOr (m, "countAccentDb", 0.0);
        a.countQuarterDb = numberOr (m, "countQuarterDb", 0.0);
        a.countEighthDb = numberOr (m, "countEighthDb", 0.0);
        a.countSixteenthDb = numberOr (m, "countSixteenthDb", 0.0);
    }
    a.countClickSound = m.getProperty ("countClickSound", "").toString();
    return a;
}

void Activation::activatePreloadedFromArgs (const juce::var& args)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto a = ActivationArgs::fromVar (args);
    // The count built by this activation leads the music by this much; no later count inherits it.
    if (a.countIn)
        needs.setCountMusicLead (juce::jmax (0.0, a.countInMusicLeadSec));
    needs.debug ("Native: ACTIVATE_PRELOADED for " + a.songId + (a.autoPlay ? " [autoPlay]" : "") + (a.fastReset ? " [fastReset]" : "")
                      + (a.countIn ? " [countIn]" : "") + (a.countInRegion ? " [countInRegion]" : "") + (a.countStrip ? " [countStrip]" : "")
                      + (a.countClickLayers ? " [countClickLayers]" : "")
                      + (a.countClickSound.isNotEmpty() ? " [countClickSound=" + a.countClickSound + "]" : juce::String()));
    activatePreloaded (a);
    if (a.countIn)
        needs.setCountMusicLead (0.0);
}

bool Activation::activatePreloaded (const ActivationArgs& a)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& parked = needs.preload.parkedSession();
    if (parked == nullptr || parked->songId != a.songId)
    {
        juce::Logger::writeToLog ("AudioEngine: activatePreloaded - no matching preload for " + a.songId);
        needs.debug ("[TRACK-AUDIT] !! activatePreloaded FAILED | songId=" + a.songId + " | preloadedSession="
                          + (parked == nullptr ? juce::String ("NULL") : "exists(songId=" + parked->songId.substring (0, 8) + ")")
                          + juce::String::fromUTF8 (" | Song A tracks STILL IN BUSES \xe2\x80\x94 avisando al frontend para recargar normal"));
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "ACTIVATE_PRELOADED_FAILED");
        o->setProperty ("songId", a.songId);
        needs.emit (juce::var (o));
        return false;
    }

    const auto session = needs.preload.takeParkedSession();
    needs.markAutomationStale();   // the new song's automation has not arrived yet
    needs.debug ("[TRACK-AUDIT] preloadedSession CONSUMED by activatePreloaded | songId=" + a.songId.substring (0, 8));
    // Built while the outgoing song still plays live: the part of it rendered ahead need not cover it.
    needs.prepareRateAhead (session->sampleRate);
    // From the hold to the release, every return included, the device plays the outgoing song's
    // part rendered ahead; the new song, its count or its click start on the release's block. An
    // overlapping change is not held: its count overlay sounds on into the new song, unless the
    // change waited for the outgoing song's end to be rendered ahead with the count over it.
    struct ReleaseOnExit
    {
        Needs& needs;
        bool held;
        double sinceMs;
        ~ReleaseOnExit()
        {
            if (! held)
                return;
            needs.releaseOutgoingSong();
            needs.debug ("[TRANSITION] outgoing song held over the change | ms="
                         + juce::String (juce::Time::getMillisecondCounterHiRes() - sinceMs, 1));
        }
    } const holding { needs, needs.holdOutgoingSong (a.holdFollowers), juce::Time::getMillisecondCounterHiRes() };
    needs.resetSong (a.fastReset);
    needs.setActiveSongId (a.songId);

    // The click and the guide get the new song's metre and beats before its tracks sound; while a
    // transition count of its own tempo sounds they are only made ready, and the audio thread
    // hands them over on the count's last sample.
    needs.clearTimeSignatureMap();
    const auto& ts = session->tsVar;
    const bool deferCueSetup = needs.isCountSounding();
    const auto [metreNumerator, metreDenominator] = needs.metre();
    const auto sizeOf = [] (const juce::var& v) { return v.isArray() ? v.size() : 0; };
    needs.debug (juce::String ("[CLICK-CPP] activatePreloaded METRONOME SETUP | deferCueSetup=") + (deferCueSetup ? "YES" : "NO")
                      + " | beatmapVar.isArray=" + (session->beatmapVar.isArray() ? "Y" : "N") + " | beatmapVar.size=" + juce::String (sizeOf (session->beatmapVar))
                      + " | tsVar.isArray=" + (ts.isArray() ? "Y" : "N") + " | tsVar.size=" + juce::String (sizeOf (ts)) + " | currentTS="
                      + juce::String (metreNumerator) + "/" + juce::String (metreDenominator));
    if (deferCueSetup)
    {
        auto& deferredCues = needs.deferredCues();
        deferredCues.prepare (session->beatmapVar, session->sectionsVar, ts, session->bpm, juce::jmax (a.startPosition, 0.0));
        juce::Logger::writeToLog ("activatePreloaded: Deferred cue/metronome setup (standalone count-in active)");
        needs.debug ("[TRANSITION] activatePreloaded -> setOriginalBpm DEFERRED to audio thread | deferredBpm=" + juce::String (session->bpm, 1)
                          + " | deferredBeatmap=" + juce::String ((int) deferredCues.beatTimes.size()) + " | deferredHasTs="
                          + (deferredCues.hasTimeSignature ? "Y" : "N"));
    }
    else
    {
        if (ts.isArray() && ts.size() >= 2 && corvantix::json::toInt (ts[0]) > 0 && corvantix::json::toInt (ts[1]) > 0)
            needs.setTimeSignature (corvantix::json::toInt (ts[0]), corvantix::json::toInt (ts[1]));
        if (needs.handBeatsToClickAndGuide (session->beatmapVar, session->bpm) < 1)
            needs.debug ("[CLICK-CPP] clearBeatmap (no beatmap data)");
        needs.setUpGuideForSong (session->sectionsVar, session->bpm);
    }

    auto result = std::make_shared<corvantix::loading::TrackLoadResult>();
    std::vector<corvantix::loading::FillJob> fills;
    std::vector<corvantix::loading::CuerpoJob> bodies;
    PromotionCount count;
    const bool bodyOnDisk = needs.loader.getUltimaAdmision().disco;
    for (auto& t : session->tracks)
    {
        if (t.floatAudio == nullptr && t.int16Audio == nullptr && t.preservedSource == nullptr && t.promotedSource == nullptr)
            continue;
        auto s = std::make_unique<TrackStream>();
        s->url = t.url;
        s->mute = t.muted;
        s->solo = t.soloed;
        // A head held as PCM would become the whole stem decoded; held compressed, the body
        // phase brings the rest as a normal load holds it.
        std::unique_ptr<CompressedTrackSource> fromHead;
        if (t.preservedSource == nullptr && t.promotedSource == nullptr)
            fromHead = promoteHead (*session, t, bodyOnDisk, count);
        if (t.preservedSource != nullptr)
        {
            s->source = std::move (t.preservedSource);
            s->source->setNextReadPosition (0);
            const auto* c = dynamic_cast<const CompressedTrackSource*> (s->source.get());
            needs.debug ("[E3.2] reactivada comprimida (preservada) | cuerpo=" + juce::String (c != nullptr ? c->bytesDelCuerpoEnMemoria() / 1024 : 0)
                              + "KB | " + t.id);
            ++count.preserved;
        }
        else if (t.promotedSource != nullptr || fromHead != nullptr)
        {
            // Opened from its head (here, or ahead of an overlapping change): the body phase
            // decodes the rest and installs the compressed body.
            if (fromHead != nullptr)
                s->source = std::move (fromHead);
            else
            {
                s->source = std::move (t.promotedSource);
                ++count.ahead;
            }
            if (auto* c = dynamic_cast<CompressedTrackSource*> (s->source.get()))
            {
                notePromoted (t, *c);
                bodies.push_back ({ c, t.url, true });
            }
            t.int16Audio.reset();
        }
        else if (t.floatAudio != nullptr)
        {
            s->floatBuffer = std::move (t.floatAudio);
            s->source = std::make_unique<FloatMemoryAudioSource> (*s->floatBuffer, false);
        }
        else
        {
            const bool rest = t.headOnlyLayout && t.headValid && (t.headStartFrame > 0 || t.headEndFrame < t.totalFrames);
            if (t.headOnlyLayout)
            {
                s->int16Channels = widenHead (t);
                corvantix::loading::copyFilledRegions (t.filledRegions, s->filledRegions);
            }
            else
            {
                s->int16Channels = std::move (t.int16Audio);
                if (t.hasFilledRegions)
                    corvantix::loading::copyFilledRegions (t.filledRegions, s->filledRegions);
            }
            const auto length = s->int16Channels->empty() ? (juce::int64) 0 : s->int16Channels->front().largo;
            const bool refill = t.hasFilledRegions && length > 0;
            s->int16Complete = ! (rest || refill);
            auto source = std::make_unique<Int16MemoryAudioSource> (s->int16Channels.get());
            if (rest || refill)
                source->setFilledRegions (&s->filledRegions);
            if (refill)
                fills.push_back ({ s.get(), t.url, 0, length, true, true });
            s->source = std::move (source);
            // A render's head is filled from that render, whose frames carry no lead pad of their own.
            const auto restFrom = t.headFromStretchCache ? t.headSourcePath : t.url;
            const bool pad = ! t.headFromStretchCache;
            if (rest && t.headStartFrame > 0)
                fills.push_back ({ s.get(), restFrom, 0, t.headStartFrame, t.headEndFrame >= t.totalFrames, pad });
            if (rest && t.headEndFrame < t.totalFrames)
                fills.push_back ({ s.get(), restFrom, t.headEndFrame, t.totalFrames, true, pad });
        }
        s->gainStage = std::make_unique<SmoothedGainAudioSource> (s->source.get());
        s->conFiltros = t.conFiltros;
        s->nivelacion = t.nivelacionGain;
        s->hpfHz = t.highpassHz;
        s->lpfHz = t.lowpassHz;
        s->reverbAmount = t.reverb;
        s->reverbSpace = t.espacio;
        corvantix::loading::armarLaSalidaDeLaPista (*s);
        s->gain = corvantix::loading::gananciaDesdeDb (t.volumeDb);
        s->gainStage->setGain (s->gain, 0.0f);
        s->instrumentType = t.instrumentType;
        s->isPercussive = t.isPercussive;
        s->skipTranspose = t.skipTranspose;
        s->busOverride = t.busOverride;
        corvantix::loading::LoadedTrack loaded;
        loaded.id = t.id;
        loaded.instrumentType = t.instrumentType;
        loaded.busOverride = t.busOverride;
        loaded.stream = std::move (s);
        result->loadedTracks.push_back (std::move (loaded));
    }
    result->sampleRate = session->sampleRate;
    result->songId = session->songId;
    result->tracks = session->tracksVar;
    result->peakTracks = session->peakTracksVar;

    needs.adoptSongDescription (*session);
    activatingFromPreload = true;
    // A preload read from its renders already plays at the tempo it was stretched to.
    if (session->wasPreStretched)
        needs.setPreStretchedBpm (session->stretchBpm > 0 ? session->stretchBpm : session->bpm);
    activationBodiesPending = ! bodies.empty();
    needs.finalizeTrackLoad (result, needs.loader.getLoadTicket());
    activationBodiesPending = false;
    activatingFromPreload = false;
    needs.setPreStretchedBpm (0.0);
    if (deferCueSetup)
    {
        // The guide runs on B's tempo from the hand-off on (silent until then); its beat map and
        // sections wait for that sample.
        auto& cueGuide = needs.guide();
        cueGuide.setSongTiming (session->bpm, 0, 0);
        const double currentBpm = needs.currentBpm();
        cueGuide.setBpm (currentBpm > 0 ? currentBpm : session->bpm);
    }

    needs.debug ("[E3.6] radiografia de la promocion | disco=" + juce::String (count.disk) + " ram=" + juce::String (count.ram) + " preservadas="
                      + juce::String (count.preserved) + " anticipadas=" + juce::String (count.ahead) + " desdeArchivo=0 PCM=" + juce::String (count.pcm)
                      + " de " + juce::String ((int) session->tracks.size()) + " pistas"
                      + (count.firstPcm.isNotEmpty() ? " | 1er PCM: " + count.firstPcm : juce::String()));
    applyActivationStrip (a);

    if (! fills.empty() || ! bodies.empty())
    {
        needs.debug ("[F5-FILL] disparando relleno de complemento | jobs=" + juce::String ((int) fills.size()) + " | cuerpos comprimidos="
                          + juce::String ((int) bodies.size()));
        needs.fill.startFillOnly (std::move (fills), std::move (bodies), a.songId, session->audioLeadPadSec);
    }
    juce::Logger::writeToLog ("AudioEngine: Preloaded session activated for " + a.songId + ". Tracks: " + juce::String (needs.trackCount())
                              + ", SampleRate: " + juce::String (session->sampleRate));

    if (a.holdFollowers)
    {
        // B waits for the count's hand-off: the router starts its transport, click and guide
        // together on that sample, from where they stand now.
        needs.holdFollowersAt (juce::jmax (a.startPosition, 0.0));
        return true;
    }

    // A count-in leads into the song and starts the music on its hand-off; auto-play alone starts
    // it at once. Either way the click and the guide stand where the music starts.
    if (a.countIn && ! needs.isStandaloneCountActive())
    {
        needs.playWithCountIn (a);
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "COUNT_IN_STARTED_BY_NATIVE");
        o->setProperty ("songId", a.songId);
        needs.emit (juce::var (o));
        juce::Logger::writeToLog ("AudioEngine: activatePreloaded count-in started for " + a.songId);
        return true;
    }
    // The song's own audio counts in from the region's start: that start is where it plays from.
    if (! a.countIn && a.countInRegion && a.regionStartPos >= 0 && ! needs.isStandaloneCountActive())
    {
        startActivationCountRegion (a);
        return true;
    }
    if (a.startPosition >= 0)
        needs.setPosition (a.startPosition, false);
    if (a.autoPlay)
    {
        // An activated song comes in whole on its first sample, where the one before it stopped.
        needs.playFrom (a.startPosition, true);
        juce::Logger::writeToLog ("AudioEngine: activatePreloaded auto-play at pos=" + juce::String (juce::jmax (0.0, a.startPosition)));
    }
    return true;
}

std::unique_ptr<CompressedTrackSource> Activation::promoteHead (const corvantix::loading::PreloadedSession& session,
                                                                const corvantix::loading::PreloadedTrack& t, bool bodyOnDisk, PromotionCount& count)
{
    const auto location = t.url.toLowerCase();
    const bool localFlac = ! location.startsWith ("http") && location.endsWith (".flac");
    // A render's head lies on the stretched time line, which the original's body does not share.
    if (t.headOnlyLayout && t.int16Audio != nullptr && localFlac && ! t.headFromStretchCache)
    {
        auto source = needs.loader.fuenteComprimidaDesdeCabecita (session, t, nullptr, bodyOnDisk);
        if (source != nullptr)
        {
            ++(source->esCuerpoEnDisco() ? count.disk : count.ram);
            return source;
        }
        needs.debug ("[E3.2] promocion comprimida NO posible para " + t.id + juce::String::fromUTF8 (" \xe2\x80\x94 sigue en PCM"));
        return nullptr;
    }
    if (t.floatAudio == nullptr && t.int16Audio == nullptr)
        return nullptr;
    ++count.pcm;
    if (count.firstPcm.isEmpty())
        count.firstPcm = juce::String ("soloCabecita=") + (t.headOnlyLayout ? "1" : "0") + " int16=" + (t.int16Audio != nullptr ? "1" : "0")
                       + " flacLocal=" + (localFlac ? "1" : "0") + " (" + t.url.fromLastOccurrenceOf ("/", false, false) + ")";
    return nullptr;
}

void Activation::notePromoted (const corvantix::loading::PreloadedTrack& t, const CompressedTrackSource& c)
{
    int pending = 0;
    for (const auto& r : c.getRegiones())
        pending += r.lista ? 0 : 1;
    const auto regions = juce::String ((int) c.getRegiones().size()) + " (pendientes=" + juce::String (pending) + ")";
    const auto name = t.url.fromLastOccurrenceOf ("/", false, false);
    if (c.esCuerpoEnDisco())
        needs.debug ("[E3.6] promovida DESDE DISCO | regiones=" + regions + " | el cuerpo NO sube a RAM | " + name);
    else
        needs.debug ("[E3.2] promovida comprimida | cabecita=[" + juce::String (t.headStartFrame) + ".." + juce::String (t.headEndFrame) + ") de "
                          + juce::String (t.totalFrames) + " | regiones=" + regions + " | " + name);
}

void Activation::applyActivationStrip (const ActivationArgs& a)
{
    {
        corvantix::loading::MezcladorDePistas::GainsBatchGuard batch (needs.mixer());
        if (a.countStrip)
        {
            needs.setClickVolumeDb ((float) a.countClickVolumeDb);
            if (a.countClickMuted)
                needs.clearClickMuteWindow();
            needs.setMetronomeMute (a.countClickMuted, false);
            notarEscrituraDeMuteSolo ("click:mute", a.countClickMuted);
            needs.setMetronomeSolo (a.countClickSoloed);
            notarEscrituraDeMuteSolo ("click:solo", a.countClickSoloed);
            needs.setGuideVolumeDb ((float) a.countGuideVolumeDb);
            needs.setCueMute (a.countGuideMuted);
            notarEscrituraDeMuteSolo ("guide:mute", a.countGuideMuted);
            needs.setCueSolo (a.countGuideSoloed);
            notarEscrituraDeMuteSolo ("guide:solo", a.countGuideSoloed);
            const auto marks = [] (bool muted, bool soloed) { return juce::String (muted ? " (M)" : "") + (soloed ? " (S)" : ""); };
            needs.debug ("[TRANSITION] strip de B aplicado ANTES de updateGains | click=" + juce::String (a.countClickVolumeDb, 1) + "dB"
                              + marks (a.countClickMuted, a.countClickSoloed) + " | guia=" + juce::String (a.countGuideVolumeDb, 1) + "dB"
                              + marks (a.countGuideMuted, a.countGuideSoloed));
        }
        if (a.countClickLayers)
        {
            needs.setMetronomeLayerVolumes ((float) a.countAccentDb, (float) a.countQuarterDb, (float) a.countEighthDb, (float) a.countSixteenthDb);
            needs.debug ("[TRANSITION] capas del click de B | acento=" + juce::String (a.countAccentDb, 1) + " 1/4=" + juce::String (a.countQuarterDb, 1)
                              + " 1/8=" + juce::String (a.countEighthDb, 1) + " 1/16=" + juce::String (a.countSixteenthDb, 1) + " dB (-60 = apagada)");
        }
        if (a.countClickSound.isNotEmpty())
        {
            needs.setClickSound (a.countClickSound);
            needs.debug ("[TRANSITION] timbre del click de B: " + a.countClickSound);
        }
        // The batch's ramps are the smallest asked for: the new song's first click sounds at its level.
        needs.updateGains ({ 0.0f, 0.0f, 0.0f, 0.0f });
    }
    float clickLevel = 0.0f;
    bool clickMuted = false;
    auto& mezclador = needs.mixer();
    mezclador.leerClicOGuia (false, corvantix::loading::MezcladorDePistas::Control::volume, clickLevel, clickMuted);
    mezclador.leerClicOGuia (false, corvantix::loading::MezcladorDePistas::Control::mute, clickLevel, clickMuted);
    needs.debug (juce::String ("[TRANSITION] activation gains applied with NO ramp | clickInternal=") + (mezclador.clickSourceInternal ? "Y" : "N")
                      + " metroMute=" + (clickMuted ? "Y" : "N") + " metroBaseGain=" + juce::String (clickLevel, 3) + " (was: 50ms ramp => 1st click at ~9%)");
}

void Activation::notarEscrituraDeMuteSolo (const juce::String& key, bool value)
{
    // Only a running click section has a schedule to contradict.
    if (! needs.isClickSectionActive())
        return;
    std::map<juce::String, bool> asserted;
    for (const auto& [k, v] : needs.clickAssertions())
        asserted[juce::String (k)] = v;
    needs.noteMuteSoloForWindows (key, value, needs.isCountingIn(), asserted);
}

void Activation::startActivationCountRegion (const ActivationArgs& a)
{
    needs.playFrom (a.regionStartPos, false);
    if (a.regionVoiceInt && a.countInBpm > 0)
    {
        CountRegionVoiceRequest v;
        v.bpm = a.countInBpm;
        // a count without a metre of its own counts in the song's
        const auto [metreNumerator, metreDenominator] = needs.metre();
        v.numerator = a.countInNumerator > 0 ? a.countInNumerator : metreNumerator;
        v.denominator = a.countInDenominator > 0 ? a.countInDenominator : metreDenominator;
        v.regionStartSec = a.regionStartPos;
        v.regionEndSec = a.regionEndPos;
        v.voiceDelaySec = a.regionVoiceDelaySec;
        v.voiceSpanSec = a.regionVoiceSpanSec;
        v.armAfterCountIn = false;
        v.sectionKey = a.countInSectionKey;
        v.bars = a.countInBars;
        needs.startCountRegionVoiceOverlay (v);
    }
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "COUNT_IN_STARTED_BY_NATIVE");
    o->setProperty ("songId", a.songId);
    needs.emit (juce::var (o));
    juce::Logger::writeToLog ("AudioEngine: activatePreloaded region count started for " + a.songId);
}
} // namespace corvantix::nextsong
