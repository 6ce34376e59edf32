#pragma once

#include "tests/support/RunTool.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** Voice sets spoken by espeak-ng when the tests run: one WAV per key (the file stem is the key),
    the words in the set's language. */
namespace espeakvoices
{
inline const std::vector<std::pair<const char*, std::pair<const char*, const char*>>>& words()
{
    // key -> { Spanish, English }
    static const std::vector<std::pair<const char*, std::pair<const char*, const char*>>> table {
        { "intro", { "intro", "intro" } },   { "verse", { "verso", "verse" } },   { "chorus", { "coro", "chorus" } },
        { "bridge", { "puente", "bridge" } }, { "cuenta_inicial", { "cuenta", "count" } },
        { "1", { "uno", "one" } },   { "2", { "dos", "two" } },   { "3", { "tres", "three" } },   { "4", { "cuatro", "four" } },
        { "5", { "cinco", "five" } }, { "6", { "seis", "six" } },  { "7", { "siete", "seven" } }, { "8", { "ocho", "eight" } },
    };
    return table;
}

/** Writes the set into folder ("es" or "en"); false when espeak-ng did not make every file. */
inline bool makeVoiceSet (const juce::File& folder, const juce::String& language)
{
    folder.createDirectory();
    for (const auto& [key, spoken] : words())
    {
        const auto file = folder.getChildFile (juce::String (key) + ".wav");
        const juce::StringArray args { "espeak-ng", "-v", language == "en" ? "en" : "es", "-s", "320", "-w", file.getFullPathName(),
                                       language == "en" ? spoken.second : spoken.first };
        if (runTool (args, 20000).exitCode != 0 || file.getSize() < 100)
            return false;
    }
    return true;
}
} // namespace espeakvoices
