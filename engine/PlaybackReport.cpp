// The second half of the tick: the song position from the audio being read, the end of the
// song, and "PLAYBACK_UPDATE", the front end's running report.
#include "engine/AudioEngine.h"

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

// One pass runs in a fixed order: read the position, apply a loop wrap or boundary seek to it,
// decide whether the song ended, run the automation at the resulting time, then send the report.
// Each step uses the time the previous one left, so moving the automation above the seeks would
// resolve it at the place the song has just left.
void AudioEngine::playbackReport()
{
    // Returning before anything is consumed leaves the loop flag and the peaks for the first pass
    // after the suppression ends. The automation tick is held back too, since it runs further
    // down.
    if (suprimirPlaybackUpdate.load())
        return;
    const double session = sessionSampleRate.load();
    const bool playing = masterTransport.isPlaying();

    // During the count-in the song stands at 0, so this branch reports and leaves before the
    // position, end-of-song and automation steps. The previous-pass fields therefore keep the
    // values they had before the count.
    if (transportState.load() == 1)
    {
        if (! eventCallback)
            return;
        // The juce::var handed to emit holds a counted reference to this object, so it is not
        // deleted here. The callback is checked before the allocation, so no object is created
        // without an owner.
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "PLAYBACK_UPDATE");
        o->setProperty ("time", 0.0);
        o->setProperty ("isPlaying", true);
        o->setProperty ("isCountingIn", true);
        const double countRate = counts->source().outputRate;
        o->setProperty ("countInSec", countRate > 0 ? (double) counts->source().getPlayPosition() / countRate : 0.0);
        o->setProperty ("countInTotalSec", countRate > 0 ? (double) counts->source().totalSamples.load() / countRate : 0.0);
        o->setProperty ("peaks", zeros (16));
        // The count sounds on the click bus, so its peaks carry that bus's level.
        o->setProperty ("metronomePeak", (double) (counts->source().clickPeak.exchange (0.0f) * clickBusMirrorGain));
        o->setProperty ("cuePeak", (double) (counts->source().voicePeak.exchange (0.0f) * clickBusMirrorGain));
        o->setProperty ("masterPeak", (double) router.outputPeak.exchange (0.0f));
        emit (juce::var (o));
        return;
    }

    // Position: the furthest bus, in the song's samples.
    juce::int64 largestPos = 0, largestLen = 0;
    for (const auto& [id, bus] : groupBuses)
    {
        // A bus without inputs has no song position to offer, so it takes no part in either
        // maximum.
        if (bus->mixer.getNumInputs() == 0)
            continue;
        largestPos = juce::jmax (largestPos, bus->mixer.getNextReadPosition());
        largestLen = juce::jmax (largestLen, bus->mixer.getTotalLength());
    }
    // raw is in seconds of output, before the tempo ratio. With no bus position yet, a playing
    // transport supplies its own; with no session rate it stays 0 rather than dividing by zero.
    double raw = 0;
    if (largestPos >= 1 && session > 0)
        raw = (double) largestPos / session;
    else if (playing && session > 0)
        raw = (double) masterTransport.getNextReadPosition() / session;

    double blockStart = 0;
    int blockSamples = 0;
    // Taken next to the position reads, because the timing keys at the end combine blockStart with
    // t and both should describe nearly the same moment.
    const bool blockValid = outputCallback.registro.leer (blockStart, blockSamples) && blockSamples > 0;

    const double d = stretchDelaySec;
    const double r = tempoRatio;
    // The stretcher's delay comes off in output seconds, then the ratio turns the rest into song
    // seconds. With raw 10, d 0.1 and r 1.25 this gives 9.9 x 1.25 = 12.375. When the delay is not
    // smaller than raw it is left out, so the time cannot go negative at the start.
    const double t = (d > 0 && d < raw) ? (raw - d) * r : raw * r;
    audioPosition = t;
    transportTime = session > 0 ? (double) masterTransport.getNextReadPosition() / session : 0.0;
    // T is the time that gets reported and may be replaced by a jump's landing below; t stays the
    // position derived from the audio already read.
    double T = t;

    // The loop turned on the audio thread since the last pass: the page learns where it went.
    if (loopRegion->loopWrapped.exchange (false) && session > 0)
    {
        // The wrap's two ends are kept in output samples, so the jump mapping turns them into song
        // time. If either end has no finite song time, no event goes out and T stays as it was.
        const auto& map = transportJumps->mapping();
        const auto from = loopRegion->loopWrapPosition.load(), to = loopRegion->loopWrapTarget.load();
        const double src = map.songTimeOf (from, session), newPos = map.songTimeOf (to, session);
        if (std::isfinite (src) && std::isfinite (newPos))
        {
            transport->noteSeek (newPos);
            const juce::String arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");
            sendDebugMessage ("[LOOP-AUDIT] LOOP fired | src " + juce::String (src, 4) + "s" + arrow + juce::String (newPos, 4) + "s | out "
                              + juce::String ((double) from / session, 4) + "s" + arrow + juce::String ((double) to / session, 4)
                              + "s | ratio=" + juce::String (r, 4) + " | stftDly=" + juce::String (d, 4));
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "LOOP_TRIGGERED");
            o->setProperty ("newPosition", newPos);
            emit (juce::var (o));
            T = newPos;
        }
    }

    // The boundary seek the tick carries out itself.
    if (const auto target = transport->getBoundarySeek().take (T, playing))
    {
        transport->loopSeek (*target);
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "BOUNDARY_SEEK_TRIGGERED");
        o->setProperty ("newPosition", *target);
        emit (juce::var (o));
        T = *target;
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
    else if (wasPlaying && masterTransport.getProbeLength() > 0)
    {
        // Both conditions are needed: a pause in the last half second has not finished the stream.
        // Clearing wasPlaying right after makes songEnded true for one pass only.
        songEnded = masterTransport.hasStreamFinished() && nearEnd;
        wasPlaying = false;
    }
    else
    {
        wasPlaying = false;
    }
    if (checkNextPlan (T, songEnded))
        return;   // the song changed under this pass

    // Idle throttle: about five reports a second while nothing moves.
    const bool idle = ! playing && ! previousReportPlaying && transportState.load() != 1;
    // The number of ticks per idle report: a 20 ms tick gives 1000 / 100 = 10, so nine passes are
    // skipped and the tenth is sent.
    const int n = tickPeriodMs > 0 ? juce::jmax (1, (int) std::lround (1000.0 / (5.0 * tickPeriodMs))) : 1;
    // The first stopped pass is not skipped, because previousReportPlaying is still true there;
    // that is the pass that carries finDelArchivo. A skipped pass also skips the automation and
    // the meters below.
    if (idle && std::abs (T - lastSentTime) < 1e-6 && skippedReports + 1 < n)
    {
        ++skippedReports;
        return;
    }
    skippedReports = 0;
    lastSentTime = T;

    const bool reportedPlaying = playing;
    if (! reportedPlaying && previousReportPlaying)
    {
        const double P = transportTime;
        const double L = (double) masterTransport.getProbeLength() / juce::jmax (1.0, session);
        const double C = (double) songMixer.getTotalLength() / juce::jmax (1.0, session);
        // The end of the song is tested first, as it would also satisfy the half-second test. For
        // a 200 s transport, stopping at 199.6 logs AUTOPAUSE and stopping at 120 logs
        // PLAY-STOPPED.
        const juce::String reason = songEnded ? "FIN-DEL-ARCHIVO" : (L > 0 && P >= L - 0.5) ? "AUTOPAUSE" : "PLAY-STOPPED";
        juce::Logger::writeToLog ("DEBUG " + reason + ": transportPos=" + juce::String (P, 3) + " transportLen=" + juce::String (L, 3)
                                  + " chainLen=" + juce::String (C, 3) + " ratio=" + juce::String (r, 4) + " srcTime=" + juce::String (T, 3)
                                  + " origBpm=" + juce::String (originalBpm, 1) + " curBpm=" + juce::String (currentBpm, 1));
        sendDebugMessage (reason + ": tPos=" + juce::String (P, 1) + " tLen=" + juce::String (L, 1) + " chain=" + juce::String (C, 1)
                          + " ratio=" + juce::String (r, 3) + " src=" + juce::String (T, 1));
    }
    previousReportPlaying = reportedPlaying;

    // Runs before the callback check below, so the automation reaches the mixer even when nobody
    // listens to the reports.
    const auto coreAutomationState = automation.automatizacionDelTick (T);

    juce::Array<juce::var> peaks;
    for (const auto& id : GroupBus::GROUP_IDS)
    {
        auto* bus = getGroupBus (id);
        // A missing bus or tap still adds a 0, which keeps every peak at the index of its id in
        // GROUP_IDS.
        const float p = bus != nullptr && bus->tap != nullptr ? bus->tap->takePeak() : 0.0f;
        peaks.add ((double) p);
    }

    if (! eventCallback)
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "PLAYBACK_UPDATE");
    o->setProperty ("time", T);
    o->setProperty ("isPlaying", reportedPlaying);
    o->setProperty ("finDelArchivo", songEnded);
    o->setProperty ("peaks", peaks);
    o->setProperty ("padPeak", (double) pads->takePeak());
    o->setProperty ("masterPeak", (double) router.outputPeak.exchange (0.0f));
    o->setProperty ("metronomePeak", (double) juce::jmax (metronomeTap.takePeak(), counts->source().clickPeak.exchange (0.0f) * clickBusMirrorGain));
    o->setProperty ("cuePeak", (double) (counts->source().voicePeak.exchange (0.0f) * clickBusMirrorGain));
    // Each track's output meter; nothing while a click section holds the music.
    auto* trackPeaks = new juce::DynamicObject();
    const bool musicHeld = clickSections->isActive();
    for (const auto& [id, track] : tracks)
        if (track != nullptr)
        {
            const float p = track->tap != nullptr ? track->tap->takePeak() : 0.0f;
            trackPeaks->setProperty (id, musicHeld ? 0.0 : (double) p);
        }
    o->setProperty ("trackPeaks", juce::var (trackPeaks));
    clickSections->addReportKeys (*o);
    if (coreAutomationState.isNotEmpty())
        o->setProperty ("coreAutomationState", coreAutomationState);

    // When the audio now leaving the device was read: the block's age against its delay.
    auto* device = deviceManager.getCurrentAudioDevice();
    const double deviceRate = deviceSampleRate.load();
    // Without a device the latency is -1, which fails the test below and leaves the timing keys
    // out of the report.
    const int latency = device != nullptr ? device->getOutputLatencyInSamples() : -1;
    const double nowSec = juce::Time::getMillisecondCounterHiRes() * 0.001;
    if (device != nullptr && blockValid && playing && deviceRate > 0 && std::isfinite (deviceRate) && latency >= 0)
    {
        // Time from reading a block to hearing it, capped at 0.15 s. A block of 512 samples with a
        // latency of 480 at 48000 Hz gives 992 / 48000, about 20.7 ms.
        const double delay = juce::jmin (0.15, (blockSamples + latency) / deviceRate);
        const double age = nowSec - blockStart;
        // Three block lengths plus 50 ms, so 82 ms for 512 samples at 48000 Hz. An older block
        // means the callback has stalled, and extrapolating from it would run the time ahead of
        // the sound.
        const double limitMs = blockSamples * 3.0 / deviceRate * 1000.0 + 50.0;
        if (std::isfinite (t) && delay > 0 && r > 0 && age >= 0 && age * 1000.0 <= limitMs)
        {
            o->setProperty ("horaMotorMs", nowSec * 1000.0);
            // With the 20.7 ms delay, a block read 5 ms ago and r 1, the time being heard is t
            // minus 15.7 ms. The ratio scales the difference because t is in song seconds; the
            // floor keeps the start at 0.
            o->setProperty ("suenaSec", juce::jmax (0.0, t + r * (age - delay)));
            o->setProperty ("demoraSalidaSec", delay);
        }
    }
    emit (juce::var (o));
}
