#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace corvantix::storage
{
/** One entry found directly in the root's "tmp" folder. */
struct EntradaDeTemporales
{
    std::string nombre;
    int64_t creadaMs = 0;
    int64_t modificadaMs = 0;
};

/** Whether an entry of "tmp" may go: a plain name, created and modified before the start. */
bool debeBarrerse (const EntradaDeTemporales& entrada, int64_t arranqueMs);
} // namespace corvantix::storage

namespace corvantix::sweep
{
/** Deletes the entries of root/tmp older than startedAt; returns how many went.
    Does nothing unless root really is a storage root and tmp is a real folder. */
int barrerTemporales (const juce::File& root, juce::Time startedAt);

/** Deletes what killed jobs left outside tmp: the noted temporaries (exports, renders, imports,
    conversions, copies) and the atomic writes' temporaries in the app data folder, the root, its
    "logs", "_debug", "voz" and "voz/capturas", and each song's folder with its folders two
    levels down (its tempo renders, its practice copies),
    each only when its writer is gone and it is older than startedAt. Returns how many went. */
int barrerTemporalesDeTrabajosCortados (const juce::File& root, juce::Time startedAt);
} // namespace corvantix::sweep
