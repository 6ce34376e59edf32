/*
 * Downloads a speech model, verifies it and swaps it into place on a thread of its own. instalar
 * stores the request and starts the thread; run calls instalarAqui, which goes through bajar, the
 * hash, the entry check, the extraction and the search for a complete model. Success, failure and
 * cancellation each leave one message in desenlace, which run sends after clearing activo, while
 * progreso reports at once. cancelar is checked between stages, and the thread's exit signal
 * interrupts the copy.
 */
#include "voice/VoiceInstaller.h"

#include "storage/FileHash.h"
#include "storage/StorageRoot.h"
#include "storage/TemporaryNotes.h"
#include "storage/TransferLimits.h"
#include "storage/ZipExtraction.h"
#include "core/calls/ZipDirectory.h"
#include "platform/linux/SystemServices.h"
#include "platform/json/Utf8Text.h"

#include <mutex>

namespace
{
// A juce::File holds a string, so replacing the override and copying it out must happen under the
// same lock.
std::mutex carpetaDePruebasLock;
juce::File carpetaDePruebas;

juce::var extras (std::initializer_list<std::pair<const char*, juce::var>> keys)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : keys)
        o->setProperty (k, v);
    return juce::var (o);
}

/** Links and names that leave the folder are refused for the whole package: a model that
    needs them is not one we install. Empty when every entry is acceptable. */
juce::String entradaInaceptable (const juce::File& zip)
{
    juce::FileInputStream in (zip);
    if (! in.openedOk())
        return "no se pudo abrir el paquete";
    // The zip directory is read through this callback instead of loading the package. JUCE reads
    // take an int length, so anything above 2147483647 is refused before the cast, and a short
    // read counts as a failure.
    const auto lista = corvantix::storage::entradasDelZip (
        [&in] (std::uint64_t offset, std::size_t length, std::uint8_t* out)
        {
            return length <= 2147483647u && in.setPosition ((juce::int64) offset) && in.read (out, (int) length) == (int) length;
        },
        in.getTotalLength());
    if (! lista)
        return juce::String::fromUTF8 (corvantix::storage::zipVacioODanado);
    for (const auto& e : *lista)
    {
        const auto nombre = corvantix::json::textFromUtf8Checked (e.nombre);
        if (corvantix::storage::esEnlaceDelZip (e.atributosExternos))
            return "la entrada " + nombre + " es un enlace";
        if (! corvantix::storage::nombreDelZipAceptable (nombre))
            return "la entrada " + nombre + " sale de la carpeta";
    }
    return {};
}

// Its destructor runs on every way out of instalarAqui. After a success it removes the downloaded
// zip and, when the model came from a subfolder, what is left of the unpacked package around it.
struct BorrarAlSalir
{
    juce::File parte, preparacion;
    ~BorrarAlSalir()
    {
        parte.deleteFile();
        preparacion.deleteRecursively();
    }
};
} // namespace

VoiceInstaller::VoiceInstaller() : juce::Thread ("voz-instalador") {}

VoiceInstaller::~VoiceInstaller()
{
    // Both flags are needed: the exit signal ends the copy inside bajar, and cancelar is what the
    // later stages read. The loop then waits as long as it takes, logging every 8 seconds, because
    // the thread uses this object's members until it returns.
    cancelar.store (true);
    signalThreadShouldExit();
    while (! waitForThreadToExit (8000))
        juce::Logger::writeToLog ("[VOZ-INSTALL] esperando a que termine la instalacion en curso");
}

bool VoiceInstaller::instalar (const Pedido& p)
{
    if (activo.load())
        return false;
    // The last install has sent its outcome and is only returning.
    waitForThreadToExit (-1);
    activo.store (true);
    // The installer thread reads pedido without a lock, so it changes only here, after the
    // previous thread has ended and before the next one starts.
    pedido = p;
    // Reset before the start, or a cancel aimed at the previous install would stop this one.
    // startThread clears the thread's own exit signal.
    cancelar.store (false);
    startThread();
    return true;
}

juce::String VoiceInstaller::enCurso() const
{
    return activo.load() ? pedido.codigo : juce::String();
}

void VoiceInstaller::cancelarInstalacion()
{
    cancelar.store (true);
    signalThreadShouldExit();
}

juce::File VoiceInstaller::carpetaDeVoz()
{
    return corvantix::storage::getRoot().getChildFile ("voz");
}

juce::File VoiceInstaller::carpetaDeLaLibreria()
{
    {
        const std::scoped_lock sl (carpetaDePruebasLock);
        if (carpetaDePruebas != juce::File())
            return carpetaDePruebas;
    }
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("lib");
}

void VoiceInstaller::setCarpetaDeLaLibreria (const juce::File& carpeta)
{
    const std::scoped_lock sl (carpetaDePruebasLock);
    carpetaDePruebas = carpeta;
}

bool VoiceInstaller::tieneLibreria (const juce::File& carpeta)
{
    return carpeta.getChildFile ("libvosk.so").existsAsFile();
}

bool VoiceInstaller::modeloCompletoEn (const juce::File& carpeta)
{
    // Only the names directly inside the folder are judged, files and directories alike; nothing
    // is opened and no subfolder is searched.
    if (! carpeta.isDirectory())
        return false;
    std::vector<std::string> nombres;
    for (const auto& hijo : carpeta.findChildFiles (juce::File::findFilesAndDirectories, false))
        nombres.push_back (hijo.getFileName().toStdString());
    return corvantix::voice::modeloPareceCompleto (nombres);
}

corvantix::voice::EstadoLocal VoiceInstaller::estadoLocal()
{
    corvantix::voice::EstadoLocal e;
    e.libreriaPresente = tieneLibreria (carpetaDeLaLibreria());
    for (const auto& hijo : carpetaDeVoz().findChildFiles (juce::File::findDirectories, false))
    {
        const auto nombre = hijo.getFileName();
        // Names with a leading dot are work folders: ".descargas" and the ".<codigo>.viejo" copy
        // set aside during a swap. Without this test an earlier model set aside could be listed as
        // a language.
        if (! nombre.startsWithChar ('.') && nombre != "lib" && modeloCompletoEn (hijo))
            e.idiomas.push_back (nombre.toStdString());
    }
    // Directory listings come in no fixed order; sorting gives callers a stable list.
    std::sort (e.idiomas.begin(), e.idiomas.end());
    return e;
}

juce::var VoiceInstaller::mensaje (const juce::String& accion, const juce::var& extra) const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", accion);
    o->setProperty ("codigo", pedido.codigo);
    // The extra properties are written last, so one named "action" or "codigo" would replace the
    // value set above. A void extra has no object and adds nothing.
    if (auto* e = extra.getDynamicObject())
        for (const auto& p : e->getProperties())
            o->setProperty (p.name, p.value);
    return juce::var (o);
}

void VoiceInstaller::progreso (int porcentaje, const char* fase, juce::int64 recibidos)
{
    // The default of -1 marks a phase without a byte count, and the message then omits "bytes" and
    // "total". Zero is a real count and is sent.
    if (recibidos < 0)
        report (mensaje ("VOICE_INSTALL_PROGRESS", extras ({ { "porcentaje", porcentaje }, { "fase", fase } })));
    else
        report (mensaje ("VOICE_INSTALL_PROGRESS", extras ({ { "porcentaje", porcentaje }, { "bytes", recibidos }, { "total", pedido.bytes }, { "fase", fase } })));
}

void VoiceInstaller::fallar (const juce::String& error, const juce::String& motivo, const juce::var& extra)
{
    // Logs and stores the failure without sending it; run does that once the work files are gone.
    // Callers must return right after, since a later outcome would overwrite this one.
    juce::Logger::writeToLog ("[VOZ-INSTALL] " + pedido.codigo + juce::String::fromUTF8 (" FALL\xc3\x93 \xe2\x80\x94 ") + error);
    auto todo = extras ({ { "error", error } });
    if (motivo.isNotEmpty())
        todo.getDynamicObject()->setProperty ("motivo", motivo);
    if (auto* e = extra.getDynamicObject())
        for (const auto& p : e->getProperties())
            todo.getDynamicObject()->setProperty (p.name, p.value);
    desenlace = mensaje ("VOICE_INSTALL_ERROR", todo);
}

void VoiceInstaller::run()
{
    // Cleared so that the outcome of an earlier install cannot be sent again.
    desenlace = juce::var();
    instalarAqui();
    const auto final = desenlace;
    // Lowered before the report, so whoever reacts to the outcome by asking for another install is
    // not refused as busy. instalar then waits for this thread to finish.
    activo.store (false);
    if (! final.isVoid())
        report (final);
}

void VoiceInstaller::instalarAqui()
{
    const auto voz = carpetaDeVoz();
    const auto codigo = pedido.codigo;
    const auto descargas = voz.getChildFile (".descargas");
    descargas.createDirectory();
    // Noted before the guard, so the note outlives the file it names: a killed download goes at the next start.
    const corvantix::storage::ApunteDeTemporal apunte (descargas.getChildFile (codigo + ".part"));
    BorrarAlSalir guardia { descargas.getChildFile (codigo + ".part"), descargas.getChildFile (codigo) };
    // Leftovers of a run that was killed. juce::FileOutputStream appends to an existing file, so
    // an old .part would end up in front of the new download and spoil its hash.
    guardia.parte.deleteFile();
    guardia.preparacion.deleteRecursively();

    const auto cancelado = [&]
    {
        juce::Logger::writeToLog ("[VOZ-INSTALL] " + codigo + " cancelado");
        desenlace = mensaje ("VOICE_INSTALL_CANCELLED");
    };

    if (pedido.bytes > 0)
    {
        const auto espacio = corvantix::mac::espacioEnDisco (voz.getFullPathName().toStdString());
        // Asks for three times the announced size: a package of 50000000 bytes needs 150000000
        // free. A failed query or a reading of zero does not stop the install.
        if (espacio.ok && espacio.libresBytes > 0 && espacio.libresBytes < 3 * pedido.bytes)
            return fallar ("no hay espacio suficiente en el disco", "sin-espacio");
    }

    // On false, bajar has already stored the failure. It returns true for a cancelled download
    // too, so the cancel check must come before the hash, which would otherwise report a mismatch.
    if (! bajar (guardia.parte))
        return;
    if (cancelar.load())
        return cancelado();

    progreso (100, "verificando");
    // The hash is compared before the file is opened as a zip, so no content is parsed until it
    // matches the request.
    const auto huella = corvantix::storage::huellaDelArchivo (guardia.parte);
    if (! huella)
        return fallar ("no pude leer lo descargado", "no-leyo-la-descarga");
    if (! corvantix::voice::huellaCoincide (pedido.sha256.toStdString(), huella->contentHash))
        return fallar (juce::String::fromUTF8 ("el archivo descargado no coincide con su huella \xe2\x80\x94 descarga incompleta o alterada"), "huella-distinta");

    progreso (100, "instalando");
    // juce::ZipFile shows zero entries both for an empty package and for a file that is not a zip,
    // so one message covers the two.
    if (juce::ZipFile (guardia.parte).getNumEntries() == 0)
        return fallar (juce::String::fromUTF8 ("el paquete est\xc3\xa1 vac\xc3\xado o no es un zip"), "paquete-vacio");

    // Returns the error text, empty on success. The package is unpacked into a folder reported in
    // r.destination, which the guard does not know; each failure after extraction deletes it here,
    // and success moves it to the path the guard cleans.
    const auto descomprimir = [&]() -> juce::String
    {
        if (const auto malo = entradaInaceptable (guardia.parte); malo.isNotEmpty())
            return malo;
        // Extraction gets a flag that stays false, so a cancel made meanwhile takes effect at the
        // check that follows it.
        const std::atomic<bool> nunca { false };
        const auto r = corvantix::storage::extraerZip (guardia.parte, guardia.parte.getFileName(), descargas, nunca);
        if (! r.ok)
        {
            r.destination.deleteRecursively();
            return r.error;
        }
        if (! r.destination.moveFileTo (guardia.preparacion))
        {
            r.destination.deleteRecursively();
            return "no se pudo preparar la carpeta del paquete";
        }
        return {};
    };
    if (const auto error = descomprimir(); error.isNotEmpty())
        return fallar ("no pude descomprimir: " + error, "no-descomprimio", extras ({ { "detalle", error } }));
    if (cancelar.load())
        return cancelado();

    juce::File modelo;
    // The model may sit at the top of the package or one folder down, no deeper. Subfolders are
    // tried in name order, so a package with several complete models gives the same choice each
    // time.
    if (modeloCompletoEn (guardia.preparacion))
        modelo = guardia.preparacion;
    else
    {
        auto hijos = guardia.preparacion.findChildFiles (juce::File::findDirectories, false);
        std::sort (hijos.begin(), hijos.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
        for (const auto& h : hijos)
            if (modeloCompletoEn (h))
            {
                modelo = h;
                break;
            }
    }
    if (modelo == juce::File())
        return fallar ("el paquete no contiene un modelo completo", "modelo-incompleto");

    const auto destino = voz.getChildFile (codigo);
    const auto viejo = voz.getChildFile ("." + codigo + ".viejo");
    // A copy left from an earlier swap would occupy the name the current model is about to be
    // moved to.
    viejo.deleteRecursively();
    const bool habia = destino.exists();
    if (habia && ! destino.moveFileTo (viejo))
        return fallar (juce::String::fromUTF8 ("no pude apartar la versi\xc3\xb3n anterior \xe2\x80\x94 \xc2\xbf" "est\xc3\xa1 en uso?"), "no-aparto-la-anterior");
    // The current model was moved aside, not deleted, so a failed move can put it back. It is
    // deleted only once the new one is in place.
    if (! modelo.moveFileTo (destino))
    {
        if (habia)
            viejo.moveFileTo (destino);
        return fallar ("no pude dejar el modelo en su sitio", "no-dejo-el-modelo");
    }
    viejo.deleteRecursively();
    juce::Logger::writeToLog ("[VOZ-INSTALL] " + codigo + " instalado en " + destino.getFullPathName());
    desenlace = mensaje ("VOICE_INSTALL_COMPLETE");
}

bool VoiceInstaller::bajar (const juce::File& parte)
{
    const juce::URL url (pedido.url);
    const auto esquema = pedido.url.upToFirstOccurrenceOf (":", false, false).toLowerCase();
    if (esquema != "http" && esquema != "https")
    {
        fallar ("no pude conectar con el servidor", "sin-conexion");
        return false;
    }

    int estado = 0;
    auto flujo = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                            .withConnectionTimeoutMs (30000)
                                            .withStatusCode (&estado));
    if (flujo == nullptr)
    {
        fallar ("no pude conectar con el servidor", "sin-conexion");
        return false;
    }
    // A stream can exist for an error page too, so the status decides; without this test its body
    // would be saved as the package.
    if (estado < 200 || estado > 299)
    {
        fallar (juce::String::fromUTF8 ("el servidor contest\xc3\xb3 HTTP ") + juce::String (estado), "http", extras ({ { "estado", estado } }));
        return false;
    }

    // Held by pointer so that the file can be closed before a failure is recorded, and before the
    // caller hashes it.
    auto salida = std::make_unique<juce::FileOutputStream> (parte, 16384);
    if (! salida->openedOk())
    {
        fallar ("no pude escribir en el disco", "no-escribio");
        return false;
    }

    progreso (0, "descargando");
    // Never past the announced size (nor the unsized cap without one), and never for ever.
    const auto tope = pedido.bytes > 0 ? pedido.bytes : corvantix::limits::limiteSinTamano();
    int ultimo = -1;
    const auto lectura = corvantix::limits::copiarConLimites (*flujo, *salida, tope, corvantix::limits::transferencias(),
                                                              [this] { return threadShouldExit(); }, [&] (juce::int64 recibidos)
    {
        if (pedido.bytes < 1)
            return;
        // Of 1000000 announced bytes, 456789 received give 45. The cap of 99 keeps 100 for the
        // stages after the download, and ultimo limits the reports to changes of the whole
        // percentage. Without an announced size there is no percentage, so nothing is sent.
        const auto porcentaje = (int) juce::jlimit<juce::int64> (0, 99, recibidos * 100 / pedido.bytes);
        if (porcentaje != ultimo)
        {
            ultimo = porcentaje;
            progreso (porcentaje, "descargando", recibidos);
        }
    });
    const auto recibidos = lectura.bytes;
    if (lectura.motivo == "escritura_fallida")
    {
        salida.reset();
        fallar (juce::String::fromUTF8 ("fallo al escribir en el disco (\xc2\xbf" "disco lleno?) tras ") + juce::String (recibidos) + " bytes", "escritura-cortada",
                extras ({ { "bytes", recibidos } }));
        return false;
    }
    // cancelar is tested along with the reason, so a download the user stopped is not reported as
    // too large. The "bytes" sent is the limit plus one, not the count: with 1000 announced the
    // message carries 1001.
    if (lectura.motivo == corvantix::limits::demasiadoGrande && ! cancelar.load())
    {
        salida.reset();
        // longer than announced keeps the code the page knows for a size that does not match
        fallar ("la descarga pasa de " + juce::String (tope) + " bytes", pedido.bytes > 0 ? "descarga-incompleta" : "demasiado-grande",
                extras ({ { "bytes", tope + 1 }, { "total", pedido.bytes } }));
        return false;
    }
    if ((lectura.motivo == corvantix::limits::Vigilante::plazo || lectura.motivo == corvantix::limits::Vigilante::lento) && ! cancelar.load())
    {
        salida.reset();
        fallar (juce::String::fromUTF8 ("la descarga se cort\xc3\xb3 (") + lectura.motivo + ") tras " + juce::String (recibidos) + " bytes",
                lectura.motivo == corvantix::limits::Vigilante::plazo ? "plazo-agotado" : "demasiado-lenta", extras ({ { "bytes", recibidos } }));
        return false;
    }
    // The stream is buffered, so a full disk may show only at this flush. The status must be read
    // before the reset destroys the stream, and the reset closes the file for the hash that
    // follows.
    salida->flush();
    const bool escrito = salida->getStatus().wasOk();
    salida.reset();

    if (cancelar.load())
        return true;   // the install reports the cancel
    if (! escrito)
    {
        fallar (juce::String::fromUTF8 ("fallo al escribir en el disco (\xc2\xbf" "disco lleno?) tras ") + juce::String (recibidos) + " bytes", "escritura-cortada",
                extras ({ { "bytes", recibidos } }));
        return false;
    }
    // A connection dropped early can look like a normal end of stream, and only the count reveals
    // it. With no announced size there is nothing to compare and the hash has to catch it.
    if (pedido.bytes > 0 && recibidos != pedido.bytes)
    {
        fallar (juce::String::fromUTF8 ("la descarga qued\xc3\xb3 incompleta (") + juce::String (recibidos) + " de " + juce::String (pedido.bytes) + " bytes)",
                "descarga-incompleta", extras ({ { "bytes", recibidos }, { "total", pedido.bytes } }));
        return false;
    }
    return true;
}
