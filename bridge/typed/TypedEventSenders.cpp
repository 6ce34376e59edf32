#include "bridge/typed/TypedBridge.h"

// Written from the bridge's table description; keep in step with corvantix_bridge.fbs.
// Every sender creates its strings and vectors first, in slot order, then the table.

#include "corvantix_bridge_generated.h"

namespace cb = corvantix::bridge;

void TypedBridge::emitEnvelope (const unsigned char* data, size_t size)
{
    juce::MemoryOutputStream base64 (256);
    juce::Base64::convertToBase64 (base64, data, size);
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("action", "TYPED_BRIDGE_V1");
    envelope->setProperty ("data", base64.toString());
    emitirAlFrontend (webView, "fromNative", juce::var (envelope));
}

void TypedBridge::sendSessionLoaded (const std::string& songId, double audioDuration, int32_t sampleRate, int32_t trackCount, const std::string& error, bool wasPreloaded, bool wasPreStretched)
{
    flatbuffers::FlatBufferBuilder b (128);
    const auto requestId_ = b.CreateString ("", 0);
    const auto songId_ = b.CreateString (songId);
    const auto error_ = b.CreateString (error);
    const auto table = cb::CreateSessionLoaded (b, requestId_, songId_, audioDuration, sampleRate, trackCount, error_, wasPreloaded, wasPreStretched);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_SessionLoaded, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendAppQuitRequest ()
{
    flatbuffers::FlatBufferBuilder b (16);
    const auto table = cb::CreateAppQuitRequest (b);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_AppQuitRequest, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendDebugLog (const std::string& message)
{
    flatbuffers::FlatBufferBuilder b (static_cast<size_t> (message.size() + 32));
    const auto message_ = b.CreateString (message);
    const auto table = cb::CreateDebugLog (b, message_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_DebugLog, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendLoopTriggered (double newPosition)
{
    flatbuffers::FlatBufferBuilder b (32);
    const auto table = cb::CreateLoopTriggered (b, newPosition);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_LoopTriggered, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendBoundarySeekTriggered (double newPosition)
{
    flatbuffers::FlatBufferBuilder b (32);
    const auto table = cb::CreateBoundarySeekTriggered (b, newPosition);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_BoundarySeekTriggered, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendRedundancyStatus (const std::string& role, bool peerConnected, const std::string& peerIp, int32_t latencyMs, bool linkProtected)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto role_ = b.CreateString (role);
    const auto peerIp_ = b.CreateString (peerIp);
    const auto table = cb::CreateRedundancyStatus (b, role_, peerConnected, peerIp_, latencyMs, linkProtected);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_RedundancyStatus, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendLoadProgress (const std::string& songId, int32_t trackIndex, int32_t totalTracks, int32_t progress)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto songId_ = b.CreateString (songId);
    const auto table = cb::CreateLoadProgress (b, songId_, trackIndex, totalTracks, progress);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_LoadProgress, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendPreloadProgress (const std::string& songId, int32_t trackIndex, int32_t totalTracks, int32_t progress)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto songId_ = b.CreateString (songId);
    const auto table = cb::CreatePreloadProgress (b, songId_, trackIndex, totalTracks, progress);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_PreloadProgress, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendPreloadComplete (const std::string& songId, int32_t trackCount, int32_t sampleRate)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto songId_ = b.CreateString (songId);
    const auto table = cb::CreatePreloadComplete (b, songId_, trackCount, sampleRate);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_PreloadComplete, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendTrackLoadError (const std::string& songId, const std::string& trackId, const std::string& trackName, const std::string& url, const std::string& diag)
{
    flatbuffers::FlatBufferBuilder b (256);
    const auto songId_ = b.CreateString (songId);
    const auto trackId_ = b.CreateString (trackId);
    const auto trackName_ = b.CreateString (trackName);
    const auto url_ = b.CreateString (url);
    const auto diag_ = b.CreateString (diag);
    const auto table = cb::CreateTrackLoadError (b, songId_, trackId_, trackName_, url_, diag_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_TrackLoadError, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendStretchStarted (const std::string& songId, int32_t totalTracks)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto songId_ = b.CreateString (songId);
    const auto table = cb::CreateStretchStarted (b, songId_, totalTracks);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_StretchStarted, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendStretchProgress (const std::string& songId, int32_t tracksDone, int32_t totalTracks, int32_t percent)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto songId_ = b.CreateString (songId);
    const auto table = cb::CreateStretchProgress (b, songId_, tracksDone, totalTracks, percent);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_StretchProgress, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendStretchComplete (const std::string& songId, uint32_t trabajo)
{
    flatbuffers::FlatBufferBuilder b (32);
    const auto songId_ = b.CreateString (songId);
    const auto table = cb::CreateStretchComplete (b, songId_, trabajo);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_StretchComplete, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendTranscodeProgress (const std::string& id, const std::string& trackId, int32_t progress, const std::string& message)
{
    flatbuffers::FlatBufferBuilder b (128);
    const auto id_ = b.CreateString (id);
    const auto trackId_ = b.CreateString (trackId);
    const auto message_ = b.CreateString (message);
    const auto table = cb::CreateTranscodeProgress (b, id_, trackId_, progress, message_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_TranscodeProgress, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendTranscodeComplete (const std::string& id, const std::string& trackId, const std::string& url, const std::string& path, bool transcoded, const std::string& outputFormat, const std::string& error, bool hasContentHash, const std::string& contentHash, int64_t sizeBytes, double sampleRate, int32_t channels, int32_t bitDepth, double duration)
{
    flatbuffers::FlatBufferBuilder b (256);
    const auto id_ = b.CreateString (id);
    const auto trackId_ = b.CreateString (trackId);
    const auto url_ = b.CreateString (url);
    const auto path_ = b.CreateString (path);
    const auto outputFormat_ = b.CreateString (outputFormat);
    const auto error_ = b.CreateString (error);
    const auto contentHash_ = b.CreateString (contentHash);
    const auto table = cb::CreateTranscodeComplete (b, id_, trackId_, url_, path_, transcoded, outputFormat_, error_, hasContentHash, contentHash_, sizeBytes, sampleRate, channels, bitDepth, duration);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_TranscodeComplete, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendExportMixProgress (double percent)
{
    flatbuffers::FlatBufferBuilder b (32);
    const auto table = cb::CreateExportMixProgress (b, percent);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ExportMixProgress, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendExportMixComplete (const std::string& filePath)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto filePath_ = b.CreateString (filePath);
    const auto table = cb::CreateExportMixComplete (b, filePath_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ExportMixComplete, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendExportMixCancelled ()
{
    flatbuffers::FlatBufferBuilder b (16);
    const auto table = cb::CreateExportMixCancelled (b);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ExportMixCancelled, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendExportMixError (const std::string& message)
{
    flatbuffers::FlatBufferBuilder b (static_cast<size_t> (message.size() + 32));
    const auto message_ = b.CreateString (message);
    const auto table = cb::CreateExportMixError (b, message_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ExportMixError, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendFileSaved (const std::string& id, const std::string& path, const std::string& url)
{
    flatbuffers::FlatBufferBuilder b (256);
    const auto id_ = b.CreateString (id);
    const auto path_ = b.CreateString (path);
    const auto url_ = b.CreateString (url);
    const auto table = cb::CreateFileSaved (b, id_, path_, url_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_FileSaved, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendImageSaveComplete (const std::string& id, bool success, const std::string& url, const std::string& contentHash, int64_t sizeBytes, const std::string& mimeType, const std::string& error)
{
    flatbuffers::FlatBufferBuilder b (256);
    const auto id_ = b.CreateString (id);
    const auto url_ = b.CreateString (url);
    const auto contentHash_ = b.CreateString (contentHash);
    const auto mimeType_ = b.CreateString (mimeType);
    const auto error_ = b.CreateString (error);
    const auto table = cb::CreateImageSaveComplete (b, id_, success, url_, contentHash_, sizeBytes, mimeType_, error_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ImageSaveComplete, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendWaveformUpdate (const std::string& songId, const std::vector<float>& peaks, const std::vector<float>& peaksMin, const std::vector<float>& peaksMax)
{
    flatbuffers::FlatBufferBuilder b (static_cast<size_t> ((peaks.size() + peaksMin.size() + peaksMax.size()) * sizeof (float) + 256));
    const auto songId_ = b.CreateString (songId);
    const auto peaks_ = b.CreateVector (peaks);
    const auto peaksMin_ = b.CreateVector (peaksMin);
    const auto peaksMax_ = b.CreateVector (peaksMax);
    const auto table = cb::CreateWaveformUpdate (b, songId_, peaks_, peaksMin_, peaksMax_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_WaveformUpdate, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendMidiDevicesList (const std::vector<MidiDeviceArg>& devices)
{
    flatbuffers::FlatBufferBuilder b (256);
    std::vector<flatbuffers::Offset<cb::MidiDeviceEntry>> entries;
    entries.reserve (devices.size());
    for (const auto& d : devices)
    {
        const auto id = b.CreateString (d.id);
        const auto name = b.CreateString (d.name);
        entries.push_back (cb::CreateMidiDeviceEntry (b, id, name));
    }
    const auto devices_ = b.CreateVector (entries);
    const auto table = cb::CreateMidiDevicesList (b, devices_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_MidiDevicesList, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendMidiInputDevicesList (const std::vector<MidiDeviceArg>& devices)
{
    flatbuffers::FlatBufferBuilder b (256);
    std::vector<flatbuffers::Offset<cb::MidiDeviceEntry>> entries;
    entries.reserve (devices.size());
    for (const auto& d : devices)
    {
        const auto id = b.CreateString (d.id);
        const auto name = b.CreateString (d.name);
        entries.push_back (cb::CreateMidiDeviceEntry (b, id, name));
    }
    const auto devices_ = b.CreateVector (entries);
    const auto table = cb::CreateMidiInputDevicesList (b, devices_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_MidiInputDevicesList, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendMidiInputMessage (const std::string& deviceId, int32_t status, int32_t data1, int32_t data2)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto deviceId_ = b.CreateString (deviceId);
    const auto table = cb::CreateMidiInputMessage (b, deviceId_, status, data1, data2);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_MidiInputMessage, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendUploadProgress (const std::string& jobId, int64_t bytesUploaded, int64_t totalBytes, int32_t progress)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto jobId_ = b.CreateString (jobId);
    const auto table = cb::CreateUploadProgress (b, jobId_, bytesUploaded, totalBytes, progress);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_UploadProgress, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendUploadComplete (const std::string& jobId, const std::string& audioFileId, bool success, const std::string& detail, bool hasRefKind, const std::string& refKind, const std::string& trackId, const std::string& songId, const std::string& padFileId, const std::string& padId)
{
    flatbuffers::FlatBufferBuilder b (256);
    const auto jobId_ = b.CreateString (jobId);
    const auto audioFileId_ = b.CreateString (audioFileId);
    const auto detail_ = b.CreateString (detail);
    const auto refKind_ = b.CreateString (refKind);
    const auto trackId_ = b.CreateString (trackId);
    const auto songId_ = b.CreateString (songId);
    const auto padFileId_ = b.CreateString (padFileId);
    const auto padId_ = b.CreateString (padId);
    const auto table = cb::CreateUploadComplete (b, jobId_, audioFileId_, success, detail_, hasRefKind, refKind_, trackId_, songId_, padFileId_, padId_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_UploadComplete, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendDownloadProgress (const std::string& jobId, int64_t bytesDownloaded, int64_t totalBytes, int32_t progress)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto jobId_ = b.CreateString (jobId);
    const auto table = cb::CreateDownloadProgress (b, jobId_, bytesDownloaded, totalBytes, progress);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_DownloadProgress, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendDownloadComplete (const std::string& jobId, const std::string& audioFileId, const std::string& kind, const std::string& refKind, const std::string& songId, const std::string& trackId, const std::string& padId, const std::string& padFileId, const std::string& localUrl, bool success, const std::string& detail)
{
    flatbuffers::FlatBufferBuilder b (256);
    const auto jobId_ = b.CreateString (jobId);
    const auto audioFileId_ = b.CreateString (audioFileId);
    const auto kind_ = b.CreateString (kind);
    const auto refKind_ = b.CreateString (refKind);
    const auto songId_ = b.CreateString (songId);
    const auto trackId_ = b.CreateString (trackId);
    const auto padId_ = b.CreateString (padId);
    const auto padFileId_ = b.CreateString (padFileId);
    const auto localUrl_ = b.CreateString (localUrl);
    const auto detail_ = b.CreateString (detail);
    const auto table = cb::CreateDownloadComplete (b, jobId_, audioFileId_, kind_, refKind_, songId_, trackId_, padId_, padFileId_, localUrl_, success, detail_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_DownloadComplete, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendLocalFilesStatus (const std::string& id, const std::vector<LocalFileStatusArg>& items)
{
    flatbuffers::FlatBufferBuilder b (static_cast<size_t> (64 * items.size() + 128));
    const auto id_ = b.CreateString (id);
    std::vector<flatbuffers::Offset<cb::LocalFileStatusItem>> entries;
    entries.reserve (items.size());
    for (const auto& item : items)
    {
        const auto trackId = b.CreateString (item.trackId);
        entries.push_back (cb::CreateLocalFileStatusItem (b, trackId, item.exists, item.sizeBytes));
    }
    const auto items_ = b.CreateVector (entries);
    const auto table = cb::CreateLocalFilesStatus (b, id_, items_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_LocalFilesStatus, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendAudioDevicesList (const AudioDevicesListArgs& a)
{
    flatbuffers::FlatBufferBuilder b (static_cast<size_t> (32 * (a.drivers.size() + a.devices.size()) + 8 * a.sampleRates.size() + 4 * a.bufferSizes.size() + 48 * a.activeOutputChannels.size() + 256));
    const auto drivers_ = b.CreateVectorOfStrings (a.drivers);
    const auto currentDriver_ = b.CreateString (a.currentDriver);
    const auto devices_ = b.CreateVectorOfStrings (a.devices);
    const auto currentDevice_ = b.CreateString (a.currentDevice);
    const auto sampleRates_ = b.CreateVector (a.sampleRates);
    const auto bufferSizes_ = b.CreateVector (a.bufferSizes);
    std::vector<flatbuffers::Offset<cb::OutputChannel>> channels;
    channels.reserve (a.activeOutputChannels.size());
    for (const auto& ch : a.activeOutputChannels)
    {
        const auto name = b.CreateString (ch.name);
        channels.push_back (cb::CreateOutputChannel (b, ch.index, name));
    }
    const auto activeOutputChannels_ = b.CreateVector (channels);
    const auto table = cb::CreateAudioDevicesList (b, drivers_, currentDriver_, devices_, currentDevice_, sampleRates_, bufferSizes_, a.currentSampleRate, a.currentBufferSize, a.maxOutputChannels, activeOutputChannels_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_AudioDevicesList, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendAudioDeviceLost ()
{
    flatbuffers::FlatBufferBuilder b (16);
    const auto table = cb::CreateAudioDeviceLost (b);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_AudioDeviceLost, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendAudioConfigError (const std::string& operation, const std::string& error)
{
    flatbuffers::FlatBufferBuilder b (static_cast<size_t> (operation.size() + error.size() + 64));
    const auto operation_ = b.CreateString (operation);
    const auto error_ = b.CreateString (error);
    const auto table = cb::CreateAudioConfigError (b, operation_, error_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_AudioConfigError, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendClickSectionStarted (const std::string& entryId, const std::string& mode, int64_t totalSamples, int64_t samplesPerIteration, int64_t samplesPerBar)
{
    flatbuffers::FlatBufferBuilder b (128);
    const auto entryId_ = b.CreateString (entryId);
    const auto mode_ = b.CreateString (mode);
    const auto table = cb::CreateClickSectionStarted (b, entryId_, mode_, totalSamples, samplesPerIteration, samplesPerBar);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ClickSectionStarted, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendClickSectionComplete (const std::string& entryId, double seekTarget)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto entryId_ = b.CreateString (entryId);
    const auto table = cb::CreateClickSectionComplete (b, entryId_, seekTarget);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ClickSectionComplete, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendClickSectionWarningStart (const std::string& entryId)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto entryId_ = b.CreateString (entryId);
    const auto table = cb::CreateClickSectionWarningStart (b, entryId_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ClickSectionWarningStart, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendClickSectionRepeatFired (const std::string& entryId)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto entryId_ = b.CreateString (entryId);
    const auto table = cb::CreateClickSectionRepeatFired (b, entryId_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_ClickSectionRepeatFired, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendSessionServerStatus (bool running, int32_t port, const std::string& ip, const std::string& mode, const std::string& token)
{
    flatbuffers::FlatBufferBuilder b (256);
    const auto ip_ = b.CreateString (ip);
    const auto mode_ = b.CreateString (mode);
    const auto token_ = b.CreateString (token);
    const auto table = cb::CreateSessionServerStatus (b, running, port, ip_, mode_, token_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_SessionServerStatus, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendSessionClientConnected (const std::string& clientId, const std::string& clientName, const std::string& clientRole)
{
    flatbuffers::FlatBufferBuilder b (128);
    const auto clientId_ = b.CreateString (clientId);
    const auto clientName_ = b.CreateString (clientName);
    const auto clientRole_ = b.CreateString (clientRole);
    const auto table = cb::CreateSessionClientConnected (b, clientId_, clientName_, clientRole_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_SessionClientConnected, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendSessionClientDisconnected (const std::string& clientId)
{
    flatbuffers::FlatBufferBuilder b (64);
    const auto clientId_ = b.CreateString (clientId);
    const auto table = cb::CreateSessionClientDisconnected (b, clientId_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_SessionClientDisconnected, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendSessionClientRequest (const std::string& clientId, const std::string& clientName, const std::string& requestedRole, const std::string& deviceId, const std::string& clientIp, const std::string& origin)
{
    flatbuffers::FlatBufferBuilder b (128);
    const auto clientId_ = b.CreateString (clientId);
    const auto clientName_ = b.CreateString (clientName);
    const auto requestedRole_ = b.CreateString (requestedRole);
    const auto deviceId_ = b.CreateString (deviceId);
    const auto clientIp_ = b.CreateString (clientIp);
    const auto origin_ = b.CreateString (origin);
    const auto table = cb::CreateSessionClientRequest (b, clientId_, clientName_, requestedRole_, deviceId_, clientIp_, origin_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_SessionClientRequest, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendSessionRemoteCommand (const std::string& clientId, const std::string& commandId, const std::string& command)
{
    flatbuffers::FlatBufferBuilder b (static_cast<size_t> (command.size() + 128));
    const auto clientId_ = b.CreateString (clientId);
    const auto commandId_ = b.CreateString (commandId);
    const auto command_ = b.CreateString (command);
    const auto table = cb::CreateSessionRemoteCommand (b, clientId_, commandId_, command_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_SessionRemoteCommand, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendRedundancySongSync (const std::string& songId, double bpm, double position, bool isPlaying, const std::string& setlistId, const std::string& versionId)
{
    flatbuffers::FlatBufferBuilder b (128);
    const auto songId_ = b.CreateString (songId);
    const auto setlistId_ = b.CreateString (setlistId);
    const auto versionId_ = b.CreateString (versionId);
    const auto table = cb::CreateRedundancySongSync (b, songId_, bpm, position, isPlaying, setlistId_, versionId_);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_RedundancySongSync, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}

void TypedBridge::sendRedundancyFailover (const std::string& reason, bool peerWasCounting)
{
    flatbuffers::FlatBufferBuilder b (static_cast<size_t> (reason.size() + 32));
    const auto reason_ = b.CreateString (reason);
    const auto table = cb::CreateRedundancyFailover (b, reason_, peerWasCounting);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayload_RedundancyFailover, table.Union()));
    emitEnvelope (b.GetBufferPointer(), b.GetSize());
}
