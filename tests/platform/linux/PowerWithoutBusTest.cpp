#include "platform/linux/SystemServices.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace corvantix::mac;

namespace
{
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& m) override { lines.add (m); }
    juce::StringArray lines;
};

int countStartingWith (const juce::StringArray& lines, const juce::String& prefix)
{
    int n = 0;
    for (auto& l : lines)
        n += l.startsWith (prefix);
    return n;
}
} // namespace

// No system bus at all (the address names a socket that does not exist): every call goes
// on, nothing is held, and the absence is logged exactly once.
TEST (PowerWithoutBus, KeepAwakeAndSleepListeningLogOnceAndGoOn)
{
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvantix-test-bus", 1);
    olvidarElBusDelSistema();

    CapturingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    int calls = 0;
    mantenerActivo (true);
    mantenerActivo (true);
    EXPECT_FALSE (mantenerActivoRetenido());
    escucharLaSuspension ([&calls] (bool) { ++calls; });
    escucharLaSuspension ([&calls] (bool) { ++calls; });
    dejarDeEscucharLaSuspension();
    mantenerActivo (false);
    dejarDeEscucharLaSuspension();

    juce::Logger::setCurrentLogger (nullptr);
    EXPECT_EQ (countStartingWith (logger.lines, "[Power] sin bus del sistema"), 1) << logger.lines.joinIntoString ("\n").toStdString();
    EXPECT_EQ (logger.lines.size(), 1);
    EXPECT_EQ (calls, 0);

    olvidarElBusDelSistema();
    ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}
