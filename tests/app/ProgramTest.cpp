// Runs the built program as a person would: on a display of its own (Xvfb), with
// folders of its own, and asks it to quit the way the system does.
#include "tests/app/ProgramHarness.h"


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

TEST_F (ProgramUnderXvfb, StartsWhileTheProgramIsOpenOnTheMachine)
{
    // The machine-wide lock the program open on this machine holds (where the framework puts it).
    const fs::path folder = fs::is_directory ("/var/tmp") ? "/var/tmp" : "/tmp";
    const int fd = ::open ((folder / "juceAppLock_Corvantix").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE (fd, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // Refused only when a program open here holds it already: the same situation.
    (void) ::fcntl (fd, F_SETLK, &whole);

    Child program;
    launch (program, false, "run.log");
    EXPECT_TRUE (waitForText (home / "run.log", "[INIT-FLOW] BG thread DONE", std::chrono::seconds (20))) << readFile (home / "run.log");
    kill (program.pid, SIGTERM);
    EXPECT_EQ (program.waitFor (std::chrono::seconds (10)), 0) << readFile (home / "run.log");
    ::close (fd);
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

// FFmpeg's libraries (and the codec libraries they bring) are loaded only when a file needs them,
// from the decoder module beside the program, not when the program starts.
TEST (ProgramBinary, StartsWithoutTheFfmpegLibrariesAndHasTheirModuleBesideIt)
{
    const std::string command = "readelf -d " + shellQuoted (CORVANTIX_PROGRAM);
    FILE* pipe = ::popen (command.c_str(), "r");
    ASSERT_NE (pipe, nullptr);
    std::string needed, line;
    char buffer[512];
    while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
        if ((line = buffer).find ("(NEEDED)") != std::string::npos)
            needed += line;
    ASSERT_EQ (::pclose (pipe), 0);
    ASSERT_NE (needed.find ("libc.so"), std::string::npos) << needed;
    for (const char* library : { "libavformat", "libavcodec", "libavutil" })
        EXPECT_EQ (needed.find (library), std::string::npos) << library << " in\n" << needed;
    EXPECT_TRUE (fs::exists (fs::path (CORVANTIX_PROGRAM).parent_path() / "lib" / "corvantix-ffmpeg-decoder.so"));
}
