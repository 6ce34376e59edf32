/*
 * Switches diagnostic output on and off, queues metrics lines, and answers the page's requests for
 * the engine's state and build facts. The handlers call the host during dispatch, without posting.
 * The two replies echo the request's id and leave through sendToFrontend.
 */
#include "bridge/commands/DiagnosticsCommands.h"

#include "bridge/MessageNumbers.h"
#include "platform/linux/ComputerName.h"

void addNativeBuildInfo (juce::DynamicObject& o)
{
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it has to be tested first or its builds would be reported
    // as GCC.
    const juce::String compiler = juce::String ("Clang ") + __clang_version__;
#elif defined(__GNUC__)
    const juce::String compiler = juce::String ("GCC ") + __VERSION__;
#else
    const juce::String compiler ("unknown");
#endif
#if defined(NDEBUG)
    // This reflects NDEBUG alone, that is, whether assertions are compiled out; the optimisation
    // level is not consulted.
    const char* config = "Release";
#else
    const char* config = "Debug";
#endif
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto path = exe.getFullPathName();
    o.setProperty ("juceVersion", juce::SystemStats::getJUCEVersion());
    o.setProperty ("compiler", compiler);
    o.setProperty ("buildConfig", config);
    // The moment this source file was compiled. An incremental build that leaves it untouched
    // keeps the old value, while exeModifiedIso follows the executable itself.
    o.setProperty ("buildDate", juce::String (__DATE__) + " " + __TIME__);
    o.setProperty ("exePath", path);
    // The byte count excludes the terminating null, so decoding gives exactly the path's UTF-8
    // bytes.
    o.setProperty ("exePathB64", juce::Base64::toBase64 (path.toRawUTF8(), path.getNumBytesAsUTF8()));
    o.setProperty ("exeSizeBytes", exe.getSize());
    o.setProperty ("exeModifiedIso", exe.getLastModificationTime().toISO8601 (true));
    o.setProperty ("osName", juce::SystemStats::getOperatingSystemName());
    o.setProperty ("is64Bit", juce::SystemStats::isOperatingSystem64Bit());
    o.setProperty ("computerName", corvantix::platform::computerName());
    o.setProperty ("logonName", juce::SystemStats::getLogonName());
    o.setProperty ("displayLanguage", juce::SystemStats::getDisplayLanguage());
}

void registerDiagnosticsHandlers (ActionTable& table, DiagnosticsCommandsHost& host)
{
    using corvantix::bridge::flagOr;
    table.add ("SET_VERBOSE_DIAG", [&host] (const juce::var& m)
    {
        const bool on = flagOr (m, "enabled", false);
        host.setVerboseDiag (on);
        host.sendDebugMessage (juce::String ("[VERBOSE-DIAG] hot-path logs ") + (on ? "ON" : "OFF"));
    });
    table.add ("SET_STREAM_HEALTH_ALWAYS", [&host] (const juce::var& m)
    {
        const bool on = flagOr (m, "enabled", false);
        host.setStreamHealthAlways (on);
        // The text holds a UTF-8 "ó" as two bytes; String's plain constructor expects ASCII, hence
        // fromUTF8.
        host.sendDebugMessage (juce::String::fromUTF8 ("[STREAM-HEALTH] emisi\xc3\xb3n continua ") + (on ? "ON" : "OFF"));
    });
    table.add ("DUMP_NATIVE_STATE", [&host] (const juce::var& m)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "NATIVE_STATE_DUMP");
        o->setProperty ("id", m.getProperty ("id", {}).toString());
        o->setProperty ("state", host.dumpState());
        host.sendToFrontend (juce::var (o));
    });
    table.add ("GET_NATIVE_BUILD_INFO", [&host] (const juce::var& m)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "NATIVE_BUILD_INFO");
        o->setProperty ("id", m.getProperty ("id", {}).toString());
        // Adds to the object it is given, so the action and id set above remain.
        addNativeBuildInfo (*o);
        host.sendToFrontend (juce::var (o));
    });
    table.add ("WRITE_METRICS_JSONL", [&host] (const juce::var& m)
    {
        const auto line = m.getProperty ("line", {}).toString();
        // Empty lines are dropped, which keeps blank records out of the queue.
        if (line.isNotEmpty())
            host.queueMetricsLine (line);
    });
    // No default is chosen here: an absent "active" reaches toBool as a void var.
    table.add ("METRICS_SET_ACTIVE", [&host] (const juce::var& m) { host.setMetricsActive (corvantix::bridge::toBool (m.getProperty ("active", {}))); });
}
