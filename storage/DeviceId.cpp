#include "storage/DeviceId.h"

#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"

namespace corvantix
{
juce::String deviceIdIn (const juce::File& file)
{
    // The line end an editor adds, and blanks around the id, are not part of it.
    const auto stored = file.existsAsFile() ? file.loadFileAsString().trim() : juce::String();
    if (stored.isNotEmpty())
        return stored;
    const auto id = juce::Uuid().toDashedString();
    file.getParentDirectory().createDirectory();
    files::writeReplacing (file, id);
    return id;
}

juce::String getOrCreateDeviceId()
{
    static juce::CriticalSection lock;
    static juce::String cached;
    const juce::ScopedLock sl (lock);
    // One id per run, even when the file goes away meanwhile.
    if (cached.isEmpty())
        cached = deviceIdIn (datos::carpetaDeDatosDeLaApp().getChildFile ("device-id"));
    return cached;
}
} // namespace corvantix
