#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <string_view>

// The one way the program replaces a file it keeps. The framework's replaceWithText and
// replaceWithData rename their temporary over the target even when writing it failed, so a
// full disk leaves an empty file where the old one was.
namespace corvantix::files
{
/** Any thread. Writes bytes to a new temporary file in the target's own folder, checks every
    write, flushes it to disk (fsync), closes it and only then renames it over the target; the
    folder is flushed after the rename. On any failure the target is left as it was, the
    temporary is removed, a "[FILE-WRITE]" line is logged and false comes back. Never throws.
    An existing target keeps its permission bits. */
bool writeReplacing (const std::string& targetPath, std::string_view bytes);

/** The same for a framework file and UTF-8 text, written byte for byte (no line-ending change). */
bool writeReplacing (const juce::File& target, const juce::String& text);
bool writeReplacing (const juce::File& target, const void* data, size_t size);

/** What a replace came to, for answers that must name a full disk: no space, a quota or the
    file size limit (EFBIG) all leave the old file because the disk took no more. */
enum class WriteResult { written, diskFull, failed };
WriteResult replaceReporting (const juce::File& target, const juce::String& text);
WriteResult replaceReporting (const juce::File& target, const void* data, size_t size);

/** The same replace with the bytes handed over in pieces: `fill` gives each piece, in order, to
    the writer it is handed (which says false once a write failed) and returns true when all
    came. When it returns false for a reason of its own, the target is left as it was and
    nothing is logged: `failed` comes back and the caller says why. */
using PieceWriter = std::function<bool (std::string_view)>;
WriteResult replaceReportingInPieces (const juce::File& target, const std::function<bool (const PieceWriter&)>& fill);

/** What an errno of a failed replace comes to (0 is written). */
WriteResult resultOf (int error);

/** The same replace inside an open folder's handle: the temporary is made, written and renamed
    over name through the handle, so no link swapped into the folder's path can send it
    elsewhere. 0 or the errno of the failed step; label names the target in the log. */
int replaceIn (int folder, const std::string& name, std::string_view bytes, const std::string& label);

/** True when a framework stream's failure is the disk taking no more (the same three errors). */
bool isDiskFull (const juce::Result& streamStatus);
} // namespace corvantix::files
