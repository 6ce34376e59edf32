#include "storage/DeviceId.h"

#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"

namespace corvantix
{
juce::String getOrCreateDeviceId()
{
    static juce::CriticalSection lock;
    static juce::String cached;
    const juce::ScopedLock sl (lock);
    // One id per run, even when the file goes away meanwhile.
    if (cached.isNotEmpty())
        return cached;

    const auto file = datos::carpetaDeDatosDeLaApp().getChildFile ("device-id");
    const auto stored = file.existsAsFile() ? file.loadFileAsString().trim() : juce::String();
    if (stored.isNotEmpty())
        return cached = stored;

    const auto id = juce::Uuid().toDashedString();
    file.getParentDirectory().createDirectory();
    files::writeReplacing (file, id);
    return cached = id;
}
} // namespace corvantix
