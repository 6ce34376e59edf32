#pragma once

#include "bridge/ActionTable.h"

/** What the projection window and monitor commands need of their owner. */
class ProjectionCommandsHost
{
public:
    virtual ~ProjectionCommandsHost() = default;
    virtual void listarMonitores (const juce::var& requestId) = 0;
    virtual void identificarMonitores() = 0;
    /** Opens the window on the message's monitor ("monitorIdB64" or "monitorId") in its "modo". */
    virtual void abrirVentana (const juce::var& message) = 0;
    virtual void enviarAVentana (const juce::var& message) = 0;
    virtual void cerrarVentana() = 0;
    virtual void volverAlModoNormal() = 0;
    /** The folder of prepared projection material. */
    virtual juce::File carpetaDeLosPreparados() = 0;
};

/** The projection window on another monitor, the monitor list and the dropout brake. */
void registerProjectionCommandHandlers (ActionTable& table, ProjectionCommandsHost& host);
