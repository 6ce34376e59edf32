// The console copy of the program on a virtual display: its storage root, the page's steps
// file and the page's "console: ..." lines in the program's log.
#pragma once

#include "tests/app/ProgramHarness.h"

namespace
{
class ConsoleProgram : public ProgramUnderXvfb
{
protected:
    void SetUp() override
    {
        ProgramUnderXvfb::SetUp();
        ASSERT_TRUE (fs::exists (CORVANTIX_CONSOLE_PROGRAM)) << "build the corvantix-console target";
        storage = home / "Music" / "Corvantix";
    }

    /** The program's log is kept beside the screenshots. */
    void TearDown() override
    {
        if (fs::exists (home / "run.log"))
        {
            fs::create_directories (CORVANTIX_TEST_ARTEFACTS);
            fs::copy_file (home / "run.log", fs::path (CORVANTIX_TEST_ARTEFACTS) / ("console-" + testName() + ".log"),
                           fs::copy_options::overwrite_existing);
        }
        ProgramUnderXvfb::TearDown();
    }

    void writeSteps (const std::string& json) { std::ofstream (storage / "console-steps.json") << json; }

    /** A screenshot of the page in this state, kept with the tests' artefacts once the test
        ends; its path there, empty when none could be taken. */
    fs::path keepScreenshot (const std::string& state)
    {
        const auto shot = screenshot (state);
        if (shot.empty())
            return {};
        fs::create_directories (CORVANTIX_TEST_ARTEFACTS);
        const auto kept = fs::path (CORVANTIX_TEST_ARTEFACTS) / ("console-" + testName() + "-" + state + ".png");
        fs::copy_file (shot, kept, fs::copy_options::overwrite_existing);
        return kept;
    }

    static std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    /** Where text first is in the log after from; npos when it is not. */
    static size_t after (const std::string& log, const std::string& text, size_t from)
    {
        return from == std::string::npos ? std::string::npos : log.find (text, from);
    }

    /** Waits for the page's line "[FRONTEND] console: " + text; the bound is a loaded machine's. */
    bool pageSaid (const std::string& text, int seconds = 120)
    {
        return waitForText (home / "run.log", "[FRONTEND] console: " + text, std::chrono::seconds (seconds));
    }

    /** Starts the console copy of the program. One instance runs per lock folder: while this
        test's previous instance is still closing, the new one hands over to it and ends
        without a word, so it tries again. Started is when it has written to its log. */
    void start (Child& running, std::vector<std::string> extraEnvironment = {})
    {
        extraEnvironment.push_back ("CORVANTIX_AUDIO_DEVICE=virtual");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (std::chrono::steady_clock::now() < until)
        {
            launch (running, false, "run.log", CORVANTIX_CONSOLE_PROGRAM, extraEnvironment);
            while (running.pid > 0 && readFile (home / "run.log").empty() && std::chrono::steady_clock::now() < until)
                running.waitFor (std::chrono::milliseconds (50));
            if (running.pid > 0 || ! readFile (home / "run.log").empty())
                return;
        }
    }

    /** Asks the program to quit as the window manager would; the page lets it go. */
    int quit (Child& running)
    {
        kill (running.pid, SIGTERM);
        return running.waitFor (std::chrono::seconds (30));
    }

    fs::path storage;
};
} // namespace
