/*
 * Adapts the projection commands to the window manager, which does the work; the host itself only
 * unpacks the open message and names a folder.
 */
#pragma once

#include "app/services/GestorDeLaVentanaDeProyeccion.h"
#include "storage/StorageRoot.h"
#include "bridge/commands/ProjectionCommands.h"

/** The projection commands served by the main component's window manager. */
class MainProjectionHost : public ProjectionCommandsHost
{
public:
    explicit MainProjectionHost (GestorDeLaVentanaDeProyeccion& g) : gestor (g) {}

    void listarMonitores (const juce::var& id) override { gestor.listarMonitores (id); }
    void identificarMonitores() override { gestor.identificarMonitores(); }
    void abrirVentana (const juce::var& m) override
    {
        /* A message without "modo" yields an empty string, which is passed on as the mode. */
        gestor.abrir (corvantix::ventana_de_proyeccion::textoDelJson (m, "monitorId"), m.getProperty ("modo", {}).toString());
    }
    void enviarAVentana (const juce::var& m) override { gestor.enviar (m); }
    void cerrarVentana() override { gestor.cerrar(); }
    void volverAlModoNormal() override { gestor.volverAlModoNormal(); }
    /* Builds the path only; the folder is not created here. */
    juce::File carpetaDeLosPreparados() override { return corvantix::storage::getRoot().getChildFile ("Proyeccion"); }

private:
    /* Not owned, so the manager has to outlive this host. */
    GestorDeLaVentanaDeProyeccion& gestor;
};
