#pragma once

#include <juce_core/juce_core.h>

/** Storing files into the library under the storage root: bytes the page sent, or a file that
    already lies on disk. A target is always replaced in one step (written or copied to a
    temporary name beside it, then renamed), so a failure leaves the user's file as it was.
    Any thread; reads the root through corvantix::storage::getRoot. */
namespace corvantix::storage
{
enum class FalloAlGuardar
{
    ninguno,
    raizNoDisponible,   // the storage root is missing and cannot be created
    nombreRechazado,    // not a single name, or it leads out of the storage root
    sinDatos,           // nothing to store: an empty file never replaces one
    escritura,          // the write, copy or rename failed
    discoLleno,         // the disk took no more; the old file is still there
    origenNoEncontrado, // the source is not a regular file
    lectura,            // the source cannot be read
};

struct Guardado
{
    FalloAlGuardar fallo = FalloAlGuardar::ninguno;
    juce::File carpeta;   // the target folder, once known
    juce::File archivo;   // the target, once known
    bool ok() const noexcept { return fallo == FalloAlGuardar::ninguno; }
};

/** How the file name is taken: as a single name that must already be one (library files), or
    made a legal file name first (images). */
enum class Nombre { comoLlega, legalizado };

/** The folder and file a save would use: the storage root, or the sanitised subfolder under
    it (created), which must stay under the root once links are resolved. */
Guardado destinoEnLaBiblioteca (const juce::String& subfolder, const juce::String& filename, Nombre nombre);

/** Stores the bytes as the named file. */
Guardado guardarEnLaBiblioteca (const juce::String& subfolder, const juce::String& filename, Nombre nombre, const juce::MemoryBlock& bytes);

/** Takes over a file from disk. A temporary file of the program (a finished blob, an extracted
    archive entry) is moved and, when that fails, removed; any other file is copied and left
    where it was: the user's own file is never moved away or deleted. When the source already is
    the target nothing changes. */
Guardado entregarALaBiblioteca (const juce::File& source, const juce::String& subfolder, const juce::String& filename, Nombre nombre);

/** Whether the file is one of the program's own temporaries: under the storage root's "tmp",
    or a blob upload in the system's temporary folder. */
bool esTemporalDelPrograma (const juce::File& file);

/** Where blob uploads are written, and the prefix of their names. */
juce::File carpetaDeBlobs();
inline constexpr const char* prefijoDeBlob = "corvantix-blob-";
} // namespace corvantix::storage
