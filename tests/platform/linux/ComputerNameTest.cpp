#include "platform/linux/ComputerName.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{
/** In a child with a host name of its own (its own user and UTS namespace, so the machine's
    name is never touched): 0 when the name reads back as the UTF-8 text expected, 1 when not,
    2 when the system gives no namespace here. */
int readsBackAs (const std::string& hostBytes, const char* expectedUtf8)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        if (unshare (CLONE_NEWUSER | CLONE_NEWUTS) != 0 || sethostname (hostBytes.data(), hostBytes.size()) != 0)
            _exit (2);
        _exit (corvantix::platform::computerName() == juce::String (juce::CharPointer_UTF8 (expectedUtf8)) ? 0 : 1);
    }
    int status = 0;
    if (waitpid (pid, &status, 0) != pid || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}
}

TEST (ComputerName, IsReadAsUtf8AndBytesThatAreNotBecomeReplacementCharacters)
{
    struct Row { const char* label; std::string bytes; const char* expected; };
    const Row rows[] = {
        { "a euro sign and an umlaut", "B\xc3\xbcro \xe2\x82\xac" "5", "B\xc3\xbcro \xe2\x82\xac" "5" },
        { "a byte that is not UTF-8", "a\xff" "b", "a\xef\xbf\xbd" "b" },
    };
    for (const auto& row : rows)
    {
        const int result = readsBackAs (row.bytes, row.expected);
        if (result == 2)
            GTEST_SKIP() << "no user namespaces here";
        EXPECT_EQ (result, 0) << row.label;
    }
}
