#pragma once

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h> // environ, with the GNU extensions the compiler turns on

/**
    An Xvfb server of the test's own on a free display, ended with this object. Never display 0,
    which Xvfb would pick first and which a process with no DISPLAY falls back to: a test there
    would show on the person's screen, or end with another program's server when that goes. A
    display in use makes Xvfb end at once without writing its number; the next one is tried.
*/
class OwnVirtualDisplay
{
public:
    OwnVirtualDisplay() = default;
    OwnVirtualDisplay (const OwnVirtualDisplay&) = delete;
    OwnVirtualDisplay& operator= (const OwnVirtualDisplay&) = delete;
    ~OwnVirtualDisplay() { stop(); }

    /** Starts the server with one screen of the given size ("1920x1080x24"); its output goes to
        the log file (or nowhere when empty). Returns the display's number once it is ready, -1
        when none started. */
    int start (const std::string& screen, const std::string& logFile = {})
    {
        stop();
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            int fds[2];
            if (::pipe (fds) != 0)
                return -1;
            const auto name = ":" + std::to_string (100 + (int) ((::getpid() * 7 + attempt * 13) % 800));
            const auto fd = std::to_string (fds[1]);
            const char* argv[] = { "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr };
            const auto log = logFile.empty() ? std::string ("/dev/null") : logFile;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addclose (&actions, fds[0]);
            posix_spawn_file_actions_addopen (&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
            const int failed = posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ);
            posix_spawn_file_actions_destroy (&actions);
            ::close (fds[1]);
            std::string number;
            char c = 0;
            while (failed == 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
                number.push_back (c);
            ::close (fds[0]);
            if (! number.empty())
                return displayNumber = std::stoi (number);
            if (failed == 0)
                ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
        return -1;
    }

    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
        pid = -1;
        displayNumber = -1;
    }

    /** ":N", for DISPLAY. */
    std::string name() const { return ":" + std::to_string (displayNumber); }
    int number() const { return displayNumber; }

private:
    pid_t pid = -1;
    int displayNumber = -1;
};
