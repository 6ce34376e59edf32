#include "storage/ChosenPaths.h"

#include "storage/LibraryPaths.h"
#include "storage/StorageRoot.h"

#include <mutex>
#include <vector>

namespace corvantix::storage
{
namespace
{
std::mutex lock;
std::vector<juce::File> chosenItems;   // in the order they were chosen; a session chooses few
std::vector<juce::File> writtenItems;  // the newest last; only the latest are kept
constexpr size_t maxWrittenItems = 4096;
} // namespace

void recordarEscritaPorElPrograma (const juce::File& written)
{
    if (! juce::File::isAbsolutePath (written.getFullPathName()))
        return;
    const std::scoped_lock sl (lock);
    if (std::find (writtenItems.begin(), writtenItems.end(), written) != writtenItems.end())
        return;
    if (writtenItems.size() >= maxWrittenItems)
        writtenItems.erase (writtenItems.begin());
    writtenItems.push_back (written);
}

bool fueEscritaPorElPrograma (const juce::File& file)
{
    if (file == juce::File() || file.isSymbolicLink())
        return false;
    const std::scoped_lock sl (lock);
    return std::find (writtenItems.begin(), writtenItems.end(), file) != writtenItems.end();
}

void recordarEleccion (const juce::File& chosen)
{
    if (! juce::File::isAbsolutePath (chosen.getFullPathName()))
        return;
    const std::scoped_lock sl (lock);
    if (std::find (chosenItems.begin(), chosenItems.end(), chosen) == chosenItems.end())
        chosenItems.push_back (chosen);
}

juce::File eleccionQueContiene (const juce::File& file)
{
    if (file == juce::File())
        return {};
    std::vector<juce::File> items;
    {
        const std::scoped_lock sl (lock);
        items = chosenItems;
    }
    for (const auto& c : items)
        if (quedaDentroDeLaRaiz (file, c))
            return c;
    return {};
}

bool fueElegida (const juce::File& file)
{
    return eleccionQueContiene (file) != juce::File();
}

void olvidarElecciones()
{
    const std::scoped_lock sl (lock);
    chosenItems.clear();
    writtenItems.clear();
}

bool rutaDeLaPaginaPermitida (const juce::File& file)
{
    if (file == juce::File() || ! juce::File::isAbsolutePath (file.getFullPathName()))
        return false;
    const auto root = getRoot();
    if (root != juce::File() && quedaDentroDeLaRaiz (file, root))
        return true;
    // Of the system's temporary folder only what the program itself wrote there this session:
    // other programs keep their own files in it (credential caches among them).
    if (fueEscritaPorElPrograma (file))
        return true;
    return fueElegida (file);
}
} // namespace corvantix::storage
