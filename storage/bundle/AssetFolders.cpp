/*
 * Finds the folder of one kind of asset by trying the front-end folder first and then climbing
 * from a start folder, and returns with it the folder its files are read through.
 */
#include "storage/bundle/AssetFolders.h"

namespace corvantix_bundle
{
juce::File carpetaDelPrograma()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

CarpetaDeRecursos findAssetDir (const juce::String& name, const juce::File& frontEnd, const juce::File& searchFrom)
{
    if (name.isEmpty())
        return {};
    if (frontEnd != juce::File())
        if (const auto beside = frontEnd.getChildFile (name); beside.isDirectory())
            return { beside, frontEnd };

    auto folder = searchFrom;
    for (int i = 0; i < 10 && folder != juce::File(); ++i)
    {
        if (const auto p = folder.getChildFile ("public").getChildFile (name); p.isDirectory())
            return { p, {} };
        if (const auto f = folder.getChildFile ("frontend").getChildFile (name); f.isDirectory())
            return { f, f.getParentDirectory() };
        // At the file system root the parent is the folder itself, which ends the climb early.
        const auto parent = folder.getParentDirectory();
        if (parent == folder)
            break;
        folder = parent;
    }
    return {};
}
} // namespace corvantix_bundle
