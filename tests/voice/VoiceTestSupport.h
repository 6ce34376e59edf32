#pragma once

#include "tests/support/RunTool.h"
#include "tests/support/TempFolder.h"

#include <juce_core/juce_core.h>

/** Pieces the voice tests share: a spoken phrase made by espeak-ng and a stand-in model. */
namespace voicetest
{
/** espeak-ng speaks the words into a 22,050 Hz mono WAV; false when it could not. */
inline bool speak (const juce::String& words, const juce::File& wav)
{
    wav.getParentDirectory().createDirectory();
    const auto r = runTool ({ "espeak-ng", "-v", "es", "-w", wav.getFullPathName(), words }, 30000);
    return r.exitCode == 0 && wav.getSize() > 1000;
}

/** A folder the stand-in library takes for a model: the four entries, the answer it gives
    and, when given, the model's word list. */
inline void makeStandInModel (const juce::File& folder, const juce::String& answer, const juce::StringArray& words = {})
{
    for (const char* entry : { "am", "graph", "ivector" })
        folder.getChildFile (entry).createDirectory();
    folder.getChildFile ("conf").createDirectory();
    folder.getChildFile ("respuesta.txt").replaceWithText (answer);
    if (! words.isEmpty())
        folder.getChildFile ("palabras.txt").replaceWithText (words.joinIntoString ("\n") + "\n");
}
} // namespace voicetest
