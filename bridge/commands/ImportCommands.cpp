/*
 * Checks the page's import requests and hands them to the host's transcoder queue. Audio arrives
 * either as base64 inside the message or as the path of a file on disk. Ids are checked before
 * anything else, because they end up in file names. A refused id or a missing source file is
 * answered with the TRANSCODE_COMPLETE event, marked as not transcoded. An accepted job is only
 * queued here, so its log line says nothing about how the transcoding ended.
 */
#include "bridge/commands/ImportCommands.h"

#include "storage/StorageRoot.h"
#include "platform/json/BridgeLimits.h"
#include "bridge/MessageNumbers.h"
#include "bridge/commands/MessageKeys.h"
#include "platform/json/Utf8Text.h"

namespace
{
// Limit on the base64 text of a path, tested before it is decoded.
constexpr int pathB64Cap = 8192;

// An object or an array is no text: read as one it would put a heap address in a file name.
juce::String text (const juce::var& m, const char* key) { return corvantix::bridge::textOf (m, key); }

/** Whether every id the job names arrived as text (or a number, read as text), or not at all. */
bool idsAreText (const juce::var& m)
{
    // An absent key reads as a void value and passes; an object, array, binary block or method
    // under one of these four keys refuses the whole job.
    for (const char* key : { "id", "trackId", "filename", "subfolder" })
    {
        const auto v = m.getProperty (key, {});
        if (v.isObject() || v.isArray() || v.isBinaryData() || v.isMethod())
            return false;
    }
    return true;
}

// Uses the event that also reports a missing source file, so the page handles a refusal like
// another failed job and can match it by id.
void refuseIds (ImportCommandsHost& host, const juce::var& m, const char* action)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSCODE_COMPLETE");
    o->setProperty ("id", text (m, "id"));
    o->setProperty ("trackId", text (m, "trackId"));
    o->setProperty ("transcoded", false);
    o->setProperty ("error", "invalid_id: id, trackId, filename and subfolder are text");
    host.sendEvent (juce::var (o));
    juce::Logger::writeToLog (juce::String (action) + ": refused, an id that is not text");
}

/** The decoded UTF-8 text of a base64 value; empty when it does not decode. */
juce::String decodedBase64 (const juce::String& b64)
{
    // Malformed base64 drops whatever had been decoded up to that point, so the caller sees an
    // empty text and not half a path.
    juce::MemoryOutputStream out;
    if (! juce::Base64::convertFromBase64 (out, b64))
        return {};
    return corvantix::json::textFromUtf8Checked (out.getData(), out.getDataSize());
}
} // namespace

juce::String rutaDelFrontendParaWindows (const juce::String& path)
{
    // The length is counted in UTF-8 bytes, not characters: 124 letters "é" take 248 bytes and
    // already go through the prefix function, while 247 bytes come back unchanged.
    if (path.getNumBytesAsUTF8() < 248)
        return path;
    return corvantix::json::textFromUtf8Checked (corvantix::storage::rutaConPrefijoDeWindows (path.toStdString()));
}

void registerImportCommandHandlers (ActionTable& table, ImportCommandsHost& host)
{
    table.add ("SAVE_AND_TRANSCODE", [&host] (const juce::var& m) {
        if (! idsAreText (m))
            return refuseIds (host, m, "SAVE_AND_TRANSCODE");
        auto data = text (m, "data"); // shares the message's text, no copy
        if (corvantix_bridge_limits::exceedsCap (data, corvantix_bridge_limits::transcodeUploadCap, "SAVE_AND_TRANSCODE"))
            return;
        const auto filename = text (m, "filename");
        const auto trackId = text (m, "trackId");
        // data is moved into the call, so it must not be read after this line; the log uses only
        // the names.
        host.enqueueTranscodeBase64 (text (m, "id"), trackId, text (m, "subfolder"), filename, std::move (data));
        juce::Logger::writeToLog ("SAVE_AND_TRANSCODE: Enqueued " + filename + " as " + trackId + ".flac");
    });

    table.add ("SAVE_AND_TRANSCODE_FROM_PATH", [&host] (const juce::var& m) {
        if (! idsAreText (m))
            return refuseIds (host, m, "SAVE_AND_TRANSCODE_FROM_PATH");
        juce::String pagePath;
        if (m.hasProperty ("pathB64"))
        {
            const auto b64 = text (m, "pathB64");
            if (corvantix_bridge_limits::exceedsCap (b64, pathB64Cap, "SAVE_AND_TRANSCODE_FROM_PATH.pathB64"))
                return;
            pagePath = decodedBase64 (b64);
        }
        // The plain path stands in when pathB64 is absent, empty or does not decode.
        if (pagePath.isEmpty())
            pagePath = text (m, "path");
        const auto id = text (m, "id");
        const auto trackId = text (m, "trackId");
        // A filename key wins even when its text is empty. Without the key the name is what
        // follows the last slash and then the last backslash: "/tmp/a\b.wav" gives "a\b.wav", then
        // "b.wav".
        const auto filename = m.hasProperty ("filename") ? text (m, "filename")
                                                         : pagePath.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
        const bool deleteSource = corvantix::bridge::flagOr (m, "deleteSourceAfterRead", false);
        const double trimStart = corvantix::bridge::numberOr (m, "trimStartSec", 0.0);
        const double trimEnd = corvantix::bridge::numberOr (m, "trimEndSec", 0.0);
        const double fadeMs = corvantix::bridge::numberOr (m, "fadeMs", 0.0);
        // source is the form used to open the file; the messages to the page and the log keep
        // pagePath, the form the page sent.
        const auto source = rutaDelFrontendParaWindows (pagePath);

        // The absolute test comes before juce::File is built, since that class expects absolute
        // paths. A folder is refused too, as existsAsFile is false for it.
        if (source.isEmpty() || ! juce::File::isAbsolutePath (source) || ! juce::File (source).existsAsFile())
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "TRANSCODE_COMPLETE");
            o->setProperty ("id", id);
            o->setProperty ("trackId", trackId);
            o->setProperty ("transcoded", false);
            o->setProperty ("error", "Source file not found: " + pagePath);
            host.sendEvent (juce::var (o));
            juce::Logger::writeToLog ("SAVE_AND_TRANSCODE_FROM_PATH: file not found " + pagePath);
            return;
        }
        host.enqueueTranscodeFromPath (id, trackId, text (m, "subfolder"), filename, source, deleteSource, trimStart, trimEnd, fadeMs);
        juce::String line = "SAVE_AND_TRANSCODE_FROM_PATH: Enqueued (streaming) " + filename + " as " + trackId + ".flac";
        if (deleteSource)
            line << " [temp source]";
        // A trim from 1.5 to 12 is logged as " [recorte 1.50s..12.00s]"; with both ends at zero
        // nothing is added.
        if (trimStart > 0 || trimEnd > 0)
            line << " [recorte " << juce::String (trimStart, 2) << "s.." << juce::String (trimEnd, 2) << "s]";
        juce::Logger::writeToLog (line);
    });

    table.add ("CANCEL_TRANSCODES", [&host] (const juce::var&) {
        host.cancelTranscodes();
        juce::Logger::writeToLog ("CANCEL_TRANSCODES: Drained transcode queue and flagged in-flight jobs");
    });
}
