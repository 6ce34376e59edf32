#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

/** Moves song folders of the older layout (directly in the storage root) into "Songs".
    Within one volume each folder is renamed, which is atomic. Across volumes (a "Songs" that is
    a link to another disk) the folder is copied under a hidden temporary name inside "Songs",
    flushed, renamed to its place and only then removed from the old place; a failure or a stop
    half-way removes the partial copy. So at every moment each song lies whole in one place.
    Any thread; meant for a job thread. */
namespace corvantix::storage
{
struct MigracionEnCurso
{
    juce::String songId;
    int songIndex = 0;   // 0-based, among the ids given
    int songCount = 0;
    juce::int64 bytesCopied = 0;   // of this song; 0 for a rename
    juce::int64 bytesTotal = 0;
};

struct FalloDeMigracion
{
    juce::String songId;
    juce::String error;   // "both_locations_exist" or "move_failed"
    juce::File source, destination;
};

struct ResultadoDeMigracion
{
    juce::StringArray moved;
    std::vector<FalloDeMigracion> failed;
    juce::String error;          // the whole command failed
    juce::String errorMessage;
};

using AvisoDeMigracion = std::function<void (const MigracionEnCurso&)>;

ResultadoDeMigracion migrarCarpetasDeCanciones (const juce::File& root, const juce::StringArray& songIds, const AvisoDeMigracion& progress,
                                                const std::atomic<bool>& stop, std::function<void (const juce::String&)> log);
} // namespace corvantix::storage
