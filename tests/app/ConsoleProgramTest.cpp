// The console page in the real web view, started the way scripts/run.sh starts it: the demo
// song loads, plays with a count-in, the page follows the running report and draws its
// meters; a seek past the end and a missing stem come back as the program's own events and
// nothing hangs; the page reads the events that come only in the typed form (the device list,
// the stem's load error, the quit request, which it confirms). The page's steps file presses
// its buttons; its "console: ..." lines in the program's log say what it saw.
#include "tests/app/ConsoleHarness.h"

namespace
{
class ConsoleUnderXvfb : public ConsoleProgram
{
protected:
    void SetUp() override
    {
        ConsoleProgram::SetUp();
        ASSERT_EQ (demoSong(), 0) << readFile (home / "demo.log");
        ASSERT_TRUE (fs::exists (storage / "Songs" / "demo-song" / "keys.flac"));
    }

    /** scripts/demo-song.sh with this test's home: it finds the storage root as the program does. */
    int demoSong()
    {
        const auto command = "HOME=" + home.string() + " XDG_CONFIG_HOME=" + (home / ".config").string() + " bash "
                             + CORVANTIX_DEMO_SONG_SCRIPT + " > " + (home / "demo.log").string() + " 2>&1";
        return std::system (command.c_str());
    }

    /** A second song in the library: the demo song with its keys stem at a file that is not there. */
    void addSongWithAMissingStem()
    {
        auto library = readFile (storage / "library.json");
        const std::string head = "{\"songs\": [\n  ";
        ASSERT_EQ (library.rfind (head, 0), 0u) << library;
        auto broken = library.substr (head.size(), library.rfind ("\n]}") - head.size());
        for (const auto& [from, to] : { std::pair<std::string, std::string> { "\"id\": \"demo-song\"", "\"id\": \"missing-stem\"" },
                                        { "Songs/demo-song/keys.flac", "Songs/demo-song/keys-gone.flac" } })
        {
            const auto at = broken.find (from);
            ASSERT_NE (at, std::string::npos) << from;
            broken.replace (at, from.size(), to);
        }
        library.insert (head.size(), broken + ",\n  ");
        std::ofstream (storage / "library.json") << library;
    }
};
} // namespace

TEST_F (ConsoleUnderXvfb, DemoSongPlaysWithACountInAndBadInputComesBackAsTheProgramsEvents)
{
    addSongWithAMissingStem();
    // Run again, the script keeps the stems and never rewrites a library it did not write.
    const auto library = readFile (storage / "library.json");
    ASSERT_EQ (demoSong(), 0) << readFile (home / "demo.log");
    EXPECT_EQ (readFile (storage / "library.json"), library);
    EXPECT_NE (readFile (home / "demo.log").find ("stems already in"), std::string::npos) << readFile (home / "demo.log");

    // The voices load in the background from the first song load: a moment for them first.
    writeSteps (R"([{"do": "load", "song": "demo-song"}, {"wait": "loaded"}, {"wait": "ms", "ms": 1000},
                    {"do": "playCountIn"}, {"wait": "position", "atLeast": 4},
                    {"do": "seek", "position": 9999}, {"wait": "stopped"},
                    {"do": "load", "song": "missing-stem"}, {"wait": "loaded"},
                    {"do": "play"}, {"wait": "position", "atLeast": 1}, {"do": "stop"}, {"wait": "stopped"}])");
    Child running;
    start (running);
    const auto log = home / "run.log";

    ASSERT_TRUE (pageSaid ("ready, 2 song(s) in the library", 30)) << readFile (log);
    EXPECT_NE (readFile (log).find ("navigating to bundled frontend (juce://juce.backend/index.html)"), std::string::npos);
    EXPECT_TRUE (pageSaid ("device list: Virtual Stereo, ")) << readFile (log);
    ASSERT_TRUE (pageSaid ("loaded demo-song tracks=4 failed=0 duration=60.00")) << readFile (log);
    ASSERT_TRUE (pageSaid ("position 1 s")) << readFile (log);

    // Playing: the console is drawn (background, header bar) and its meters are lit.
    double meters = 0, background = 0, header = 0;
    for (int i = 0; i < 8 && meters < 200; ++i)
    {
        const auto shot = screenshot ("playing");
        background = pixelsOfColourIn (shot, "#15181e");
        header = pixelsOfColourIn (shot, "#2b6f4e");
        meters = pixelsOfColourIn (shot, "#43d17a");
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    EXPECT_GT (background, 20000.0) << "screenshot in " << (home / "playing.png");
    EXPECT_GT (header, 1200.0 * 30.0) << "screenshot in " << (home / "playing.png");
    EXPECT_GT (meters, 200.0) << "screenshot in " << (home / "playing.png");

    // Past the end, the song ends at its length.
    ASSERT_TRUE (pageSaid ("stopped at 60.00 s")) << readFile (log);
    ASSERT_TRUE (pageSaid ("error TRACK_LOAD_ERROR demo-song-keys exists=NO")) << readFile (log);
    ASSERT_TRUE (pageSaid ("loaded missing-stem tracks=3 failed=1")) << readFile (log);
    ASSERT_TRUE (pageSaid ("steps done")) << readFile (log);

    const auto text = readFile (log);
    EXPECT_NE (text.find ("[FRONTEND] console: meters moving: master"), std::string::npos);
    EXPECT_NE (text.find ("buses drums bass keys"), std::string::npos);
    EXPECT_TRUE (text.find ("FIN-DEL-ARCHIVO") != std::string::npos || text.find ("AUTOPAUSE") != std::string::npos)
        << "the engine says why the transport stopped";
    EXPECT_EQ (text.find ("steps stopped"), std::string::npos);
    EXPECT_EQ (text.find ("[A-21-"), std::string::npos) << "every file of the sealed bundle passes its check";
    // With a voice library in place when the play is asked for, the count is heard before the
    // music; the click and the voices are those made beside the console page.
    const auto voices = text.find ("[F6-LAZY] cue library loaded");
    if (voices != std::string::npos && voices < text.find ("[FRONTEND] console: play with a count-in"))
    {
        EXPECT_NE (text.find ("[FRONTEND] console: counting in"), std::string::npos);
        EXPECT_LT (text.find ("[FRONTEND] console: counting in"), text.find ("[FRONTEND] console: playing at"));
    }
    const auto clicks = text.find ("click samples loaded from: ");
    if (clicks != std::string::npos)
    {
        EXPECT_NE (text.substr (clicks, 200).find ("console/Resources/frontend/clicks"), std::string::npos);
    }

    EXPECT_EQ (text.find ("typed event unreadable"), std::string::npos);

    // Asked to quit, the program asks the page, which lets it go at once.
    EXPECT_EQ (quit (running), 0) << readFile (log);
    const auto end = readFile (log);
    EXPECT_NE (end.find ("[FRONTEND] console: quit requested, confirming"), std::string::npos) << end;
    EXPECT_NE (end.find ("APP_QUIT_CONFIRMED: frontend cleared close, quitting"), std::string::npos) << end;
    EXPECT_EQ (end.find ("no frontend response in 3s"), std::string::npos) << end;
}

// run.sh picks the console only when the program has no front end of its own to show.
TEST (RunScript, StartsTheConsoleCopyOnlyWhenThereIsNoOtherFrontEnd)
{
    if (std::system ("timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/5173' 2>/dev/null") == 0)
        GTEST_SKIP() << "something serves 127.0.0.1:5173 here";

    const auto home = fs::temp_directory_path() / ("cx-run-" + std::to_string (getpid()));
    fs::remove_all (home);
    const auto build = home / "build";
    for (const auto& [path, says] : { std::pair<fs::path, std::string> { build / "app" / "Corvantix", "the program itself" },
                                      { build / "console" / "bin" / "Corvantix", "the copy beside the console" } })
    {
        fs::create_directories (path.parent_path());
        std::ofstream (path) << "#!/bin/sh\necho " << says << "\n";
        fs::permissions (path, fs::perms::owner_all);
    }
    const auto run = [&]
    {
        const auto command = "HOME=" + home.string() + " XDG_CONFIG_HOME=" + (home / ".config").string() + " DISPLAY=:0 bash "
                             + CORVANTIX_RUN_SCRIPT + " " + build.string() + " > " + (home / "run.log").string() + " 2>&1";
        EXPECT_EQ (std::system (command.c_str()), 0) << readFile (home / "run.log");
        return readFile (home / "run.log");
    };

    auto out = run();
    EXPECT_NE (out.find ("showing the console page"), std::string::npos) << out;
    EXPECT_NE (out.find ("the copy beside the console"), std::string::npos) << out;
    EXPECT_NE (readFile (home / "Music" / "Corvantix" / "library.json").find ("\"demo-song\""), std::string::npos) << out;

    // A sealed front end beside the program's folder: the program shows it itself.
    fs::create_directories (build / "Resources" / "frontend");
    std::ofstream (build / "Resources" / "frontend" / "index.html") << "<!doctype html>";
    out = run();
    EXPECT_NE (out.find ("the program itself"), std::string::npos) << out;
    EXPECT_EQ (out.find ("console"), std::string::npos) << out;
    fs::remove_all (home);
}
