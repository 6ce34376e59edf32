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
} // namespace

void recordarEleccion (const juce::File& chosen)
{
    if (! juce::File::isAbsolutePath (chosen.getFullPathName()))
        return;
    const std::scoped_lock sl (lock);
    if (std::find (chosenItems.begin(), chosenItems.end(), chosen) == chosenItems.end())
        chosenItems.push_back (chosen);
}

bool fueElegida (const juce::File& file)
{
    if (file == juce::File())
        return false;
    std::vector<juce::File> items;
    {
        const std::scoped_lock sl (lock);
        items = chosenItems;
    }
    for (const auto& c : items)
        if (quedaDentroDeLaRaiz (file, c))
            return true;
    return false;
}

void olvidarElecciones()
{
    const std::scoped_lock sl (lock);
    chosenItems.clear();
}

bool rutaDeLaPaginaPermitida (const juce::File& file)
{
    if (file == juce::File() || ! juce::File::isAbsolutePath (file.getFullPathName()))
        return false;
    const auto root = getRoot();
    if (root != juce::File() && quedaDentroDeLaRaiz (file, root))
        return true;
    if (quedaDentroDeLaRaiz (file, juce::File::getSpecialLocation (juce::File::tempDirectory)))
        return true;
    return fueElegida (file);
}
} // namespace corvantix::storage
