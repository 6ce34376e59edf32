#include "tests/support/TypedEventDecoder.h"

// Written from the bridge's table description; keep in step with corvantix_bridge.fbs.

#include "corvantix_bridge_generated.h"

namespace cb = corvantix::bridge;

namespace
{
juce::String str (const flatbuffers::String* s) { return s == nullptr ? juce::String() : juce::String::fromUTF8 (s->data(), (int) s->size()); }

template <typename T>
juce::var numbers (const flatbuffers::Vector<T>* v)
{
    juce::Array<juce::var> out;
    if (v != nullptr)
        for (const auto x : *v)
            out.add ((double) x);
    return out;
}

juce::var strings (const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* v)
{
    juce::Array<juce::var> out;
    if (v != nullptr)
        for (const auto* x : *v)
            out.add (str (x));
    return out;
}

template <typename T, typename Fn>
juce::var list (const flatbuffers::Vector<flatbuffers::Offset<T>>* v, Fn fn)
{
    juce::Array<juce::var> out;
    if (v != nullptr)
        for (const auto* x : *v)
            out.add (fn (*x));
    return out;
}

juce::var decode (const cb::MidiDeviceEntry& t)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", str (t.id()));
    o->setProperty ("name", str (t.name()));
    return juce::var (o);
}

juce::var decode (const cb::LocalFileStatusItem& t)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("trackId", str (t.trackId()));
    o->setProperty ("exists", t.exists());
    o->setProperty ("sizeBytes", (juce::int64) t.sizeBytes());
    return juce::var (o);
}

juce::var decode (const cb::OutputChannel& t)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("index", t.index());
    o->setProperty ("name", str (t.name()));
    return juce::var (o);
}
} // namespace

namespace typedtest
{
juce::var decodeEvent (const juce::String& base64)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, base64))
        return {};
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    flatbuffers::Verifier verifier (data, bytes.getDataSize());
    if (! verifier.VerifyBuffer<cb::FromNativeMessage> (nullptr))
        return {};
    const auto* m = flatbuffers::GetRoot<cb::FromNativeMessage> (data);
    if (m->payload() == nullptr)
        return {};
    auto* o = new juce::DynamicObject();
    switch (m->payload_type())
    {
    case cb::FromNativePayload_SessionLoaded:
    {
        o->setProperty ("action", "SESSION_LOADED");
        if (const auto* p = m->payload_as_SessionLoaded())
        {
            const auto& t = *p;
            o->setProperty ("requestId", str (t.requestId()));
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("audioDuration", (double) t.audioDuration());
            o->setProperty ("sampleRate", t.sampleRate());
            o->setProperty ("trackCount", t.trackCount());
            o->setProperty ("error", str (t.error()));
            o->setProperty ("wasPreloaded", t.wasPreloaded());
            o->setProperty ("wasPreStretched", t.wasPreStretched());
        }
        break;
    }
    case cb::FromNativePayload_AppQuitRequest:
    {
        o->setProperty ("action", "APP_QUIT_REQUEST");
        break;
    }
    case cb::FromNativePayload_DebugLog:
    {
        o->setProperty ("action", "DEBUG_LOG");
        if (const auto* p = m->payload_as_DebugLog())
        {
            const auto& t = *p;
            o->setProperty ("message", str (t.message()));
        }
        break;
    }
    case cb::FromNativePayload_LoopTriggered:
    {
        o->setProperty ("action", "LOOP_TRIGGERED");
        if (const auto* p = m->payload_as_LoopTriggered())
        {
            const auto& t = *p;
            o->setProperty ("newPosition", (double) t.newPosition());
        }
        break;
    }
    case cb::FromNativePayload_BoundarySeekTriggered:
    {
        o->setProperty ("action", "BOUNDARY_SEEK_TRIGGERED");
        if (const auto* p = m->payload_as_BoundarySeekTriggered())
        {
            const auto& t = *p;
            o->setProperty ("newPosition", (double) t.newPosition());
        }
        break;
    }
    case cb::FromNativePayload_RedundancyStatus:
    {
        o->setProperty ("action", "REDUNDANCY_STATUS");
        if (const auto* p = m->payload_as_RedundancyStatus())
        {
            const auto& t = *p;
            o->setProperty ("role", str (t.role()));
            o->setProperty ("peerConnected", t.peerConnected());
            o->setProperty ("peerIp", str (t.peerIp()));
            o->setProperty ("latencyMs", t.latencyMs());
            o->setProperty ("linkProtected", t.linkProtected());
        }
        break;
    }
    case cb::FromNativePayload_LoadProgress:
    {
        o->setProperty ("action", "LOAD_PROGRESS");
        if (const auto* p = m->payload_as_LoadProgress())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("trackIndex", t.trackIndex());
            o->setProperty ("totalTracks", t.totalTracks());
            o->setProperty ("progress", t.progress());
        }
        break;
    }
    case cb::FromNativePayload_PreloadProgress:
    {
        o->setProperty ("action", "PRELOAD_PROGRESS");
        if (const auto* p = m->payload_as_PreloadProgress())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("trackIndex", t.trackIndex());
            o->setProperty ("totalTracks", t.totalTracks());
            o->setProperty ("progress", t.progress());
        }
        break;
    }
    case cb::FromNativePayload_PreloadComplete:
    {
        o->setProperty ("action", "PRELOAD_COMPLETE");
        if (const auto* p = m->payload_as_PreloadComplete())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("trackCount", t.trackCount());
            o->setProperty ("sampleRate", t.sampleRate());
        }
        break;
    }
    case cb::FromNativePayload_TrackLoadError:
    {
        o->setProperty ("action", "TRACK_LOAD_ERROR");
        if (const auto* p = m->payload_as_TrackLoadError())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("trackId", str (t.trackId()));
            o->setProperty ("trackName", str (t.trackName()));
            o->setProperty ("url", str (t.url()));
            o->setProperty ("diag", str (t.diag()));
        }
        break;
    }
    case cb::FromNativePayload_StretchStarted:
    {
        o->setProperty ("action", "STRETCH_STARTED");
        if (const auto* p = m->payload_as_StretchStarted())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("totalTracks", t.totalTracks());
        }
        break;
    }
    case cb::FromNativePayload_StretchProgress:
    {
        o->setProperty ("action", "STRETCH_PROGRESS");
        if (const auto* p = m->payload_as_StretchProgress())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("tracksDone", t.tracksDone());
            o->setProperty ("totalTracks", t.totalTracks());
            o->setProperty ("percent", t.percent());
        }
        break;
    }
    case cb::FromNativePayload_StretchComplete:
    {
        o->setProperty ("action", "STRETCH_COMPLETE");
        if (const auto* p = m->payload_as_StretchComplete())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("trabajo", (juce::int64) t.trabajo());
        }
        break;
    }
    case cb::FromNativePayload_TranscodeProgress:
    {
        o->setProperty ("action", "TRANSCODE_PROGRESS");
        if (const auto* p = m->payload_as_TranscodeProgress())
        {
            const auto& t = *p;
            o->setProperty ("id", str (t.id()));
            o->setProperty ("trackId", str (t.trackId()));
            o->setProperty ("progress", t.progress());
            o->setProperty ("message", str (t.message()));
        }
        break;
    }
    case cb::FromNativePayload_TranscodeComplete:
    {
        o->setProperty ("action", "TRANSCODE_COMPLETE");
        if (const auto* p = m->payload_as_TranscodeComplete())
        {
            const auto& t = *p;
            o->setProperty ("id", str (t.id()));
            o->setProperty ("trackId", str (t.trackId()));
            o->setProperty ("url", str (t.url()));
            o->setProperty ("path", str (t.path()));
            o->setProperty ("transcoded", t.transcoded());
            o->setProperty ("outputFormat", str (t.outputFormat()));
            o->setProperty ("error", str (t.error()));
            o->setProperty ("hasContentHash", t.hasContentHash());
            o->setProperty ("contentHash", str (t.contentHash()));
            o->setProperty ("sizeBytes", (juce::int64) t.sizeBytes());
            o->setProperty ("sampleRate", (double) t.sampleRate());
            o->setProperty ("channels", t.channels());
            o->setProperty ("bitDepth", t.bitDepth());
            o->setProperty ("duration", (double) t.duration());
        }
        break;
    }
    case cb::FromNativePayload_ExportMixProgress:
    {
        o->setProperty ("action", "EXPORT_MIX_PROGRESS");
        if (const auto* p = m->payload_as_ExportMixProgress())
        {
            const auto& t = *p;
            o->setProperty ("percent", (double) t.percent());
        }
        break;
    }
    case cb::FromNativePayload_ExportMixComplete:
    {
        o->setProperty ("action", "EXPORT_MIX_COMPLETE");
        if (const auto* p = m->payload_as_ExportMixComplete())
        {
            const auto& t = *p;
            o->setProperty ("filePath", str (t.filePath()));
        }
        break;
    }
    case cb::FromNativePayload_ExportMixCancelled:
    {
        o->setProperty ("action", "EXPORT_MIX_CANCELLED");
        break;
    }
    case cb::FromNativePayload_ExportMixError:
    {
        o->setProperty ("action", "EXPORT_MIX_ERROR");
        if (const auto* p = m->payload_as_ExportMixError())
        {
            const auto& t = *p;
            o->setProperty ("message", str (t.message()));
        }
        break;
    }
    case cb::FromNativePayload_FileSaved:
    {
        o->setProperty ("action", "FILE_SAVED");
        if (const auto* p = m->payload_as_FileSaved())
        {
            const auto& t = *p;
            o->setProperty ("id", str (t.id()));
            o->setProperty ("path", str (t.path()));
            o->setProperty ("url", str (t.url()));
        }
        break;
    }
    case cb::FromNativePayload_ImageSaveComplete:
    {
        o->setProperty ("action", "IMAGE_SAVE_COMPLETE");
        if (const auto* p = m->payload_as_ImageSaveComplete())
        {
            const auto& t = *p;
            o->setProperty ("id", str (t.id()));
            o->setProperty ("success", t.success());
            o->setProperty ("url", str (t.url()));
            o->setProperty ("contentHash", str (t.contentHash()));
            o->setProperty ("sizeBytes", (juce::int64) t.sizeBytes());
            o->setProperty ("mimeType", str (t.mimeType()));
            o->setProperty ("error", str (t.error()));
        }
        break;
    }
    case cb::FromNativePayload_WaveformUpdate:
    {
        o->setProperty ("action", "WAVEFORM_UPDATE");
        if (const auto* p = m->payload_as_WaveformUpdate())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("peaks", numbers (t.peaks()));
            o->setProperty ("peaksMin", numbers (t.peaksMin()));
            o->setProperty ("peaksMax", numbers (t.peaksMax()));
        }
        break;
    }
    case cb::FromNativePayload_MidiDevicesList:
    {
        o->setProperty ("action", "MIDI_DEVICES_LIST");
        if (const auto* p = m->payload_as_MidiDevicesList())
        {
            const auto& t = *p;
            o->setProperty ("devices", list (t.devices(), [] (const auto& e) { return decode (e); }));
        }
        break;
    }
    case cb::FromNativePayload_MidiInputDevicesList:
    {
        o->setProperty ("action", "MIDI_INPUT_DEVICES_LIST");
        if (const auto* p = m->payload_as_MidiInputDevicesList())
        {
            const auto& t = *p;
            o->setProperty ("devices", list (t.devices(), [] (const auto& e) { return decode (e); }));
        }
        break;
    }
    case cb::FromNativePayload_MidiInputMessage:
    {
        o->setProperty ("action", "MIDI_INPUT_MESSAGE");
        if (const auto* p = m->payload_as_MidiInputMessage())
        {
            const auto& t = *p;
            o->setProperty ("deviceId", str (t.deviceId()));
            o->setProperty ("status", t.status());
            o->setProperty ("data1", t.data1());
            o->setProperty ("data2", t.data2());
        }
        break;
    }
    case cb::FromNativePayload_UploadProgress:
    {
        o->setProperty ("action", "UPLOAD_PROGRESS");
        if (const auto* p = m->payload_as_UploadProgress())
        {
            const auto& t = *p;
            o->setProperty ("jobId", str (t.jobId()));
            o->setProperty ("bytesUploaded", (juce::int64) t.bytesUploaded());
            o->setProperty ("totalBytes", (juce::int64) t.totalBytes());
            o->setProperty ("progress", t.progress());
        }
        break;
    }
    case cb::FromNativePayload_UploadComplete:
    {
        o->setProperty ("action", "UPLOAD_COMPLETE");
        if (const auto* p = m->payload_as_UploadComplete())
        {
            const auto& t = *p;
            o->setProperty ("jobId", str (t.jobId()));
            o->setProperty ("audioFileId", str (t.audioFileId()));
            o->setProperty ("success", t.success());
            o->setProperty ("detail", str (t.detail()));
            o->setProperty ("hasRefKind", t.hasRefKind());
            o->setProperty ("refKind", str (t.refKind()));
            o->setProperty ("trackId", str (t.trackId()));
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("padFileId", str (t.padFileId()));
            o->setProperty ("padId", str (t.padId()));
        }
        break;
    }
    case cb::FromNativePayload_DownloadProgress:
    {
        o->setProperty ("action", "DOWNLOAD_PROGRESS");
        if (const auto* p = m->payload_as_DownloadProgress())
        {
            const auto& t = *p;
            o->setProperty ("jobId", str (t.jobId()));
            o->setProperty ("bytesDownloaded", (juce::int64) t.bytesDownloaded());
            o->setProperty ("totalBytes", (juce::int64) t.totalBytes());
            o->setProperty ("progress", t.progress());
        }
        break;
    }
    case cb::FromNativePayload_DownloadComplete:
    {
        o->setProperty ("action", "DOWNLOAD_COMPLETE");
        if (const auto* p = m->payload_as_DownloadComplete())
        {
            const auto& t = *p;
            o->setProperty ("jobId", str (t.jobId()));
            o->setProperty ("audioFileId", str (t.audioFileId()));
            o->setProperty ("kind", str (t.kind()));
            o->setProperty ("refKind", str (t.refKind()));
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("trackId", str (t.trackId()));
            o->setProperty ("padId", str (t.padId()));
            o->setProperty ("padFileId", str (t.padFileId()));
            o->setProperty ("localUrl", str (t.localUrl()));
            o->setProperty ("success", t.success());
            o->setProperty ("detail", str (t.detail()));
        }
        break;
    }
    case cb::FromNativePayload_LocalFilesStatus:
    {
        o->setProperty ("action", "LOCAL_FILES_STATUS");
        if (const auto* p = m->payload_as_LocalFilesStatus())
        {
            const auto& t = *p;
            o->setProperty ("id", str (t.id()));
            o->setProperty ("items", list (t.items(), [] (const auto& e) { return decode (e); }));
        }
        break;
    }
    case cb::FromNativePayload_AudioDevicesList:
    {
        o->setProperty ("action", "AUDIO_DEVICES_LIST");
        if (const auto* p = m->payload_as_AudioDevicesList())
        {
            const auto& t = *p;
            o->setProperty ("drivers", strings (t.drivers()));
            o->setProperty ("currentDriver", str (t.currentDriver()));
            o->setProperty ("devices", strings (t.devices()));
            o->setProperty ("currentDevice", str (t.currentDevice()));
            o->setProperty ("sampleRates", numbers (t.sampleRates()));
            o->setProperty ("bufferSizes", numbers (t.bufferSizes()));
            o->setProperty ("currentSampleRate", (double) t.currentSampleRate());
            o->setProperty ("currentBufferSize", t.currentBufferSize());
            o->setProperty ("maxOutputChannels", t.maxOutputChannels());
            o->setProperty ("activeOutputChannels", list (t.activeOutputChannels(), [] (const auto& e) { return decode (e); }));
        }
        break;
    }
    case cb::FromNativePayload_AudioDeviceLost:
    {
        o->setProperty ("action", "AUDIO_DEVICE_LOST");
        break;
    }
    case cb::FromNativePayload_AudioConfigError:
    {
        o->setProperty ("action", "AUDIO_CONFIG_ERROR");
        if (const auto* p = m->payload_as_AudioConfigError())
        {
            const auto& t = *p;
            o->setProperty ("operation", str (t.operation()));
            o->setProperty ("error", str (t.error()));
        }
        break;
    }
    case cb::FromNativePayload_ClickSectionStarted:
    {
        o->setProperty ("action", "CLICK_SECTION_STARTED");
        if (const auto* p = m->payload_as_ClickSectionStarted())
        {
            const auto& t = *p;
            o->setProperty ("entryId", str (t.entryId()));
            o->setProperty ("mode", str (t.mode()));
            o->setProperty ("totalSamples", (juce::int64) t.totalSamples());
            o->setProperty ("samplesPerIteration", (juce::int64) t.samplesPerIteration());
            o->setProperty ("samplesPerBar", (juce::int64) t.samplesPerBar());
        }
        break;
    }
    case cb::FromNativePayload_ClickSectionComplete:
    {
        o->setProperty ("action", "CLICK_SECTION_COMPLETE");
        if (const auto* p = m->payload_as_ClickSectionComplete())
        {
            const auto& t = *p;
            o->setProperty ("entryId", str (t.entryId()));
            o->setProperty ("seekTarget", (double) t.seekTarget());
        }
        break;
    }
    case cb::FromNativePayload_ClickSectionWarningStart:
    {
        o->setProperty ("action", "CLICK_SECTION_WARNING_START");
        if (const auto* p = m->payload_as_ClickSectionWarningStart())
        {
            const auto& t = *p;
            o->setProperty ("entryId", str (t.entryId()));
        }
        break;
    }
    case cb::FromNativePayload_ClickSectionRepeatFired:
    {
        o->setProperty ("action", "CLICK_SECTION_REPEAT_FIRED");
        if (const auto* p = m->payload_as_ClickSectionRepeatFired())
        {
            const auto& t = *p;
            o->setProperty ("entryId", str (t.entryId()));
        }
        break;
    }
    case cb::FromNativePayload_SessionServerStatus:
    {
        o->setProperty ("action", "SESSION_SERVER_STATUS");
        if (const auto* p = m->payload_as_SessionServerStatus())
        {
            const auto& t = *p;
            o->setProperty ("running", t.running());
            o->setProperty ("port", t.port());
            o->setProperty ("ip", str (t.ip()));
            o->setProperty ("mode", str (t.mode()));
            o->setProperty ("token", str (t.token()));
        }
        break;
    }
    case cb::FromNativePayload_SessionClientConnected:
    {
        o->setProperty ("action", "SESSION_CLIENT_CONNECTED");
        if (const auto* p = m->payload_as_SessionClientConnected())
        {
            const auto& t = *p;
            o->setProperty ("clientId", str (t.clientId()));
            o->setProperty ("clientName", str (t.clientName()));
            o->setProperty ("clientRole", str (t.clientRole()));
        }
        break;
    }
    case cb::FromNativePayload_SessionClientDisconnected:
    {
        o->setProperty ("action", "SESSION_CLIENT_DISCONNECTED");
        if (const auto* p = m->payload_as_SessionClientDisconnected())
        {
            const auto& t = *p;
            o->setProperty ("clientId", str (t.clientId()));
        }
        break;
    }
    case cb::FromNativePayload_SessionClientRequest:
    {
        o->setProperty ("action", "SESSION_CLIENT_REQUEST");
        if (const auto* p = m->payload_as_SessionClientRequest())
        {
            const auto& t = *p;
            o->setProperty ("clientId", str (t.clientId()));
            o->setProperty ("clientName", str (t.clientName()));
            o->setProperty ("requestedRole", str (t.requestedRole()));
            o->setProperty ("deviceId", str (t.deviceId()));
            o->setProperty ("clientIp", str (t.clientIp()));
            o->setProperty ("origin", str (t.origin()));
        }
        break;
    }
    case cb::FromNativePayload_SessionRemoteCommand:
    {
        o->setProperty ("action", "SESSION_REMOTE_COMMAND");
        if (const auto* p = m->payload_as_SessionRemoteCommand())
        {
            const auto& t = *p;
            o->setProperty ("clientId", str (t.clientId()));
            o->setProperty ("commandId", str (t.commandId()));
            o->setProperty ("command", str (t.command()));
        }
        break;
    }
    case cb::FromNativePayload_RedundancySongSync:
    {
        o->setProperty ("action", "REDUNDANCY_SONG_SYNC");
        if (const auto* p = m->payload_as_RedundancySongSync())
        {
            const auto& t = *p;
            o->setProperty ("songId", str (t.songId()));
            o->setProperty ("bpm", (double) t.bpm());
            o->setProperty ("position", (double) t.position());
            o->setProperty ("isPlaying", t.isPlaying());
            o->setProperty ("setlistId", str (t.setlistId()));
            o->setProperty ("versionId", str (t.versionId()));
        }
        break;
    }
    case cb::FromNativePayload_RedundancyFailover:
    {
        o->setProperty ("action", "REDUNDANCY_FAILOVER");
        if (const auto* p = m->payload_as_RedundancyFailover())
        {
            const auto& t = *p;
            o->setProperty ("reason", str (t.reason()));
            o->setProperty ("peerWasCounting", t.peerWasCounting());
        }
        break;
    }
    default:
        o->setProperty ("action", "UNKNOWN_TYPED_EVENT");
        break;
    }
    return juce::var (o);
}
} // namespace typedtest
