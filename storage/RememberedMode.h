#pragma once

#include <juce_core/juce_core.h>

namespace corvantix::modo_recordado
{
/** "player" or "charts", from "app-mode" of the app data folder; anything else reads as "player". */
juce::String leer();
/** Remembers "player" or "charts"; any other text is ignored. */
void guardar (const juce::String& mode);
} // namespace corvantix::modo_recordado
