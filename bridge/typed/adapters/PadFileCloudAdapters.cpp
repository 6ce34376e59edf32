/*
 * Rebuilds the JSON messages for pad changes, upload and download jobs and local file checks from
 * their typed tables, and hands them to the host's dispatcher. Each builder turns a native table
 * into a finished juce::var and touches nothing else; the install function ties the builders to
 * their command types on the bridge. The mix export has no builder, since its JSON text goes on as
 * it came. Nothing is remembered between commands.
 */
#include "bridge/typed/adapters/AdapterSupport.h"
#include "bridge/typed/TypedCommands.h"

using namespace corvantix::typed;

namespace
{
namespace cb = corvantix::bridge;

// One table serves two commands: secondPad 0 gives UPDATE_PAD, anything else UPDATE_PAD2. The
// tests differ because 0 is a real master volume but not a real filter frequency: masterVolume 0
// or -60 is written and -999 is left out, while highpassHz 0 is left out.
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

/** The ids a cloud job belongs to, from its nested table (empty when left out). */
Message& withRefs (Message& m, const std::unique_ptr<cb::CloudRefIdsT>& nested)
{
    // The nested table is a pointer that may be null, so the ids are read through orDefaults and
    // never straight from it.
    const auto& refs = orDefaults (nested);
    return m.text ("songId", refs.songId).text ("trackId", refs.trackId).text ("padId", refs.padId).text ("padFileId", refs.padFileId)
        .text ("eventId", refs.eventId);
}

juce::var enqueueUpload (const cb::EnqueueUploadT& a)
{
    // Audio and image details are both read with defaults, so an upload of one kind still writes
    // the fields of the other.
    const auto& audio = orDefaults (a.audio);
    const auto& image = orDefaults (a.image);
    Message m ("ENQUEUE_UPLOAD");
    m.text ("contentHash", a.contentHash).text ("localPath", a.localPath).set ("sizeBytes", (juce::int64) a.sizeBytes).text ("workspaceId", a.workspaceId)
        .text ("kind", a.kind).text ("refKind", a.refKind);
    // withRefs returns the same m it was given, so the chain goes on filling one message and
    // release() comes last.
    return withRefs (m, a.refs)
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
    Message m ("ENQUEUE_DOWNLOAD");
    m.text ("audioFileId", a.audioFileId).text ("kind", a.kind).text ("refKind", a.refKind);
    return withRefs (m, a.refs)
        .set ("expectedBytes", (juce::int64) a.expectedBytes)
        .text ("contentHash", a.contentHash)
        .text ("prioridad", a.prioridad)
        .release();
}

juce::var checkLocalFiles (const cb::CheckLocalFilesT& a)
{
    juce::Array<juce::var> items;
    // With no items given, the message still carries an empty list.
    for (const auto& item : a.items)
        items.add (Message::group().text ("trackId", item->trackId).text ("path", item->path).release());
    return Message ("CHECK_LOCAL_FILES").text ("id", a.id).set ("items", items).release();
}
} // namespace

void installPadFileCloudAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    // The handlers run after this function has returned. Capturing h by reference reaches the host
    // itself, so the host must outlive them.
    auto& h = host;
    on<cb::UpdatePad> (bridge) = [&h] (const cb::UpdatePadT& a) { h.handleBridgeCommand (updatePad (a)); };

    // "data" passes unchanged: the dispatcher's caps apply to it as to the JSON form.
    onJsonText<cb::ExportMix> (bridge, h, "EXPORT_MIX");

    // The adapter neither logs nor keeps the credentials; they go straight to the dispatcher.
    on<cb::EnqueueUpload> (bridge) = [&h] (const cb::EnqueueUploadT& a) { h.handleBridgeCommand (enqueueUpload (a)); };
    on<cb::EnqueueDownload> (bridge) = [&h] (const cb::EnqueueDownloadT& a) { h.handleBridgeCommand (enqueueDownload (a)); };
    on<cb::CheckLocalFiles> (bridge) = [&h] (const cb::CheckLocalFilesT& a) { h.handleBridgeCommand (checkLocalFiles (a)); };
}
