#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace corvantix_bundle
{
struct OpcionesDelEmpaquetado
{
    bool cifrar = true;                     // write ".encrypted" and encipher every file
    std::array<uint8_t, 32> huella {};      // the key fingerprint the program will use
};

struct ResultadoDelEmpaquetado
{
    bool ok = false;
    juce::String reason;   // why it failed
    int archivos = 0;
};

/** Copies every file of source into target (which must not exist yet or be empty),
    enciphered when asked, and seals them with ".integridad". What a release runs on the
    built front end, and what tests use to make bundles. */
ResultadoDelEmpaquetado empaquetarCarpeta (const juce::File& source, const juce::File& target, const OpcionesDelEmpaquetado& options);
} // namespace corvantix_bundle
