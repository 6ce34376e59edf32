#include "bridge/typed/adapters/AdapterSupport.h"
#include "bridge/typed/TypedCommands.h"

using namespace corvantix::typed;

namespace
{
namespace cb = corvantix::bridge;

juce::var updatePad (const cb::UpdatePadT& a)
{
    // Markers for "not given" stay out so the JSON form's defaults apply.
    return Message (a.secondPad == 0 ? "UPDATE_PAD" : "UPDATE_PAD2")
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

juce::var enqueueUpload (const cb::EnqueueUploadT& a)
{
    const auto& refs = orDefaults (a.refs);
    const auto& audio = orDefaults (a.audio);
    const auto& image = orDefaults (a.image);
    return Message ("ENQUEUE_UPLOAD")
        .text ("contentHash", a.contentHash)
        .text ("localPath", a.localPath)
        .set ("sizeBytes", (juce::int64) a.sizeBytes)
        .text ("workspaceId", a.workspaceId)
        .text ("kind", a.kind)
        .text ("refKind", a.refKind)
        .text ("songId", refs.songId)
        .text ("trackId", refs.trackId)
        .text ("padId", refs.padId)
        .text ("padFileId", refs.padFileId)
        .text ("eventId", refs.eventId)
        .number ("sampleRate", audio.sampleRate)
        .integer ("channels", audio.channels)
        .integer ("bitDepth", audio.bitDepth)
        .number ("duration", audio.duration)
        .text ("mimeType", image.mimeType)
        .integer ("imageWidth", image.imageWidth)
        .integer ("imageHeight", image.imageHeight)
        .text ("prioridad", a.prioridad)
        .release();
}

juce::var enqueueDownload (const cb::EnqueueDownloadT& a)
{
    const auto& refs = orDefaults (a.refs);
    return Message ("ENQUEUE_DOWNLOAD")
        .text ("audioFileId", a.audioFileId)
        .text ("kind", a.kind)
        .text ("refKind", a.refKind)
        .text ("songId", refs.songId)
        .text ("trackId", refs.trackId)
        .text ("padId", refs.padId)
        .text ("padFileId", refs.padFileId)
        .text ("eventId", refs.eventId)
        .set ("expectedBytes", (juce::int64) a.expectedBytes)
        .text ("contentHash", a.contentHash)
        .text ("prioridad", a.prioridad)
        .release();
}

juce::var cancelDownload (const cb::CancelDownloadT& a)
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

juce::var checkLocalFiles (const cb::CheckLocalFilesT& a)
{
    juce::Array<juce::var> items;
    for (const auto& item : a.items)
        items.add (Message::group().text ("trackId", item->trackId).text ("path", item->path).release());
    return Message ("CHECK_LOCAL_FILES").text ("id", a.id).set ("items", items).release();
}
} // namespace

void installPadFileCloudAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    auto& h = host;
    on<cb::UpdatePad> (bridge) = [&h] (const cb::UpdatePadT& a) { h.handleBridgeCommand (updatePad (a)); };
    on<cb::PreloadPad> (bridge) = [&h] (const cb::PreloadPadT& a) { h.handleBridgeCommand (Message ("PRELOAD_PAD").text ("file", a.file).release()); };
    on<cb::ReleasePad> (bridge) = [&h] (const cb::ReleasePadT& a) { h.handleBridgeCommand (Message ("RELEASE_PAD").text ("file", a.file).release()); };
    on<cb::ReleaseAllPads> (bridge) = plain (h, "RELEASE_ALL_PADS");
    on<cb::SetContinuePad> (bridge) = [&h] (const cb::SetContinuePadT& a)
    { h.handleBridgeCommand (Message ("SET_CONTINUE_PAD").boolean ("pad1", a.pad1).boolean ("pad2", a.pad2).release()); };

    // "data" passes unchanged: the dispatcher's caps apply to it as to the JSON form.
    on<cb::SaveFile> (bridge) = [&h] (const cb::SaveFileT& a)
    { h.handleBridgeCommand (Message ("SAVE_FILE").text ("id", a.id).text ("filename", a.filename).text ("subfolder", a.subfolder).text ("data", a.data).release()); };
    on<cb::SaveAndHashImage> (bridge) = [&h] (const cb::SaveAndHashImageT& a)
    {
        h.handleBridgeCommand (Message ("SAVE_AND_HASH_IMAGE").text ("id", a.id).text ("filename", a.filename).text ("subfolder", a.subfolder)
                                   .text ("mimeType", a.mimeType).text ("data", a.data).release());
    };
    on<cb::SaveLibrary> (bridge) = [&h] (const cb::SaveLibraryT& a) { h.handleBridgeCommand (Message ("SAVE_LIBRARY").text ("data", a.data).release()); };
    on<cb::DeleteSongFiles> (bridge) = [&h] (const cb::DeleteSongFilesT& a) { h.handleBridgeCommand (Message ("DELETE_SONG_FILES").text ("songId", a.songId).release()); };
    on<cb::SaveAndTranscode> (bridge) = [&h] (const cb::SaveAndTranscodeT& a)
    {
        h.handleBridgeCommand (Message ("SAVE_AND_TRANSCODE").text ("id", a.id).text ("filename", a.filename).text ("subfolder", a.subfolder)
                                   .text ("trackId", a.trackId).text ("data", a.data).release());
    };
    on<cb::CancelTranscodes> (bridge) = plain (h, "CANCEL_TRANSCODES");
    on<cb::ExportMix> (bridge) = [&h] (const cb::ExportMixT& a) { dispatchJsonText (h, a.json, "EXPORT_MIX"); };
    on<cb::ExportMixCancel> (bridge) = plain (h, "EXPORT_MIX_CANCEL");

    // The adapter neither logs nor keeps the credentials; they go straight to the dispatcher.
    on<cb::SetCloudConfig> (bridge) = [&h] (const cb::SetCloudConfigT& a)
    {
        h.handleBridgeCommand (Message ("SET_CLOUD_CONFIG").text ("supabaseUrl", a.supabaseUrl).text ("anonKey", a.anonKey)
                                   .text ("authToken", a.authToken).text ("workspaceId", a.workspaceId).release());
    };
    on<cb::EnqueueUpload> (bridge) = [&h] (const cb::EnqueueUploadT& a) { h.handleBridgeCommand (enqueueUpload (a)); };
    on<cb::EnqueueDownload> (bridge) = [&h] (const cb::EnqueueDownloadT& a) { h.handleBridgeCommand (enqueueDownload (a)); };
    on<cb::CancelDownload> (bridge) = [&h] (const cb::CancelDownloadT& a) { h.handleBridgeCommand (cancelDownload (a)); };
    on<cb::GetUploadQueue> (bridge) = [&h] (const cb::GetUploadQueueT& a) { h.handleBridgeCommand (Message ("GET_UPLOAD_QUEUE").text ("id", a.id).release()); };
    on<cb::CheckLocalFiles> (bridge) = [&h] (const cb::CheckLocalFilesT& a) { h.handleBridgeCommand (checkLocalFiles (a)); };
}
