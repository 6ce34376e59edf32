#include "storage/LibraryFileStore.h"

#include "storage/FileMove.h"
#include "storage/LibraryHandles.h"
#include "storage/LibraryPaths.h"
#include "storage/StorageRoot.h"
#include "storage/TemporaryNotes.h"
#include "platform/linux/FileWrite.h"
#include "platform/linux/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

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

    // Only names here: folders are made when the file is written, step by step beneath the
    // root's handle, so a folder link leading out of the root never gets folders at its far end.
    const auto pieces = piezasDeSubcarpeta (subfolder);
    g.carpeta = resolveSubfolderSanitized (root, subfolder, false);
    const auto name = nombre == Nombre::legalizado ? juce::File::createLegalFileName (filename) : filename;
    const auto& first = pieces.isEmpty() ? name : pieces[0];
    if (! esNombreSimple (name) || esNombreReservadoDeLaRaiz (first) || ! quedaDentroDeLaRaiz (g.carpeta, root))
    {
        g.fallo = FalloAlGuardar::nombreRechazado;
        return g;
    }
    g.archivo = g.carpeta.getChildFile (name);
    return g;
}

namespace
{
    FalloAlGuardar falloDeEscritura (int error)
    {
        switch (files::resultOf (error))
        {
            case files::WriteResult::written: return FalloAlGuardar::ninguno;
            case files::WriteResult::diskFull: return FalloAlGuardar::discoLleno;
            default: return FalloAlGuardar::escritura;
        }
    }

    /** The target's folder, made when missing; a link met on the way refuses the name. */
    files::Descriptor carpetaDelDestino (const juce::String& subfolder, Guardado& g)
    {
        auto folder = abrirCarpetaDeLaBiblioteca (subfolder, true);
        if (! folder)
        {
            const int error = errno;
            juce::Logger::writeToLog ("[LIBRARY] the folder " + g.carpeta.getFullPathName() + " cannot be opened beneath the root: "
                                      + juce::String (std::strerror (error)));
            g.fallo = esFueraDeLaBiblioteca (error) || error == ENOENT ? FalloAlGuardar::nombreRechazado : falloDeEscritura (error);
        }
        return folder;
    }

    /** Moves the program's own temporary into the folder by one rename when both lie on one
        volume; EXDEV when they do not. What arrives must be the file that was opened. */
    int moverDentro (const juce::File& source, int sourceFd, int folder, const std::string& name)
    {
        const auto parent = relativaALaRaiz (source.getParentDirectory(), getRoot())
                                ? abrirEnLaBiblioteca (source.getParentDirectory(), O_RDONLY | O_DIRECTORY)
                                : files::openFolder (source.getParentDirectory().getFullPathName().toStdString());
        if (! parent)
            return errno;
        const auto sourceName = source.getFileName().toStdString();
        if (const int e = ::renameat (parent.get(), sourceName.c_str(), folder, name.c_str()) != 0 ? errno : 0; e != 0)
            return e;
        ::fsync (folder);
        struct stat opened {}, arrived {};
        if (::fstat (sourceFd, &opened) != 0 || ::fstatat (folder, name.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0
            || opened.st_dev != arrived.st_dev || opened.st_ino != arrived.st_ino)
        {
            // Something else was put at the source's name in between: it does not stay.
            ::unlinkat (folder, name.c_str(), 0);
            return EIO;
        }
        return 0;
    }
} // namespace

Guardado guardarEnLaBiblioteca (const juce::String& subfolder, const juce::String& filename, Nombre nombre, const juce::MemoryBlock& bytes)
{
    auto g = destinoEnLaBiblioteca (subfolder, filename, nombre);
    if (! g.ok())
        return g;
    // Any folder of the library may be named: the sweep learns of this one through a note.
    const ApunteDeTemporal apunte (g.carpeta);
    if (bytes.getSize() == 0)
    {
        g.fallo = FalloAlGuardar::sinDatos;
        return g;
    }
    const auto folder = carpetaDelDestino (subfolder, g);
    if (! folder)
        return g;
    const std::string_view data (static_cast<const char*> (bytes.getData()), bytes.getSize());
    g.fallo = falloDeEscritura (files::replaceIn (folder.get(), g.archivo.getFileName().toStdString(), data, g.archivo.getFullPathName().toStdString()));
    return g;
}

Guardado entregarALaBiblioteca (const juce::File& source, const juce::String& subfolder, const juce::String& filename, Nombre nombre)
{
    Guardado g;
    const bool ours = esTemporalDelPrograma (source);
    const auto in = source.getFullPathName().isEmpty() ? files::Descriptor() : abrirParaLaPagina (source);
    struct stat info {};
    if (! in || ::fstat (in.get(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        g.fallo = FalloAlGuardar::origenNoEncontrado;
        return g;
    }
    g = destinoEnLaBiblioteca (subfolder, filename, nombre);
    if (! g.ok())
        return g;
    if (source == g.archivo)
        return g;

    const ApunteDeTemporal apunte (g.carpeta);
    const auto folder = carpetaDelDestino (subfolder, g);
    if (! folder)
    {
        if (ours)
            source.deleteFile();
        return g;
    }
    const auto name = g.archivo.getFileName().toStdString();
    int moved = ours ? moverDentro (source, in.get(), folder.get(), name) : EXDEV;
    juce::String error;
    bool done = moved == 0;
    if (! done && (moved == EXDEV || moved == EIO))
        done = files::copyInto (in.get(), folder.get(), name, error);
    else if (! done)
        error = "cannot move to " + g.archivo.getFullPathName() + ": " + juce::String (std::strerror (moved));
    if (! done)
    {
        juce::Logger::writeToLog ("[LIBRARY] " + error);
        g.fallo = FalloAlGuardar::escritura;
    }
    // The library holds the bytes now (or the move failed): the program's temporary goes.
    if (ours && moved != 0)
        source.deleteFile();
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
