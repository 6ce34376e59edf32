#pragma once

#include "bridge/ActionTable.h"

/** What the app-mode and front-end lifecycle commands need of the main component. */
struct AppLifecycleHost
{
    virtual ~AppLifecycleHost() = default;
    virtual bool isEngineLaunched() const = 0;
    virtual bool isEngineReady() const = 0;
    virtual void lanzarMotor (const juce::String& reason) = 0;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    virtual void sendToFrontend (const juce::var& message) = 0;
    virtual juce::var backendReady() const = 0;
    virtual juce::var backendReadyEngineOff() const = 0;
    virtual void markBootSuccessful() = 0;
    virtual void closeProjectionWindow() = 0;
    /** Posted: focus back to the page once the dispatcher has returned. */
    virtual void devolverElTecladoALaPaginaLuego() = 0;
    /** Posted: silence everything the engine plays. */
    virtual void fullResetLuego() = 0;
};

/** SET_APP_MODE, ENCENDER_MOTOR_DE_PRACTICA, FRONTEND_READY and FULL_RESET. */
void registerAppModeHandlers (ActionTable& table, AppLifecycleHost& host);
