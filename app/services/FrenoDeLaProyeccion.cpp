/*
 * Keeps the times of at most two dropouts and trips when both lie within the window.
 */
#include "app/services/FrenoDeLaProyeccion.h"

namespace corvantix::proyeccion
{
void FrenoDeLaProyeccion::anotar (double t)
{
    if (cuenta == 2)
    {
        tiempos[0] = tiempos[1];
        cuenta = 1;
    }
    tiempos[cuenta++] = t;
}

bool FrenoDeLaProyeccion::registrar (double ahora, int64_t n)
{
    // A clock that steps back is held at the latest time seen, so no age turns negative.
    if (hayUltimo && ultimoAhora > ahora)
        ahora = ultimoAhora;
    ultimoAhora = ahora;
    hayUltimo = true;
    if (n <= 0 || tripped)
        return false;

    int kept = 0;
    for (int i = 0; i < cuenta; ++i)
        if (ahora - tiempos[i] <= ventanaSeg)
            tiempos[kept++] = tiempos[i];
    cuenta = kept;

    anotar (ahora);
    // Two entries are enough to trip, so a reading of 5 counts as 2.
    if (n >= 2)
        anotar (ahora);
    // The last one landed second: two dropouts within the window.
    if (cuenta == umbral)
    {
        tripped = true;
        return true;
    }
    return false;
}

void FrenoDeLaProyeccion::volverAlModoNormal()
{
    // The last time stays, unlike in reiniciar.
    tripped = false;
    cuenta = 0;
}

void FrenoDeLaProyeccion::reiniciar()
{
    *this = FrenoDeLaProyeccion();
}
} // namespace corvantix::proyeccion
