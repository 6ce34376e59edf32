/*
 * Turns the framework's display list into sorted monitor records and into the form the page reads,
 * and converts physical areas back to logical ones. Displays come in through pantallasDelMarco,
 * monitoresDe builds and orders the records, and listaDeMonitoresComoVar serialises them. The
 * source kept in fuente() is shared state: once one is set, both the listing and areaLogica follow
 * it, so the two agree on the same displays.
 */
#include "app/services/MonitorList.h"

#include <algorithm>
#include <cmath>

namespace corvantix::ventana_de_proyeccion
{
namespace
{
FuenteDePantallas& fuente()
{
    static FuenteDePantallas f;
    return f;
}

juce::String base64 (const juce::String& text) { return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8()); }
} // namespace

// A display without a matching screen keeps its corner id and has empty name and connection texts.
std::vector<MonitorDelSistema> monitoresDe (const std::vector<PantallaDelMarco>& displays, const std::vector<PantallaDelSistema>& pantallas)
{
    std::vector<MonitorDelSistema> out;
    for (const auto& d : displays)
    {
        MonitorDelSistema m;
        // The id comes from the physical corner, so a display at 1920,0 becomes "juce:1920,0" and
        // gets the same id whenever it returns to that position.
        m.id = "juce:" + juce::String (d.topLeftPhysical.x) + "," + juce::String (d.topLeftPhysical.y);
        // totalArea is logical, so its size is multiplied by the scale: 1280 x 720 at 1.5 gives
        // 1920 x 1080. The corner is already physical and is not scaled.
        m.area = { d.topLeftPhysical.x, d.topLeftPhysical.y, (int) std::lround (d.totalArea.getWidth() * d.scale),
                   (int) std::lround (d.totalArea.getHeight() * d.scale) };
        m.principal = d.isMain;
        // The two lists are paired by exact equality of the logical rectangles; their order plays
        // no part.
        const auto match = std::find_if (pantallas.begin(), pantallas.end(), [&] (const PantallaDelSistema& p) { return p.frame == d.totalArea; });
        if (match != pantallas.end())
        {
            if (match->uuid.isNotEmpty())
                m.id = "mac:" + match->uuid;
            m.nombre = match->nombre;
            m.conexion = match->interna ? "interna" : "";
        }
        out.push_back (m);
    }
    std::stable_sort (out.begin(), out.end(), [] (const MonitorDelSistema& a, const MonitorDelSistema& b)
    {
        // A main monitor at x = 1920 still sorts before another at x = 0; position only decides
        // between monitors with the same flag.
        if (a.principal != b.principal)
            return a.principal;
        if (a.area.getX() != b.area.getX())
            return a.area.getX() < b.area.getX();
        return a.area.getY() < b.area.getY();
    });
    return out;
}

void ponerFuenteDePantallas (FuenteDePantallas f) { fuente() = std::move (f); }

std::vector<PantallaDelMarco> pantallasDelMarco()
{
    if (fuente())
        return fuente()();
    std::vector<PantallaDelMarco> out;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        out.push_back ({ d.totalArea, d.topLeftPhysical, d.scale, d.isMain });
    return out;
}

std::vector<MonitorDelSistema> listarMonitoresDelSistema() { return monitoresDe (pantallasDelMarco(), {}); }

juce::var listaDeMonitoresComoVar (const std::vector<MonitorDelSistema>& monitores)
{
    juce::Array<juce::var> out;
    for (const auto& m : monitores)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", m.id);
        // The base64 copies carry the UTF-8 bytes of the same text, without a terminator.
        o->setProperty ("idB64", base64 (m.id));
        o->setProperty ("nombre", m.nombre);
        o->setProperty ("nombreB64", base64 (m.nombre));
        o->setProperty ("ancho", m.area.getWidth());
        o->setProperty ("alto", m.area.getHeight());
        o->setProperty ("conexion", m.conexion);
        o->setProperty ("principal", m.principal);
        out.add (juce::var (o));
    }
    return juce::var (out);
}

juce::Rectangle<int> areaLogica (const juce::Rectangle<int>& physical)
{
    // The framework knows nothing of injected displays, so its own conversion would not fit them.
    // The display is found by its corner; when none has it, the area comes back unchanged.
    if (fuente())
    {
        // An injected display list: convert with its own scale.
        for (const auto& d : fuente()())
            if (d.topLeftPhysical == physical.getPosition())
                return { d.totalArea.getX(), d.totalArea.getY(), (int) std::lround (physical.getWidth() / d.scale),
                         (int) std::lround (physical.getHeight() / d.scale) };
        return physical;
    }
    return juce::Desktop::getInstance().getDisplays().physicalToLogical (physical);
}

void NumeroDeIdentificar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font ((float) getHeight() * 0.7f, juce::Font::bold));
    g.drawText (juce::String (numero), getLocalBounds(), juce::Justification::centred, false);
}
} // namespace corvantix::ventana_de_proyeccion
