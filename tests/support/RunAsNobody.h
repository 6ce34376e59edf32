#pragma once

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport
{
inline bool isSanitizerSeparator (char c) { return c == ' ' || c == ',' || c == ':' || c == '\n' || c == '\t' || c == '\r'; }

/** A sanitizer's options with the suppressions file they name copied into folder, readable by
    anyone, and named there instead: nobody may not read the clone's own copy (under /root), and
    the runtime ends a child that cannot read it before main. Every value comes out quoted, so a
    path with a space or a colon stays one value. */
inline std::string withReadableFiles (const std::string& options, const std::filesystem::path& folder, const std::string& variable)
{
    std::string out;
    size_t i = 0;
    while (i < options.size())
    {
        if (isSanitizerSeparator (options[i]))
        {
            ++i;
            continue;
        }
        const auto nameStart = i;
        while (i < options.size() && options[i] != '=' && ! isSanitizerSeparator (options[i]))
            ++i;
        const auto name = options.substr (nameStart, i - nameStart);
        std::string value;
        if (i < options.size() && options[i] == '=')
        {
            ++i;
            if (i < options.size() && (options[i] == '\'' || options[i] == '"'))
            {
                const char quote = options[i++];
                const auto end = options.find (quote, i);
                value = options.substr (i, end == std::string::npos ? std::string::npos : end - i);
                i = end == std::string::npos ? options.size() : end + 1;
            }
            else
            {
                const auto valueStart = i;
                while (i < options.size() && ! isSanitizerSeparator (options[i]))
                    ++i;
                value = options.substr (valueStart, i - valueStart);
            }
        }
        if (name == "suppressions" && ! value.empty())
        {
            std::error_code error;
            auto copy = folder / (variable + ".supp");
            std::filesystem::copy_file (value, copy, std::filesystem::copy_options::overwrite_existing, error);
            std::filesystem::permissions (copy, std::filesystem::perms (0644), error);
            if (! error)
                value = copy.string();
        }
        const char quote = value.find ('\'') == std::string::npos ? '\'' : '"';
        out += (out.empty() ? "" : " ") + name + "=" + quote + value + quote;
    }
    return out;
}

/** This process's environment for a child that drops to nobody, with the given variables set
    over it: the sanitizers' options name copies of their files in folder, which nobody can read. */
inline std::vector<std::string> environmentForNobody (const std::filesystem::path& folder, const std::vector<std::string>& set)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto eq = entry.find ('=');
        const auto name = entry.substr (0, eq);
        bool overridden = false;
        for (const auto& s : set)
            overridden = overridden || s.compare (0, name.size() + 1, name + "=") == 0;
        if (overridden || eq == std::string::npos)
            continue;
        const bool sanitizer = name.size() > 8 && name.compare (name.size() - 8, 8, "_OPTIONS") == 0 && name.find ("SAN_") != std::string::npos;
        env.push_back (sanitizer ? name + "=" + withReadableFiles (entry.substr (eq + 1), folder, name) : entry);
    }
    env.insert (env.end(), set.begin(), set.end());
    return env;
}

/** Runs argv as nobody from /, its output into log, with no shell between (the paths may hold
    any character); the exit status, or -1 when it did not end normally. The child only calls
    what is safe between fork and exec in a process with threads. */
inline int runAsNobody (const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& log)
{
    std::vector<std::string> command { "/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" };
    command.insert (command.end(), argv.begin(), argv.end());
    auto variables = env;
    std::vector<char*> args, envp;
    for (auto& a : command)
        args.push_back (a.data());
    args.push_back (nullptr);
    for (auto& e : variables)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    const auto logPath = log.string();

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::chdir ("/") != 0)
            ::_exit (126);
        ::dup2 (fd, 1);
        ::dup2 (fd, 2);
        ::execve (args[0], args.data(), envp.data());
        ::_exit (127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid (pid, &status, 0) != pid)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace testsupport
