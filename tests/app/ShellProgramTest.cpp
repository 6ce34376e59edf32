// The program's window services on a virtual display with a window manager (openbox): the
// page zooms, drags and minimises the frameless window, its title bar's double click does what
// the desktop's setting says, a menu shortcut pressed with xdotool reaches the page, and an
// update from a signed feed replaces the program and starts it again.
#include "tests/app/ProgramHarness.h"

#include <regex>
#include <sstream>

namespace shellprogram
{

namespace
{
std::string run (const std::string& command)
{
    std::string text;
    if (auto* pipe = ::popen (command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
            text.append (buffer, n);
        ::pclose (pipe);
    }
    return text;
}

/** The lines of a log that hold this text: what a failure shows of a long log. */
std::string linesWith (const std::string& log, const std::string& text)
{
    std::istringstream in (log);
    std::string kept;
    for (std::string line; std::getline (in, line);)
        if (line.find (text) != std::string::npos)
            kept += line + "\n";
    return kept;
}

struct Geometry
{
    int x = -1, y = -1, width = -1, height = -1;
};

class ShellUnderXvfb : public ProgramUnderXvfb
{
protected:
    void SetUp() override
    {
        ProgramUnderXvfb::SetUp();
        program = installWithFrontEnd (CORVANTIX_SHELL_FRONTEND);
        ASSERT_FALSE (program.empty()) << readFile (home / "packer.log");
        storage = home / "Music" / "Corvantix";
        fs::create_directories (storage);
        std::ofstream (storage / "library.json") << "{}";
        std::ofstream (storage / "shell-steps.json") << "[]";
        windowManager.start ({ "openbox", "--sm-disable" }, { "DISPLAY=:" + std::to_string (display), "HOME=" + home.string() }, home / "openbox.log");
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }

    void TearDown() override
    {
        if (windowManager.pid > 0)
            kill (windowManager.pid, SIGTERM);
        windowManager.waitFor (std::chrono::seconds (5));
        ProgramUnderXvfb::TearDown();
    }

    std::string x (const std::string& command) { return run ("DISPLAY=:" + std::to_string (display) + " " + command + " 2>/dev/null"); }

    /** Adds a message to the page's steps and waits until the page has sent it. */
    bool pageSends (const std::string& messageJson)
    {
        steps.push_back (messageJson);
        std::string list = "[";
        for (size_t i = 0; i < steps.size(); ++i)
            list += (i > 0 ? "," : "") + steps[i];
        {
            std::ofstream out (storage / "shell-steps.json.tmp");
            out << list << "]";
        }
        fs::rename (storage / "shell-steps.json.tmp", storage / "shell-steps.json");
        return waitForText (home / "run.log", "Received Frontend Action: CX_SENT_" + std::to_string (steps.size()) + "\n", std::chrono::seconds (10));
    }

    /** The program's window as the window manager manages it. The embedded web view is a
        visible window of the same name inside it, which the window manager does not manage:
        only a window with a state of the window manager's is the program's. */
    std::string windowId()
    {
        for (int i = 0; i < 100; ++i)
        {
            std::istringstream ids (x ("xdotool search --onlyvisible --name '^Corvantix$'"));
            for (std::string id; std::getline (ids, id);)
                if (! id.empty() && x ("xprop -id " + id + " WM_STATE").find ("window state") != std::string::npos)
                    return id;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return {};
    }

    Geometry geometry (const std::string& id)
    {
        Geometry g;
        const auto text = x ("xdotool getwindowgeometry --shell " + id);
        std::smatch m;
        for (const auto& [key, field] : { std::pair { "X", &g.x }, { "Y", &g.y }, { "WIDTH", &g.width }, { "HEIGHT", &g.height } })
            if (std::regex_search (text, m, std::regex (std::string ("\\b") + key + "=(-?[0-9]+)")))
                *field = std::stoi (m[1]);
        return g;
    }

    /** Zoomed to the 1920 x 1080 screen. The window manager sometimes keeps a frame of its own
        inside that area, a few pixels a side. */
    static bool fillsTheScreen (const Geometry& g) { return g.width >= 1904 && g.width <= 1920 && g.height >= 1000; }

    /** The geometry once it has stopped changing and satisfies the condition (or the last one seen). */
    Geometry geometryWhen (const std::string& id, const std::function<bool (const Geometry&)>& condition)
    {
        Geometry g;
        for (int i = 0; i < 50; ++i)
        {
            g = geometry (id);
            if (condition (g))
                return g;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return g;
    }

    /** Whether the window manager shows the window as iconified, waiting for it a while. */
    bool iconic (const std::string& id)
    {
        // The window manager takes its time on a loaded machine; only a state that never comes fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (x ("xprop -id " + id + " WM_STATE").find ("Iconic") != std::string::npos)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return false;
    }

    /** The environment that gives the program a desktop setting of the title bar's double
        click of our own: a schema of that name holding only the key (or, without withKey,
        another one) as the desktop declares it, an enum, compiled into the test's folder, and
        its value in the key file of the test's own configuration folder. Empty on failure. */
    std::vector<std::string> desktopDoubleClickSetting (bool withKey, const std::string& value)
    {
        const auto schemas = home / "schemas";
        fs::remove_all (schemas);
        fs::create_directories (schemas);
        {
            const std::string name = withKey ? "action-double-click-titlebar" : "titlebar-font";
            std::ofstream (schemas / "org.gnome.desktop.wm.preferences.gschema.xml")
                << "<schemalist>\n"
                   "  <enum id=\"org.gnome.desktop.GDesktopTitlebarAction\">\n"
                   "    <value nick=\"toggle-maximize\" value=\"1\"/>\n"
                   "    <value nick=\"minimize\" value=\"5\"/>\n"
                   "    <value nick=\"none\" value=\"6\"/>\n"
                   "    <value nick=\"lower\" value=\"7\"/>\n"
                   "  </enum>\n"
                   "  <schema id=\"org.gnome.desktop.wm.preferences\" path=\"/org/gnome/desktop/wm/preferences/\">\n"
                   "    <key name=\"" << name << "\" enum=\"org.gnome.desktop.GDesktopTitlebarAction\">\n"
                   "      <default>'toggle-maximize'</default>\n"
                   "    </key>\n"
                   "  </schema>\n"
                   "</schemalist>\n";
        }
        if (std::system (("glib-compile-schemas " + shellQuoted (schemas.string()) + " > " + shellQuoted ((home / "schemas.log").string()) + " 2>&1").c_str()) != 0)
            return {};
        const auto settings = home / ".config" / "glib-2.0" / "settings";
        fs::create_directories (settings);
        std::ofstream (settings / "keyfile") << "[org/gnome/desktop/wm/preferences]\naction-double-click-titlebar='" << value << "'\n";
        return { "GSETTINGS_SCHEMA_DIR=" + schemas.string(), "GSETTINGS_BACKEND=keyfile" };
    }

    std::string program;
    fs::path storage;
    std::vector<std::string> steps;
    Child windowManager;
};
} // namespace

TEST_F (ShellUnderXvfb, PageZoomsDragsAndMinimisesTheWindowAndAMenuShortcutReachesIt)
{
    Child running;
    launch (running, false, "run.log", program);
    ASSERT_TRUE (waitForText (home / "run.log", "Received Frontend Action: CX_READY", std::chrono::seconds (40))) << readFile (home / "run.log");
    const auto id = windowId();
    ASSERT_FALSE (id.empty()) << x ("wmctrl -l");
    // The window manager manages it (wmctrl lists its id).
    bool listed = false;
    const std::regex hexId ("0x[0-9a-f]+");
    const auto listing = x ("wmctrl -l");
    for (std::sregex_iterator it (listing.begin(), listing.end(), hexId), end; it != end; ++it)
        listed = listed || std::stoul (it->str(), nullptr, 16) == std::stoul (id);
    EXPECT_TRUE (listed) << x ("wmctrl -l");

    const auto start = geometryWhen (id, [] (const Geometry& g) { return g.width > 0; });
    ASSERT_GT (start.width, 0);
    ASSERT_FALSE (fillsTheScreen (start)) << start.width;

    // Zoom to the screen, and back.
    ASSERT_TRUE (pageSends ("{\"action\":\"WINDOW_TOGGLE_MAXIMIZE\"}"));
    const auto zoomed = geometryWhen (id, fillsTheScreen);
    EXPECT_TRUE (fillsTheScreen (zoomed)) << zoomed.width << "x" << zoomed.height;
    ASSERT_TRUE (pageSends ("{\"action\":\"WINDOW_TOGGLE_MAXIMIZE\"}"));
    const auto back = geometryWhen (id, [&] (const Geometry& g) { return g.width == start.width; });
    EXPECT_EQ (back.width, start.width);
    EXPECT_EQ (back.height, start.height);

    // Drag by the page's top bar: the button goes down on the page, the page asks for the
    // drag, the mouse moves by (120, 60) and comes up.
    const auto before = geometry (id);
    x ("xdotool mousemove " + std::to_string (before.x + 200) + " " + std::to_string (before.y + 10) + " mousedown 1");
    ASSERT_TRUE (pageSends ("{\"action\":\"WINDOW_BEGIN_DRAG\"}"));
    for (int step = 1; step <= 6; ++step)
    {
        x ("xdotool mousemove " + std::to_string (before.x + 200 + 20 * step) + " " + std::to_string (before.y + 10 + 10 * step));
        std::this_thread::sleep_for (std::chrono::milliseconds (60));
    }
    // The drag follows the mouse from the message thread: let it see the last position first.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    x ("xdotool mouseup 1");
    const auto moved = geometryWhen (id, [&] (const Geometry& g) { return g.x == before.x + 120 && g.y == before.y + 60; });
    EXPECT_EQ (moved.x, before.x + 120);
    EXPECT_EQ (moved.y, before.y + 60);
    // After the button came up, moving the mouse moves nothing.
    x ("xdotool mousemove 50 50");
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (geometry (id).x, moved.x);

    // Ctrl+, in the page is the menu's settings item; F1 its help.
    x ("xdotool mousemove " + std::to_string (moved.x + 300) + " " + std::to_string (moved.y + 300) + " click 1");
    x ("xdotool windowactivate --sync " + id);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    x ("xdotool key ctrl+comma");
    EXPECT_TRUE (waitForText (home / "run.log", "CX_SAW_MAC_MENU_ACTION_configuracion", std::chrono::seconds (5))) << readFile (home / "run.log");
    x ("xdotool key F1");
    EXPECT_TRUE (waitForText (home / "run.log", "CX_SAW_MAC_MENU_ACTION_ayuda", std::chrono::seconds (5)));

    // Minimise: the window manager iconifies it.
    ASSERT_TRUE (pageSends ("{\"action\":\"WINDOW_MINIMIZE\"}"));
    EXPECT_TRUE (iconic (id)) << x ("xprop -id " + id + " WM_STATE");

    kill (running.pid, SIGTERM);
    EXPECT_EQ (running.waitFor (std::chrono::seconds (15)), 0) << readFile (home / "run.log");
}

TEST_F (ShellUnderXvfb, TitleBarDoubleClickDoesWhatTheDesktopSettingSays)
{
    enum class Expect { minimised, unchanged, zoomed };
    const struct { const char* name; bool withKey; const char* value; Expect expect; } rows[] = {
        { "minimize", true, "minimize", Expect::minimised },
        { "none", true, "none", Expect::unchanged },
        { "an action the window cannot do zooms", true, "lower", Expect::zoomed },
        { "a schema without the key zooms", false, "minimize", Expect::zoomed },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto env = desktopDoubleClickSetting (r.withKey, r.value);
        ASSERT_FALSE (env.empty()) << readFile (home / "schemas.log");
        steps.clear();
        std::ofstream (storage / "shell-steps.json") << "[]";
        Child running;
        launch (running, false, "run.log", program, env);
        ASSERT_TRUE (waitForText (home / "run.log", "Received Frontend Action: CX_READY", std::chrono::seconds (40))) << readFile (home / "run.log");
        const auto id = windowId();
        ASSERT_FALSE (id.empty()) << x ("wmctrl -l");
        const auto start = geometryWhen (id, [] (const Geometry& g) { return g.width > 0; });
        ASSERT_GT (start.width, 0);
        ASSERT_FALSE (fillsTheScreen (start)) << start.width;

        ASSERT_TRUE (pageSends ("{\"action\":\"WINDOW_TOGGLE_MAXIMIZE\"}"));
        if (r.expect == Expect::zoomed)
        {
            const auto zoomed = geometryWhen (id, fillsTheScreen);
            EXPECT_TRUE (fillsTheScreen (zoomed)) << zoomed.width << "x" << zoomed.height;
        }
        if (r.expect == Expect::minimised)
        {
            EXPECT_TRUE (iconic (id)) << x ("xprop -id " + id + " WM_STATE");
        }
        if (r.expect == Expect::unchanged)
        {
            // The program handles the page's messages in order: once the minimise that follows
            // has iconified the window, a zoom the double click made would have shown.
            ASSERT_TRUE (pageSends ("{\"action\":\"WINDOW_MINIMIZE\"}"));
            EXPECT_TRUE (iconic (id)) << x ("xprop -id " + id + " WM_STATE");
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            const auto after = geometry (id);
            EXPECT_EQ (after.x, start.x);
            EXPECT_EQ (after.y, start.y);
            EXPECT_EQ (after.width, start.width);
            EXPECT_EQ (after.height, start.height);
        }

        kill (running.pid, SIGTERM);
        EXPECT_EQ (running.waitFor (std::chrono::seconds (15)), 0) << readFile (home / "run.log");
    }
}

TEST_F (ShellUnderXvfb, SignedUpdateReplacesTheProgramAndStartsIt)
{
    // The stand-in release server, the release key and the package: a program that says it ran.
    const auto site = home / "site";
    fs::create_directories (site);
    ASSERT_EQ (std::system (("openssl genrsa -out " + shellQuoted ((home / "release.pem").string()) + " 2048 2>/dev/null").c_str()), 0);
    auto modulus = run ("openssl rsa -in " + shellQuoted ((home / "release.pem").string()) + " -noout -modulus");
    modulus = modulus.substr (modulus.find ('=') + 1);
    modulus.erase (modulus.find_last_not_of ("\n") + 1);
    const auto restarted = home / "restarted.txt";
    {
        std::ofstream (site / "corvantix-2.0.0") << "#!/bin/sh\necho \"started $$\" > " << shellQuoted (restarted.string()) << "\n";
    }
    const auto hash = run ("sha256sum " + shellQuoted ((site / "corvantix-2.0.0").string())).substr (0, 64);
    const auto size = fs::file_size (site / "corvantix-2.0.0");
    std::ofstream (site / "releases.osx.json") << "{\"version\":\"2.0.0\",\"url\":\"corvantix-2.0.0\",\"sha256\":\"" << hash << "\",\"size\":" << size << "}";
    ASSERT_EQ (std::system (("openssl dgst -sha256 -sign " + shellQuoted ((home / "release.pem").string()) + " " + shellQuoted ((site / "releases.osx.json").string())
                             + " | openssl base64 > " + shellQuoted ((site / "releases.osx.json.sig").string())).c_str()), 0);

    Child server;
    server.start ({ "python3", "-c",
                    "import http.server,functools,sys\n"
                    "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
                    "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),h)\n"
                    "print(s.server_address[1],flush=True)\n"
                    "s.serve_forever()\n",
                    site.string() }, {}, home / "server.log");
    ASSERT_TRUE (waitForText (home / "server.log", "\n", std::chrono::seconds (10)));
    const auto port = readFile (home / "server.log").substr (0, readFile (home / "server.log").find ('\n'));

    Child running;
    launch (running, false, "run.log", program,
            { "CORVANTIX_UPDATE_FEED_URL=http://127.0.0.1:" + port, "CORVANTIX_RELEASE_PUBLIC_KEY=10001," + modulus });
    ASSERT_TRUE (waitForText (home / "run.log", "Received Frontend Action: CX_READY", std::chrono::seconds (40))) << readFile (home / "run.log");
    ASSERT_TRUE (pageSends ("{\"action\":\"CHECK_FOR_UPDATES\"}"));
    EXPECT_TRUE (waitForText (home / "run.log", "CX_SAW_UPDATE_AVAILABLE_2.0.0", std::chrono::seconds (10))) << readFile (home / "run.log");

    ASSERT_TRUE (pageSends ("{\"action\":\"APPLY_UPDATE\"}"));
    // The program quits by itself and the new one runs in its place, with its process id.
    const auto pid = running.pid;
    EXPECT_EQ (running.waitFor (std::chrono::seconds (20)), 0) << linesWith (readFile (home / "run.log"), "UPDATE") << linesWith (readFile (home / "run.log"), "FEED");
    EXPECT_EQ (readFile (restarted), "started " + std::to_string (pid) + "\n");
    EXPECT_EQ (readFile (program), readFile (site / "corvantix-2.0.0"));
    // The progress events may still be on their way to the page when the program quits.
    EXPECT_NE (readFile (home / "run.log").find ("[UPDATE] 2.0.0 instalada en " + program), std::string::npos) << readFile (home / "run.log");
}

TEST_F (ShellUnderXvfb, ProgramKilledByAFaultLeavesAReportAndTheNextStartSaysSo)
{
    // Under a sanitizer build the program's own handler must see the signal. The options the
    // run was given (the suppressions of the system libraries) stay.
    const auto withOurs = [] (const char* name, const std::string& ours)
    {
        const char* given = std::getenv (name);
        return std::string (name) + "=" + (given != nullptr && *given != 0 ? std::string (given) + ":" : std::string()) + ours;
    };
    const std::vector<std::string> signalsToUs { withOurs ("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0"),
                                                 withOurs ("TSAN_OPTIONS", "handle_segv=0:handle_abort=0") };
    Child first;
    launch (first, false, "run.log", program, signalsToUs);
    ASSERT_TRUE (waitForText (home / "run.log", "Received Frontend Action: CX_READY", std::chrono::seconds (40))) << readFile (home / "run.log");
    const auto pid = first.pid;
    kill (pid, SIGSEGV);
    EXPECT_EQ (first.waitFor (std::chrono::seconds (10)), 128 + SIGSEGV) << "the signal ends the program as the system would";

    fs::path report;
    for (const auto& entry : fs::directory_iterator (storage / "crashes"))
        report = entry.path();
    ASSERT_FALSE (report.empty());
    EXPECT_TRUE (std::regex_match (report.filename().string(), std::regex ("corvantix-[0-9]+-" + std::to_string (pid) + "\\.dmp")));
    EXPECT_EQ (readFile (report).rfind ("CORVANTIX-MAC-CRASH 1\nversion 1.9.2\nsenal 11\n", 0), 0u) << readFile (report);

    steps.clear();
    std::ofstream (storage / "shell-steps.json") << "[]";
    Child second;
    launch (second, false, "run2.log", program, signalsToUs);
    ASSERT_TRUE (waitForText (home / "run2.log", "Received Frontend Action: CX_READY", std::chrono::seconds (40))) << readFile (home / "run2.log");
    steps.push_back ("{\"action\":\"GET_PREV_SESSION_END\",\"requestId\":\"r1\"}");
    steps.push_back ("{\"action\":\"GET_PENDING_CRASHES\",\"requestId\":\"r2\"}");
    std::ofstream (storage / "shell-steps.json") << "[" << steps[0] << "," << steps[1] << "]";
    EXPECT_TRUE (waitForText (home / "run2.log", "CX_SAW_PREV_SESSION_END_RESULT_con-volcado", std::chrono::seconds (10))) << readFile (home / "run2.log");
    EXPECT_TRUE (waitForText (home / "run2.log", "CX_SAW_PENDING_CRASHES_RESULT_", std::chrono::seconds (10)));
    kill (second.pid, SIGTERM);
    EXPECT_EQ (second.waitFor (std::chrono::seconds (15)), 0) << readFile (home / "run2.log");
}

TEST_F (ShellUnderXvfb, ProjectionWindowFloatsAboveOthersOnlyWhenAsked)
{
    for (const bool floating : { true, false })
    {
        SCOPED_TRACE (floating ? "floating" : "normal");
        Child probe;
        const auto log = home / (floating ? "probe-above.log" : "probe-normal.log");
        probe.start ({ CORVANTIX_PROJECTION_PROBE, floating ? "flotante" : "normal" }, { "DISPLAY=:" + std::to_string (display), "HOME=" + home.string() }, log);
        ASSERT_TRUE (waitForText (log, "window ", std::chrono::seconds (20))) << readFile (log);
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto text = readFile (log);
        const auto id = text.substr (text.find ("window ") + 7, text.find ('\n', text.find ("window ")) - text.find ("window ") - 7);
        std::string state;
        for (int i = 0; i < 30; ++i)
        {
            state = x ("xprop -id " + id + " _NET_WM_STATE");
            if ((state.find ("_NET_WM_STATE_ABOVE") != std::string::npos) == floating)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        EXPECT_EQ (state.find ("_NET_WM_STATE_ABOVE") != std::string::npos, floating) << state;
        kill (probe.pid, SIGTERM);
        probe.waitFor (std::chrono::seconds (10));
    }
}

} // namespace shellprogram
