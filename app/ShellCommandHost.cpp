/*
 * Connects the page's shell commands and the native menu to window, crash, login and update
 * services. start() installs the global menu and shortcut handlers, and the destructor replaces
 * them with empty ones. Work that answers later copies the callback it needs and, except for
 * update progress events, a safe pointer to the owner, so a reply arriving after the owner is gone
 * is discarded.
 */
#include "app/ShellCommandHost.h"

#include "app/shell/CrashHandler.h"
#include "app/shell/MenuBar.h"
#include "app/shell/WindowServices.h"
#include "storage/StorageRoot.h"
#include "app/updates/Updater.h"
#include "app/webview/KeyShortcuts.h"
#include "app/webview/SystemBrowser.h"
#include "platform/json/Utf8Text.h"

MainShellHost::MainShellHost (Wiring w) : wiring (std::move (w)) {}

MainShellHost::~MainShellHost()
{
    // The native actions handler captures this, so it has to be replaced before the host goes
    // away.
    corvantix::web::ponerAtajosDeTeclado ({});
    corvantix::mac::ponerAccionesNativas ({});
    corvantix::mac::instalarMenu ({}, {});
}

void MainShellHost::start()
{
    installMenu ({});
    // Reaches nativeMenuAction directly, whereas a key from the installed menu's callback is sent
    // to the page as a message.
    corvantix::mac::ponerAccionesNativas ([this] (const std::string& key) { nativeMenuAction (key); });
    corvantix::web::ponerAtajosDeTeclado ([] (const juce::KeyPress& key) { return corvantix::mac::atajoDelMenu (key); });
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    // The last argument is worked out from two folders: the one holding the executable and
    // .local/share under the user's home.
    wiring.marker.arrancar (SesionViva::archivoDeLaMarca(), corvantix::updates::currentVersion(),
                            corvantix::observability::esCompilacionInstalada (program.getFullPathName().toStdString(), base.getFullPathName().toStdString()));
}

void MainShellHost::minimizeWindow() { corvantix::mac::minimizar (&wiring.owner); }
void MainShellHost::toggleMaximizeWindow() { corvantix::mac::dobleClicEnLaBarra (&wiring.owner); }
void MainShellHost::beginWindowDrag() { corvantix::mac::empezarArrastre (&wiring.owner); }

void MainShellHost::installMenu (const std::map<std::string, std::string>& titles)
{
    juce::Component::SafePointer<juce::Component> safe (&wiring.owner);
    auto send = wiring.jsonOnly;
    // Captures copies instead of this, so the callback does not depend on the host's lifetime.
    // Calling installMenu again with other titles installs a fresh callback of the same kind.
    corvantix::mac::instalarMenu (titles, [safe, send] (const std::string& key)
    {
        if (safe.getComponent() == nullptr)
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "MAC_MENU_ACTION");
        // The key is a std::string of UTF-8 bytes, so it is converted explicitly before going into
        // the message.
        o->setProperty ("accion", corvantix::json::textFromUtf8Checked (key));
        send (juce::var (o));
    });
}

void MainShellHost::nativeMenuAction (const std::string& key)
{
    // Closing the window asks to quit just as the quit item does; neither ends the program here. A
    // key that matches no branch is ignored.
    if (key == "salir" || key == "cerrarVentana")
        wiring.requestQuit();
    else if (key == "minimizar" || key == "ocultar")
        minimizeWindow();
    else if (key == "zoom") // the menu's item zooms whatever the title bar's double click does
        corvantix::mac::hacerZoom (&wiring.owner);
    else if (key == "pantallaCompleta")
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (wiring.owner.getTopLevelComponent()))
            window->setFullScreen (! window->isFullScreen());
}

// The return value tells JUCE whether the key was used; false lets it travel on to other
// components.
bool MainShellHost::keyPressed (const juce::KeyPress& key, juce::Component*) { return corvantix::mac::atajoDelMenu (key); }

juce::File MainShellHost::crashFolder() { return corvantix::storage::getRoot().getChildFile ("crashes"); }

juce::Array<juce::File> MainShellHost::pendingCrashDumps() { return corvantix::listPendingCrashDumps(); }

void MainShellHost::answerPreviousSession (const juce::String& requestId)
{
    juce::Component::SafePointer<juce::Component> safe (&wiring.owner);
    auto send = wiring.jsonOnly;
    wiring.marker.contestarALaInterfaz (requestId, [safe, send] (juce::var answer)
    {
        if (safe.getComponent() != nullptr)
            send (answer);
    });
}

bool MainShellHost::startLoginListener (bool nativeState)
{
    juce::Component::SafePointer<juce::Component> safe (&wiring.owner);
    auto send = wiring.shared;
    // The result is that of starting the listener, not of the login, which arrives later as
    // OAUTH_CALLBACK. That message goes out through the shared sender, unlike the menu and update
    // replies.
    return wiring.login.start ([safe, send] (juce::String address)
    {
        if (safe.getComponent() == nullptr)
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "OAUTH_CALLBACK");
        o->setProperty ("url", address);
        send (juce::var (o));
    }, nativeState);
}

bool MainShellHost::openExternalUrl (const juce::String& url) { return corvantix::web::abrirEnlaceExterno (url); }

void MainShellHost::checkForUpdates()
{
    juce::Component::SafePointer<juce::Component> safe (&wiring.owner);
    auto send = wiring.jsonOnly;
    // Taken apart from the reply sender because these events come from worker threads. The sink
    // may be empty, so it is tested before each call, and the owner's safe pointer is not
    // consulted on that path.
    auto sink = wiring.anyThread;
    corvantix::updates::checkForUpdatesAsync (corvantix::updates::releaseFeedEndpoint(), [safe, send] (juce::String version)
    {
        if (safe.getComponent() == nullptr)
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "UPDATE_AVAILABLE");
        o->setProperty ("version", version);
        send (juce::var (o));
    }, [sink] (const juce::var& event) { if (sink) sink ("fromNative", event); });
}

void MainShellHost::applyUpdate()
{
    auto sink = wiring.anyThread;
    // Nothing is returned to the caller: progress and refusals reach the page only as events
    // through the sink.
    corvantix::updates::applyUpdateAsync (corvantix::updates::releaseFeedEndpoint(), [sink] (const juce::var& event) { if (sink) sink ("fromNative", event); });
}
