// "audio-settings.xml" in the storage root: the device setup remembered between runs. The
// framework writes it to a temporary file in the same folder, checks and flushes that write,
// and only then moves it over the target.
#include "engine/devices/OutputDevices.h"

#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"

namespace corvantix::devices
{

// Opens the store that saving and loading share; until this has run, saving does nothing and
// loading returns false. Calling it again replaces the store with one on the current root.
void OutputDevices::initSettingsFile()
{
    const auto root = corvantix::storage::getRoot();
    root.createDirectory();
    juce::PropertiesFile::Options options;
    // The file is passed to the constructor outright, so the name, suffix and folder set here do
    // not choose its path; the storage format does decide how it is written.
    options.applicationName = "Corvantix";
    options.filenameSuffix = ".xml";
    options.folderName = root.getFullPathName();
    options.osxLibrarySubFolder = {};
    options.commonToAllUsers = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A file that is not valid properties XML reads as an empty set: the defaults follow.
    audioSettingsFile = std::make_unique<juce::PropertiesFile> (root.getChildFile ("audio-settings.xml"), options);
}

// Takes its values from the device manager as it stands now, not from what was last requested.
void OutputDevices::saveAudioSettings()
{
    if (audioSettingsFile == nullptr)
        return;
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    auto* device = deviceManager.getCurrentAudioDevice();
    // With no type or no open device the key is left alone, so the last known driver or device
    // name survives a save made while nothing is open. Rate and buffer size are written either
    // way.
    if (type != nullptr)
        audioSettingsFile->setValue ("driverType", type->getTypeName());
    if (device != nullptr)
        audioSettingsFile->setValue ("deviceName", device->getName());
    const auto setup = deviceManager.getAudioDeviceSetup();
    audioSettingsFile->setValue ("sampleRate", setup.sampleRate);
    audioSettingsFile->setValue ("bufferSize", setup.bufferSize);
    juce::String stateText;
    // The manager gives no state until a setup has been explicitly chosen; the stored state then
    // keeps its earlier value.
    if (auto state = deviceManager.createStateXml())
    {
        stateText = state->toString();
        audioSettingsFile->setValue ("deviceManagerState", stateText);
    }
    audioSettingsFile->saveIfNeeded();
    juce::Logger::writeToLog ("AudioEngine: Settings saved.");
    sendDebugMessage ("[SETTINGS] saveAudioSettings: driver=" + (type != nullptr ? type->getTypeName() : juce::String ("null"))
                      + " device=" + (device != nullptr ? device->getName() : juce::String ("null"))
                      + " SR=" + juce::String (setup.sampleRate) + " buf=" + juce::String (setup.bufferSize)
                      + " stateXml=" + (stateText.isNotEmpty() ? juce::String (stateText.length()) + "B" : juce::String ("(null)")));
}

// True only when a saved driver was found, its setup applied without error and a device is open
// afterwards.
bool OutputDevices::loadAudioSettings()
{
    if (audioSettingsFile == nullptr)
        return false;
    const auto driver = audioSettingsFile->getValue ("driverType");
    const auto name = audioSettingsFile->getValue ("deviceName");
    // Zero stands for "not saved" in both numbers: with 48000 and 0 stored, the rate is set to
    // 48000 and the buffer size stays as the manager has it.
    const auto rate = audioSettingsFile->getDoubleValue ("sampleRate", 0.0);
    const auto buffer = audioSettingsFile->getIntValue ("bufferSize", 0);
    if (driver.isEmpty())
        return false;

    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Restoring saved settings \xe2\x80\x94 Driver: ") + driver + " Device: " + name
                              + " SR: " + juce::String (rate) + " Buffer: " + juce::String (buffer));
    // The type is switched before the setup is read, because device names belong to a type and the
    // saved values are laid over that type's setup.
    deviceManager.setCurrentAudioDeviceType (driver, true);
    auto setup = deviceManager.getAudioDeviceSetup();
    if (name.isNotEmpty())
        setup.outputDeviceName = name;
    if (rate > 0)
        setup.sampleRate = rate;
    if (buffer > 0)
        setup.bufferSize = buffer;
    sendDebugMessage ("[INIT-FLOW] loadAudioSettings(): about to call setAudioDeviceSetup(restored)" + transport.describe (true)
                      + juce::String::fromUTF8 (" \xe2\x80\x94 this call WILL TRIGGER prepareToPlay on entire chain (METRO RESET)"));
    // Passing true marks this as a chosen setup, which lets a later save get a state from the
    // manager.
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    sendDebugMessage ("[INIT-FLOW] loadAudioSettings(): setAudioDeviceSetup RETURNED" + transport.describe (false)
                      + " | error=" + (error.isNotEmpty() ? error : juce::String ("none")));
    if (error.isNotEmpty())
    {
        juce::Logger::writeToLog ("AudioEngine: Failed to restore saved settings: " + error);
        return false;
    }
    // A setup that applies without error but leaves nothing open is not a restored one.
    return deviceManager.getCurrentAudioDevice() != nullptr;
}

// Expects the storage root to point at its new place already. The old file is copied, not moved,
// and stays where it was.
void OutputDevices::relocateSettingsToStorageRoot()
{
    juce::File previous;
    if (audioSettingsFile != nullptr)
    {
        // Pending changes go to disk first, since the copy below reads the file and not the values
        // in memory.
        audioSettingsFile->saveIfNeeded();
        previous = audioSettingsFile->getFile();
        audioSettingsFile.reset();
    }
    const auto root = corvantix::storage::getRoot();
    root.createDirectory();
    const auto target = root.getChildFile ("audio-settings.xml");
    // Never over an existing file: that root's own settings win.
    if (previous.existsAsFile() && previous != target && ! target.existsAsFile())
    {
        // If the old file cannot be read, nothing is written and the new root starts with an empty
        // set.
        juce::MemoryBlock bytes;
        if (previous.loadFileAsData (bytes))
            corvantix::files::writeReplacing (target, bytes.getData(), bytes.getSize());
    }
    initSettingsFile();
}
} // namespace corvantix::devices
