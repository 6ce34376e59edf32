// The shell's periphery as the page drives it: crash reports left by a crashing program and
// the verdict of the next start on how the previous session ended, the login listener
// reached with curl, outside links, and the menu's titles and shortcuts.
#include "tests/support/ShellQuoted.h"
#include "tests/app/LibraryTestSupport.h"

#include "app/services/OAuthLoopbackServer.h"
#include "app/services/SesionViva.h"
#include "app/shell/MenuBar.h"
#include "app/webview/KeyShortcuts.h"
#include "app/webview/SystemBrowser.h"

#include <chrono>
#include <thread>
#include <cstdio>
#include <fstream>
#include <regex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace
{
/** A loopback port held by a listening socket of the test; closing it frees the port at once. */
struct PortHolder
{
    explicit PortHolder (int port) : fd (::socket (AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // As the listener does: a port left in TIME_WAIT by an earlier connection is still free.
        const int on = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        ok = fd >= 0 && ::bind (fd, (sockaddr*) &a, sizeof (a)) == 0 && ::listen (fd, 1) == 0;
    }
    ~PortHolder() { if (fd >= 0) ::close (fd); }
    bool held() const { return ok; }
    int fd = -1;
    bool ok = false;
};

// 50 ms apart, for a little over the system's minute for an orphaned closing connection.
constexpr int portWaitAttempts = 1300;

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

class ShellOnTheBridge : public LibraryPage
{
protected:
    /** The program ends and starts again, as a person quitting and reopening it would. */
    void stopProgram()
    {
        main->joinEngineStart();
        main.reset();
    }

    void startProgram()
    {
        main = std::make_unique<MainComponent>();
        main->quitApplication = [] {};
    }

    /** The crashing program, with the sanitizers (when built in) leaving its signals to our handler. */
    int runChild (const std::string& mode)
    {
        const std::string program = CORVANTIX_CRASH_CHILD;
        // The parent's sanitizer options stay (suppressions...); the signal ones are added after them.
        const auto withOurs = [] (const char* name, const char* ours)
        {
            const auto* theirs = std::getenv (name);
            return std::string (name) + "=" + (theirs != nullptr ? std::string (theirs) + ":" : std::string()) + ours;
        };
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp (*e, "TSAN_OPTIONS=", 13) != 0)
                env.emplace_back (*e);
        env.push_back (withOurs ("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:detect_leaks=0:use_sigaltstack=0"));
        env.push_back (withOurs ("TSAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:report_signal_unsafe=0"));
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        std::vector<char*> argv { const_cast<char*> (program.c_str()), const_cast<char*> (mode.c_str()), nullptr };

        pid_t pid = 0;
        if (::posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        int status = 0;
        ::waitpid (pid, &status, 0);
        childPid = pid;
        return status;
    }

    juce::var answerOf (const juce::String& action, const juce::String& requestId)
    {
        juce::var found;
        pumpUntil ([&]
        {
            for (const auto& e : events (action))
                if (e["requestId"].toString() == requestId)
                    found = e;
            return found.isObject();
        }, 5000);
        return found;
    }

    juce::String previousSessionEnd (const juce::String& requestId)
    {
        send ("GET_PREV_SESSION_END", { { "requestId", requestId } });
        return answerOf ("PREV_SESSION_END_RESULT", requestId)["fin"].toString();
    }

    juce::File crashes() const { return root.getChildFile ("crashes"); }
    bool hasLog (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }
    static std::string output (const std::string& command) { return shell (command).toStdString(); }

    pid_t childPid = 0;
};

struct CrashCase
{
    const char* mode;
    int signal;           // 0: the child exits normally
    bool leavesReport;
    const char* function; // the frame addr2line must name
    const char* fin;
};
} // namespace

TEST_F (ShellOnTheBridge, CrashedProgramLeavesAReportAndTheNextStartJudgesThePreviousSession)
{
    const CrashCase cases[] = {
        { "null", SIGSEGV, true, "escribirEnNulo", "con-volcado" },
        { "thread", SIGSEGV, true, "escribirEnNulo", "con-volcado" },
        { "abort", SIGABRT, true, "abortar", "con-volcado" },
        { "overflow", SIGSEGV, true, "desbordarLaPila", "con-volcado" },
        { "kill", SIGKILL, false, nullptr, "de-golpe" },
        { "exit", 0, false, nullptr, "se-cerro-bien" },
    };

    int question = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        stopProgram();
        crashes().deleteRecursively();
        crashes().createDirectory();

        const int status = runChild (c.mode);
        if (c.signal == 0)
        {
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
        }
        else
        {
            ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == c.signal) << "the signal is raised again: " << status;
        }

        const auto reports = crashes().findChildFiles (juce::File::findFiles, false, "*.dmp");
        ASSERT_EQ (reports.size(), c.leavesReport ? 1 : 0);
        if (c.leavesReport)
        {
            const auto& report = reports.getFirst();
            EXPECT_TRUE (std::regex_match (report.getFileName().toStdString(), std::regex ("corvantix-[1-9][0-9]*-" + std::to_string (childPid) + "\\.dmp")))
                << report.getFileName();
            const auto lines = linesOf (report.loadFileAsString().toStdString());
            ASSERT_GE (lines.size(), 9u);
            EXPECT_EQ (lines[0], "CORVANTIX-MAC-CRASH 1");
            EXPECT_EQ (lines[1], "version 1.9.2");
            EXPECT_EQ (lines[2], "senal " + std::to_string (c.signal));
            EXPECT_TRUE (std::regex_match (lines[3], std::regex ("direccion 0x(0|[1-9a-f][0-9a-f]*)"))) << lines[3];
            if (std::string (c.mode) == "null" || std::string (c.mode) == "thread")
            {
                EXPECT_EQ (lines[3], "direccion 0x0");
            }
            ASSERT_TRUE (std::regex_match (lines[4], std::regex ("slide 0x(0|[1-9a-f][0-9a-f]*)"))) << lines[4];
            EXPECT_EQ (lines[5], "pila");

            const auto slide = std::stoull (lines[4].substr (8), nullptr, 16);
            size_t i = 6;
            std::string offsets;
            for (; i < lines.size() && lines[i] != "simbolos"; ++i)
            {
                ASSERT_TRUE (std::regex_match (lines[i], std::regex ("0x[1-9a-f][0-9a-f]*"))) << lines[i];
                const auto address = std::stoull (lines[i].substr (2), nullptr, 16);
                // Each address is looked up as it is (the faulting instruction) and one byte back
                // (a return address after a call that never returns ends its caller).
                if (address > slide)
                    for (const auto back : { 0ull, 1ull })
                        offsets += " 0x" + juce::String::toHexString ((juce::int64) (address - slide - back)).toStdString();
            }
            const auto frames = i - 6;
            EXPECT_GE (frames, 2u);
            EXPECT_LE (frames, 128u);
            ASSERT_LT (i, lines.size()) << "the symbol heading follows the frames";
            EXPECT_EQ (lines.size() - i - 1, frames) << "one symbol line per frame";

            // The frames, taken back to the executable's own addresses, name the function that crashed.
            const auto resolved = output ("addr2line -f -e " + shellQuoted (CORVANTIX_CRASH_CHILD) + offsets);
            EXPECT_NE (resolved.find (c.function), std::string::npos) << resolved;
        }

        startProgram();
        const auto id = "q" + juce::String (++question);
        const auto first = [&]
        {
            send ("GET_PREV_SESSION_END", { { "requestId", id } });
            return answerOf ("PREV_SESSION_END_RESULT", id);
        }();
        EXPECT_EQ (first["fin"].toString(), c.fin);
        const bool abrupt = std::string (c.fin) == "de-golpe";
        EXPECT_EQ ((bool) first["informar"], abrupt);
        EXPECT_EQ (first["firma"].toString(), abrupt ? "windows-abrupt-exit-propia" : "");
        if (c.signal != 0)
        {
            EXPECT_GT ((juce::int64) first["ultimaSenalMs"], 0);
        }
        if (abrupt)
        {
            // An abrupt end is offered for a report once per run.
            const auto again = "again" + juce::String (question);
            send ("GET_PREV_SESSION_END", { { "requestId", again } });
            const auto second = answerOf ("PREV_SESSION_END_RESULT", again);
            EXPECT_EQ (second["fin"].toString(), "de-golpe");
            EXPECT_FALSE ((bool) second["informar"]);
            EXPECT_EQ (second["firma"].toString(), "");
        }
    }

    // A marker last renewed before the machine booted: the machine went down with the program open.
    stopProgram();
    corvantix::observability::MarcaDeSesion before;
    before.pid = 99999;
    before.inicioMs = SesionViva::arranqueDelEquipoMs() - 600000;
    before.ultimaSenalMs = SesionViva::arranqueDelEquipoMs() - 60000;
    ASSERT_TRUE (SesionViva::archivoDeLaMarca().replaceWithText (corvantix::observability::escribirMarca (before)));
    startProgram();
    EXPECT_EQ (previousSessionEnd ("boot"), "equipo-reiniciado");

    // The running program's own marker names it, and a normal close removes it.
    const auto marker = corvantix::observability::leerMarca (SesionViva::archivoDeLaMarca().loadFileAsString().toStdString());
    ASSERT_TRUE (marker.has_value());
    EXPECT_EQ (marker->pid, (uint32_t) ::getpid());
    EXPECT_EQ (marker->version, "1.9.2");
    stopProgram();
    EXPECT_FALSE (SesionViva::archivoDeLaMarca().exists());
    startProgram();
}

TEST_F (ShellOnTheBridge, CrashReportsAreListedWithTheirAddressesAndDiscardedOnlyByName)
{
    send ("GET_PENDING_CRASHES", { { "requestId", "none" } });
    auto listed = answerOf ("PENDING_CRASHES_RESULT", "none");
    ASSERT_TRUE (listed["crashes"].isArray());
    EXPECT_EQ (listed["crashes"].size(), 0);

    ASSERT_TRUE (crashes().createDirectory());
    const auto report = crashes().getChildFile (juce::String::fromUTF8 ("corvantix-1-77 \xc3\xb1.dmp"));
    ASSERT_TRUE (report.replaceWithText ("CORVANTIX-MAC-CRASH 1\n"));
    ASSERT_TRUE (crashes().getChildFile ("corvantix-2-78.dmp.old").replaceWithText ("x"));
    ASSERT_TRUE (crashes().getChildFile ("sub").getChildFile ("corvantix-3-79.dmp").create());
    const auto outside = root.getChildFile ("keep.dmp");
    ASSERT_TRUE (outside.replaceWithText ("keep"));

    send ("GET_PENDING_CRASHES", { { "requestId", "one" } });
    listed = answerOf ("PENDING_CRASHES_RESULT", "one");
    ASSERT_EQ (listed["crashes"].size(), 1);
    const auto entry = listed["crashes"][0];
    EXPECT_EQ (entry["name"].toString(), report.getFileName());
    const auto url = "file://" + report.getFullPathName();
    EXPECT_EQ (entry["url"].toString(), url) << "not escaped";
    EXPECT_EQ (entry["urlB64"].toString(), juce::Base64::toBase64 (url.toRawUTF8(), url.getNumBytesAsUTF8()));
    EXPECT_EQ ((juce::int64) entry["sizeBytes"], report.getSize());

    for (const auto* name : { "../keep.dmp", "..\\keep.dmp", "corvantix-2-78.dmp.old", "" })
        send ("DISCARD_CRASH_DUMP", { { "name", name } });
    pumpFor (50);
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (crashes().getChildFile ("corvantix-2-78.dmp.old").existsAsFile());

    ASSERT_TRUE (crashes().getChildFile ("corvantix-4-80.DMP").replaceWithText ("x"));
    send ("DISCARD_CRASH_DUMP", { { "name", "corvantix-4-80.DMP" } });
    send ("DISCARD_CRASH_DUMP", { { "name", report.getFileName() } });
    send ("DISCARD_CRASH_DUMP", { { "name", "corvantix-9-99.dmp" } });   // missing: not an error
    pumpFor (50);
    EXPECT_FALSE (report.exists());
    EXPECT_FALSE (crashes().getChildFile ("corvantix-4-80.DMP").exists());
}

TEST_F (ShellOnTheBridge, LoginListenerHandsOverThePagesCallbackAndChecksOnlyAStateMadeHere)
{
    // The first two ports of the list are taken: the listener binds the third. The ports are
    // fixed and lie in the range the system picks connections' own ports from, so an earlier
    // test's connection may hold one, closed on its side but waiting up to a minute for its
    // peer (FIN_WAIT2): wait that out.
    std::unique_ptr<PortHolder> taken1, taken2;
    for (int attempt = 0; attempt < portWaitAttempts; ++attempt)
    {
        taken1 = std::make_unique<PortHolder> (53682);
        taken2 = std::make_unique<PortHolder> (53683);
        if (taken1->held() && taken2->held() && PortHolder (53684).held())
            break;
        taken1.reset();
        taken2.reset();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    ASSERT_TRUE (taken1 != nullptr && taken1->held() && taken2->held());

    // Every port taken: the reply says so. A passing connection may hold one of these for a
    // moment too, and the listener would then find it free after all: wait until all are ours.
    std::vector<std::unique_ptr<PortHolder>> rest;
    for (int attempt = 0; attempt < portWaitAttempts; ++attempt)
    {
        rest.clear();
        bool all = true;
        for (const int port : { 53684, 49737, 49738, 51877, 51878 })
        {
            rest.push_back (std::make_unique<PortHolder> (port));
            all = all && rest.back()->held();
        }
        if (all)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    for (const auto& r : rest)
        ASSERT_TRUE (r->held());
    send ("START_OAUTH_LISTENER", { { "id", "login-3" } });
    juce::var failed;
    ASSERT_TRUE (pumpUntil ([&] { for (const auto& e : events ("OAUTH_LISTENER_STARTED")) if (e["id"] == "login-3") failed = e; return failed.isObject(); }));
    EXPECT_FALSE (failed.hasProperty ("redirectUri"));
    EXPECT_EQ (failed["error"].toString(), "No se pudo abrir un puerto local para el login.");
    EXPECT_TRUE (hasLog ("[OAuth] FAILED to bind loopback listener"));
    rest.clear();

    const auto curl = [] (const std::string& base, const std::string& target)
    {
        return output ("curl -s -m 5 -w ' %{http_code}' '" + base + target + "'");
    };
    const auto status = [] (const std::string& answer) { return answer.substr (answer.size() - 4); };
    const auto startListener = [&] (const juce::String& id, const char* key = nullptr, const juce::var& value = {})
    {
        if (key != nullptr)
            send ("START_OAUTH_LISTENER", { { "id", id }, { key, value } });
        else
            send ("START_OAUTH_LISTENER", { { "id", id } });
        juce::var started;
        pumpUntil ([&] { for (const auto& e : events ("OAUTH_LISTENER_STARTED")) if (e["id"] == id) started = e; return started.isObject(); });
        return started;
    };

    // A page that makes its own state: the native side makes none and hands over the callback
    // whatever state it carries; the page checks it.
    const auto pageOwn = startListener ("login-1");
    ASSERT_TRUE (pageOwn.isObject());
    EXPECT_EQ (pageOwn["redirectUri"].toString(), "http://127.0.0.1:53684");
    EXPECT_FALSE (pageOwn.hasProperty ("state")) << "no state the page did not ask for";
    const std::string base = "http://127.0.0.1:53684";
    EXPECT_EQ (status (curl (base, "/favicon.ico")), " 404");
    pumpFor (100);
    EXPECT_TRUE (events ("OAUTH_CALLBACK").empty()) << "a stray request ends nothing";
    const auto target = std::string ("/callback?code=abc123&state=the-pages-own");
    const auto page = curl (base, target);
    EXPECT_NE (page.find ("<h2>Listo</h2>"), std::string::npos) << page;
    EXPECT_NE (page.find ("data:image/png;base64,"), std::string::npos);
    EXPECT_EQ (status (page), " 200");
    juce::var callback;
    ASSERT_TRUE (pumpUntil ([&] { for (const auto& e : events ("OAUTH_CALLBACK")) callback = e; return callback.isObject(); }));
    EXPECT_EQ (callback["url"].toString().toStdString(), base + target);
    EXPECT_TRUE (hasLog ("[OAuth] listener started -> http://127.0.0.1:53684"));

    // After the one callback the listener no longer hands anything over.
    curl (base, target);
    pumpFor (100);
    EXPECT_EQ (events ("OAUTH_CALLBACK").size(), 1u);

    // A provider's error with the page's own state given too: answered with the page, handed over.
    const auto second = startListener ("login-2", "state", "s t/ate");
    ASSERT_TRUE (second.isObject());
    EXPECT_FALSE (second.hasProperty ("state"));
    // Its port is the first free one of the list again (53684, unless the last listener's socket
    // was still closing).
    const auto secondBase = second["redirectUri"].toString().toStdString();
    ASSERT_EQ (secondBase.rfind ("http://127.0.0.1:", 0), 0u) << secondBase;
    const auto errorTarget = std::string ("/cb?error=access_denied&state=s%20t%2Fate");
    EXPECT_NE (output ("curl -s -m 5 '" + secondBase + errorTarget + "'").find ("Listo"), std::string::npos);
    ASSERT_TRUE (pumpUntil ([&] { return events ("OAUTH_CALLBACK").size() == 2; }));
    EXPECT_EQ (events ("OAUTH_CALLBACK").back()["url"].toString().toStdString(), secondBase + errorTarget);

    // A page that takes its state from the native side: only a callback with that state is
    // handed over; a planted code, with another state or none, gets 400 and ends nothing.
    const auto native = startListener ("login-3b", "nativeState", true);
    ASSERT_TRUE (native.isObject());
    const auto state = native["state"].toString();
    EXPECT_EQ (state.length(), 32) << "a fresh random state";
    const auto nativeBase = native["redirectUri"].toString().toStdString();
    EXPECT_EQ (status (curl (nativeBase, "/callback?code=planted&state=wrong")), " 400");
    EXPECT_EQ (status (curl (nativeBase, "/callback?code=planted")), " 400");
    pumpFor (100);
    EXPECT_EQ (events ("OAUTH_CALLBACK").size(), 2u) << "a request with the wrong state is never handed over";
    const auto nativeTarget = "/callback?code=abc123&state=" + state.toStdString();
    EXPECT_EQ (status (curl (nativeBase, nativeTarget)), " 200");
    ASSERT_TRUE (pumpUntil ([&] { return events ("OAUTH_CALLBACK").size() == 3; }));
    EXPECT_EQ (events ("OAUTH_CALLBACK").back()["url"].toString().toStdString(), nativeBase + nativeTarget);
}

TEST_F (ShellOnTheBridge, OutsideLinksOpenOnlyForWebAndMailAddresses)
{
    std::vector<juce::String> opened;
    auto previous = corvantix::web::ponerAbridorExterno ([&opened] (const juce::String& url) { opened.push_back (url); return true; });
    for (const auto* url : { "https://example.com/login?x=1", "http://example.com", "mailto:banda@example.com", "HTTPS://EXAMPLE.COM",
                             "file:///etc/passwd", "/usr/share/applications/firefox.desktop", "firefox.desktop", "javascript:alert(1)",
                             "--help", "https://example.com/\nfile:///etc/passwd", "smb://host/share", "",
                             "mailto:a@example.com?attach=/home/u/.ssh/id_rsa", "MAILTO:a@example.com?subject=x&Attachment=~/.gnupg",
                             "mailto:a@example.com?%61ttach=/etc/shadow", "mailto:a@example.com?subject=attach" })
        send ("OPEN_EXTERNAL_URL", { { "url", url } });
    pumpFor (50);
    corvantix::web::ponerAbridorExterno (std::move (previous));

    const std::vector<juce::String> expected { "https://example.com/login?x=1", "http://example.com", "mailto:banda@example.com", "HTTPS://EXAMPLE.COM",
                                               "mailto:a@example.com?subject=attach" };
    EXPECT_EQ (opened, expected);
    EXPECT_TRUE (hasLog ("[OAuth] OPEN_EXTERNAL_URL (browser launched)"));
    EXPECT_TRUE (hasLog ("[OAuth] OPEN_EXTERNAL_URL rechazada"));
}

TEST_F (ShellOnTheBridge, MenuTitlesComeFromThePageAndItsShortcutsReachThePage)
{
    const auto titleOf = [] (const std::string& key)
    {
        for (const auto& menu : corvantix::mac::menuInstalado())
        {
            if (menu.clave == key)
                return menu.titulo;
            for (const auto& item : menu.elementos)
                if (item.clave == key)
                    return item.titulo;
        }
        return std::string ("(none)");
    };
    // Built at start with the default titles.
    EXPECT_EQ (titleOf ("salir"), "Salir de Corvantix");
    EXPECT_EQ (titleOf ("configuracion"), "Configuraci\xc3\xb3n\xe2\x80\xa6");

    auto* textos = new juce::DynamicObject();
    textos->setProperty ("salir", "");
    textos->setProperty ("edicion", "Editar");
    textos->setProperty ("ayudaDeCorvantix", "Help");
    textos->setProperty ("inventado", "x");
    send ("MAC_MENU_TEXTS", { { "textos", juce::var (textos) } });
    pumpFor (30);
    EXPECT_EQ (titleOf ("salir"), "Salir de Corvantix") << "an empty title keeps the default";
    EXPECT_EQ (titleOf ("edicion"), "Editar");
    EXPECT_EQ (titleOf ("ayudaDeCorvantix"), "Help");
    EXPECT_EQ (titleOf ("inventado"), "(none)");

    // The page's keys pass the shortcut hook first (as the desktop web view hands them over).
    EXPECT_TRUE (corvantix::web::atajoDeTeclado (juce::KeyPress (',', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (corvantix::web::atajoDeTecladoDeCodigo (0, 1, 0));
    EXPECT_FALSE (corvantix::web::atajoDeTeclado (juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 0))) << "copy stays with the page";
    EXPECT_FALSE (corvantix::web::atajoDeTeclado (juce::KeyPress (',', 0, 0)));
    pumpFor (30);
    const auto actions = events ("MAC_MENU_ACTION");
    ASSERT_EQ (actions.size(), 2u);
    EXPECT_EQ (actions[0]["accion"].toString(), "configuracion");
    EXPECT_EQ (actions[1]["accion"].toString(), "ayuda");

    send ("MAC_MENU_TEXTS", {});
    pumpFor (30);
    EXPECT_EQ (titleOf ("edicion"), "Edici\xc3\xb3n") << "no titles: the defaults again";

    // Ctrl+Q asks the page first, as the window's close button does.
    corvantix::web::atajoDeTeclado (juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0));
    pumpFor (30);
    EXPECT_TRUE (main->getQuitHandshake().isPending());
}
