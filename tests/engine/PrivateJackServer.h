#pragma once

#include "platform/linux/audio/JackDeviceType.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

/** A JACK dummy server of the test's own, under a private name this process's clients reach
    through JACK_DEFAULT_SERVER: it can be stalled, resumed, killed and started again. A killed
    server leaves its name in the machine's JACK registry, which holds eight: the next start under
    the name takes the place back, and the end always stops it cleanly, which frees it. */
class PrivateJackServer
{
public:
    explicit PrivateJackServer (int rate = 48000, int period = 128)
        : name ("cx-jack-" + std::to_string (::getpid()) + "-" + std::to_string (++serversMade())), rate (rate), period (period)
    {
    }
    ~PrivateJackServer()
    {
        if (leftInTheRegistry && ! running() && ! onlyToFreeItsName)
            start();
        stop();
    }

    static bool installed() { return pathOf ("jackd").isNotEmpty(); }

    static juce::String pathOf (const juce::String& tool)
    {
        for (const auto& dir : juce::StringArray::fromTokens (juce::String (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin"), ":", ""))
            if (auto f = juce::File (dir).getChildFile (tool); f.existsAsFile())
                return f.getFullPathName();
        return {};
    }

    /** Starts the server and waits until a client can connect (false when it never comes up).
        A machine holds eight servers at once: while tests beside this one fill them, it tries
        again for up to a minute. */
    bool start()
    {
        for (int attempt = 0; attempt < 60; ++attempt)
        {
            // One server starts at a time on the machine: jackd's start tidies the shared
            // registry that every server and client on the machine attaches through, and a
            // client of another server attaching meanwhile fails.
            const int lock = ::open ("/tmp/cx-jackd-start.lock", O_RDWR | O_CREAT, 0666);
            if (lock >= 0)
                ::flock (lock, LOCK_EX);
            if (attempt == 0)
                freeTheNamesOfDeadTests();
            const bool up = startOnce();
            if (lock >= 0)
                ::close (lock);
            if (up)
                return true;
            juce::Thread::sleep (1000);
        }
        return false;
    }
    void stall() const { if (pid > 0) ::kill (pid, SIGSTOP); }
    void resume() const { if (pid > 0) ::kill (pid, SIGCONT); }

    /** Dies as a crashed server does, without a word to its clients or the registry. */
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        ::kill (pid, SIGCONT);
        reap();
        leftInTheRegistry = true;
    }

    /** Shuts down cleanly, so its name leaves the registry. A server that still had clients
        may end by the signal instead and leave the name behind: it is started once more, with
        none, and stopped again. */
    void stop()
    {
        for (int attempt = 0; attempt < 2 && pid > 0; ++attempt)
        {
            if (! terminated())
                return kill();
            if (! leftInTheRegistry || attempt > 0 || onlyToFreeItsName || ! start())
                return;
        }
    }

    bool running() const noexcept { return pid > 0; }
    pid_t processId() const noexcept { return pid; }
    const std::string& serverName() const noexcept { return name; }

private:
    static int& serversMade() { static int n = 0; return n; }

    bool serverSocketExists() const
    {
        // jackd2's request socket, there once it listens (a killed server leaves it behind: start
        // removes it first).
        return socketFile().exists();
    }

    /** SIGTERM and up to five seconds: true when it ended, noting whether it ended cleanly. */
    bool terminated()
    {
        ::kill (pid, SIGCONT);
        ::kill (pid, SIGTERM);
        for (int i = 0; i < 200; ++i)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                leftInTheRegistry = ! (WIFEXITED (status) && WEXITSTATUS (status) == 0);
                return true;
            }
            juce::Thread::sleep (25);
        }
        return false;
    }

    bool startOnce()
    {
        ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        const auto jackd = pathOf ("jackd");
        socketFile().deleteFile();
        pid = ::fork();
        if (pid == 0)
        {
            // A test that dies takes its server with it, stopped or not (its name then stays in
            // the registry until the next start here frees it).
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            const int devnull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devnull, 1);
            ::dup2 (devnull, 2);
            const auto r = std::to_string (rate), p = std::to_string (period);
            ::execl (jackd.toRawUTF8(), "jackd", "-n", name.c_str(), "-d", "dummy", "-r", r.c_str(), "-p", p.c_str(), (char*) nullptr);
            ::_exit (127);
        }
        for (int i = 0; i < 400; ++i)
        {
            if (serverSocketExists() && listsItsPlayback())
                return true;
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return false;
            }
            juce::Thread::sleep (25);
        }
        kill();   // up but never listening
        return false;
    }

    /** A test that died (killed, or with its server stopped) leaves its server's name in the
        registry, which holds eight: each such name, found by the test's process id in it, is
        taken once more by a server that then stops cleanly. */
    static void freeTheNamesOfDeadTests()
    {
        juce::MemoryBlock registry;
        if (! juce::File ("/dev/shm/jack-shm-registry").loadFileAsData (registry))
            return;
        const auto prefix = "jack-" + std::to_string (::getuid()) + ":cx-jack-";
        const std::string bytes (static_cast<const char*> (registry.getData()), registry.getSize());
        for (size_t at = bytes.find (prefix); at != std::string::npos; at = bytes.find (prefix, at + 1))
        {
            const auto nameStart = at + prefix.size() - std::string ("cx-jack-").size();
            const auto end = bytes.find (':', nameStart);
            if (end == std::string::npos)
                continue;
            const auto stale = bytes.substr (nameStart, end - nameStart);   // cx-jack-<pid>-<n>
            const pid_t owner = (pid_t) std::atoi (stale.c_str() + std::string ("cx-jack-").size());
            if (owner <= 0 || owner == ::getpid() || ::kill (owner, 0) == 0 || errno != ESRCH)
                continue;
            PrivateJackServer again (stale);
            again.startOnce();   // its destructor stops it cleanly
        }
    }

    explicit PrivateJackServer (std::string exactName) : name (std::move (exactName)), rate (48000), period (128), onlyToFreeItsName (true) {}

    /** A client gets the server's ports: the socket alone shows up before the server answers. */
    static bool listsItsPlayback()
    {
        std::unique_ptr<juce::AudioIODeviceType> type (corvantix::platform::createJackDeviceType());
        if (type == nullptr)
            return false;
        type->scanForDevices();
        return type->getDeviceNames (false).contains ("system");
    }

    void reap()
    {
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        pid = -1;
    }

    juce::File socketFile() const
    {
        return juce::File ("/dev/shm/jack_" + juce::String (name) + "_" + juce::String ((int) ::getuid()) + "_0");
    }

    std::string name;
    int rate, period;
    pid_t pid = -1;
    bool leftInTheRegistry = false;
    bool onlyToFreeItsName = false;   // never started again by stop or the end (the start lock is held)
};
