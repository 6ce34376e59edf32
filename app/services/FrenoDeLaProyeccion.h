#pragma once

#include <cstdint>

namespace corvantix::proyeccion
{
/** Trips when two audio dropouts fall within 60 seconds, so the projection can drop to a
    minimal mode; it stays tripped until re-armed. Time never runs backwards for it. */
class FrenoDeLaProyeccion
{
public:
    static constexpr double ventanaSeg = 60.0;
    static constexpr int umbral = 2;

    /** True exactly when this reading trips the brake. */
    bool registrar (double ahoraSeg, int64_t nuevos);
    void volverAlModoNormal();
    /** Back to the state of a new window: no times, no last time, not tripped. */
    void reiniciar();
    bool disparado() const noexcept { return tripped; }

private:
    void anotar (double t);

    double tiempos[2] = { 0.0, 0.0 };
    int cuenta = 0;
    double ultimoAhora = 0.0;
    bool hayUltimo = false;
    bool tripped = false;
};
} // namespace corvantix::proyeccion
