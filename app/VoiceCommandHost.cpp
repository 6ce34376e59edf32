/*
 * Loads the model's word list into the vocabulary and runs the level meter. Switching the meter on
 * sets the capture's flag and starts a timer, whose ticks read the block's peak and send it
 * through the emitter.
 */
#include "app/VoiceCommandHost.h"

#include "platform/linux/RegularFile.h"

MainVoiceHost::MainVoiceHost (AudioEngine& e, VoiceCaptureCallback& c, VoskRecognizer& r, VoiceInstaller& i, Emitter em)
    : engine (e), captura (c), recognizer (r), installer (i), emit (std::move (em))
{
}

MainVoiceHost::~MainVoiceHost()
{
    monitor.stopTimer();
}

void MainVoiceHost::cargarDiccionarioDeVoz (const juce::File& carpetaModelo)
{
    corvantix::voice::Vocabulario nuevo;
    const auto archivo = carpetaModelo.getChildFile ("palabras.txt");
    if (corvantix::files::isRegularFile (archivo))
    {
        juce::FileInputStream in (archivo);
        while (in.openedOk() && ! in.isExhausted())
        {
            // Read as bytes: the words stay exactly as the model lists them.
            auto linea = corvantix::voice::recortar (in.readNextLine().toStdString());
            if (! linea.empty())
                nuevo.insert (std::move (linea));
        }
    }
    vocabulario = std::move (nuevo);
}

void MainVoiceHost::monitorizar (bool activo)
{
    captura.monitorizando.store (activo);
    if (activo)
        monitor.startTimerHz (20);
    else
        monitor.stopTimer();
}

void MainVoiceHost::MonitorDeNivel::timerCallback()
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "VOICE_LEVEL");
    o->setProperty ("pico", (double) host.captura.picoDelBloque.load (std::memory_order_relaxed));
    host.emit (juce::var (o));
}
