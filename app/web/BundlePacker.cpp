/*
 * Seals a folder of web files into a bundle: each file is read, enciphered when asked, written
 * under the same relative path and hashed into a table, from which the ".integridad" manifest is
 * made. The table holds the hashes of the bytes as written, so a reader has to check a file before
 * deciphering it. The manifest comes last, after the files and the marker, so a run that stops
 * midway leaves a target without one. Files already written stay there.
 */
#include "app/web/BundlePacker.h"

#include "core/crypto/IntegridadDelBundle.h"
#include "core/crypto/Sha256.h"
#include "platform/linux/FileWrite.h"

namespace corvantix_bundle
{
namespace
{
    bool escribirEntero (const juce::File& target, const void* data, size_t size)
    {
        return corvantix::files::writeReplacing (target, data, size);
    }
} // namespace

ResultadoDelEmpaquetado empaquetarCarpeta (const juce::File& source, const juce::File& target, const OpcionesDelEmpaquetado& options)
{
    using namespace corvantix::crypto;
    ResultadoDelEmpaquetado result;

    if (! source.isDirectory())
        return { false, "no such folder: " + source.getFullPathName(), 0 };
    if (target.exists() && ! (target.isDirectory() && target.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty()))
        return { false, "target exists and is not empty: " + target.getFullPathName(), 0 };
    // The walk below goes through the source recursively and could otherwise meet its own output.
    if (target.isAChildOf (source))
        return { false, "target lies inside the source", 0 };
    if (! target.createDirectory())
        return { false, "cannot create " + target.getFullPathName(), 0 };

    Tabla tabla;
    for (const auto& entry : juce::RangedDirectoryIterator (source, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        const auto relative = file.getRelativePathFrom (source).replaceCharacter ('\\', '/');
        // Left over from an earlier sealing of the source; this run writes its own. Only the two
        // at the top are skipped, so "sub/.encrypted" is packed like other files.
        if (relative == ".encrypted" || relative == ".integridad")
            continue;
        if (file.isSymbolicLink())
            return { false, "links are not packed: " + relative, result.archivos };
        if (! rutaDeEntradaValida (relative.toStdString()))
            return { false, "path cannot be sealed: " + relative, result.archivos };

        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return { false, "cannot read " + relative, result.archivos };

        auto* data = static_cast<uint8_t*> (bytes.getData());
        // Enciphers in place, with the relative path as an input: a file moved inside the bundle
        // no longer goes with its path.
        if (options.cifrar)
            cifrarArchivoDelBundle (options.huella, relative.toStdString(), data, bytes.getSize());

        const auto out = target.getChildFile (relative);
        if (! out.getParentDirectory().createDirectory() || ! escribirEntero (out, data, bytes.getSize()))
            return { false, "cannot write " + out.getFullPathName(), result.archivos };

        // Taken after enciphering, from the buffer just written.
        tabla[relative.toStdString()] = sha256 (data, bytes.getSize());
        ++result.archivos;
    }

    if (tabla.empty())
        return { false, "nothing to pack", 0 };

    // The manifest records the mode, enciphered or clear, along with the table.
    const auto manifest = escribirManifiestoDeIntegridad (tabla, options.huella, options.cifrar ? modoCifrado : modoClaro);
    if (options.cifrar && ! target.getChildFile (".encrypted").create())
        return { false, "cannot write the marker", result.archivos };
    if (! escribirEntero (target.getChildFile (".integridad"), manifest.data(), manifest.size()))
        return { false, "cannot write the manifest", result.archivos };

    result.ok = true;
    return result;
}
} // namespace corvantix_bundle
