// Runs the built program on a display of its own (Xvfb), with folders of its own.
#pragma once

#include "tests/support/OwnVirtualDisplay.h"
#include "tests/support/ShellQuoted.h"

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
        display = xvfb.start ("1920x1080x24", (home / "xvfb.log").string());
        ASSERT_GE (display, 0) << readFile (home / "xvfb.log");
    }

    void TearDown() override
    {
        xvfb.stop();
        fs::remove_all (home);
    }

    std::vector<std::string> environment (bool nativeLog) const
    {
        // The instance lock of this test's own: the program open on this machine, or another
        // test run, never turns these instances away.
        return { "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(), "DISPLAY=:" + std::to_string (display),
                 "CORVANTIX_INSTANCE_LOCK_DIR=" + home.string(),
                 // The virtual device by its type, whatever audio server runs on this machine, and
                 // none of its servers scanned (tests/support/TestMachine.h).
                 "CORVANTIX_AUDIO_DEVICE=virtual", "JACK_DEFAULT_SERVER=corvantix-test-none-" + std::to_string (getpid()),
                 std::string ("CORVANTIX_LOG_FILE=") + (nativeLog ? "1" : "0"),
                 // Quoted: the sanitizer splits its options at spaces and colons.
                 std::string ("LSAN_OPTIONS=suppressions=\"") + CORVANTIX_LSAN_SUPPRESSIONS + "\"" };
    }

    void launch (Child& program, bool nativeLog, const std::string& logName, const std::string& executable = CORVANTIX_PROGRAM,
                 std::vector<std::string> extraEnvironment = {})
    {
        auto env = environment (nativeLog);
        env.insert (env.end(), extraEnvironment.begin(), extraEnvironment.end());
        program.start ({ executable }, env, home / logName);
    }

    /** The program finds its front end beside its own folder (<app>/bin/Corvantix and
        <app>/Resources/frontend), so it runs from a copy: the copy, with the front end sealed
        from source. Returns the copy's path, empty when packing failed (see packer.log). */
    std::string installWithFrontEnd (const fs::path& source)
    {
        const auto app = home / "app";
        fs::create_directories (app / "bin");
        fs::copy_file (CORVANTIX_PROGRAM, app / "bin" / "Corvantix", fs::copy_options::overwrite_existing);
        const auto packer = shellQuoted (CORVANTIX_PACKER) + " " + shellQuoted (source.string()) + " "
                            + shellQuoted ((app / "Resources" / "frontend").string()) + " > " + shellQuoted ((home / "packer.log").string()) + " 2>&1";
        return std::system (packer.c_str()) == 0 ? (app / "bin" / "Corvantix").string() : std::string();
    }

    /** A screenshot of the whole virtual screen; empty when it could not be taken. */
    fs::path screenshot (const std::string& name)
    {
        const auto shot = home / (name + ".png");
        const auto grab = "import -display :" + std::to_string (display) + " -window root " + shellQuoted (shot.string());
        return std::system (grab.c_str()) == 0 ? shot : fs::path();
    }

    /** Where a screenshot has exactly this colour: the pixel count (-1 when it cannot be
        measured) and the bounding box ("WxH+X+Y"). */
    double pixelsOfColourIn (const fs::path& shot, const std::string& colour, std::string* box = nullptr)
    {
        if (shot.empty())
            return -1;
        const auto count = fs::path (shot).replace_extension (".txt");
        const auto measure = "convert " + shellQuoted (shot.string()) + " -fill black +opaque '" + colour + "' -fill white -opaque '" + colour
                             + "' -format '%[fx:mean*w*h] %@' info: > " + shellQuoted (count.string());
        if (std::system (measure.c_str()) != 0)
            return -1;
        std::istringstream in (readFile (count));
        double pixels = 0;
        std::string bounds;
        in >> pixels >> bounds;
        if (box != nullptr)
            *box = bounds;
        return pixels;
    }

    /** Takes a screenshot and measures this colour in it. */
    double pixelsOfColour (const std::string& colour, const std::string& name, std::string* box = nullptr)
    {
        return pixelsOfColourIn (screenshot (name), colour, box);
    }

    fs::path home;
    int display = 99;
    OwnVirtualDisplay xvfb;
};
} // namespace
