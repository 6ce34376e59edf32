// The program with a sealed front end of the tests' own, shown in the real web view on a
// virtual display: the page and the native side talk both ways, the page gets its
// initialisation data and its files, and the window shows what the page painted.
#include "tests/app/ProgramHarness.h"

namespace
{
class FrontEndUnderXvfb : public ProgramUnderXvfb
{
protected:
    void SetUp() override
    {
        ProgramUnderXvfb::SetUp();
        // The program finds its front end beside its own folder: <app>/bin/Corvantix and
        // <app>/Resources/frontend, so it runs from a copy.
        const auto app = home / "app";
        fs::create_directories (app / "bin");
        fs::copy_file (CORVANTIX_PROGRAM, app / "bin" / "Corvantix");
        program = (app / "bin" / "Corvantix").string();
        frontend = app / "Resources" / "frontend";
        const auto packer = std::string (CORVANTIX_PACKER) + " " + CORVANTIX_TEST_FRONTEND + " " + frontend.string() + " > "
                            + (home / "packer.log").string() + " 2>&1";
        ASSERT_EQ (std::system (packer.c_str()), 0) << readFile (home / "packer.log");

        const auto storage = home / "Music" / "Corvantix";
        fs::create_directories (storage / "Songs");
        std::ofstream (storage / "Songs" / "nota 1.txt") << "hola nota";
        std::ofstream (storage / "library.json") << "{\"canciones\":[]}";

        // What the program hands to the system browser is written down instead of opened.
        fs::create_directories (home / "fakebin");
        std::ofstream (home / "fakebin" / "xdg-open") << "#!/bin/sh\necho \"$@\" >> " << (home / "opened.txt").string() << "\n";
        fs::permissions (home / "fakebin" / "xdg-open", fs::perms::owner_all);
    }

    std::vector<std::string> extraEnvironment() const
    {
        const auto* path = std::getenv ("PATH");
        return { "PATH=" + (home / "fakebin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin") };
    }

    /** Takes a screenshot and measures where it has exactly this colour: the pixel count
        and the bounding box ("WxH+X+Y"). */
    double pixelsOfColour (const std::string& colour, const std::string& name, std::string* box = nullptr)
    {
        const auto shot = home / (name + ".png");
        const auto grab = "import -display :" + std::to_string (display) + " -window root " + shot.string();
        if (std::system (grab.c_str()) != 0)
            return -1;
        const auto count = home / (name + ".txt");
        const auto measure = "convert " + shot.string() + " -fill black +opaque '" + colour + "' -fill white -opaque '" + colour
                             + "' -format '%[fx:mean*w*h] %@' info: > " + count.string();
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

    void quit (Child& running)
    {
        kill (running.pid, SIGTERM);
        EXPECT_EQ (running.waitFor (std::chrono::seconds (15)), 0) << readFile (home / "run.log");
    }

    std::string program;
    fs::path frontend;
};

void flipFirstByte (const fs::path& file)
{
    std::fstream f (file, std::ios::in | std::ios::out | std::ios::binary);
    char c = 0;
    f.read (&c, 1);
    f.seekp (0);
    c ^= 1;
    f.write (&c, 1);
}
} // namespace

TEST_F (FrontEndUnderXvfb, SealedPageTalksWithTheNativeSideAndIsShownInTheWindow)
{
    Child running;
    launch (running, false, "run.log", program, extraEnvironment());
    const auto log = home / "run.log";
    ASSERT_TRUE (waitForText (log, "Received Frontend Action: CX_TEST_DONE_", std::chrono::seconds (40))) << readFile (log);

    const auto text = readFile (log);
    EXPECT_NE (text.find ("navigating to bundled frontend (juce://juce.backend/index.html)"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_INIT__\"juce://juce.backend\"_false_false_false_"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_ORIGIN_juce://juce.backend/index.html"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_CSP_META"), std::string::npos) << "the policy reaches the page as a meta element";
    // TEST_CONNECTION answered, FRONTEND_READY answered with BACKEND_READY.
    EXPECT_NE (text.find ("Received Frontend Action: TEST_CONNECTION"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_CONNECTED_number"), std::string::npos);
    EXPECT_NE (text.find ("[FRONTEND-READY] received from JS"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_BACKEND_READY"), std::string::npos);
    // The page's own origin also serves the library and the user's files.
    EXPECT_NE (text.find ("CX_TEST_LIBRARY_{\"canciones\":__}"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_LOCALFILE_hola_nota"), std::string::npos);
    // Leaving the program's pages: web links go to the system browser, the rest is blocked,
    // and the page stays where it was.
    EXPECT_NE (text.find ("[WEBVIEW] navegacion BLOQUEADA (esquema no web): mailto:alguien@example.com"), std::string::npos);
    EXPECT_NE (text.find ("[WEBVIEW] navegacion externa desviada al navegador: https://example.com/fuera"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_DONE_juce://juce.backend/index.html"), std::string::npos);
    EXPECT_TRUE (waitForText (home / "opened.txt", "https://example.com/fuera", std::chrono::seconds (5)));
    EXPECT_NE (readFile (home / "opened.txt").find ("https://example.com/ayuda"), std::string::npos) << "window.open of an outside page";

    // The page paints its whole body one colour: most of the 1280x720 window shows it once
    // painted, which a slow (sanitizer) build may do after the page's last message.
    std::string box;
    double green = pixelsOfColour ("#1f8a4c", "page", &box);
    for (int i = 0; i < 40 && green < 1200.0 * 650.0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        green = pixelsOfColour ("#1f8a4c", "page", &box);
    }
    EXPECT_GT (green, 1200.0 * 650.0) << "screenshot in " << (home / "page.png");
    // The window fits the 1920x1080 screen: 1280x720 content raised to the 768 minimum
    // height, centred at (320, 156); the page fills its width and all but 4 px above and below.
    EXPECT_EQ (box, "1280x760+320+160");

    quit (running);
}

TEST_F (FrontEndUnderXvfb, ChangedFileShowsTheTamperedInstallationPage)
{
    flipFirstByte (frontend / "index.html");
    Child running;
    launch (running, false, "run.log", program, extraEnvironment());
    const auto log = home / "run.log";
    ASSERT_TRUE (waitForText (log, "[A-21-04] index.html", std::chrono::seconds (30))) << readFile (log);

    // The fixed page is dark; wait for it to be painted.
    double dark = 0;
    for (int i = 0; i < 40 && dark < 1200.0 * 650.0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        dark = pixelsOfColour ("#0b0b0d", "tampered");
    }
    EXPECT_GT (dark, 1200.0 * 650.0) << "screenshot in " << (home / "tampered.png");
    EXPECT_EQ (readFile (log).find ("CX_TEST_"), std::string::npos) << "no script of the changed bundle ran";

    quit (running);
}
