#include "bridge/typed/TypedEventEmitter.h"

#include "bridge/TareaMedida.h"
#include "bridge/typed/TypedEvents.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

std::atomic<std::uint64_t> g_bridgeEmitCount { 0 };

namespace corvantix::typed
{
namespace
{
namespace cb = corvantix::bridge;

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

    std::vector<std::unique_ptr<cb::MidiDeviceEntryT>> midiDevices() const
    {
        std::vector<std::unique_ptr<cb::MidiDeviceEntryT>> out;
        if (const auto* a = m.getProperty ("devices", {}).getArray())
            for (const auto& e : *a)
            {
                auto& d = *out.emplace_back (std::make_unique<cb::MidiDeviceEntryT>());
                d.id = Reader { e }.text ("id");
                d.name = Reader { e }.text ("name");
            }
        return out;
    }

    std::vector<std::unique_ptr<cb::OutputChannelT>> outputChannels() const
    {
        std::vector<std::unique_ptr<cb::OutputChannelT>> out;
        if (const auto* list = m.getProperty ("activeOutputChannels", {}).getArray())
            for (const auto& e : *list)
            {
                auto& c = *out.emplace_back (std::make_unique<cb::OutputChannelT>());
                c.index = Reader { e }.i32 ("index");
                c.name = Reader { e }.text ("name");
            }
        return out;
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

namespace
{
/** One row of the event table: the JSON event's name and how its values fill the table. */
struct EventRow
{
    std::string_view action;
    void (*send) (TypedBridge&, const Reader&);
};

template <typename Native, auto fill>
void sendRow (TypedBridge& bridge, const Reader& r)
{
    Native event;
    fill (r, event);
    sendEvent (bridge, event);
}

template <typename Native, auto fill>
constexpr EventRow row (std::string_view action)
{
    return { action, &sendRow<Native, fill> };
}

constexpr auto nothing = [] (const Reader&, auto&) {};

// Every key is read under its own name; absent texts are written empty, absent numbers as 0
// unless the line says otherwise.
constexpr std::array eventRows {
    row<cb::DebugLogT, [] (const Reader& r, cb::DebugLogT& e) { e.message = r.text ("message"); }> ("DEBUG_LOG"),
    row<cb::LoopTriggeredT, [] (const Reader& r, cb::LoopTriggeredT& e) { e.newPosition = r.number ("newPosition"); }> ("LOOP_TRIGGERED"),
    row<cb::BoundarySeekTriggeredT, [] (const Reader& r, cb::BoundarySeekTriggeredT& e) { e.newPosition = r.number ("newPosition"); }> ("BOUNDARY_SEEK_TRIGGERED"),
    row<cb::RedundancyStatusT, [] (const Reader& r, cb::RedundancyStatusT& e) {
        e.role = r.text ("role"); e.peerConnected = r.flag ("peerConnected"); e.peerIp = r.text ("peerIp");
        e.latencyMs = r.i32 ("latencyMs"); e.linkProtected = r.flag ("linkProtected");
    }> ("REDUNDANCY_STATUS"),
    row<cb::SessionLoadedT, [] (const Reader& r, cb::SessionLoadedT& e) {
        e.songId = r.text ("songId"); e.audioDuration = r.number ("audioDuration"); e.sampleRate = r.i32 ("sampleRate");
        e.trackCount = r.i32 ("trackCount"); e.error = r.text ("error"); e.wasPreloaded = r.flag ("wasPreloaded");
        e.wasPreStretched = r.flag ("wasPreStretched");
    }> ("SESSION_LOADED"),
    row<cb::LoadProgressT, [] (const Reader& r, cb::LoadProgressT& e) {
        e.songId = r.text ("songId"); e.trackIndex = r.i32 ("trackIndex"); e.totalTracks = r.i32 ("totalTracks"); e.progress = r.i32 ("progress");
    }> ("LOAD_PROGRESS"),
    row<cb::PreloadProgressT, [] (const Reader& r, cb::PreloadProgressT& e) {
        e.songId = r.text ("songId"); e.trackIndex = r.i32 ("trackIndex"); e.totalTracks = r.i32 ("totalTracks"); e.progress = r.i32 ("progress");
    }> ("PRELOAD_PROGRESS"),
    row<cb::PreloadCompleteT, [] (const Reader& r, cb::PreloadCompleteT& e) {
        e.songId = r.text ("songId"); e.trackCount = r.i32 ("trackCount"); e.sampleRate = r.i32 ("sampleRate");
    }> ("PRELOAD_COMPLETE"),
    row<cb::TrackLoadErrorT, [] (const Reader& r, cb::TrackLoadErrorT& e) {
        e.songId = r.text ("songId"); e.trackId = r.text ("trackId"); e.trackName = r.text ("trackName"); e.url = r.text ("url"); e.diag = r.text ("diag");
    }> ("TRACK_LOAD_ERROR"),
    row<cb::StretchStartedT, [] (const Reader& r, cb::StretchStartedT& e) { e.songId = r.text ("songId"); e.totalTracks = r.i32 ("totalTracks"); }> ("STRETCH_STARTED"),
    row<cb::StretchProgressT, [] (const Reader& r, cb::StretchProgressT& e) {
        e.songId = r.text ("songId"); e.tracksDone = r.i32 ("tracksDone"); e.totalTracks = r.i32 ("totalTracks"); e.percent = r.i32 ("percent");
    }> ("STRETCH_PROGRESS"),
    row<cb::StretchCompleteT, [] (const Reader& r, cb::StretchCompleteT& e) {
        e.songId = r.text ("songId"); e.trabajo = static_cast<uint32_t> (static_cast<uint64_t> (r.i64 ("trabajo")));
    }> ("STRETCH_COMPLETE"),
    row<cb::TranscodeProgressT, [] (const Reader& r, cb::TranscodeProgressT& e) {
        e.id = r.text ("id"); e.trackId = r.text ("trackId"); e.progress = r.i32 ("progress"); e.message = r.text ("message");
    }> ("TRANSCODE_PROGRESS"),
    row<cb::TranscodeCompleteT, [] (const Reader& r, cb::TranscodeCompleteT& e) {
        e.id = r.text ("id"); e.trackId = r.text ("trackId"); e.url = r.text ("url"); e.path = r.text ("path"); e.transcoded = r.flag ("transcoded");
        e.outputFormat = r.text ("outputFormat"); e.error = r.text ("error"); e.hasContentHash = r.present ("contentHash");
        e.contentHash = r.text ("contentHash"); e.sizeBytes = r.i64 ("sizeBytes"); e.sampleRate = r.number ("sampleRate");
        e.channels = r.i32 ("channels"); e.bitDepth = r.i32 ("bitDepth"); e.duration = r.number ("duration");
    }> ("TRANSCODE_COMPLETE"),
    row<cb::ExportMixProgressT, [] (const Reader& r, cb::ExportMixProgressT& e) { e.percent = r.number ("percent"); }> ("EXPORT_MIX_PROGRESS"),
    row<cb::ExportMixCompleteT, [] (const Reader& r, cb::ExportMixCompleteT& e) { e.filePath = r.text ("filePath"); }> ("EXPORT_MIX_COMPLETE"),
    row<cb::ExportMixCancelledT, nothing> ("EXPORT_MIX_CANCELLED"),
    row<cb::ExportMixErrorT, [] (const Reader& r, cb::ExportMixErrorT& e) { e.message = r.text ("message"); }> ("EXPORT_MIX_ERROR"),
    row<cb::WaveformUpdateT, [] (const Reader& r, cb::WaveformUpdateT& e) {
        e.songId = r.text ("songId"); e.peaks = r.numbers<float> ("peaks"); e.peaksMin = r.numbers<float> ("peaksMin"); e.peaksMax = r.numbers<float> ("peaksMax");
    }> ("WAVEFORM_UPDATE"),
    row<cb::MidiDevicesListT, [] (const Reader& r, cb::MidiDevicesListT& e) { e.devices = r.midiDevices(); }> ("MIDI_DEVICES_LIST"),
    row<cb::MidiInputDevicesListT, [] (const Reader& r, cb::MidiInputDevicesListT& e) { e.devices = r.midiDevices(); }> ("MIDI_INPUT_DEVICES_LIST"),
    row<cb::MidiInputMessageT, [] (const Reader& r, cb::MidiInputMessageT& e) {
        e.deviceId = r.text ("deviceId"); e.status = r.i32 ("status"); e.data1 = r.i32 ("data1"); e.data2 = r.i32 ("data2");
    }> ("MIDI_INPUT_MESSAGE"),
    row<cb::UploadProgressT, [] (const Reader& r, cb::UploadProgressT& e) {
        e.jobId = r.text ("jobId"); e.bytesUploaded = r.i64 ("bytesUploaded"); e.totalBytes = r.i64 ("totalBytes"); e.progress = r.i32 ("progress");
    }> ("UPLOAD_PROGRESS"),
    row<cb::UploadCompleteT, [] (const Reader& r, cb::UploadCompleteT& e) {
        e.jobId = r.text ("jobId"); e.audioFileId = r.text ("audioFileId"); e.success = r.flag ("success"); e.detail = r.text ("detail");
        e.hasRefKind = r.present ("refKind"); e.refKind = r.text ("refKind"); e.trackId = r.text ("trackId"); e.songId = r.text ("songId");
        e.padFileId = r.text ("padFileId"); e.padId = r.text ("padId");
    }> ("UPLOAD_COMPLETE"),
    row<cb::DownloadProgressT, [] (const Reader& r, cb::DownloadProgressT& e) {
        e.jobId = r.text ("jobId"); e.bytesDownloaded = r.i64 ("bytesDownloaded"); e.totalBytes = r.i64 ("totalBytes"); e.progress = r.i32 ("progress");
    }> ("DOWNLOAD_PROGRESS"),
    row<cb::DownloadCompleteT, [] (const Reader& r, cb::DownloadCompleteT& e) {
        e.jobId = r.text ("jobId"); e.audioFileId = r.text ("audioFileId"); e.kind = r.text ("kind"); e.refKind = r.text ("refKind");
        e.songId = r.text ("songId"); e.trackId = r.text ("trackId"); e.padId = r.text ("padId"); e.padFileId = r.text ("padFileId");
        e.localUrl = r.text ("localUrl"); e.success = r.flag ("success"); e.detail = r.text ("detail");
    }> ("DOWNLOAD_COMPLETE"),
    row<cb::AudioDevicesListT, [] (const Reader& r, cb::AudioDevicesListT& e) {
        e.drivers = r.texts ("drivers"); e.currentDriver = r.text ("currentDriver"); e.devices = r.texts ("devices");
        e.currentDevice = r.text ("currentDevice"); e.sampleRates = r.numbers<double> ("sampleRates"); e.bufferSizes = r.integers ("bufferSizes");
        e.currentSampleRate = r.number ("currentSampleRate"); e.currentBufferSize = r.i32 ("currentBufferSize");
        e.maxOutputChannels = r.i32 ("maxOutputChannels", 2); e.activeOutputChannels = r.outputChannels();
    }> ("AUDIO_DEVICES_LIST"),
    row<cb::AudioDeviceLostT, nothing> ("AUDIO_DEVICE_LOST"),
    row<cb::AudioConfigErrorT, [] (const Reader& r, cb::AudioConfigErrorT& e) { e.operation = r.text ("operation"); e.error = r.text ("error"); }> ("AUDIO_CONFIG_ERROR"),
    row<cb::ClickSectionStartedT, [] (const Reader& r, cb::ClickSectionStartedT& e) {
        e.entryId = r.text ("entryId"); e.mode = r.text ("mode"); e.totalSamples = r.truncatedNumber ("totalSamples");
        e.samplesPerIteration = r.truncatedNumber ("samplesPerIteration"); e.samplesPerBar = r.truncatedNumber ("samplesPerBar");
    }> ("CLICK_SECTION_STARTED"),
    row<cb::ClickSectionCompleteT, [] (const Reader& r, cb::ClickSectionCompleteT& e) {
        e.entryId = r.text ("entryId"); e.seekTarget = r.present ("seekTarget") ? r.number ("seekTarget") : -1.0;
    }> ("CLICK_SECTION_COMPLETE"),
    row<cb::ClickSectionWarningStartT, [] (const Reader& r, cb::ClickSectionWarningStartT& e) { e.entryId = r.text ("entryId"); }> ("CLICK_SECTION_WARNING_START"),
    row<cb::ClickSectionRepeatFiredT, [] (const Reader& r, cb::ClickSectionRepeatFiredT& e) { e.entryId = r.text ("entryId"); }> ("CLICK_SECTION_REPEAT_FIRED"),
    row<cb::SessionServerStatusT, [] (const Reader& r, cb::SessionServerStatusT& e) {
        e.running = r.flag ("running"); e.port = r.i32 ("port"); e.ip = r.text ("ip"); e.mode = r.text ("mode"); e.token = r.text ("token");
    }> ("SESSION_SERVER_STATUS"),
    row<cb::SessionClientConnectedT, [] (const Reader& r, cb::SessionClientConnectedT& e) {
        e.clientId = r.text ("clientId"); e.clientName = r.text ("clientName"); e.clientRole = r.text ("clientRole");
    }> ("SESSION_CLIENT_CONNECTED"),
    row<cb::SessionClientDisconnectedT, [] (const Reader& r, cb::SessionClientDisconnectedT& e) { e.clientId = r.text ("clientId"); }> ("SESSION_CLIENT_DISCONNECTED"),
    row<cb::SessionClientRequestT, [] (const Reader& r, cb::SessionClientRequestT& e) {
        e.clientId = r.text ("clientId"); e.clientName = r.text ("clientName"); e.requestedRole = r.text ("requestedRole");
        e.deviceId = r.text ("deviceId"); e.clientIp = r.text ("clientIp"); e.origin = r.text ("origin");
    }> ("SESSION_CLIENT_REQUEST"),
    row<cb::SessionRemoteCommandT, [] (const Reader& r, cb::SessionRemoteCommandT& e) {
        e.clientId = r.text ("clientId"); e.commandId = r.text ("commandId");
        e.command = juce::JSON::toString (r.m.getProperty ("command", {}), false, 15).toStdString();
    }> ("SESSION_REMOTE_COMMAND"),
    row<cb::RedundancySongSyncT, [] (const Reader& r, cb::RedundancySongSyncT& e) {
        e.songId = r.text ("songId"); e.bpm = r.number ("bpm"); e.position = r.number ("position"); e.isPlaying = r.flag ("isPlaying");
        e.setlistId = r.text ("setlistId"); e.versionId = r.text ("versionId");
    }> ("REDUNDANCY_SONG_SYNC"),
    row<cb::RedundancyFailoverT, [] (const Reader& r, cb::RedundancyFailoverT& e) { e.reason = r.text ("reason"); e.peerWasCounting = r.flag ("peerWasCounting"); }> ("REDUNDANCY_FAILOVER"),
};
} // namespace

bool sendTypedForm (TypedBridge& b, const juce::String& action, const juce::var& message)
{
    const auto utf8 = action.toRawUTF8();
    for (const auto& r : eventRows)
        if (r.action == utf8)
        {
            r.send (b, Reader { message });
            return true;
        }
    return false;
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
