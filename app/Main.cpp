#include "app/CorvantixApplication.h"
#include "app/updates/Updater.h"
#include "platform/linux/InstanceLock.h"

#include <optional>

static juce::JUCEApplicationBase* createApplication() { return new CorvantixApplication(); }

int main (int argc, char* argv[])
{
    // Under a lock folder of its own (tests) a second instance ends here, as it would after
    // handing its command line to the first under the framework's machine-wide lock.
    std::optional<corvantix::platform::FolderInstanceLock> ownLock;
    if (const auto folder = corvantix::platform::instanceLockFolder(); folder.isNotEmpty())
        if (! ownLock.emplace (folder).held())
            return 0;

    juce::JUCEApplicationBase::createInstance = &createApplication;
    const auto result = juce::JUCEApplicationBase::main (argc, (const char**) argv);
    ownLock.reset();
    // An installed update starts in place of this process once the loop and the application
    // object are gone (so the single-instance lock is free again).
    corvantix::updates::restartIntoArmedUpdate (argv);
    return result;
}
