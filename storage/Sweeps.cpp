#include "storage/Sweeps.h"

#include "storage/StorageRoot.h"
#include "storage/TemporaryNotes.h"

namespace corvantix::storage
{
bool debeBarrerse (const EntradaDeTemporales& e, int64_t arranqueMs)
{
    if (e.nombre.empty() || e.nombre.find_first_of ("/:\\") != std::string::npos)
        return false;
    if (e.nombre.find_first_not_of ('.') == std::string::npos)
        return false;
    return e.creadaMs < arranqueMs && e.modificadaMs < arranqueMs;
}
} // namespace corvantix::storage

namespace corvantix::sweep
{
namespace
{
// A song's own folders (its tempo renders, its practice copies) are written with the atomic
// write too: their cut temporaries are looked for a few levels down, links never followed.
int barrerCarpetaDeCancion (const juce::File& carpeta, juce::Time arranque, int niveles)
{
    int deleted = storage::barrerEscriturasCortadas (carpeta, arranque);
    if (niveles > 0)
        for (const auto& entry : juce::RangedDirectoryIterator (carpeta, false, "*", juce::File::findDirectories))
            if (! entry.getFile().isSymbolicLink())
                deleted += barrerCarpetaDeCancion (entry.getFile(), arranque, niveles - 1);
    return deleted;
}

// Folders of the root that get atomic writes of their own: diagnostics dumps ("logs", "_debug")
// and the voice captures with their grammar.
constexpr const char* carpetasConEscrituras[] = { "logs", "_debug", "voz", "voz/capturas" };

// The folder at a relative path of the root, or none when a step of the way is a link.
juce::File carpetaSinEnlaces (const juce::File& root, const juce::String& relativa)
{
    auto carpeta = root;
    for (const auto& paso : juce::StringArray::fromTokens (relativa, "/", {}))
    {
        carpeta = carpeta.getChildFile (paso);
        if (carpeta.isSymbolicLink() || ! carpeta.isDirectory())
            return {};
    }
    return carpeta;
}
} // namespace

int barrerTemporales (const juce::File& root, juce::Time startedAt)
{
    if (! storage::raizDeAlmacenamientoValida (root.getFullPathName().toStdString(), root.isDirectory()))
        return 0;
    const auto tmp = root.getChildFile ("tmp");
    if (! tmp.isDirectory() || tmp.isSymbolicLink())
        return 0;

    int deleted = 0;
    const auto startMs = startedAt.toMilliseconds();
    for (const auto& entry : juce::RangedDirectoryIterator (tmp, false, "*", juce::File::findFilesAndDirectories /* hidden entries too */))
    {
        const auto file = entry.getFile();
        const storage::EntradaDeTemporales e { file.getFileName().toStdString(), file.getCreationTime().toMilliseconds(),
                                               file.getLastModificationTime().toMilliseconds() };
        if (! storage::debeBarrerse (e, startMs))
            continue;
        // Links inside are removed as links: their targets are never followed.
        const bool ok = (file.isDirectory() && ! file.isSymbolicLink()) ? file.deleteRecursively (false) : file.deleteFile();
        if (ok)
            ++deleted;
    }
    return deleted;
}

int barrerTemporalesDeTrabajosCortados (const juce::File& root, juce::Time startedAt)
{
    int deleted = storage::barrerTemporalesApuntados (startedAt);
    deleted += storage::barrerEscriturasCortadas (datos::carpetaDeDatosDeLaApp(), startedAt);
    if (! storage::raizDeAlmacenamientoValida (root.getFullPathName().toStdString(), root.isDirectory()))
        return deleted;
    deleted += storage::barrerEscriturasCortadas (root, startedAt);
    for (const auto* relativa : carpetasConEscrituras)
        if (const auto carpeta = carpetaSinEnlaces (root, relativa); carpeta != juce::File())
            deleted += storage::barrerEscriturasCortadas (carpeta, startedAt);
    const auto songs = root.getChildFile ("Songs");
    if (songs.isDirectory() && ! songs.isSymbolicLink())
        for (const auto& entry : juce::RangedDirectoryIterator (songs, false, "*", juce::File::findDirectories))
            if (! entry.getFile().isSymbolicLink())
                deleted += barrerCarpetaDeCancion (entry.getFile(), startedAt, 2);
    return deleted;
}
} // namespace corvantix::sweep
