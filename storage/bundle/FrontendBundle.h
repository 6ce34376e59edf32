#pragma once

#include "core/crypto/IntegridadDelBundle.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <vector>

/**
    The web folders shipped with the program (front end, viewer pages, voices, clicks):
    where the front end lives, the manifest that seals a folder, the decision taken once
    at start about how the front end may be served, the per-file gate and the reader of
    bundle files. Any thread: the statics are made with one-time initialisation and the
    manifest cache is locked.
*/
namespace corvantix_bundle
{
using Tabla = corvantix::crypto::Tabla;

/** "frontend" in the "Resources" folder beside the folder of the running executable. */
juce::File carpetaDelFrontend();

/** The key fingerprint: the setting CORVANTIX_BUNDLE_KEY (64 hexadecimal digits) when set
    and well formed, else the program's own value, kept masked. Wipe it after use. */
std::array<uint8_t, 32> huellaDeLaClave();

/** 64 hexadecimal digits (either case, blanks around ignored) as a fingerprint. */
bool huellaDesdeHex (const juce::String& text, std::array<uint8_t, 32>& out);

bool isEncryptedBundle (const juce::File& folder);

/** The folder's ".integridad" (at most 16 MiB) read and checked in this mode; null when
    missing, too large or invalid. */
std::shared_ptr<const Tabla> leerManifiestoDeIntegridad (const juce::File& folder, corvantix::crypto::ModoDelSello mode);

struct EstadoDelFrontend
{
    corvantix::crypto::CargaDelBundle carga = corvantix::crypto::rechazar;
    std::shared_ptr<const Tabla> tabla;
    bool cifrado = false;   // the folder held ".encrypted" at start
};

/** The decision for one front-end folder, with its one log code when it refuses. */
EstadoDelFrontend decidirElFrontend (const juce::File& folder);

/** decidirElFrontend of carpetaDelFrontend(), taken the first time it is needed. */
const EstadoDelFrontend& estadoDelFrontendAlArrancar();
bool frontendCifradoAlArrancar();

/** May this front-end file, with these stored bytes, be served; logs "[A-21-04] " when not. */
bool archivoSeSirve (const EstadoDelFrontend& estado, const juce::String& path, const void* data, size_t size);
bool archivoDelFrontendSeSirve (const juce::String& path, const void* data, size_t size);

/** Deciphers one front-end file in place (the same call enciphers). */
void decryptWithKeyHash (void* data, size_t size, const juce::String& path, const uint8_t* fingerprint);
void decrypt (std::vector<std::byte>& bytes, const juce::String& path);

/** The manifest of any bundle folder, read once per run (the front end's is the start-time one). */
std::shared_ptr<const Tabla> manifiestoDe (const juce::File& folder);

/** The bytes of file (inside folder), deciphered when the folder is enciphered; false when
    it cannot be read or fails the gate. */
bool readBundleFile (const juce::File& folder, const juce::File& file, juce::MemoryBlock& out);
} // namespace corvantix_bundle
