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

    /** Waits for the page's line "[FRONTEND] console: " + text. */
    bool pageSaid (const std::string& text, int seconds = 20)
    {
        return waitForText (home / "run.log", "[FRONTEND] console: " + text, std::chrono::seconds (seconds));
    }

    /** Starts the console copy of the program. One instance runs per lock folder: while this
        test's previous instance is still closing, the new one hands over to it and ends at
        once, so it tries again. */
    void start (Child& running, std::vector<std::string> extraEnvironment = {})
    {
        extraEnvironment.push_back ("CORVANTIX_AUDIO_DEVICE=virtual");
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            launch (running, false, "run.log", CORVANTIX_CONSOLE_PROGRAM, extraEnvironment);
            if (running.waitFor (std::chrono::milliseconds (1500)) == -1 || ! readFile (home / "run.log").empty())
                return;
            std::this_thread::sleep_for (std::chrono::seconds (1));
        }
    }

    /** Asks the program to quit as the window manager would; the page lets it go. */
    int quit (Child& running)
    {
        kill (running.pid, SIGTERM);
        return running.waitFor (std::chrono::seconds (15));
    }

    fs::path storage;
};
} // namespace
