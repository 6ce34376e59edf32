#include "app/CorvantixApplication.h"
#include "app/updates/Updater.h"

static juce::JUCEApplicationBase* createApplication() { return new CorvantixApplication(); }

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    const auto result = juce::JUCEApplicationBase::main (argc, (const char**) argv);
    // An installed update starts in place of this process once the loop and the application
    // object are gone (so the single-instance lock is free again).
    corvantix::updates::restartIntoArmedUpdate (argv);
    return result;
}
