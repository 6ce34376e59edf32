/*
 * Reads the app's stored id, or makes and writes one; the lock keeps two threads from making
 * different ids on a first call.
 */
#include "app/storage/DeviceId.h"

#include "app/storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"

namespace corvantix
{
juce::String getOrCreateDeviceId()
{
    static juce::CriticalSection lock;
    const juce::ScopedLock sl (lock);

    const auto file = datos::carpetaDeDatosDeLaApp().getChildFile ("device-id");
    const auto stored = file.existsAsFile() ? file.loadFileAsString().trim() : juce::String();
    // 36 characters is a dashed UUID: 32 hexadecimal digits and 4 dashes. An empty or cut file
    // gets a new id.
    if (stored.length() == 36)
        return stored;

    const auto id = juce::Uuid().toDashedString();
    file.getParentDirectory().createDirectory();
    files::writeReplacing (file, id);
    return id;
}
} // namespace corvantix
