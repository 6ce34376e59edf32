#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

/** Moving and copying the library's files so that a failure never costs a file: the target
    is replaced in one step (a rename) or not at all. Any thread; never throws. */
namespace corvantix::files
{
/** Called with the bytes written so far by the current copy; may be empty. */
using CopyProgress = std::function<void (std::int64_t bytesWritten)>;

/** Copies the bytes of the regular file source into a new file at destination, which must not
    exist (created exclusively, links not followed), flushed to disk before it returns. On
    failure, or when stop is raised, the partial destination is removed and false comes back
    with the reason in error. */
bool copyFileContents (const juce::File& source, const juce::File& destination, juce::String& error,
                       const CopyProgress& progress = {}, const std::atomic<bool>* stop = nullptr);

/** Moves the file source onto target. Within one volume a rename replaces the target at once;
    across volumes the bytes go to a temporary name beside the target, which is renamed over it,
    and only then is the source removed. On failure target and source stay as they were. */
bool moveReplacing (const juce::File& source, const juce::File& target, juce::String& error);

/** Copies the file source onto target the same way; the source stays. */
bool copyReplacing (const juce::File& source, const juce::File& target, juce::String& error);

/** Copies the open regular file in (read from its start) into a new temporary in the folder's
    handle, flushed, and renames it over name there; the source stays. On failure nothing is
    left in the folder and false comes back with the reason in error. */
bool copyInto (int in, int folder, const std::string& name, juce::String& error);

/** A name beside target that nothing holds: "." + name + "." + random + ".part". */
juce::File temporaryBeside (const juce::File& target);
} // namespace corvantix::files
