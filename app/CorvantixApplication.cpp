/*
 * Brings the application up and down, and runs its main window. Start-up goes from process-wide
 * settings through the log, the early page and the background sweep to the window, and shutdown
 * takes these down so that nothing is called after what it uses has gone. Quitting by the close
 * button or by the system goes through the main component, which is asked to let the front end
 * quit; the application quits directly when there is no such component.
 */
#include "app/CorvantixApplication.h"
#include "engine/diagnostics/AudioEventLog.h"

#include "app/MainComponent.h"
#include "app/shell/CrashHandler.h"
#include "app/updates/Updater.h"
#include "app/WindowGeometry.h"
#include "storage/StorageRoot.h"
#include "storage/Sweeps.h"
#include "app/GpuModeManager.h"
#include "app/webview/EarlyPage.h"
#include "app/webview/WebKitGtkView.h"
#include "platform/linux/SystemServices.h"
#include "platform/linux/DetachedThread.h"
#include "platform/json/Utf8Text.h"

#include <csignal>

void CorvantixApplication::initialise (const juce::String&)
{
    // The desktop first, while the process has one thread: making it runs the desktop's
    // settings tool through fork(), and the child allocates before its exec. A child forked
    // while another thread held an allocator lock would wait on it for ever (the sanitizers'
    // allocators take no care of fork).
    juce::Desktop::getInstance();

    // The update framework's start-up hook: whatever it throws, start-up goes on.
    try
    {
        corvantix::updates::alArrancar();
    }
    catch (...)
    {
    }
    corvantix::installCrashHandler();

    if (corvantix::json::environmentText ("CORVANTIX_LOG_FILE", "0") == "1")
    {
        const auto logs = corvantix::storage::getRoot().getChildFile ("logs");
        logs.createDirectory();
        // JUCE keeps a bare pointer to the current logger, so it is cleared before nativeLog is
        // replaced. The size limit of 0 makes the log file start empty on each run.
        juce::Logger::setCurrentLogger (nullptr);
        nativeLog = std::make_unique<juce::FileLogger> (logs.getChildFile ("native.log"), "Corvantix nativo", 0);
        juce::Logger::setCurrentLogger (nativeLog.get());
        juce::Logger::writeToLog ("[LOG] archivo de registro nativo activo");
    }

    // By default, writing to a pipe or socket whose reader has gone ends the process; ignored, the
    // write fails with an error instead.
    std::signal (SIGPIPE, SIG_IGN);

    // The page before anything else is built: the web process starts and reads the front end
    // while the window, the engine and the services are, and the window takes the view over.
    if (corvantix::web::instalarWebKitSiHayPantalla())
    {
        GpuModeManager::getInstance().loadAndMarkBoot();   // before the web view exists
        corvantix::web::empezarLaPaginaPronto (AppOnlyBrowser::backendSetup (MainComponent::opcionesConProveedor ({})), MainComponent::urlDeLaPagina());
    }

    const auto root = corvantix::storage::getRoot();
    const auto startTime = juce::Time::getCurrentTime();
    // The sweeps run apart so that a full disk folder does not hold up the window. The root and
    // the time are captured by value, as the thread may outlive this call.
    corvantix::threads::launchDetached ([root, startTime]
    {
        const auto count = corvantix::sweep::barrerTemporales (root, startTime);
        if (count >= 1)
            juce::Logger::writeToLog ("[TMP] al arrancar se barrieron " + juce::String (count) + " entradas de tmp/");
        const auto left = corvantix::sweep::barrerTemporalesDeTrabajosCortados (root, startTime);
        if (left >= 1)
            juce::Logger::writeToLog ("[TMP] al arrancar se borraron " + juce::String (left) + " temporales de trabajos cortados");
    });

    corvantix::mac::mantenerActivo (true);

    mainWindow = std::make_unique<MainWindow> ("Corvantix");
    // Made after the window, so a termination request finds a main component to ask.
    termination = std::make_unique<TerminationRequest> ([this] { systemRequestedQuit(); });

    corvantix::mac::escucharLaSuspension ([this] (bool goingToSleep)
    {
        // The window and its content are looked up at each event, not captured, as either may be
        // gone by then.
        if (mainWindow != nullptr)
            if (auto* content = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
                content->getAudioEngine().getAudioLog().anotarLaEnergiaDelEquipo (goingToSleep);
    });
}

// The order matters: the suspension listener and the termination request go before the window that
// their callbacks look at, and the early page is closed after the window that took its view. The
// logger comes last so that the destructors before it can still write, and it is unset before it
// is freed.
void CorvantixApplication::shutdown()
{
    corvantix::mac::mantenerActivo (false);
    corvantix::mac::dejarDeEscucharLaSuspension();
    termination = nullptr;
    mainWindow = nullptr;
    corvantix::web::cerrarLaPaginaTemprana();
    juce::Logger::setCurrentLogger (nullptr);
    nativeLog = nullptr;
}

void CorvantixApplication::anotherInstanceStarted (const juce::String&)
{
    // A second start may arrive while there is no window, before it is built or after it is
    // destroyed.
    if (mainWindow == nullptr)
        return;
    mainWindow->setMinimised (false);
    mainWindow->toFront (true);
}

void CorvantixApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        if (auto* content = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        {
            // Returning without quit() leaves the application running until the front end has had
            // its say.
            content->requestFrontendQuit();
            return;
        }
    quit();
}

//==============================================================================
CorvantixApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name, juce::Colour (0xff050505), 0, true)
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);
    // The window takes ownership of the component and takes its size from it; applyWindowFit
    // starts from that size. Showing the window comes last, so it first appears already fitted.
    setContentOwned (new MainComponent(), true);
    setResizable (true, false);
    applyWindowFit();
    setVisible (true);
}

void CorvantixApplication::MainWindow::applyWindowFit()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (getScreenBounds(), true);
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return;

    // The user area leaves out the desktop's panels and docks.
    const auto area = display->userArea;
    const corvantix::window::Rect work { area.getX(), area.getY(), area.getWidth(), area.getHeight() };
    const auto minimum = corvantix::window::effectiveMinimumSize ({ 1024, 768 }, work);
    // Worked out before the limits are set, since setting them can itself resize the window. For
    // the same reason setBounds comes last.
    const auto b = corvantix::window::fitInitialBounds (work, { getWidth(), getHeight() }, { 1024, 768 });
    setResizeLimits (minimum.width, minimum.height, 8192, 8192);
    setBounds (b.x, b.y, b.width, b.height);
}

// The window is not closed here: it stays until the application shuts down.
void CorvantixApplication::MainWindow::closeButtonPressed()
{
    if (auto* content = dynamic_cast<MainComponent*> (getContentComponent()))
        content->requestFrontendQuit();
    else if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

void CorvantixApplication::MainWindow::minimisationStateChanged (bool isNowMinimised)
{
    DocumentWindow::minimisationStateChanged (isNowMinimised);
    // Called on both minimising and restoring; the repaint is asked for on restoring.
    if (! isNowMinimised)
        if (auto* content = dynamic_cast<MainComponent*> (getContentComponent()))
            content->forceWebViewRepaintAfterRestore();
}

void CorvantixApplication::MainWindow::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();
    // Also called on losing focus, when the page must not take the keyboard back.
    if (isActiveWindow())
        if (auto* content = dynamic_cast<MainComponent*> (getContentComponent()))
            content->devolverElTecladoALaPagina();
}
