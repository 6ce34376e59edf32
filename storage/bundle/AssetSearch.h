#pragma once

#include "storage/bundle/AssetFolders.h"

namespace corvantix_bundle
{
/** Where one program looks for its asset folders: the front-end folder it loads (its bundle
    folder by default) and where the development search starts (the program's folder by
    default). Set before the engine starts; read from any thread after. */
class AssetSearch
{
public:
    void setFrontEndFolder (const juce::File& folder) { frontEndFolder = folder; }
    void setAssetSearchStart (const juce::File& folder) { assetSearchStart = folder; }

    /** An asset folder beside the front end ("clicks", the voice sets); bundle is set to the
        front-end folder its files are read through (empty: plain files). */
    juce::File findAssetDir (const juce::String& name, juce::File& bundle) const
    {
        const auto found = corvantix_bundle::findAssetDir (name, frontEndFolder, assetSearchStart);
        bundle = found.bundle;
        return found.carpeta;
    }

private:
    juce::File frontEndFolder { carpetaDelFrontend() }, assetSearchStart { carpetaDelPrograma() };
};
} // namespace corvantix_bundle
