#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace corvantix::datos
{
/** The per-installation folder: $XDG_CONFIG_HOME/Corvantix (default ~/.config/Corvantix). */
juce::File carpetaDeDatosDeLaApp();
} // namespace corvantix::datos

namespace corvantix::storage
{
/** Validation codes of a candidate root. */
enum CodigoDeRaiz : int
{
    raizAceptable = 0,
    raizEnNube = 1,
    raizNoAbsoluta = 2,
    raizEnRed = 3,
    raizExtraible = 4,
    raizNoSePuedeCrear = 5,
    raizSinEscritura = 6,
};

/** The user's library folder; resolved once from "storage-root", else the default. Any thread. */
juce::File getRoot();
/** The user's music folder + "Corvantix" (not created here). */
juce::File getDefaultRoot();
int validateCandidate (const juce::String& path);
/** Accepts only a folder named exactly "Corvantix"; writes "storage-root" whole. The caller that
    changes the root (the storage-root command) then moves the engine's audio settings with
    AudioEngine::relocateSettingsToStorageRoot on the message thread. */
bool setRoot (const juce::File& folder);
bool isConfigured();
bool defaultRootHasLibrary();
/** True when the front end must ask the user for a root. */
bool needsChoice();

/** Guard before anything is deleted under a root: the path names a folder "Corvantix". */
bool raizDeAlmacenamientoValida (const std::string& path, bool isDirectory);
std::string rutaConPrefijoDeWindows (const std::string& path);

namespace detail
{
juce::File resolveRoot();
/** Forgets the resolved root so the next getRoot() reads the configuration again (tests). */
void olvidarRaizResuelta();
} // namespace detail
} // namespace corvantix::storage
