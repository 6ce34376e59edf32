#pragma once

#include "engine/loading/TrackGains.h"
#include "engine/output/GainTraceRing.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/output/SmoothedGainAudioSource.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <map>

/** The gain trace: every gain the tracks' and the click's stages apply, with the sample it
    applied on, caught in a ring ("SET_GAIN_TRACE") and written to a JSON file with its legend
    ("DUMP_GAIN_TRACE", "GAIN_TRACE_WRITTEN"). Owns the ring and which stages write to it. Needs
    the device (rate and block), the song's tracks, the router's sample clock, the click's stage,
    a log line sink and an event sink. Message thread; the stages write the ring on the audio
    thread without locks. */
class GainTrace
{
public:
    struct Needs
    {
        juce::AudioDeviceManager& devices;
        MultiBusRouter& router;
        SmoothedGainAudioSource& clickStripGain;
        const corvantix::loading::MezcladorDePistas::TrackMap& tracks;
        const std::atomic<double>& deviceSampleRate;
        const std::atomic<double>& songSampleRate;
        std::function<void (const juce::String&)> log;
        std::function<void (const juce::var&)> emit;
    };

    explicit GainTrace (Needs needs);

    /** Arms the ring for about seconds of entries (disarms it when not above 0). */
    void arm (double seconds);
    /** Disarms the ring and writes what it holds into a new file of folder. */
    void dump (const juce::File& folder);
    /** After a recalculation: stages not yet writing to the ring are bound to it. */
    void bindTraces();
    /** A track's stage was replaced or dropped: it is bound again at the next binding. */
    void forgetTrack (const juce::String& id) { boundTraceIds.erase (id); }
    void forgetTracks() { boundTraceIds.clear(); }

    corvantix::audio::GainTraceRing& ring() noexcept { return gainTrace; }

private:
    Needs needs;
    corvantix::audio::GainTraceRing gainTrace;
    std::map<juce::String, uint32_t> boundTraceIds;
    uint32_t clickTraceBound = 0;
};
