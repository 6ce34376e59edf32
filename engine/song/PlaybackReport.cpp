// The second half of the tick: the song position from the audio being read, the end of the
// song, and "PLAYBACK_UPDATE", the front end's running report.
#include "engine/song/PlaybackReport.h"

#include <cmath>

namespace corvantix::song
{

namespace
{
juce::var zeros (int n)
{
    juce::Array<juce::var> a;
    for (int i = 0; i < n; ++i)
        a.add (0.0);
    return a;
}
}

void PlaybackReport::run()
{
    if (needs.suppressed.load())
        return;
    const double session = needs.sessionRate.load();
    const bool playing = needs.transport.isPlaying();

    if (needs.transportState.load() == 1)
    {
        if (! needs.hasListener())
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "PLAYBACK_UPDATE");
        o->setProperty ("time", 0.0);
        o->setProperty ("isPlaying", true);
        o->setProperty ("isCountingIn", true);
        auto& countIn = needs.countIn();
        const double countRate = countIn.outputRate;
        o->setProperty ("countInSec", countRate > 0 ? (double) countIn.getPlayPosition() / countRate : 0.0);
        o->setProperty ("countInTotalSec", countRate > 0 ? (double) countIn.totalSamples.load() / countRate : 0.0);
        o->setProperty ("peaks", zeros (16));
        // The count sounds on the click bus, so its peaks carry that bus's level.
        o->setProperty ("metronomePeak", (double) (countIn.clickPeak.exchange (0.0f) * needs.clickBusMirrorGain));
        o->setProperty ("cuePeak", (double) (countIn.voicePeak.exchange (0.0f) * needs.clickBusMirrorGain));
        o->setProperty ("masterPeak", (double) needs.router.outputPeak.exchange (0.0f));
        needs.emit (juce::var (o));
        return;
    }

    // Position: the furthest bus, in the song's samples.
    juce::int64 largestPos = 0, largestLen = 0;
    for (const auto& [id, bus] : needs.buses)
    {
        if (bus->numTracks() == 0)
            continue;
        const auto& tracksOfBus = bus->mixer.getNumInputs() > 0 ? bus->mixer : bus->keyKeepingMixer;
        largestPos = juce::jmax (largestPos, tracksOfBus.getNextReadPosition());
        largestLen = juce::jmax (largestLen, juce::jmax (bus->mixer.getTotalLength(), bus->keyKeepingMixer.getTotalLength()));
    }
    double raw = 0;
    if (largestPos >= 1 && session > 0)
        raw = (double) largestPos / session;
    else if (playing && session > 0)
        raw = (double) needs.transport.getNextReadPosition() / session;
    // Rendered ahead to its end, the song's buses stand there already: the tick (its report, the
    // cues it sends) follows what is heard.
    if (const auto heard = needs.router.heardPlaceHeldToItsEnd(); heard >= 0 && session > 0)
        raw = (double) heard / session;

    double blockStart = 0;
    int blockSamples = 0;
    const bool blockValid = needs.output.registro.leer (blockStart, blockSamples) && blockSamples > 0;

    const double d = needs.stretchDelaySec;
    const double r = needs.tempoRatio;
    const double t = (d > 0 && d < raw) ? (raw - d) * r : raw * r;
    audioPosition = t;
    transportTime = session > 0 ? (double) needs.transport.getNextReadPosition() / session : 0.0;
    double T = t;

    // The loop turned on the audio thread since the last pass: the page learns where it went.
    if (needs.loopRegion().loopWrapped.exchange (false) && session > 0)
    {
        const auto map = needs.tempoMapping();
        const auto from = needs.loopRegion().loopWrapPosition.load(), to = needs.loopRegion().loopWrapTarget.load();
        const double src = map.songTimeOf (from, session), newPos = map.songTimeOf (to, session);
        if (std::isfinite (src) && std::isfinite (newPos))
        {
            needs.loopWrapped (newPos);
            const juce::String arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");
            needs.debug ("[LOOP-AUDIT] LOOP fired | src " + juce::String (src, 4) + "s" + arrow + juce::String (newPos, 4) + "s | out "
                              + juce::String ((double) from / session, 4) + "s" + arrow + juce::String ((double) to / session, 4)
                              + "s | ratio=" + juce::String (r, 4) + " | stftDly=" + juce::String (d, 4));
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "LOOP_TRIGGERED");
            o->setProperty ("newPosition", newPos);
            needs.emit (juce::var (o));
            T = newPos;
        }
    }

    // The boundary seek the tick carries out itself.
    if (const auto target = needs.takeBoundarySeek (T, playing))
    {
        needs.loopSeek (*target);
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "BOUNDARY_SEEK_TRIGGERED");
        o->setProperty ("newPosition", *target);
        needs.emit (juce::var (o));
        T = *target;
    }

    // A boundary jump that came more than 2 s late: the audio thread did not jump. The song plays
    // on from where it is; nothing armed on that jump is left.
    if (needs.loopRegion().staleJumpDropped.exchange (false) && session > 0)
    {
        const double trigger = (double) needs.loopRegion().staleTrigger.load() / session;
        const double position = (double) needs.loopRegion().stalePosition.load() / session;
        if (needs.disarmAfterStaleJump)
            needs.disarmAfterStaleJump();
        const double triggerSeconds = (trigger - d) * r, positionSeconds = (position - d) * r;
        needs.debug ("[LOOP-AUDIT] BOUNDARY-SEEK DISCARDED (stale) | src trigger=" + juce::String (triggerSeconds, 4) + "s pos="
                     + juce::String (positionSeconds, 4) + "s | lateness=" + juce::String (position - trigger, 3) + "s > cap "
                     + juce::String (2.0, 1) + "s"
                     + juce::String::fromUTF8 (" \xe2\x80\x94 seek NO ejecutado (boundary armado sobre estado de secciones inconsistente)"));
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "BOUNDARY_SEEK_DISCARDED");
        o->setProperty ("triggerSeconds", triggerSeconds);
        o->setProperty ("positionSeconds", positionSeconds);
        needs.emit (juce::var (o));
    }

    // End of the song: the transport stopped by itself within half a second of the longest track.
    const bool nearEnd = largestLen >= 1 && lastPlayingSamplePos >= 0
                         && lastPlayingSamplePos >= largestLen - (juce::int64) (session * 0.5);
    bool songEnded = false;
    if (playing)
    {
        wasPlaying = true;
        lastPlayingSamplePos = largestPos;
    }
    else if (wasPlaying && needs.transport.getProbeLength() > 0)
    {
        songEnded = needs.transport.hasStreamFinished() && nearEnd;
        wasPlaying = false;
    }
    else
    {
        wasPlaying = false;
    }
    if (needs.checkNextPlan (T, songEnded))
        return;   // the song changed under this pass

    // A start held back for the live-stretched tracks is under way: the page is told it plays.
    const bool reportedPlaying = playing || (needs.startHeld != nullptr && needs.startHeld());
    // Idle throttle: about five reports a second while nothing moves.
    const bool idle = ! reportedPlaying && ! previousReportPlaying && needs.transportState.load() != 1;
    const int n = needs.tickPeriodMs > 0 ? juce::jmax (1, (int) std::lround (1000.0 / (5.0 * needs.tickPeriodMs))) : 1;
    if (idle && std::abs (T - lastSentTime) < 1e-6 && skippedReports + 1 < n)
    {
        ++skippedReports;
        return;
    }
    skippedReports = 0;
    lastSentTime = T;

    if (! reportedPlaying && previousReportPlaying)
    {
        const double P = transportTime;
        const double L = (double) needs.transport.getProbeLength() / juce::jmax (1.0, session);
        const double C = (double) needs.songMixer.getTotalLength() / juce::jmax (1.0, session);
        const juce::uint32 clickEnd = needs.takeFinalClickSectionEnd ? needs.takeFinalClickSectionEnd() : 0;
        const bool endedOnClick = clickEnd > 0 && juce::Time::getMillisecondCounter() - clickEnd < 2000;
        const juce::String reason = endedOnClick ? "FIN-DE-CLIC-FINAL"
                                  : songEnded   ? "FIN-DEL-ARCHIVO"
                                  : (L > 0 && P >= L - 0.5) ? "AUTOPAUSE" : "PLAY-STOPPED";
        juce::Logger::writeToLog ("DEBUG " + reason + ": transportPos=" + juce::String (P, 3) + " transportLen=" + juce::String (L, 3)
                                  + " chainLen=" + juce::String (C, 3) + " ratio=" + juce::String (r, 4) + " srcTime=" + juce::String (T, 3)
                                  + " origBpm=" + juce::String (needs.originalBpm(), 1) + " curBpm=" + juce::String (needs.currentBpm(), 1));
        needs.debug (reason + ": tPos=" + juce::String (P, 1) + " tLen=" + juce::String (L, 1) + " chain=" + juce::String (C, 1)
                          + " ratio=" + juce::String (r, 3) + " src=" + juce::String (T, 1));
    }
    previousReportPlaying = reportedPlaying;

    const auto coreAutomationState = needs.automationTick (T);

    juce::Array<juce::var> peaks;
    for (const auto& id : GroupBus::GROUP_IDS)
    {
        const auto it = needs.buses.find (id);
        const auto* bus = it != needs.buses.end() ? it->second.get() : nullptr;
        const float p = bus != nullptr && bus->tap != nullptr ? bus->tap->takePeak() : 0.0f;
        peaks.add ((double) p);
    }

    if (! needs.hasListener())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "PLAYBACK_UPDATE");
    o->setProperty ("time", T);
    o->setProperty ("isPlaying", reportedPlaying);
    o->setProperty ("finDelArchivo", songEnded);
    o->setProperty ("peaks", peaks);
    o->setProperty ("padPeak", (double) needs.padPeak());
    o->setProperty ("masterPeak", (double) needs.router.outputPeak.exchange (0.0f));
    auto& countIn = needs.countIn();
    o->setProperty ("metronomePeak", (double) juce::jmax (needs.metronomeTap.takePeak(), countIn.clickPeak.exchange (0.0f) * needs.clickBusMirrorGain));
    o->setProperty ("cuePeak", (double) (countIn.voicePeak.exchange (0.0f) * needs.clickBusMirrorGain));
    // Each track's output meter; nothing while a click section holds the music.
    auto* trackPeaks = new juce::DynamicObject();
    const bool musicHeld = needs.musicHeld();
    for (const auto& [id, track] : needs.tracks)
        if (track != nullptr)
        {
            const float p = track->tap != nullptr ? track->tap->takePeak() : 0.0f;
            trackPeaks->setProperty (id, musicHeld ? 0.0 : (double) p);
        }
    o->setProperty ("trackPeaks", juce::var (trackPeaks));
    needs.addClickSectionKeys (*o);
    if (coreAutomationState.isNotEmpty())
        o->setProperty ("coreAutomationState", coreAutomationState);

    // When the audio now leaving the device was read: the block's age against its delay.
    auto* device = needs.devices.getCurrentAudioDevice();
    const double deviceRate = needs.deviceRate.load();
    const int latency = device != nullptr ? device->getOutputLatencyInSamples() : -1;
    const double nowSec = juce::Time::getMillisecondCounterHiRes() * 0.001;
    const bool outputKnown = device != nullptr && deviceRate > 0 && std::isfinite (deviceRate) && latency >= 0;
    // The delay of a block and its age now, when the record was whole and is fresh.
    auto timing = [&] (double start, int samples, double& delay, double& age)
    {
        if (! outputKnown || samples <= 0)
            return false;
        delay = juce::jmin (0.15, (samples + latency) / deviceRate);
        age = nowSec - start;
        const double limitMs = samples * 3.0 / deviceRate * 1000.0 + 50.0;
        return delay > 0 && std::isfinite (limitMs) && age >= 0 && age * 1000.0 <= limitMs;
    };
    double delay = 0, age = 0;
    const bool suenaValid = blockValid && playing && std::isfinite (t) && r > 0 && std::isfinite (r) && timing (blockStart, blockSamples, delay, age);
    // The click section's own clock: read after its keys, from a second read of the record.
    bool clickSuenaValid = false;
    double clickSuenaSec = 0;
    if (o->hasProperty ("clickSectionSec") && needs.followersRunning && needs.followersRunning())
    {
        double start2 = 0, delay2 = 0, age2 = 0;
        int samples2 = 0;
        const double sectionSec = (double) o->getProperty ("clickSectionSec");
        // a section position with no seconds for it: the click's rate is not known
        const bool rateKnown = sectionSec > 0 || (double) o->getProperty ("clickSectionSample") == 0;
        if (needs.output.registro.leer (start2, samples2) && samples2 > 0 && rateKnown && std::isfinite (sectionSec)
            && timing (start2, samples2, delay2, age2))
        {
            clickSuenaValid = true;
            clickSuenaSec = juce::jmax (0.0, sectionSec + (age2 - delay2));
        }
    }
    if (suenaValid || clickSuenaValid)
        o->setProperty ("horaMotorMs", nowSec * 1000.0);
    if (suenaValid)
    {
        o->setProperty ("suenaSec", juce::jmax (0.0, t + r * (age - delay)));
        o->setProperty ("demoraSalidaSec", delay);
    }
    if (clickSuenaValid)
        o->setProperty ("clickSectionSuenaSec", clickSuenaSec);
    needs.emit (juce::var (o));
}
} // namespace corvantix::song
