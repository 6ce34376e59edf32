/*
 * Passes the page's projection window and monitor commands to ProjectionCommandsHost, directly
 * within the dispatch. The one command with work of its own here deletes the folder of prepared
 * material that the host names.
 */
#include "bridge/commands/ProjectionCommands.h"

void registerProjectionCommandHandlers (ActionTable& table, ProjectionCommandsHost& host)
{
    // The id goes on as a raw var, so a number stays a number and a text stays a text for the
    // host.
    table.add ("LISTAR_MONITORES", [&host] (const juce::var& m) { host.listarMonitores (m.getProperty ("id", {})); });
    table.add ("IDENTIFICAR_MONITORES", [&host] (const juce::var&) { host.identificarMonitores(); });
    table.add ("ABRIR_VENTANA_DE_PROYECCION", [&host] (const juce::var& m) { host.abrirVentana (m); });
    table.add ("ENVIAR_A_LA_VENTANA_DE_PROYECCION", [&host] (const juce::var& m) { host.enviarAVentana (m); });
    table.add ("CERRAR_VENTANA_DE_PROYECCION", [&host] (const juce::var&) { host.cerrarVentana(); });
    table.add ("VOLVER_AL_MODO_NORMAL_DE_LA_PROYECCION", [&host] (const juce::var&) { host.volverAlModoNormal(); });
    table.add ("BORRAR_PREPARADOS_DE_LA_PROYECCION", [&host] (const juce::var&)
    {
        // When the folder does not exist there is nothing to delete, and the handler returns
        // without a log entry.
        const auto folder = host.carpetaDeLosPreparados();
        if (! folder.isDirectory())
            return;
        // A link in there is removed, never followed.
        folder.deleteRecursively (false);
        juce::Logger::writeToLog ("BORRAR_PREPARADOS_DE_LA_PROYECCION: carpeta borrada");
    });
}
