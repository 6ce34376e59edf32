/*
 * Turns a routing message from the page into output channels for the buses and reopens the device
 * when it has too few or too many channels open. Two maps carry the state: rutasPedidas keeps what
 * was asked, rutasEnUso what the open output can carry, and the second is rebuilt from the first
 * whenever an output is opened again. A message is checked against the device first, then stored,
 * then the channels are opened, and last the routes are fitted and reported. Storing comes before
 * opening because the reopen itself runs the fitting step.
 */
#include "engine/devices/OutputDevices.h"

#include "platform/json/MessageNumbers.h"

namespace corvantix::devices
{

namespace
{
// Counts the active bits, so channels 0, 1 and 4 give 3, where openOutputs gives 5 for the same
// set. With no device both give 0.
int activeOutputs (juce::AudioIODevice* device)
{
    return device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
}

// Highest open channel plus one, which is the length of a range starting at 0 that covers each
// open channel; getHighestBit is -1 for an empty set, so that case gives 0.
int openOutputs (juce::AudioIODevice* device)
{
    return device != nullptr ? device->getActiveOutputChannels().getHighestBit() + 1 : 0;
}

// One route as parsed, with a zero-based first channel. The defaults are what click, guide and pad
// get when the message leaves them out: stereo from channel 0.
struct PendingRoute
{
    juce::String name;
    int first = 0;
    bool stereo = true;
};
} // namespace

// Identifies the open output together with its channel count, rate and buffer size.
// ensureOutputChannels remembers a refusal under this key, so a change in one of these parts makes
// it try again.
juce::String OutputDevices::claveDeLaSalidaAbierta() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return {};
    return device->getTypeName() + "|" + device->getName() + "|" + juce::String (device->getOutputChannelNames().size()) + "|"
         + juce::String (device->getCurrentSampleRate()) + "|" + juce::String (device->getCurrentBufferSizeSamples());
}

// Anything but an object is ignored without an answer. A routing that needs more channels than the
// device lists is refused before rutasPedidas is touched, so the earlier routes stay in force.
void OutputDevices::setBusRouting (const juce::var& routing)
{
    auto* object = routing.getDynamicObject();
    if (object == nullptr)
        return;
    std::vector<PendingRoute> routes;
    // Highest channel number needed, counted from 1: stereo [2, 3] gives 4, mono [4] gives 5, and
    // stereo with the single channel [2] takes its neighbour too and also gives 4.
    int maxNeeded = 1;
    for (const auto& property : object->getProperties())
    {
        const auto& value = property.value;
        // A missing or unknown mode counts as stereo, since just the exact text MONO selects mono.
        const bool stereo = value.getProperty ("mode", {}).toString() != "MONO";
        const auto* channels = value.getProperty ("channels", {}).getArray();
        const int first = channels != nullptr && ! channels->isEmpty() ? corvantix::json::toInt (channels->getReference (0)) : 0;
        if (stereo && channels != nullptr && channels->size() >= 2)
            maxNeeded = juce::jmax (maxNeeded, corvantix::json::toInt (channels->getReference (1)) + 1);
        else
            maxNeeded = juce::jmax (maxNeeded, first + (stereo ? 1 : 0) + 1);
        // A negative channel number cannot name an output: it routes to the first pair.
        routes.push_back ({ property.name.toString(), juce::jmax (0, first), stereo });
    }

    auto* device = deviceManager.getCurrentAudioDevice();
    // With no device open, two outputs are assumed, so a stereo route on 1-2 is still accepted and
    // stored for later.
    const int available = device != nullptr ? juce::jmin (30, device->getOutputChannelNames().size()) : 2;
    if (maxNeeded > available)
    {
        sendDebugMessage ("[CFG-FIX] setBusRouting REJECTED: needs " + juce::String (maxNeeded) + " channels, device has " + juce::String (available));
        sendConfigError ("setBusRouting", "Routing requiere " + juce::String (maxNeeded) + " canales pero el dispositivo solo tiene "
                                              + juce::String (available));
        return;
    }
    const int open = openOutputs (device);
    sendDebugMessage ("[BUS-ROUTING] maxChannelNeeded=" + juce::String (maxNeeded) + " | availableChannels=" + juce::String (available)
                      + " | abiertas=" + juce::String (open));

    // The routes are kept as the page asked for them: an output with fewer channels later sends
    // what does not fit to 1-2, and an output that has them again gets them back.
    PendingRoute click { "click" }, guide { "guide" }, pad { "pad" };
    for (const auto& r : routes)
    {
        if (r.name == "click") click = r;
        else if (r.name == "guide") guide = r;
        else if (r.name == "pad") pad = r;
        // Entries are overwritten one by one, so a name that the message does not mention keeps
        // its earlier route. The four entries written after the loop are different: they are set
        // on each accepted message, from the defaults if need be.
        rutasPedidas[r.name] = { r.first, r.stereo };
    }
    rutasPedidas["metronomeTap"] = { click.first, click.stereo };
    rutasPedidas["cueTap"] = { guide.first, guide.stereo };
    rutasPedidas["pads"] = { pad.first, pad.stereo };
    rutasPedidas["countIn"] = { click.first, click.stereo };

    // A plain stereo routing on an output with at most two channels open needs no reopen. The
    // second test covers the way back: with 6 open and 2 needed, the output is reopened with
    // fewer.
    if (device != nullptr && (maxNeeded >= 3 || open >= 3))
    {
        // While this is set, the fitting step run by the reopen keeps quiet towards the page; the
        // call after this block then sends the single message. The old value returns at the end of
        // the scope.
        const juce::ScopedValueSetter<bool> enRuteo (ruteando, true);
        ensureOutputChannels (maxNeeded);
    }
    ajustarLasRutasALaSalida ("setBusRouting", true);
    juce::Logger::writeToLog ("AudioEngine: Bus routing updated (16 groups). Max channel: " + juce::String (maxNeeded));
}

// How many channels a new device should be asked for. It starts at 2, a stereo route from 4 raises
// it to 6 and a mono one from 4 to 5, and the router's own limit caps it.
int OutputDevices::canalesDeLasRutasPedidas() const
{
    int canales = 2;
    for (const auto& [name, ruta] : rutasPedidas)
        canales = juce::jmax (canales, ruta.first + (ruta.stereo ? 2 : 1));
    return juce::jmin (canales, MultiBusRouter::maxChannels);
}

// Refits each requested route to the open output and hands it to the router and the buses. It
// starts from rutasPedidas each time, so a route that fell back earlier returns by itself once
// there is room. With avisarSiempre the page is told in any case while a device is open; otherwise
// just when the output changed outside a routing.
void OutputDevices::ajustarLasRutasALaSalida (const juce::String& origen, bool avisarSiempre)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const int usable = juce::jmax (2, activeOutputs (device));
    std::map<juce::String, Ruta> enUso;
    for (const auto& [name, pedida] : rutasPedidas)
    {
        auto ruta = pedida;
        // A stereo route from 2 needs 4 channels: with 2 usable it falls back to the default
        // route, with 4 it stays.
        if (ruta.first + (ruta.stereo ? 1 : 0) + 1 > usable)
        {
            ruta = {};
            // Logged just when the route in use changes, so repeated refits on the same small
            // output do not repeat the line.
            const auto antes = rutasEnUso.find (name);
            if (antes == rutasEnUso.end() || ! (antes->second == ruta))
                sendDebugMessage (juce::String::fromUTF8 ("[BUS-ROUTING] '") + name + juce::String::fromUTF8 ("' ped\xc3\xad" "a la salida ")
                                  + juce::String (pedida.first + 1) + " y hay " + juce::String (usable) + " abiertas: sale por 1-2");
        }
        else if (const auto antes = rutasEnUso.find (name); antes != rutasEnUso.end() && ! (antes->second == ruta))
            sendDebugMessage ("[BUS-ROUTING] '" + name + "' vuelve a la salida " + juce::String (ruta.first + 1) + " (hay " + juce::String (usable)
                              + " abiertas)");
        enUso[name] = ruta;
        router.setBusRouting (name, ruta.first, ruta.stereo);
        if (auto* bus = needs.groupBus (name))
        {
            // Channel and mode change together under the lock, so a reader that takes it cannot
            // see the new channel with the old mode.
            const juce::SpinLock::ScopedLockType sl (bus->routingLock);
            bus->outputChannel = ruta.first;
            bus->stereo = ruta.stereo;
        }
    }
    // Replaced after the loop, because the loop compares against the routes of the previous run.
    rutasEnUso = enUso;

    // Nothing open: the routes wait for the next output, which is judged then.
    if (device == nullptr)
        return;
    const auto salida = device->getTypeName() + "|" + device->getName() + "|" + juce::String (usable);
    // The first output seen is not a change, as there is nothing to compare it with. The number of
    // usable channels is part of the text, so the same device reopened with 4 instead of 2 does
    // count as another output.
    const bool otraSalida = salidaDeLasRutas.isNotEmpty() && salida != salidaDeLasRutas;
    salidaDeLasRutas = salida;
    // A routing that reopens the output for its channels tells the page once, at its end.
    if (! avisarSiempre && (! otraSalida || ruteando))
        return;
    if (otraSalida)
        sendDebugMessage ("[BUS-ROUTING] salida nueva (" + origen + "): '" + device->getName() + "' con " + juce::String (usable)
                          + " abiertas; rutas revisadas");

    // The page's names: the buses, and the click, guide and pad as they sound.
    const auto pageRoute = [&] (const juce::String& name) -> std::pair<Ruta, bool>
    {
        // Click, guide and pad are looked up under the keys that setBusRouting derives from them.
        // The at() below finds its key because enUso was filled from rutasPedidas.
        const juce::String key = name == "click" ? "metronomeTap" : name == "guide" ? "cueTap" : name == "pad" ? "pads" : name;
        const auto it = enUso.find (key);
        if (it == enUso.end())
            return { Ruta {}, false };
        return { it->second, ! (rutasPedidas.at (key) == it->second) };
    };
    auto* routes = new juce::DynamicObject();
    juce::Array<juce::var> moved;
    for (const auto& name : GroupBus::GROUP_IDS)
    {
        const auto [ruta, movida] = pageRoute (name);
        // Channel numbers go out zero-based, as they came in: a stereo route from 2 is sent as [2,
        // 3], a mono one as [2].
        juce::Array<juce::var> channels { ruta.first };
        if (ruta.stereo)
            channels.add (ruta.first + 1);
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("mode", ruta.stereo ? "STEREO" : "MONO");
        entry->setProperty ("channels", channels);
        routes->setProperty (name, juce::var (entry));
        if (movida)
            moved.add (name);
    }
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "BUS_ROUTING_CHANGED");
    o->setProperty ("reason", avisarSiempre ? "routing" : "output");
    o->setProperty ("device", device->getName());
    o->setProperty ("outputs", usable);
    o->setProperty ("routing", juce::var (routes));
    o->setProperty ("moved", moved);
    emit (juce::var (o));
}

// Opens exactly the wanted number of outputs, at least two, counted from the first. Playback is
// paused and the callback taken off for the change, and the position is restored at the end.
void OutputDevices::ensureOutputChannels (int requested)
{
    const int wanted = juce::jmax (2, requested);
    auto* device = deviceManager.getCurrentAudioDevice();
    const int open = activeOutputs (device);
    if (device != nullptr && open == wanted)
    {
        sendDebugMessage ("[DEVICE-REINIT] ensureOutputChannels(" + juce::String (requested) + juce::String::fromUTF8 (") SKIP \xe2\x80\x94 device ya tiene ")
                          + juce::String (wanted) + " canales activos (sin stop/start)");
        return;
    }
    // This output, with the same rate and buffer, already failed to give this many channels.
    // Trying again would interrupt the sound for the same result.
    if (ultimosCanalesRechazados == wanted && ultimaSalidaRechazada == claveDeLaSalidaAbierta())
    {
        sendDebugMessage ("[DEVICE-REINIT] ensureOutputChannels(" + juce::String (requested) + juce::String::fromUTF8 (") SKIP \xe2\x80\x94 esta salida ya no abri\xc3\xb3 ")
                          + juce::String (wanted) + " canales (quedan " + juce::String (open) + "); no se reintenta");
        return;
    }
    const bool wasPlaying = transport.plays();
    // The position is read before the pause; -1 marks that nothing was playing.
    const double savedPos = wasPlaying ? transport.readSeconds() : -1.0;
    sendDebugMessage ("[DEVICE-REINIT] ensureOutputChannels(" + juce::String (requested) + ") ENTER | wasPlaying=" + (wasPlaying ? "Y" : "N")
                      + " | savedPos=" + juce::String (savedPos) + " | currentSongId="
                      + transport.songTag()
                      + juce::String::fromUTF8 (" \xe2\x80\x94 will call setAudioDeviceSetup \xe2\x86\x92 triggers prepareToPlay on ALL sources"));
    if (wasPlaying)
        transport.pause();
    empezarAReconfigurar();

    auto rollback = deviceManager.getAudioDeviceSetup();
    rollback.useDefaultOutputChannels = false;
    rollback.outputChannels.clear();
    // The way back is one run from channel 0 up to the highest one open now, taken before the
    // setup changes.
    rollback.outputChannels.setRange (0, juce::jmax (2, openOutputs (device)), true);
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.clear();
    setup.outputChannels.setRange (0, wanted, true);

    listaSuprimidaHasta = juce::Time::getMillisecondCounter() + 800;
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    if (error.isNotEmpty())
        juce::Logger::writeToLog ("AudioEngine: Multi-channel config error: " + error);
    // The rollback runs just when no device is left. A device that stayed open with another
    // channel count is kept and judged by the count below.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        const auto e2 = deviceManager.setAudioDeviceSetup (rollback, true);
        sendDebugMessage ("[CFG-FIX] ensureOutputChannels ROLLBACK -> "
                          + (e2.isEmpty() && deviceManager.getCurrentAudioDevice() != nullptr ? juce::String ("OK") : "FAILED: " + e2));
    }
    // Fetched again because setAudioDeviceSetup may have replaced the device, which would leave
    // the earlier pointer dangling.
    device = deviceManager.getCurrentAudioDevice();
    const int opened = activeOutputs (device);
    // More channels than wanted also counts as a failure and is remembered, but the page gets an
    // error just when there are fewer.
    const bool success = opened == wanted;
    if (success)
    {
        ultimaSalidaRechazada.clear();
        ultimosCanalesRechazados = 0;
    }
    else
    {
        // The key is taken from the output as it stands after the attempt, since that is what the
        // next call will compare with.
        ultimaSalidaRechazada = claveDeLaSalidaAbierta();
        ultimosCanalesRechazados = wanted;
        sendDebugMessage ("[DEVICE-REINIT] ensureOutputChannels: pedidos=" + juce::String (wanted) + " abiertos=" + juce::String (opened)
                          + (error.isNotEmpty() ? " | error=" + error : juce::String()));
        if (opened < wanted)
            sendConfigError ("setBusRouting", "Routing requiere " + juce::String (wanted) + " canales pero el dispositivo solo tiene " + juce::String (opened));
    }
    if (device != nullptr)
    {
        rates.take (device->getCurrentSampleRate(), "ensureOutputChannels");
        juce::Logger::writeToLog ("AudioEngine: " + juce::String (opened) + " output channels open (asked " + juce::String (wanted) + "). Device: " + device->getName());
    }
    // The rate is taken and the resampler recalculated before the callback returns, so the first
    // block already runs with the new values.
    rates.recalcResampler ("ensureOutputChannels");
    terminarDeReconfigurar();
    if (success && device != nullptr && suenaLaElegida ("ensureOutputChannels"))
        saveAudioSettings();

    if (wasPlaying && savedPos >= 0)
    {
        // The song goes on from the same moment; click and guide follow the seek.
        transport.seek (savedPos);
        transport.resume();
        sendDebugMessage ("[CFG-FIX] ensureOutputChannels resumed playback at " + juce::String (savedPos, 3) + "s | click y guia en fuente="
                          + juce::String (juce::jmax (0.0, savedPos) * transport.tempoRatio(), 3) + "s");
    }
    sendDebugMessage ("[DEVICE-REINIT] ensureOutputChannels EXIT | wasPlaying-resync=" + juce::String (wasPlaying ? "Y (transporte, click y guia)" : "N"));
    sendAudioDeviceList();
}
void OutputDevices::setSplitMonitor (bool on)
{
    const auto song = transport.songTag();
    sendDebugMessage (juce::String ("[SPLIT-MON] setSplitMonitor(") + (on ? "ON" : "OFF") + ") ENTER | currentSongId=" + song
                      + " | masterTransportPlaying=" + (transport.plays() ? "Y" : "N"));
    router.splitMonitor.exchange (on);
    needs.splitSource (on);
    sendDebugMessage (juce::String ("AudioEngine: Split Monitor ") + (on ? "ON" : "OFF"));
}

// The level is logged and has no other effect here.
void OutputDevices::setPerformanceLevel (const juce::String& level)
{
    sendDebugMessage ("AudioEngine: nivel de rendimiento '" + level
                      + juce::String::fromUTF8 ("' \xe2\x80\x94 INERTE desde E3.7 corte 4 (los pads ya no tienen umbral de RAM)"));
}
} // namespace corvantix::devices
