// Runs the built program as a person would: on a display of its own (Xvfb), with
// folders of its own, and asks it to quit the way the system does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
/** A child process whose output goes to a file, with its environment set. */
struct Child
{
    pid_t pid = -1;

    void start (const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& output)
    {
        pid = fork();
        if (pid != 0)
            return;
        const int fd = ::open (output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2 (fd, 1);
        dup2 (fd, 2);
        for (const auto& e : env)
            putenv (const_cast<char*> (e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);
        execvp (args[0], args.data());
        _exit (127);
    }

    /** The exit status, or -1 when it is still running after the timeout. */
    int waitFor (std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return -1;
    }

    ~Child()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }
};

std::string readFile (const fs::path& p)
{
    std::ifstream in (p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitForText (const fs::path& file, const std::string& text, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        if (readFile (file).find (text) != std::string::npos)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return false;
}

class ProgramUnderXvfb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = fs::temp_directory_path() / ("cx-program-" + std::to_string (getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (home);
        fs::create_directories (home);
        // Xvfb picks a free display itself and writes its number to the pipe we give it.
        int fds[2];
        ASSERT_EQ (pipe (fds), 0);
        xvfb.start ({ "Xvfb", "-displayfd", std::to_string (fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp" }, {},
                    home / "xvfb.log");
        ::close (fds[1]);
        std::string number;
        char c = 0;
        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            number.push_back (c);
        ::close (fds[0]);
        ASSERT_FALSE (number.empty()) << readFile (home / "xvfb.log");
        display = std::stoi (number);
    }

    void TearDown() override
    {
        if (xvfb.pid > 0)
            kill (xvfb.pid, SIGTERM);
        xvfb.waitFor (std::chrono::seconds (5));
        fs::remove_all (home);
    }

    std::vector<std::string> environment (bool nativeLog) const
    {
        return { "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(), "DISPLAY=:" + std::to_string (display),
                 std::string ("CORVANTIX_LOG_FILE=") + (nativeLog ? "1" : "0") };
    }

    void launch (Child& program, bool nativeLog, const std::string& logName)
    {
        program.start ({ CORVANTIX_PROGRAM }, environment (nativeLog), home / logName);
    }

    fs::path home;
    int display = 99;
    Child xvfb;
};
} // namespace

TEST_F (ProgramUnderXvfb, StartsOpensTheVirtualDeviceAndQuitsWhenTheSystemAsks)
{
    Child program;
    launch (program, false, "run.log");
    ASSERT_TRUE (waitForText (home / "run.log", "[INIT-FLOW] BG thread DONE", std::chrono::seconds (20))) << readFile (home / "run.log");

    // A second launch only hands its command line to the first and ends.
    Child second;
    launch (second, false, "second.log");
    EXPECT_EQ (second.waitFor (std::chrono::seconds (10)), 0) << readFile (home / "second.log");
    EXPECT_EQ (program.waitFor (std::chrono::milliseconds (300)), -1) << "the first instance must still run";

    // No page answers the quit request, so the program quits by itself after 3 s.
    kill (program.pid, SIGTERM);
    EXPECT_EQ (program.waitFor (std::chrono::seconds (10)), 0) << readFile (home / "run.log");
    const auto log = readFile (home / "run.log");
    EXPECT_NE (log.find ("[STARTUP "), std::string::npos);
    EXPECT_NE (log.find ("MainComponent constructor DONE"), std::string::npos);
    EXPECT_NE (log.find ("APP_QUIT_REQUEST: no frontend response in 3s, quitting"), std::string::npos);
    EXPECT_FALSE (fs::exists (home / "Music" / "Corvantix" / "logs" / "native.log"));
    EXPECT_TRUE (fs::exists (home / ".config" / "Corvantix" / "logs" / "audio-events.log"));
}

TEST_F (ProgramUnderXvfb, NativeLogFileOnlyWhenAsked)
{
    Child program;
    launch (program, true, "run.log");
    const auto nativeLog = home / "Music" / "Corvantix" / "logs" / "native.log";
    ASSERT_TRUE (waitForText (nativeLog, "[INIT-FLOW] BG thread DONE", std::chrono::seconds (20))) << readFile (home / "run.log");
    const auto text = readFile (nativeLog);
    EXPECT_NE (text.find ("Corvantix nativo"), std::string::npos);
    EXPECT_NE (text.find ("[LOG] archivo de registro nativo activo"), std::string::npos);
    kill (program.pid, SIGTERM);
    EXPECT_EQ (program.waitFor (std::chrono::seconds (10)), 0);
}
