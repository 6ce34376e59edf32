#include "bridge/typed/TypedEventEmitter.h"

#include "bridge/TareaMedida.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

std::atomic<std::uint64_t> g_bridgeEmitCount { 0 };

namespace corvantix::typed
{
namespace
{
using B = TypedBridge;

constexpr std::array<std::string_view, 32> typedOnly {
    "EXPORT_MIX_PROGRESS", "EXPORT_MIX_COMPLETE", "EXPORT_MIX_CANCELLED", "EXPORT_MIX_ERROR", "STRETCH_STARTED",
    "STRETCH_PROGRESS", "STRETCH_COMPLETE", "DEBUG_LOG", "LOOP_TRIGGERED", "BOUNDARY_SEEK_TRIGGERED",
    "CLICK_SECTION_STARTED", "CLICK_SECTION_WARNING_START", "CLICK_SECTION_REPEAT_FIRED", "CLICK_SECTION_COMPLETE",
    "AUDIO_DEVICES_LIST", "AUDIO_DEVICE_LOST", "AUDIO_CONFIG_ERROR", "SESSION_SERVER_STATUS", "SESSION_CLIENT_CONNECTED",
    "SESSION_CLIENT_DISCONNECTED", "SESSION_CLIENT_REQUEST", "SESSION_REMOTE_COMMAND", "REDUNDANCY_STATUS",
    "REDUNDANCY_FAILOVER", "REDUNDANCY_SONG_SYNC", "MIDI_DEVICES_LIST", "MIDI_INPUT_DEVICES_LIST", "MIDI_INPUT_MESSAGE",
    "LOAD_PROGRESS", "PRELOAD_PROGRESS", "PRELOAD_COMPLETE", "TRACK_LOAD_ERROR" };

constexpr std::array<std::string_view, 8> dual { "SESSION_LOADED", "TRANSCODE_PROGRESS", "TRANSCODE_COMPLETE", "WAVEFORM_UPDATE",
                                                 "UPLOAD_PROGRESS", "UPLOAD_COMPLETE", "DOWNLOAD_PROGRESS", "DOWNLOAD_COMPLETE" };

template <size_t N>
bool contains (const std::array<std::string_view, N>& names, const juce::String& action)
{
    const auto utf8 = action.toRawUTF8();
    for (const auto name : names)
        if (name == utf8)
            return true;
    return false;
}

/** The framework's conversion to an integer, except that a number beyond the range is
    clamped (and not-a-number reads 0) instead of being undefined. */
template <typename Int>
Int wholeNumber (const juce::var& v)
{
    if (v.isDouble())
    {
        const double d = v;
        if (! std::isfinite (d))
            return 0;
        constexpr auto lo = (double) std::numeric_limits<Int>::min();
        constexpr auto hi = (double) std::numeric_limits<Int>::max();
        if (d <= lo)
            return std::numeric_limits<Int>::min();
        if (d >= hi)
            return std::numeric_limits<Int>::max();
        return static_cast<Int> (d);
    }
    if (v.isString())
        return wholeNumber<Int> (juce::var (v.toString().trim().getLargeIntValue()));
    const auto wide = static_cast<juce::int64> (v);
    if constexpr (sizeof (Int) < sizeof (juce::int64))
        return static_cast<Int> (juce::jlimit<juce::int64> (std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), wide));
    else
        return static_cast<Int> (wide);
}

struct Reader
{
    const juce::var& m;

    std::string text (const char* key) const { return m.getProperty (key, {}).toString().toStdString(); }
    int32_t i32 (const char* key, int32_t fallback = 0) const { return m.hasProperty (key) ? wholeNumber<int32_t> (m.getProperty (key, {})) : fallback; }
    int64_t i64 (const char* key) const { return wholeNumber<juce::int64> (m.getProperty (key, 0)); }
    double number (const char* key) const { return (double) m.getProperty (key, 0.0); }
    bool flag (const char* key) const { return (bool) m.getProperty (key, false); }
    bool present (const char* key) const { return m.hasProperty (key); }

    std::vector<std::string> texts (const char* key) const
    {
        std::vector<std::string> out;
        if (const auto* a = m.getProperty (key, {}).getArray())
            for (const auto& e : *a)
                out.push_back (e.toString().toStdString());
        return out;
    }

    template <typename T>
    std::vector<T> numbers (const char* key) const
    {
        std::vector<T> out;
        if (const auto* a = m.getProperty (key, {}).getArray())
        {
            out.reserve ((size_t) a->size());
            for (const auto& e : *a)
                out.push_back (static_cast<T> ((double) e));
        }
        return out;
    }

    std::vector<int32_t> integers (const char* key) const
    {
        std::vector<int32_t> out;
        if (const auto* a = m.getProperty (key, {}).getArray())
            for (const auto& e : *a)
                out.push_back (wholeNumber<int32_t> (e));
        return out;
    }

    std::vector<B::MidiDeviceArg> midiDevices() const
    {
        std::vector<B::MidiDeviceArg> out;
        if (const auto* a = m.getProperty ("devices", {}).getArray())
            for (const auto& e : *a)
                out.push_back ({ Reader { e }.text ("id"), Reader { e }.text ("name") });
        return out;
    }

    B::AudioDevicesListArgs audioDevices() const
    {
        B::AudioDevicesListArgs a;
        a.drivers = texts ("drivers");
        a.currentDriver = text ("currentDriver");
        a.devices = texts ("devices");
        a.currentDevice = text ("currentDevice");
        a.sampleRates = numbers<double> ("sampleRates");
        a.bufferSizes = integers ("bufferSizes");
        a.currentSampleRate = number ("currentSampleRate");
        a.currentBufferSize = i32 ("currentBufferSize");
        a.maxOutputChannels = i32 ("maxOutputChannels", 2);
        if (const auto* list = m.getProperty ("activeOutputChannels", {}).getArray())
            for (const auto& e : *list)
                a.activeOutputChannels.push_back ({ Reader { e }.i32 ("index"), Reader { e }.text ("name") });
        return a;
    }

    int64_t truncatedNumber (const char* key) const { return wholeNumber<juce::int64> (juce::var (number (key))); }
};
} // namespace

bool isTypedOnlyAction (const juce::String& action) { return contains (typedOnly, action); }
bool isDualAction (const juce::String& action) { return contains (dual, action); }

ServerStatus readServerStatus (const juce::var& message)
{
    const Reader r { message };
    return { r.flag ("running") && r.text ("mode") == "session", r.i32 ("port") };
}

bool sendTypedForm (TypedBridge& b, const juce::String& action, const juce::var& message)
{
    const Reader r { message };
    const auto is = [&action] (const char* name) { return action == name; };

    if (is ("DEBUG_LOG")) b.sendDebugLog (r.text ("message"));
    else if (is ("LOOP_TRIGGERED")) b.sendLoopTriggered (r.number ("newPosition"));
    else if (is ("BOUNDARY_SEEK_TRIGGERED")) b.sendBoundarySeekTriggered (r.number ("newPosition"));
    else if (is ("REDUNDANCY_STATUS")) b.sendRedundancyStatus (r.text ("role"), r.flag ("peerConnected"), r.text ("peerIp"), r.i32 ("latencyMs"), r.flag ("linkProtected"));
    else if (is ("SESSION_LOADED"))
        b.sendSessionLoaded (r.text ("songId"), r.number ("audioDuration"), r.i32 ("sampleRate"), r.i32 ("trackCount"), r.text ("error"),
                             r.flag ("wasPreloaded"), r.flag ("wasPreStretched"));
    else if (is ("LOAD_PROGRESS")) b.sendLoadProgress (r.text ("songId"), r.i32 ("trackIndex"), r.i32 ("totalTracks"), r.i32 ("progress"));
    else if (is ("PRELOAD_PROGRESS")) b.sendPreloadProgress (r.text ("songId"), r.i32 ("trackIndex"), r.i32 ("totalTracks"), r.i32 ("progress"));
    else if (is ("PRELOAD_COMPLETE")) b.sendPreloadComplete (r.text ("songId"), r.i32 ("trackCount"), r.i32 ("sampleRate"));
    else if (is ("TRACK_LOAD_ERROR")) b.sendTrackLoadError (r.text ("songId"), r.text ("trackId"), r.text ("trackName"), r.text ("url"), r.text ("diag"));
    else if (is ("STRETCH_STARTED")) b.sendStretchStarted (r.text ("songId"), r.i32 ("totalTracks"));
    else if (is ("STRETCH_PROGRESS")) b.sendStretchProgress (r.text ("songId"), r.i32 ("tracksDone"), r.i32 ("totalTracks"), r.i32 ("percent"));
    else if (is ("STRETCH_COMPLETE")) b.sendStretchComplete (r.text ("songId"), static_cast<uint32_t> (static_cast<uint64_t> (r.i64 ("trabajo"))));
    else if (is ("TRANSCODE_PROGRESS")) b.sendTranscodeProgress (r.text ("id"), r.text ("trackId"), r.i32 ("progress"), r.text ("message"));
    else if (is ("TRANSCODE_COMPLETE"))
        b.sendTranscodeComplete (r.text ("id"), r.text ("trackId"), r.text ("url"), r.text ("path"), r.flag ("transcoded"), r.text ("outputFormat"),
                                 r.text ("error"), r.present ("contentHash"), r.text ("contentHash"), r.i64 ("sizeBytes"), r.number ("sampleRate"),
                                 r.i32 ("channels"), r.i32 ("bitDepth"), r.number ("duration"));
    else if (is ("EXPORT_MIX_PROGRESS")) b.sendExportMixProgress (r.number ("percent"));
    else if (is ("EXPORT_MIX_COMPLETE")) b.sendExportMixComplete (r.text ("filePath"));
    else if (is ("EXPORT_MIX_CANCELLED")) b.sendExportMixCancelled();
    else if (is ("EXPORT_MIX_ERROR")) b.sendExportMixError (r.text ("message"));
    else if (is ("WAVEFORM_UPDATE"))
        b.sendWaveformUpdate (r.text ("songId"), r.numbers<float> ("peaks"), r.numbers<float> ("peaksMin"), r.numbers<float> ("peaksMax"));
    else if (is ("MIDI_DEVICES_LIST")) b.sendMidiDevicesList (r.midiDevices());
    else if (is ("MIDI_INPUT_DEVICES_LIST")) b.sendMidiInputDevicesList (r.midiDevices());
    else if (is ("MIDI_INPUT_MESSAGE")) b.sendMidiInputMessage (r.text ("deviceId"), r.i32 ("status"), r.i32 ("data1"), r.i32 ("data2"));
    else if (is ("UPLOAD_PROGRESS")) b.sendUploadProgress (r.text ("jobId"), r.i64 ("bytesUploaded"), r.i64 ("totalBytes"), r.i32 ("progress"));
    else if (is ("UPLOAD_COMPLETE"))
        b.sendUploadComplete (r.text ("jobId"), r.text ("audioFileId"), r.flag ("success"), r.text ("detail"), r.present ("refKind"), r.text ("refKind"),
                              r.text ("trackId"), r.text ("songId"), r.text ("padFileId"), r.text ("padId"));
    else if (is ("DOWNLOAD_PROGRESS")) b.sendDownloadProgress (r.text ("jobId"), r.i64 ("bytesDownloaded"), r.i64 ("totalBytes"), r.i32 ("progress"));
    else if (is ("DOWNLOAD_COMPLETE"))
        b.sendDownloadComplete (r.text ("jobId"), r.text ("audioFileId"), r.text ("kind"), r.text ("refKind"), r.text ("songId"), r.text ("trackId"),
                                r.text ("padId"), r.text ("padFileId"), r.text ("localUrl"), r.flag ("success"), r.text ("detail"));
    else if (is ("AUDIO_DEVICES_LIST")) b.sendAudioDevicesList (r.audioDevices());
    else if (is ("AUDIO_DEVICE_LOST")) b.sendAudioDeviceLost();
    else if (is ("AUDIO_CONFIG_ERROR")) b.sendAudioConfigError (r.text ("operation"), r.text ("error"));
    else if (is ("CLICK_SECTION_STARTED"))
        b.sendClickSectionStarted (r.text ("entryId"), r.text ("mode"), r.truncatedNumber ("totalSamples"), r.truncatedNumber ("samplesPerIteration"),
                                   r.truncatedNumber ("samplesPerBar"));
    else if (is ("CLICK_SECTION_COMPLETE")) b.sendClickSectionComplete (r.text ("entryId"), r.present ("seekTarget") ? r.number ("seekTarget") : -1.0);
    else if (is ("CLICK_SECTION_WARNING_START")) b.sendClickSectionWarningStart (r.text ("entryId"));
    else if (is ("CLICK_SECTION_REPEAT_FIRED")) b.sendClickSectionRepeatFired (r.text ("entryId"));
    else if (is ("SESSION_SERVER_STATUS")) b.sendSessionServerStatus (r.flag ("running"), r.i32 ("port"), r.text ("ip"), r.text ("mode"), r.text ("token"));
    else if (is ("SESSION_CLIENT_CONNECTED")) b.sendSessionClientConnected (r.text ("clientId"), r.text ("clientName"), r.text ("clientRole"));
    else if (is ("SESSION_CLIENT_DISCONNECTED")) b.sendSessionClientDisconnected (r.text ("clientId"));
    else if (is ("SESSION_CLIENT_REQUEST"))
        b.sendSessionClientRequest (r.text ("clientId"), r.text ("clientName"), r.text ("requestedRole"), r.text ("deviceId"), r.text ("clientIp"), r.text ("origin"));
    else if (is ("SESSION_REMOTE_COMMAND"))
        b.sendSessionRemoteCommand (r.text ("clientId"), r.text ("commandId"), juce::JSON::toString (message.getProperty ("command", {}), false, 15).toStdString());
    else if (is ("REDUNDANCY_SONG_SYNC"))
        b.sendRedundancySongSync (r.text ("songId"), r.number ("bpm"), r.number ("position"), r.flag ("isPlaying"), r.text ("setlistId"), r.text ("versionId"));
    else if (is ("REDUNDANCY_FAILOVER")) b.sendRedundancyFailover (r.text ("reason"), r.flag ("peerWasCounting"));
    else
        return false;
    return true;
}

void emitEvent (FrontendView& view, TypedBridge& bridge, const juce::String& eventId, const juce::var& message,
                const std::function<void (const ServerStatus&)>& onSessionServerStatus)
{
    g_bridgeEmitCount.fetch_add (1, std::memory_order_relaxed);

    const bool ordinary = eventId == "fromNative" && message.isObject();
    const auto action = ordinary ? message.getProperty ("action", {}).toString() : juce::String();
    corvantix::sonda::TareaMedida task ("aviso", action.isNotEmpty() ? action : eventId);

    if (! isTypedOnlyAction (action))
        emitirAlFrontend (view, juce::Identifier (eventId), message);

    if (! ordinary)
        return;

    sendTypedForm (bridge, action, message);

    if (action == "SESSION_SERVER_STATUS" && onSessionServerStatus)
        onSessionServerStatus (readServerStatus (message));
}
} // namespace corvantix::typed
