// What the device manager reports by itself: a device opened (by an action, a reopening or the
// system moving the audio) or none open any more.
#include "engine/devices/OutputDevices.h"

namespace corvantix::devices
{
void OutputDevices::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &deviceManager)
        return;
    sendDebugMessage ("[CHANGE-LISTENER] deviceManager broadcast received" + transport.describe (true));
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto name = device->getName();
        // A device that shows up by itself while lost must still prove that it calls back.
        if (salidaPerdida.load() && ! esperandoPruebaDeVida && ! reabriendo)
            esperarLaPruebaDeVida ("changeListener");
        // The system moved the audio away from the chosen output by itself.
        if (! salidaPerdida.load() && salidaElegida.isNotEmpty() && name != salidaElegida && salidaQueSuena == salidaElegida
            && ! volviendoALaElegida && ! reconfigurandoLaSalida)
            laElegidaSeFue (name);
        if (salidaElegida.isEmpty())
            salidaElegida = name;
        salidaQueSuena = name;
        mirarSiVuelveLaElegida();
        rates.resync ("changeListener");
        ajustarLasRutasALaSalida ("changeListener", false);
        if ((juce::int32) (juce::Time::getMillisecondCounter() - listaSuprimidaHasta) < 0)   // still inside the suppression
            sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] changeListener: lista suprimida (cambio de config en curso \xe2\x80\x94 el setter la emite)"));
        else
            sendAudioDeviceList();
        return;
    }
    if (exportRetieneLaSalida.load())
        sendDebugMessage (juce::String::fromUTF8 ("[EXPORT] changeListener: device cerrado por el export \xe2\x80\x94 p\xc3\xa9rdida suprimida"));
    else if (volviendoALaElegida)
        sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] changeListener: device nulo a mitad de la vuelta a la elegida \xe2\x80\x94 no es p\xc3\xa9rdida"));
    else if (reiniciando)
        sendDebugMessage ("[CFG-FIX] changeListener: device nulo a mitad de reiniciar el audio, no es perdida");
    else if (salidaPerdida.load())
        attemptDeviceReconnect();
    else
        declararSalidaPerdida ("changeListener: device nulo");
}
} // namespace corvantix::devices
