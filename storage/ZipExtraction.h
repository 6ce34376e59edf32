#pragma once

#include "storage/TransferLimits.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** Extracts a zip archive into a fresh folder. Names come from the program's own central
    directory reader (UTF-8 or code page 850); the framework's reader must agree with it on every
    entry's size. Entries are inflated with zlib into at most their declared size. Refused: ZIP64
    archives, absolute names and names with a ".." piece (the extraction stops there; what came
    before stays); link entries are skipped; an archive whose declared content does not fit on
    the volume, or that passes the archive limits (entries, content, expansion ratio), is refused
    before anything is written. Any thread; meant for a job thread. */
namespace corvantix::storage
{
struct ResultadoDelZip
{
    bool ok = false;
    juce::String error;
    juce::StringArray paths;   // the extracted files, below the destination, at any depth
    juce::File destination;
};

inline constexpr const char* zipVacioODanado = "El archivo ZIP est\xc3\xa1 vac\xc3\xado o da\xc3\xb1" "ado.";

/** Entries handled so far, of how many, and the bytes written. */
using AvisoDelZip = std::function<void (int entriesDone, int entriesTotal, juce::int64 bytesWritten)>;

/** pagePath is the path as the page sent it, for the error texts. The destination is
    tmpFolder/"unzip-" + a new UUID. progress, when set, is called after each entry. */
ResultadoDelZip extraerZip (const juce::File& archive, const juce::String& pagePath, const juce::File& tmpFolder, const std::atomic<bool>& stop,
                            const AvisoDelZip& progress = {}, limits::Archivo limites = limits::archivos());

/** Whether an entry's external attributes mark a symbolic link. */
constexpr bool esEnlaceDelZip (std::uint32_t attributes) noexcept { return (attributes & 0xF0000000u) == 0xA0000000u; }

/** Whether a name may be extracted: not absolute and without a ".." piece (slash or backslash). */
bool nombreDelZipAceptable (const juce::String& name);
} // namespace corvantix::storage
