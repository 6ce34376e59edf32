// Two namespaced machines for the backup-link tests: each peer program runs in a network
// namespace of its own, joined by a veth pair that nothing else is on, so broadcasts stay
// between them. Needs root; the namespaces are removed afterwards.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nstest
{
inline bool run (const std::string& command)
{
    return std::system ((command + " >/dev/null 2>&1").c_str()) == 0;
}

/** Two namespaces on one veth pair: "<name>a" at 10.77.0.1 and "<name>b" at 10.77.0.2. */
struct TwoMachines
{
    std::string a, b;

    bool create()
    {
        const auto tag = std::to_string (getpid() % 100000);
        a = "cxra" + tag;
        b = "cxrb" + tag;
        remove();
        const bool ok = run ("ip netns add " + a) && run ("ip netns add " + b)
                        && run ("ip link add va" + tag + " netns " + a + " type veth peer name vb" + tag + " netns " + b)
                        && run ("ip -n " + a + " addr add 10.77.0.1/24 dev va" + tag) && run ("ip -n " + b + " addr add 10.77.0.2/24 dev vb" + tag)
                        && run ("ip -n " + a + " link set va" + tag + " up") && run ("ip -n " + b + " link set vb" + tag + " up")
                        && run ("ip -n " + a + " link set lo up") && run ("ip -n " + b + " link set lo up")
                        // limited broadcast needs a route; it can only go out on the veth
                        && run ("ip -n " + a + " route add default dev va" + tag) && run ("ip -n " + b + " route add default dev vb" + tag);
        return ok;
    }

    /** A second, independent network between the two: 10.78.0.1 and 10.78.0.2. */
    bool addSecondPath()
    {
        const auto tag = a.substr (4);
        return run ("ip link add vc" + tag + " netns " + a + " type veth peer name vd" + tag + " netns " + b)
               && run ("ip -n " + a + " addr add 10.78.0.1/24 dev vc" + tag) && run ("ip -n " + b + " addr add 10.78.0.2/24 dev vd" + tag)
               && run ("ip -n " + a + " link set vc" + tag + " up") && run ("ip -n " + b + " link set vd" + tag + " up");
    }

    /** Takes down the network an address of machine b belongs to. */
    bool cutPathOf (const std::string& address)
    {
        const auto tag = a.substr (4);
        const bool second = address.rfind ("10.78.", 0) == 0;
        return run ("ip -n " + b + " link set " + (second ? "vd" : "vb") + tag + " down");
    }

    void remove()
    {
        if (! a.empty()) run ("ip netns del " + a);
        if (! b.empty()) run ("ip netns del " + b);
    }

    /** Drops that share of the link's datagrams arriving in and leaving a namespace. */
    static bool loseDatagrams (const std::string& ns, int percent)
    {
        const auto n = "ip netns exec " + ns + " nft ";
        const auto p = std::to_string (percent);
        return run (n + "add table inet cxloss") && run (n + "'add chain inet cxloss in { type filter hook input priority 0 ; }'")
               && run (n + "'add chain inet cxloss out { type filter hook output priority 0 ; }'")
               && run (n + "'add rule inet cxloss in udp dport 8770-8804 numgen random mod 100 < " + p + " drop'")
               && run (n + "'add rule inet cxloss out udp dport 8770-8804 numgen random mod 100 < " + p + " drop'");
    }

    static bool stopLosing (const std::string& ns) { return run ("ip netns exec " + ns + " nft delete table inet cxloss"); }
};

/** Three namespaces on one switch (a bridge in a fourth): "<name>a" at 10.77.0.1, "<name>b"
    at 10.77.0.2 and "<name>s", a stranger, at 10.77.0.3. The interface of each is "v" + its
    letter + the tag. */
struct ThreeMachines
{
    std::string a, b, s, hub, tag;

    bool create()
    {
        tag = std::to_string (getpid() % 100000);
        a = "cxta" + tag;
        b = "cxtb" + tag;
        s = "cxts" + tag;
        hub = "cxth" + tag;
        remove();
        bool ok = run ("ip netns add " + hub) && run ("ip -n " + hub + " link add br" + tag + " type bridge")
                  && run ("ip -n " + hub + " link set br" + tag + " up");
        int host = 1;
        for (const auto& [ns, letter] : { std::pair { a, 'a' }, std::pair { b, 'b' }, std::pair { s, 's' } })
        {
            const auto inside = std::string ("v") + letter + tag, outside = std::string ("h") + letter + tag;
            ok = ok && run ("ip netns add " + ns) && run ("ip link add " + inside + " netns " + ns + " type veth peer name " + outside + " netns " + hub)
                 && run ("ip -n " + hub + " link set " + outside + " master br" + tag) && run ("ip -n " + hub + " link set " + outside + " up")
                 && run ("ip -n " + ns + " addr add 10.77.0." + std::to_string (host++) + "/24 dev " + inside)
                 && run ("ip -n " + ns + " link set " + inside + " up") && run ("ip -n " + ns + " link set lo up")
                 && run ("ip -n " + ns + " route add default dev " + inside);
        }
        return ok;
    }

    std::string iface (char letter) const { return std::string ("v") + letter + tag; }

    void remove()
    {
        for (const auto* ns : { &a, &b, &s, &hub })
            if (! ns->empty())
                run ("ip netns del " + *ns);
    }
};

/** One peer program in a namespace: commands in, JSON lines out. */
class Peer
{
public:
    ~Peer() { kill (SIGKILL); }

    bool start (const std::string& ns, const std::string& program, const std::string& argument = "0")
    {
        int in[2], out[2];
        if (pipe (in) != 0 || pipe (out) != 0)
            return false;
        // A peer that died fails the checks that follow; a command written to it must not end
        // the whole test with SIGPIPE.
        std::signal (SIGPIPE, SIG_IGN);
        pid = fork();
        if (pid == 0)
        {
            std::signal (SIGPIPE, SIG_DFL);
            dup2 (in[0], 0);
            dup2 (out[1], 1);
            ::close (in[1]);
            ::close (out[0]);
            execlp ("ip", "ip", "netns", "exec", ns.c_str(), program.c_str(), argument.c_str(), (char*) nullptr);
            _exit (127);
        }
        ::close (in[0]);
        ::close (out[1]);
        input = in[1];
        reader = std::thread ([this, fd = out[0]]
        {
            std::string pending;
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read (fd, buffer, sizeof buffer)) > 0)
            {
                pending.append (buffer, (size_t) n);
                size_t at = 0;
                // The framework writes multi-line JSON on one line each ("allOnOneLine").
                while ((at = pending.find ('\n')) != std::string::npos)
                {
                    auto line = pending.substr (0, at);
                    pending.erase (0, at + 1);
                    auto j = nlohmann::json::parse (line, nullptr, false);
                    if (j.is_discarded())
                        continue;
                    const std::lock_guard<std::mutex> l (lock);
                    lines.push_back (std::move (j));
                    changed.notify_all();
                }
            }
            ::close (fd);
        });
        return true;
    }

    void send (const nlohmann::json& command)
    {
        const auto text = command.dump() + "\n";
        if (input >= 0 && ::write (input, text.data(), text.size()) < 0)
            ::close (std::exchange (input, -1));
    }

    /** The first line (from index `from` on) the predicate accepts, within the time. */
    std::optional<nlohmann::json> waitFor (const std::function<bool (const nlohmann::json&)>& accept, int timeoutMs, size_t* from = nullptr)
    {
        std::unique_lock<std::mutex> l (lock);
        size_t i = from != nullptr ? *from : 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (true)
        {
            for (; i < lines.size(); ++i)
                if (accept (lines[i]))
                {
                    if (from != nullptr)
                        *from = i + 1;
                    return lines[i];
                }
            if (changed.wait_until (l, end) == std::cv_status::timeout && i == lines.size())
                return std::nullopt;
        }
    }

    std::optional<nlohmann::json> waitAction (const std::string& action, int timeoutMs,
                                              const std::function<bool (const nlohmann::json&)>& also = {}, size_t* from = nullptr)
    {
        return waitFor ([&] (const nlohmann::json& j) { return j.value ("action", "") == action && (! also || also (j)); }, timeoutMs, from);
    }

    /** A fresh "STATE" line: position, playing, silenced, role, peerConnected. */
    nlohmann::json state()
    {
        size_t from = count();
        send ({ { "do", "state" } });
        auto s = waitAction ("STATE", 3000, {}, &from);
        return s ? *s : nlohmann::json::object();
    }

    size_t count()
    {
        const std::lock_guard<std::mutex> l (lock);
        return lines.size();
    }

    bool any (const std::string& action, size_t from)
    {
        const std::lock_guard<std::mutex> l (lock);
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].value ("action", "") == action)
                return true;
        return false;
    }

    void kill (int signal)
    {
        if (pid > 0)
        {
            ::kill (pid, signal);
            if (signal != SIGKILL)
                return;
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
        if (input >= 0)
            ::close (std::exchange (input, -1));
        if (reader.joinable())
            reader.join();
    }

    /** Asks the program to end (its link says goodbye on the way); killed if it takes too long. */
    void quit (int timeoutMs = 5000)
    {
        send ({ { "do", "quit" } });
        for (int waited = 0; pid > 0 && waited < timeoutMs; waited += 20)
        {
            if (waitpid (pid, nullptr, WNOHANG) == pid)
                pid = -1;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        kill (SIGKILL);
    }

    pid_t pid = -1;

private:
    int input = -1;
    std::thread reader;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<nlohmann::json> lines;
};

inline double seconds (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}
} // namespace nstest
