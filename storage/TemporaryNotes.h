#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Temporaries that a job writes outside the folders the start-up sweep knows (an export's
// partial file sits in the person's own folder) are noted while they are written, so that the
// next start can remove one a killed job left behind.
namespace corvantix::storage
{
/** The folder of the notes: "temporales" of the app data folder. */
juce::File carpetaDeApuntesDeTemporales();

/** Notes one temporary file for as long as it lives; the note goes when this does. Write the
    note before the file is created and let it go after the file was renamed or removed.
    A noted folder stands for the atomic writes this process has under way in it, for a folder
    the start-up sweep does not know. */
class ApunteDeTemporal
{
public:
    ApunteDeTemporal() = default;
    explicit ApunteDeTemporal (const juce::File& temporal, const juce::File& carpeta = carpetaDeApuntesDeTemporales());
    ~ApunteDeTemporal();
    ApunteDeTemporal (ApunteDeTemporal&& other) noexcept;
    ApunteDeTemporal& operator= (ApunteDeTemporal&& other) noexcept;
    ApunteDeTemporal (const ApunteDeTemporal&) = delete;
    ApunteDeTemporal& operator= (const ApunteDeTemporal&) = delete;

private:
    juce::File nota;
};

/** Whether a process with this id still runs (then its temporaries are never touched). */
bool procesoVive (int pid);

/** Whether the writer of a file last written at `escrito` may still run: a process holds the id
    and it started before that write. An id taken over by a later process is not the writer's:
    process ids are reused. When the start cannot be read the writer counts as alive. */
bool escritorVive (int pid, juce::Time escrito);

/** At start: removes each noted temporary whose writer is gone and that was last written before
    the start (in a noted folder, the atomic writes' temporaries of writers that are gone), and
    the notes of writers that are gone. Returns how many temporaries went. */
int barrerTemporalesApuntados (juce::Time arranque, const juce::File& carpeta = carpetaDeApuntesDeTemporales());

/** At start: removes the temporaries that the atomic file write leaves beside its target when the
    writer is killed (".<name>.<pid>-<n>.tmp") directly in the folder, when their writer is gone
    and they are older than the start. Returns how many went. */
int barrerEscriturasCortadas (const juce::File& carpeta, juce::Time arranque);

/** The same beside one file only: just the temporaries of that file's own name, for a folder that
    holds others' files too (the program's own executable's). */
int barrerEscriturasCortadasDe (const juce::File& destino, juce::Time arranque);

/** The writer's process id in such a name, or -1 when the name is not one of them. */
int pidDeEscrituraCortada (const std::string& nombre);
} // namespace corvantix::storage
