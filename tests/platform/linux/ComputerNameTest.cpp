#include "platform/linux/ComputerName.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace
{
/** Runs in a child with its own host name (a user and UTS namespace of its own, so the
    machine's name is never touched): 0 when the name reads back as the text given. */
int childReadsName (const char* utf8Name)
{
    if (unshare (CLONE_NEWUSER | CLONE_NEWUTS) != 0)
        return 2;
    if (sethostname (utf8Name, std::strlen (utf8Name)) != 0)
        return 2;
    const auto name = corvantix::platform::computerName();
    return name == juce::String (juce::CharPointer_UTF8 (utf8Name)) && name.length() == 7 ? 0 : 1;
}
}

TEST (ComputerName, AUtf8NameIsReadAsUtf8)
{
    const char* name = "B\xc3\xbcro \xe2\x82\xac" "5";   // "Büro €5": 7 characters, 10 bytes
    const pid_t pid = fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
        _exit (childReadsName (name));
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status));
    if (WEXITSTATUS (status) == 2)
        GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

TEST (ComputerName, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    const pid_t pid = fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        if (unshare (CLONE_NEWUSER | CLONE_NEWUTS) != 0 || sethostname ("a\xff" "b", 3) != 0)
            _exit (2);
        _exit (corvantix::platform::computerName() == juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbd" "b")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status));
    if (WEXITSTATUS (status) == 2)
        GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
