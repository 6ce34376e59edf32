/*
 * Keeps a marker file fresh while the program runs and judges the previous session from the marker
 * it left. arrancar reads the old marker, forms the verdict, writes the new marker and only then
 * starts the thread that renews it. The page's questions are answered from that stored verdict.
 * The destructor stops the thread first and deletes the marker last.
 */
#include "app/services/SesionViva.h"

#include "app/shell/CrashHandler.h"
#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"
#include "platform/json/Utf8Text.h"

#include <fstream>
#include <unistd.h>
#include <sstream>

namespace obs = corvantix::observability;

SesionViva::SesionViva() = default;

SesionViva::~SesionViva()
{
    stopTimer();
    // notify cuts short the 60 second wait. The thread must have ended before the marker is
    // deleted, or a late renewal would write it again and a normal close would look like an abrupt
    // one.
    thread.signalThreadShouldExit();
    thread.notify();
    while (! thread.waitForThreadToExit (5000))
        juce::Logger::writeToLog ("[PREV-SESSION] la marca de sesion viva tarda en parar; se sigue esperando");

    // A normal close leaves no marker: the next start finds nothing and says so.
    if (markerFile != juce::File())
        markerFile.deleteFile();
    preguntas.clear();
}

juce::File SesionViva::archivoDeLaMarca()
{
    return corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("sesion-viva.json");
}

// The kernel gives btime in whole seconds: "btime 1700000000" becomes 1700000000000. Without such
// a line the result is 0, meaning unknown.
int64_t SesionViva::arranqueDelEquipoMs()
{
    std::ifstream in ("/proc/stat");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("btime ", 0) == 0)
            return std::stoll (line.substr (6)) * 1000;
    return 0;
}

// A set markerFile doubles as the sign that the session has begun, so a second call returns
// without touching the verdict or the marker.
void SesionViva::arrancar (const juce::File& file, const juce::String& version, bool instalada)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (thread.isThreadRunning() || markerFile != juce::File())
        return;

    // This must be read before renovarLaMarca overwrites the same file. No value means there was
    // no marker, which differs from an empty one.
    std::optional<std::string> previous;
    if (file.existsAsFile())
        previous = file.loadFileAsString().toStdString();

    std::vector<std::string> dumps;
    for (const auto& f : corvantix::listPendingCrashDumps())
        dumps.push_back (f.getFileName().toStdString());

    // The machine's shutdown time and its event record are not known here: an old marker is
    // judged by whether the machine booted since its last renewal.
    verdict = obs::juzgarSesionAnterior (previous, dumps, arranqueDelEquipoMs(), 0, std::nullopt, instalada);
    // A last signal of 0 means there is no time to show, so the text stays empty instead of
    // reading 1970.
    const auto ultima = verdict.ultimaSenalMs > 0 ? juce::Time (verdict.ultimaSenalMs).toISO8601 (true).toStdString() : std::string();
    if (const auto line = obs::lineaDeRegistro (verdict, ultima); ! line.empty())
        juce::Logger::writeToLog (corvantix::json::textFromUtf8Checked (line));

    // The thread reads markerFile and marker without a lock, so both are filled in and written
    // once here before it starts.
    markerFile = file;
    marker.pid = (uint32_t) ::getpid();
    marker.inicioMs = juce::Time::currentTimeMillis();
    marker.version = version.toStdString();
    marker.instalada = instalada;
    markerFile.getParentDirectory().createDirectory();
    renovarLaMarca();
    thread.startThread (juce::Thread::Priority::low);
}

void SesionViva::renovarLaMarca()
{
    marker.ultimaSenalMs = juce::Time::currentTimeMillis();
    marker.memoriaLibreMb = -1;
    const auto text = obs::escribirMarca (marker) + "\r\n";
    // The write is tried on every renewal, but only the first failure is logged; the flag is
    // tested after the write so that it never prevents one.
    if (! corvantix::files::writeReplacing (markerFile.getFullPathName().toStdString(), text) && ! avisoDeEscritura)
    {
        avisoDeEscritura = true;
        juce::Logger::writeToLog ("[PREV-SESSION] no se pudo escribir la marca de sesion viva en " + markerFile.getFullPathName()
                                  + ": esta sesion no queda vigilada");
    }
}

void SesionViva::HiloDeLaMarca::run()
{
    // The first record was written when the session began.
    while (! threadShouldExit())
    {
        wait (60000);
        // The wait also ends early on notify, so the exit flag is checked again before writing.
        if (threadShouldExit())
            break;
        owner.renovarLaMarca();
    }
}

void SesionViva::contestarALaInterfaz (const juce::String& requestId, std::function<void (juce::var)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The verdict is formed before the page can ask, so every question is answered at once.
    callback (respuestaParaLaInterfaz (requestId));
}

juce::var SesionViva::respuestaParaLaInterfaz (const juce::String& requestId)
{
    // The first answer that asks for a report uses it up: later ones carry informar false and an
    // empty firma, while fin and ultimaSenalMs stay the same.
    const bool informar = verdict.informar && ! informado;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "PREV_SESSION_END_RESULT");
    o->setProperty ("requestId", requestId);
    o->setProperty ("fin", obs::textoDelFin (verdict.fin));
    o->setProperty ("informar", informar);
    o->setProperty ("firma", informar ? corvantix::json::textFromUtf8Checked (verdict.firma) : juce::String());
    o->setProperty ("ultimaSenalMs", (juce::int64) verdict.ultimaSenalMs);
    if (informar)
        informado = true;
    return juce::var (o);
}
