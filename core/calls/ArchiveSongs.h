#pragma once

#include <string>
#include <vector>

/** Whether the paths of a dropped archive or folder form one song or one song per
    subfolder, and which paths belong to each. Single wrapping folders are descended; a
    folder splits into songs only on a sign that its subfolders are songs of their own
    (twin zips, stem names shared across folders, several click or guide folders). Reads
    no files. Pure.
*/
namespace corvantix::song
{
    struct CancionDelArchivo
    {
        std::string nombre;
        std::vector<std::string> rutas;   // exactly as given, in input order
        bool operator== (const CancionDelArchivo&) const = default;
    };

    struct CancionesDelArchivo
    {
        std::vector<CancionDelArchivo> canciones;
        bool varias = false;   // split into one song per subfolder
    };

    CancionesDelArchivo cancionesDelArchivo (const std::vector<std::string>& rutas);
}
