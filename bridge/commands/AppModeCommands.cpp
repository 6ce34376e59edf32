/*
 * Turns page messages about start-up and mode into calls on the host, which reaches both the
 * engine and the page. Choosing player mode or asking for practice starts the engine, and the
 * page's ready signal gets a reply that depends on how far that start has come. Handlers capture
 * the host by reference, so it must outlive the table.
 */
#include "bridge/commands/AppModeCommands.h"

#include "storage/RememberedMode.h"

void registerAppModeHandlers (ActionTable& table, AppLifecycleHost& host)
{
    table.add ("SET_APP_MODE", [&host] (const juce::var& m)
    {
        const auto mode = m.getProperty ("mode", {}).toString();
        // An unknown or missing mode returns before anything is stored, so the remembered mode
        // stays as it was.
        if (mode != "player" && mode != "charts")
            return;
        corvantix::modo_recordado::guardar (mode);
        host.sendDebugMessage ("[APP-MODE] " + mode + (host.isEngineLaunched() ? " (motor ya lanzado)" : " (motor en espera)"));
        // Charts mode is remembered and logged but makes no engine call, so an engine already
        // launched is left alone.
        if (mode == "player")
            host.lanzarMotor ("SET_APP_MODE");
    });

    table.add ("ENCENDER_MOTOR_DE_PRACTICA", [&host] (const juce::var&)
    {
        host.sendDebugMessage (juce::String ("[PRACTICA] encender el motor")
                               + (host.isEngineLaunched() ? " (ya lanzado)" : " (estaba en espera)"));
        host.lanzarMotor ("practica");
    });

    table.add ("FRONTEND_READY", [&host] (const juce::var&)
    {
        host.markBootSuccessful();
        host.closeProjectionWindow();
        host.devolverElTecladoALaPaginaLuego();

        const bool ready = host.isEngineReady();
        const bool launched = host.isEngineLaunched();
        host.sendDebugMessage (juce::String ("[FRONTEND-READY] received from JS | initialiseComplete=") + (ready ? "Y" : "N")
                               + " | motorLanzado=" + (launched ? "Y" : "N"));
        // Ready gets the full reply and not launched gets the engine-off one; launched but not yet
        // ready gets no reply from this handler.
        if (ready)
        {
            host.sendToFrontend (host.backendReady());
            host.sendDebugMessage ("[FRONTEND-READY] re-emitted BACKEND_READY (initialise() had finished before JS listener wired)");
        }
        else if (! launched)
        {
            host.sendToFrontend (host.backendReadyEngineOff());
            host.sendDebugMessage (juce::String::fromUTF8 ("[FRONTEND-READY] BACKEND_READY sin motor (engineOff) \xe2\x80\x94 motor en espera hasta SET_APP_MODE player"));
        }
    });

    table.add ("FULL_RESET", [&host] (const juce::var&) { host.fullResetLuego(); });
}
