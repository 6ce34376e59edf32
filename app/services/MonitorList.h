#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The monitors the projection window can be put on, with ids that survive reconnection,
    in a fixed order (the main one first, then left to right, top to bottom). Message thread. */
namespace corvantix::ventana_de_proyeccion
{
/** One display as the framework gives it: logical area, physical corner, scale, main flag. */
struct PantallaDelMarco
{
    juce::Rectangle<int> totalArea;
    juce::Point<int> topLeftPhysical;
    double scale = 1.0;
    bool isMain = false;
};

/** One screen as the operating system names it. This system gives neither display UUIDs
    nor localized names, so the list is empty here and every monitor keeps its "juce:" id. */
struct PantallaDelSistema
{
    juce::String uuid, nombre;
    bool interna = false;
    juce::Rectangle<int> frame;
};

struct MonitorDelSistema
{
    juce::String id, nombre, conexion;
    juce::Rectangle<int> area; // physical pixels
    bool principal = false;
};

/** The ordered list from the framework's displays and the system's screens. */
std::vector<MonitorDelSistema> monitoresDe (const std::vector<PantallaDelMarco>& displays, const std::vector<PantallaDelSistema>& pantallas);

/** Where the displays come from: the framework's by default. Monitors cannot be plugged in
    on a virtual display, so tests put a source of their own here; empty restores the default. */
using FuenteDePantallas = std::function<std::vector<PantallaDelMarco>()>;
void ponerFuenteDePantallas (FuenteDePantallas fuente);
std::vector<PantallaDelMarco> pantallasDelMarco();

std::vector<MonitorDelSistema> listarMonitoresDelSistema();

/** The list as the page reads it. */
juce::var listaDeMonitoresComoVar (const std::vector<MonitorDelSistema>& monitores);

/** A physical area in the framework's logical coordinates. */
juce::Rectangle<int> areaLogica (const juce::Rectangle<int>& physical);

/** A monitor's number, large, while the user identifies the monitors. */
class NumeroDeIdentificar : public juce::Component
{
public:
    explicit NumeroDeIdentificar (int n) : numero (n) {}
    int getNumero() const noexcept { return numero; }
    void paint (juce::Graphics& g) override;

private:
    int numero;
};
} // namespace corvantix::ventana_de_proyeccion
