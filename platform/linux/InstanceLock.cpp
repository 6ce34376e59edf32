#include "platform/linux/InstanceLock.h"

#include "platform/json/Utf8Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvantix::platform
{
juce::String instanceLockFolder()
{
    return corvantix::json::environmentText ("CORVANTIX_INSTANCE_LOCK_DIR");
}

FolderInstanceLock::FolderInstanceLock (const juce::String& folder)
{
    const auto file = juce::File (folder).getChildFile ("Corvantix.lock");
    file.getParentDirectory().createDirectory();
    // Close-on-exec: a program that restarts into an update must not carry the lock along.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        fd = -1;
    }
}

FolderInstanceLock::~FolderInstanceLock()
{
    if (fd >= 0)
        ::close (fd);
}
} // namespace corvantix::platform
