#include "bridge/typed/adapters/AdapterSupport.h"

using namespace corvantix::typed;

namespace
{
using B = TypedBridge;

juce::var updatePad (const B::UpdatePadArgs& a)
{
    // Markers for "not given" stay out so the JSON form's defaults apply.
    return Message (a.slot == 1 ? "UPDATE_PAD" : "UPDATE_PAD2")
        .boolean ("enabled", a.enabled)
        .text ("file", a.file)
        .number ("volume", a.volume)
        .number ("fadeTime", a.fadeTime)
        .nonEmpty ("key", a.key)
        .numberIf (a.masterVolume > -999.0f, "masterVolume", a.masterVolume)
        .numberIf (a.highpassHz > 0, "highpassHz", a.highpassHz)
        .numberIf (a.lowpassHz > 0, "lowpassHz", a.lowpassHz)
        .release();
}

juce::var enqueueUpload (const B::EnqueueUploadArgs& a)
{
    return Message ("ENQUEUE_UPLOAD")
        .text ("contentHash", a.contentHash)
        .text ("localPath", a.localPath)
        .set ("sizeBytes", (juce::int64) a.sizeBytes)
        .text ("workspaceId", a.workspaceId)
        .text ("kind", a.kind)
        .text ("refKind", a.refKind)
        .text ("songId", a.songId)
        .text ("trackId", a.trackId)
        .text ("padId", a.padId)
        .text ("padFileId", a.padFileId)
        .text ("eventId", a.eventId)
        .number ("sampleRate", a.sampleRate)
        .integer ("channels", a.channels)
        .integer ("bitDepth", a.bitDepth)
        .number ("duration", a.duration)
        .text ("mimeType", a.mimeType)
        .integer ("imageWidth", a.imageWidth)
        .integer ("imageHeight", a.imageHeight)
        .text ("prioridad", a.prioridad)
        .release();
}

juce::var enqueueDownload (const B::EnqueueDownloadArgs& a)
{
    return Message ("ENQUEUE_DOWNLOAD")
        .text ("audioFileId", a.audioFileId)
        .text ("kind", a.kind)
        .text ("refKind", a.refKind)
        .text ("songId", a.songId)
        .text ("trackId", a.trackId)
        .text ("padId", a.padId)
        .text ("padFileId", a.padFileId)
        .text ("eventId", a.eventId)
        .set ("expectedBytes", (juce::int64) a.expectedBytes)
        .text ("contentHash", a.contentHash)
        .text ("prioridad", a.prioridad)
        .release();
}

juce::var cancelDownload (const B::CancelDownloadArgs& a)
{
    return Message ("CANCEL_DOWNLOAD")
        .text ("jobId", a.jobId)
        .text ("audioFileId", a.audioFileId)
        .text ("kind", a.kind)
        .text ("refKind", a.refKind)
        .text ("songId", a.songId)
        .text ("trackId", a.trackId)
        .text ("padId", a.padId)
        .text ("padFileId", a.padFileId)
        .text ("indicationId", a.indicationId)
        .text ("eventId", a.eventId)
        .release();
}

juce::var checkLocalFiles (const B::CheckLocalFilesArgs& a)
{
    juce::Array<juce::var> items;
    for (const auto& item : a.items)
        items.add (Message::group().text ("trackId", item.trackId).text ("path", item.path).release());
    return Message ("CHECK_LOCAL_FILES").text ("id", a.id).set ("items", items).release();
}
} // namespace

void installPadFileCloudAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    auto& h = host;
    bridge.onUpdatePad = [&h] (const B::UpdatePadArgs& a) { h.handleBridgeCommand (updatePad (a)); };
    bridge.onPreloadPad = [&h] (const B::PadFileArgs& a) { h.handleBridgeCommand (Message ("PRELOAD_PAD").text ("file", a.file).release()); };
    bridge.onReleasePad = [&h] (const B::PadFileArgs& a) { h.handleBridgeCommand (Message ("RELEASE_PAD").text ("file", a.file).release()); };
    bridge.onReleaseAllPads = plain (h, "RELEASE_ALL_PADS");
    bridge.onSetContinuePad = [&h] (const B::SetContinuePadArgs& a)
    { h.handleBridgeCommand (Message ("SET_CONTINUE_PAD").boolean ("pad1", a.pad1).boolean ("pad2", a.pad2).release()); };

    // "data" passes unchanged: the dispatcher's caps apply to it as to the JSON form.
    bridge.onSaveFile = [&h] (const B::SaveFileArgs& a)
    { h.handleBridgeCommand (Message ("SAVE_FILE").text ("id", a.id).text ("filename", a.filename).text ("subfolder", a.subfolder).text ("data", a.data).release()); };
    bridge.onSaveAndHashImage = [&h] (const B::SaveAndHashImageArgs& a)
    {
        h.handleBridgeCommand (Message ("SAVE_AND_HASH_IMAGE").text ("id", a.id).text ("filename", a.filename).text ("subfolder", a.subfolder)
                                   .text ("mimeType", a.mimeType).text ("data", a.data).release());
    };
    bridge.onSaveLibrary = [&h] (const B::SaveLibraryArgs& a) { h.handleBridgeCommand (Message ("SAVE_LIBRARY").text ("data", a.data).release()); };
    bridge.onDeleteSongFiles = [&h] (const B::DeleteSongFilesArgs& a) { h.handleBridgeCommand (Message ("DELETE_SONG_FILES").text ("songId", a.songId).release()); };
    bridge.onSaveAndTranscode = [&h] (const B::SaveAndTranscodeArgs& a)
    {
        h.handleBridgeCommand (Message ("SAVE_AND_TRANSCODE").text ("id", a.id).text ("filename", a.filename).text ("subfolder", a.subfolder)
                                   .text ("trackId", a.trackId).text ("data", a.data).release());
    };
    bridge.onCancelTranscodes = plain (h, "CANCEL_TRANSCODES");
    bridge.onExportMix = [&h] (const B::ExportMixArgs& a) { dispatchJsonText (h, a.json, "EXPORT_MIX"); };
    bridge.onExportMixCancel = plain (h, "EXPORT_MIX_CANCEL");

    // The adapter neither logs nor keeps the credentials; they go straight to the dispatcher.
    bridge.onSetCloudConfig = [&h] (const B::SetCloudConfigArgs& a)
    {
        h.handleBridgeCommand (Message ("SET_CLOUD_CONFIG").text ("supabaseUrl", a.supabaseUrl).text ("anonKey", a.anonKey)
                                   .text ("authToken", a.authToken).text ("workspaceId", a.workspaceId).release());
    };
    bridge.onEnqueueUpload = [&h] (const B::EnqueueUploadArgs& a) { h.handleBridgeCommand (enqueueUpload (a)); };
    bridge.onEnqueueDownload = [&h] (const B::EnqueueDownloadArgs& a) { h.handleBridgeCommand (enqueueDownload (a)); };
    bridge.onCancelDownload = [&h] (const B::CancelDownloadArgs& a) { h.handleBridgeCommand (cancelDownload (a)); };
    bridge.onGetUploadQueue = [&h] (const B::CloudCorrelatedArgs& a) { h.handleBridgeCommand (Message ("GET_UPLOAD_QUEUE").text ("id", a.id).release()); };
    bridge.onCheckLocalFiles = [&h] (const B::CheckLocalFilesArgs& a) { h.handleBridgeCommand (checkLocalFiles (a)); };
}
