#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Showing a file or folder in the system's file manager. Message thread. */
namespace corvantix::selector
{
void mostrarEnElGestorDeArchivos (const juce::File& file);

/** Test seam: when set, it gets the file instead of the file manager. */
void usarGestorDePrueba (std::function<void (const juce::File&)> seam);
} // namespace corvantix::selector
