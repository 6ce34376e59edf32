#pragma once

#include <juce_core/juce_core.h>

#include <csignal>

namespace corvantix
{
/** Message thread, once, at the very start. Prepares the report folder ("crashes" of the
    storage root, taken now) and the version text in static buffers, notes the executable's
    load address and installs the fatal-signal handler on an alternate stack, so that a stack
    overflow still leaves a report. */
void installCrashHandler();

/** The reports ("*.dmp", plain files directly inside "crashes" of the current storage root). */
juce::Array<juce::File> listPendingCrashDumps();

namespace crash_mac
{
    /** The signal handler: writes "corvantix-<seconds>-<pid>.dmp" with no lock, no allocation
        and no framework call, then lets the signal end the process. */
    void alFallar (int signal, siginfo_t* info, void* context);

    /** The same installation with an explicit folder (the path is cut to 1023 bytes). */
    void instalarEn (const char* carpeta, const char* version);

    /** Where the main executable is loaded (the value written as "slide"). */
    uintptr_t direccionDeCarga() noexcept;
} // namespace crash_mac
} // namespace corvantix
