/*
 * Reveals a file through the framework, unless a replacement function is set, which then gets the
 * file; setting an empty function restores the framework's call.
 */
#include "app/services/FileManager.h"

namespace corvantix::selector
{
namespace
{
std::function<void (const juce::File&)>& seam()
{
    static std::function<void (const juce::File&)> instance;
    return instance;
}
} // namespace

void mostrarEnElGestorDeArchivos (const juce::File& file)
{
    if (seam())
        seam() (file);
    else
        file.revealToUser();
}

void usarGestorDePrueba (std::function<void (const juce::File&)> s) { seam() = std::move (s); }
} // namespace corvantix::selector
