#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <unordered_set>

/** Deleting the song and pad folders of the library that nothing refers to any more. Fenced
    three ways: only under a real storage root, never with an empty reference list, and never a
    folder with a change in the last 30 minutes. Any thread; each sweep owns its reference set. */
namespace corvantix::sweep
{
using Referencias = std::unordered_set<std::string>;
using Registro = std::function<void (const juce::String&)>;

inline constexpr int minutosDeGracia = 30;

/** "songIds" of the payload, as texts, empty ones skipped. */
Referencias songIdsFromPayload (const juce::var& payload);
/** "padFoldersB64" decoded and lower-cased; given is the number of entries the page sent. */
Referencias padFoldersFromPayload (const juce::var& payload, int& given);

/** Returns the number of folders deleted; log gets the lines of each deletion and the summary. */
int sweepOrphanSongFolders (const juce::File& root, const Referencias& referenced, const Registro& log);
int sweepOrphanPadFolders (const juce::File& root, const Referencias& referenced, const Registro& log);

/** The newest modification time of the folder and of every file below it (links not followed). */
juce::Time cambioMasReciente (const juce::File& folder);
} // namespace corvantix::sweep
