#pragma once

#include <juce_core/juce_core.h>

namespace corvantix::platform
{
/** The folder named by CORVANTIX_INSTANCE_LOCK_DIR, empty when it is unset. Test support sets
    it so that the instances a test starts are one of a kind among themselves only; without it
    the program keeps the framework's lock, one instance per machine. */
juce::String instanceLockFolder();

/** An exclusive lock on "Corvantix.lock" in a folder, held for the object's life and given
    back by the system when the process ends, however it ends. */
class FolderInstanceLock
{
public:
    explicit FolderInstanceLock (const juce::String& folder);
    ~FolderInstanceLock();

    /** False when another process holds it (or the folder cannot hold the file). */
    bool held() const noexcept { return fd >= 0; }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (FolderInstanceLock)
};
} // namespace corvantix::platform
