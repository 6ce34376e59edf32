#pragma once

#include "app/webview/WebViewBackend.h"

#include <memory>

/**
    The main window's page, started on WebKitGTK before the window exists: the web process
    starts and reads the front end while the window, the engine and the services are built,
    and the window's browser takes the view over once it is made. The view answers nothing
    before then (see WebKitGtkView::startEarly). One at a time; message thread.
*/
namespace corvantix::web
{
/** Starts the page on setup at url, once WebKitGTK is the back end (instalarWebKitSiHayPantalla
    said so); false, and nothing started, when a started page waits already. */
bool empezarLaPaginaPronto (const BackendSetup& setup, const juce::String& url);

/** Whether a started page waits to be taken. */
bool hayUnaPaginaTemprana();

/** The started page, for the browser whose setup is the one it was started on; nullptr when
    none waits, or it was started on another setup (it is then closed). Once. */
std::unique_ptr<WebViewBackend> tomarLaPaginaTemprana (const BackendSetup& setup);

/** Closes a started page nobody took. */
void cerrarLaPaginaTemprana();
} // namespace corvantix::web
