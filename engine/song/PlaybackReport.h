#pragma once

#include "engine/KeepAliveOutputCallback.h"
#include "engine/click/CountInAudioSource.h"
#include "engine/click/TransportJumps.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/loading/TrackGains.h"
#include "engine/output/GroupBus.h"
#include "engine/output/MixerSources.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/output/MusicTransport.h"
#include "engine/output/TapSources.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace corvantix::song
{
/** The second half of the tick: the song position from the audio being read, the end of the
    song, and "PLAYBACK_UPDATE", the front end's running report. It reads the graph's meters and
    positions and hands the loop's turn, the boundary seek and the song's end to the parts that
    act on them. Message thread (the tick). */
class PlaybackReport
{
public:
    using TrackMap = corvantix::loading::MezcladorDePistas::TrackMap;

    struct Needs
    {
        // Set by the mix export for its render: no running report (nor what the report drives).
        const std::atomic<bool>& suppressed;
        const std::atomic<double>& sessionRate;
        const std::atomic<double>& deviceRate;
        juce::AudioDeviceManager& devices;
        const KeepAliveOutputCallback& output;
        MusicTransport& transport;
        const std::atomic<int>& transportState;
        /** The count source: the transport part builds it after this report. */
        std::function<CountInAudioSource&()> countIn;
        const float& clickBusMirrorGain;
        MultiBusRouter& router;
        const std::map<juce::String, std::unique_ptr<GroupBus>>& buses;
        PositionableMixerSource& songMixer;
        SimpleTapAudioSource& metronomeTap;
        const TrackMap& tracks;
        const double& stretchDelaySec;
        const double& tempoRatio;
        std::function<LoopRegionSource&()> loopRegion;
        std::function<TempoMapping()> tempoMapping;
        /** The loop turned on the audio thread: the seek it made, for the transport's record. */
        std::function<void (double newPosition)> loopWrapped;
        std::function<std::optional<double> (double songTime, bool playing)> takeBoundarySeek;
        std::function<void (double seconds)> loopSeek;
        /** Fires the next song's armed plan when it is due (true when the song changed). */
        std::function<bool (double positionSec, bool songEnded)> checkNextPlan;
        std::function<double()> originalBpm;
        std::function<double()> currentBpm;
        std::function<juce::String (double songSeconds)> automationTick;
        std::function<float()> padPeak;
        std::function<bool()> musicHeld;   // a click section holds the music
        std::function<void (juce::DynamicObject& report)> addClickSectionKeys;
        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
        std::function<bool()> hasListener;
        int tickPeriodMs;
        /** A start held back for the live-stretched tracks: reported as under way, as playing. */
        std::function<bool()> startHeld;
        /** The boundary jump the audio thread dropped as too late: the chain of jumps and the
            count markers that hung on it are disarmed. */
        std::function<void()> disarmAfterStaleJump;
        /** Takes (clears) the time, on the millisecond counter, a final click section ended; 0 none. */
        std::function<juce::uint32()> takeFinalClickSectionEnd;
        /** The click and guide follow the transport (a click section runs the grid). */
        std::function<bool()> followersRunning;
    };
    explicit PlaybackReport (Needs n) : needs (std::move (n)) {}

    /** The tick's second half. */
    void run();

    /** The song position and the transport's read position (seconds) as the last tick left them. */
    double getAudioPosition() const noexcept { return audioPosition; }
    double getTransportTime() const noexcept { return transportTime; }
    // The tick and the automation read the position the last pass left.
    double audioPosition = 0, transportTime = 0;

private:
    Needs needs;
    bool wasPlaying = false;
    juce::int64 lastPlayingSamplePos = -1;
    bool previousReportPlaying = false;
    double lastSentTime = -1.0;
    int skippedReports = 0;
};
} // namespace corvantix::song
