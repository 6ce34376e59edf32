// The program with a sealed front end of the tests' own, shown in the real web view on a
// virtual display: the page and the native side talk both ways, the page gets its
// initialisation data and its files, and the window shows what the page painted.
#include "tests/app/ProgramHarness.h"

namespace
{
/** A short mono 16-bit 48 kHz click at this level. */
void writeClickWav (const fs::path& file, double level)
{
    constexpr uint32_t frames = 240, rate = 48000;
    auto le = [] (std::ofstream& o, uint32_t v, int bytes) { for (int i = 0; i < bytes; ++i) o.put ((char) ((v >> (8 * i)) & 0xff)); };
    std::ofstream o (file, std::ios::binary);
    o << "RIFF";
    le (o, 36 + frames * 2, 4);
    o << "WAVEfmt ";
    le (o, 16, 4); le (o, 1, 2); le (o, 1, 2); le (o, rate, 4); le (o, rate * 2, 4); le (o, 2, 2); le (o, 16, 2);
    o << "data";
    le (o, frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i)
        le (o, (uint32_t) (uint16_t) (int16_t) (level * 32767.0 * (1.0 - (double) i / frames)), 2);
}

class FrontEndUnderXvfb : public ProgramUnderXvfb
{
protected:
    void SetUp() override
    {
        ProgramUnderXvfb::SetUp();
        // The front end ships its click samples in its "clicks" folder, sealed and enciphered with it.
        const auto source = home / "frontend-src";
        fs::copy (CORVANTIX_TEST_FRONTEND, source, fs::copy_options::recursive);
        fs::create_directories (source / "clicks");
        writeClickWav (source / "clicks" / "clic_high.wav", 0.5);
        writeClickWav (source / "clicks" / "clic_low.wav", 0.25);
        program = installWithFrontEnd (source);
        ASSERT_FALSE (program.empty()) << readFile (home / "packer.log");
        frontend = home / "app" / "Resources" / "frontend";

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
    // The engine starts on its own thread: on a slow build its BACKEND_READY may come after the
    // page has done its steps.
    waitForText (log, "CX_TEST_BACKEND_READY", std::chrono::seconds (40));

    const auto text = readFile (log);
    EXPECT_NE (text.find ("navigating to bundled frontend (juce://juce.backend/index.html)"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_INIT__\"juce://juce.backend\"_false_false_false_"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_ORIGIN_juce://juce.backend/index.html"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_CSP_META"), std::string::npos) << "the policy reaches the page as a meta element";
    // TEST_CONNECTION answered, FRONTEND_READY answered with BACKEND_READY.
    EXPECT_NE (text.find ("Received Frontend Action: TEST_CONNECTION"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_CONNECTED_number"), std::string::npos);
    EXPECT_NE (text.find ("[FRONTEND-READY] received from JS"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_BACKEND_READY"), std::string::npos) << text;
    // The page's own origin also serves the library and the user's files.
    EXPECT_NE (text.find ("CX_TEST_LIBRARY_{\"canciones\":__}"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_LOCALFILE_hola_nota"), std::string::npos);
    // Leaving the program's pages: web links go to the system browser, the rest is blocked,
    // and the page stays where it was.
    EXPECT_NE (text.find ("[WEBVIEW] navegacion BLOQUEADA (esquema no web): mailto:alguien@example.com"), std::string::npos);
    EXPECT_NE (text.find ("[WEBVIEW] navegacion externa desviada al navegador: https://example.com/fuera"), std::string::npos);
    EXPECT_NE (text.find ("CX_TEST_DONE_juce://juce.backend/index.html"), std::string::npos);
    // The click samples come from the front end the program loaded, deciphered.
    EXPECT_TRUE (waitForText (log, "click samples loaded from: " + (frontend / "clicks").string(), std::chrono::seconds (10)))
        << readFile (log);
    EXPECT_NE (readFile (log).find ("MetronomeAudioSource: Loaded clic_high (240 samples, 48000 Hz)"), std::string::npos);
    EXPECT_NE (readFile (log).find ("MetronomeAudioSource: Loaded clic_low (240 samples, 48000 Hz)"), std::string::npos);
    EXPECT_EQ (readFile (log).find ("Clicks directory NOT FOUND"), std::string::npos);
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
