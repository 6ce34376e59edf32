/*
 * Starts and cancels mix exports and tells the page whether a chosen export target exists.
 * EXPORT_MIX parses the request, checks its range, resolves and checks the destination, and only
 * then hands the job to the host; a refusal sends EXPORT_MIX_ERROR and starts nothing.
 * CHECK_EXPORT_TARGET uses the same path resolver, so both commands place a given folder and
 * filename alike.
 */
#include "bridge/commands/ExportCommands.h"

#include "bridge/commands/MessageKeys.h"
#include "storage/ChosenPaths.h"
#include "storage/LibraryPaths.h"
#include "engine/export/ExportRequest.h"

namespace
{
using namespace corvantix::mixexport;

// strlen counts UTF-8 bytes, not characters: "é" is two bytes and becomes "w6k=".
juce::String base64Of (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return juce::Base64::toBase64 (utf8, std::strlen (utf8));
}

// Expects destinationPath to be set already. A job with steps logs their number; without them the
// range is shown with three decimals, as in "range=[1.500, 10.000] linear".
juce::String startLine (const Job& job)
{
    juce::String line = "[EXPORT_MIX] Starting job | format=" + job.format + " | path=" + job.destinationPath;
    if (! job.steps.empty())
        line << " | plan=" << (int) job.steps.size() << " steps";
    else
        line << " | range=[" << juce::String (job.sourceStart, 3) << ", " << juce::String (job.sourceEnd, 3) << "] linear";
    // These tests are independent, so a job with several counts enabled logs a countIn entry for
    // each.
    if (job.prelude.enabled) line << " | countIn=prelude";
    if (job.regionVoice.enabled) line << " | countIn=regionVoice";
    if (job.regionCount.enabled) line << " | countIn=cuentaSobreLaRegion";
    if (job.automation.enabled)
        line << " | automation=" << (int) job.automation.cues.size() << " puntos, " << (int) job.automation.trackIdMap.size() << " pistas";
    else
        line << " | automation=none";
    return line;
}
} // namespace

void registerExportCommandHandlers (ActionTable& table, ExportCommandsHost& host)
{
    table.add ("EXPORT_MIX", [&host] (const juce::var& m) {
        auto request = parseExportRequest (m);
        auto& job = request.job;
        // A failure to parse the automation is reported but does not stop the export.
        if (request.automationError.isNotEmpty())
            host.sendDebugMessage ("[EXPORT_MIX] automationJson parse error: " + request.automationError);
        // A positive engine tempo replaces the one parsed from the request; at 0 or below, the
        // request's stays.
        if (const double bpm = host.currentBpm(); bpm > 0)
            job.automation.bpm = bpm;
        // The range matters only without steps. Written as a negated "less than", the test refuses
        // equal bounds (10 to 10), reversed ones and NaN, while 10 to 12 passes.
        if (job.steps.empty() && ! (job.sourceStart < job.sourceEnd))
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("[EXPORT_MIX] WARNING: sin renderPlan y range vac\xc3\xado (srcStart=")
                                      + juce::String (job.sourceStart, 3) + " srcEnd=" + juce::String (job.sourceEnd, 3) + "). Rechazando job.");
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "EXPORT_MIX_ERROR");
            o->setProperty ("message", juce::String::fromUTF8 ("Rango de export inv\xc3\xa1lido"));
            host.sendEvent (juce::var (o));
            return;
        }
        const auto target = resolveExportTarget (request.folder, request.filename, host.musicFolder(), host.storageRoot());
        // The export lands in the library, the Music folder or a folder the person chose this
        // session; any other path from the page (or a relative one climbing out) is refused.
        if (! corvantix::storage::quedaDentroDeLaRaiz (target, host.musicFolder()) && ! corvantix::storage::rutaDeLaPaginaPermitida (target))
        {
            juce::Logger::writeToLog ("[EXPORT_MIX] destino rechazado, fuera de la biblioteca: " + target.getFullPathName());
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "EXPORT_MIX_ERROR");
            o->setProperty ("message", corvantix::storage::rutaFueraDeLaBiblioteca);
            host.sendEvent (juce::var (o));
            return;
        }
        job.destinationPath = target.getFullPathName();
        job.musicFolderPath = host.musicFolder().getFullPathName();
        // The line must be logged before the job is moved into the host, as its strings and lists
        // may be empty afterwards.
        juce::Logger::writeToLog (startLine (job));
        host.startMixExport (std::move (job));
    });

    table.add ("EXPORT_MIX_CANCEL", [&host] (const juce::var&) {
        juce::Logger::writeToLog ("[EXPORT_MIX] Cancel requested by frontend");
        // The host's result is not used, and no reply is sent from here.
        host.cancelMixExport();
    });

    table.add ("CHECK_EXPORT_TARGET", [&host] (const juce::var& m) {
        const auto folder = readB64First (m, "folder", "folderB64");
        const auto filename = readB64First (m, "filename", "filenameB64");
        juce::String path;
        bool exists = false, folderExists = false;
        // Without a filename, path stays empty and exists stays false, but the folder is still
        // checked below.
        if (filename.isNotEmpty())
        {
            const auto target = resolveExportTarget (folder, filename, host.musicFolder(), host.storageRoot());
            path = target.getFullPathName();
            exists = target.existsAsFile();
        }
        // The resolver needs a filename, so "x" is passed and only its parent directory is tested:
        // for the folder "Mixes", that is Mixes itself.
        if (folder.isNotEmpty())
            folderExists = resolveExportTarget (folder, "x", host.musicFolder(), host.storageRoot()).getParentDirectory().isDirectory();
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "EXPORT_TARGET_STATUS");
        o->setProperty ("id", corvantix::bridge::textOf (m, "id"));
        o->setProperty ("exists", exists);
        o->setProperty ("folderExists", folderExists);
        o->setProperty ("path", path);
        o->setProperty ("pathB64", base64Of (path));
        host.sendToPage (juce::var (o));
    });
}
