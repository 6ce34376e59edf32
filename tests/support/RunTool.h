#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/** Runs a command-line peer and gives its exit code and standard output (tests only). */
struct ToolResult
{
    int exitCode = -1;
    juce::String output;
};

/** Spawned without a fork that runs our code in the child: a child forked from a test with
    many threads could stop on an allocator lock another thread held, and never start the tool.
    The tool reads no input, and one that outlives the timeout is killed. */
inline ToolResult runTool (const juce::StringArray& args, int timeoutMs = 120000)
{
    ToolResult r;
    int out[2];
    if (args.isEmpty() || ::pipe2 (out, O_CLOEXEC) != 0)
        return r;

    std::vector<std::string> words;
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (out[1]);
    if (spawned != 0)
    {
        ::close (out[0]);
        return r;
    }

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { out[0], POLLIN, 0 };
        if (::poll (&p, 1, (int) std::min<long long> (left, 1000)) <= 0)
            continue;
        char buffer[4096];
        const auto n = ::read (out[0], buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;   // a signal to the test, not the end of the tool's output
        if (n <= 0)
            break;
        text.append (buffer, (size_t) n);
    }
    ::close (out[0]);

    int status = 0;
    bool ended = false;
    while (! ended && std::chrono::steady_clock::now() < deadline)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
            ended = true;
        else
            ::usleep (2000);
    }
    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
    r.output = juce::String::fromUTF8 (text.data(), (int) text.size());
    if (ended && WIFEXITED (status))
        r.exitCode = WEXITSTATUS (status);
    return r;
}

inline bool toolExists (const juce::String& name) { return runTool ({ "sh", "-c", "command -v " + name }).exitCode == 0; }
