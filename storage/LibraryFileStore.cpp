#include "storage/LibraryFileStore.h"

#include "storage/FileMove.h"
#include "storage/LibraryPaths.h"
#include "storage/StorageRoot.h"
#include "storage/TemporaryNotes.h"
#include "platform/linux/FileWrite.h"
#include "platform/linux/RegularFile.h"

namespace corvantix::storage
{
Guardado destinoEnLaBiblioteca (const juce::String& subfolder, const juce::String& filename, Nombre nombre)
{
    Guardado g;
    const auto root = getRoot();
    if (! root.isDirectory() && ! root.createDirectory().wasOk())
    {
        g.fallo = FalloAlGuardar::raizNoDisponible;
        return g;
    }

    // Resolved without creating first: a folder link leading out of the root must not get
    // folders made at its far end.
    g.carpeta = subfolder.isEmpty() ? root : resolveSubfolderSanitized (root, subfolder, false);
    const auto name = nombre == Nombre::legalizado ? juce::File::createLegalFileName (filename) : filename;
    if (! esNombreSimple (name) || ! quedaDentroDeLaRaiz (g.carpeta, root))
    {
        g.fallo = FalloAlGuardar::nombreRechazado;
        return g;
    }
    if (subfolder.isNotEmpty())
        resolveSubfolderSanitized (root, subfolder, true);
    g.archivo = g.carpeta.getChildFile (name);
    if (! quedaDentroDeLaRaiz (g.archivo, root))
        g.fallo = FalloAlGuardar::nombreRechazado;
    return g;
}

Guardado guardarEnLaBiblioteca (const juce::String& subfolder, const juce::String& filename, Nombre nombre, const juce::MemoryBlock& bytes)
{
    auto g = destinoEnLaBiblioteca (subfolder, filename, nombre);
    if (! g.ok())
        return g;
    // Any folder of the library may be named: the sweep learns of this one through a note.
    const ApunteDeTemporal apunte (g.carpeta);
    if (bytes.getSize() == 0)
        g.fallo = FalloAlGuardar::sinDatos;
    else if (const auto written = files::replaceReporting (g.archivo, bytes.getData(), bytes.getSize()); written != files::WriteResult::written)
        g.fallo = written == files::WriteResult::diskFull ? FalloAlGuardar::discoLleno : FalloAlGuardar::escritura;
    return g;
}

Guardado entregarALaBiblioteca (const juce::File& source, const juce::String& subfolder, const juce::String& filename, Nombre nombre)
{
    Guardado g;
    if (source.getFullPathName().isEmpty() || ! files::isRegularFile (source))
    {
        g.fallo = FalloAlGuardar::origenNoEncontrado;
        return g;
    }
    g = destinoEnLaBiblioteca (subfolder, filename, nombre);
    if (! g.ok())
        return g;
    if (source == g.archivo)
        return g;

    const bool ours = esTemporalDelPrograma (source);
    juce::String error;
    const bool done = ours ? files::moveReplacing (source, g.archivo, error) : files::copyReplacing (source, g.archivo, error);
    if (! done)
    {
        juce::Logger::writeToLog ("[LIBRARY] " + error);
        g.fallo = FalloAlGuardar::escritura;
        if (ours)
            source.deleteFile();
    }
    return g;
}

juce::File carpetaDeBlobs() { return juce::File::getSpecialLocation (juce::File::tempDirectory); }

bool esTemporalDelPrograma (const juce::File& file)
{
    const auto tmp = getRoot().getChildFile ("tmp");
    if (file.isAChildOf (tmp) && quedaDentroDeLaRaiz (file, tmp))
        return true;
    return file.getParentDirectory() == carpetaDeBlobs() && file.getFileName().startsWith (prefijoDeBlob) && ! file.isSymbolicLink();
}
} // namespace corvantix::storage
