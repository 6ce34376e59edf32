/*
 * Removes one song's detector work folder; every check that fails returns false before the disk is
 * touched.
 */
#include "analysis/DetectorFolder.h"

#include "analysis/StemPaths.h"
#include "storage/StorageRoot.h"

#include <filesystem>

namespace corvantix
{
    bool soltarGruposDelDetector (const juce::File& root, const juce::String& songId)
    {
        if (! corvantix::storage::raizDeAlmacenamientoValida (root.getFullPathName().toStdString(), root.isDirectory()))
            return false;
        const auto folder = carpetaDeLosGruposDelDetector (root, songId);
        if (folder.getFullPathName().isEmpty())
            return false;
        // The delete is recursive, so the folder must sit directly in "tmp" with the expected
        // prefix, and neither may be a link. A folder already gone also gives false.
        if (folder.getParentDirectory() != root.getChildFile ("tmp") || ! folder.getFileName().startsWith ("detectar-por-la-musica-")
            || ! folder.isDirectory() || folder.isSymbolicLink() || root.getChildFile ("tmp").isSymbolicLink())
            return false;
        // remove_all removes links themselves, never what they point to.
        std::error_code ec;
        std::filesystem::remove_all (folder.getFullPathName().toStdString(), ec);
        return ! ec && ! folder.exists();
    }
}
