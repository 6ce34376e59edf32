/*
 * Feeds captured audio to Vosk on a background thread and hands back one text per listening period
 * through alReconocer. run() loads library, model and recogniser in that order, then polls the
 * capture's listening flag and acts on its edges. Other threads reach the loop through
 * ponerGramatica(), whose text waits behind a lock until the loop can take it. The library handles
 * belong to the thread while it runs, so apagar() waits for its end before freeing them. State
 * changes are posted to the message thread, while recognised text is delivered on the recogniser
 * thread.
 */
#include "voice/VoskRecognizer.h"
#include "platform/json/JsonWriter.h"

#include "platform/linux/FileWrite.h"
#include "storage/TemporaryNotes.h"
#include "voice/spoken_section.h"
#include "platform/json/Utf8Text.h"
#include "platform/ThreadEnd.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <nlohmann/json.hpp>

namespace
{
constexpr std::size_t muestrasPorLectura = 4000;        // 250 ms at 16 kHz
constexpr std::size_t limiteDeGrabacion = 160000;       // 10 s of diagnostic audio
constexpr int lecturasDelDrenaje = 8;
constexpr int capturasGuardadas = 30;

juce::String base64DeUtf8 (const juce::String& text)
{
    // sizeInBytes() counts the terminating null, so one is taken off: "si" reports 3 bytes and 2
    // are encoded.
    const auto utf8 = text.toUTF8();
    return juce::Base64::toBase64 (utf8.getAddress(), utf8.sizeInBytes() - 1);
}

juce::String textoDelResultado (const juce::String& json)
{
    // With exceptions turned off, malformed text gives a discarded value, for which is_object() is
    // false; bad JSON therefore ends as an empty string, like a missing or non-string "text".
    const auto parsed = nlohmann::json::parse (json.toStdString(), nullptr, false);
    if (! parsed.is_object() || ! parsed.contains ("text") || ! parsed["text"].is_string())
        return {};
    return corvantix::json::textFromUtf8Checked (parsed["text"].get<std::string>()).trim();
}
} // namespace

VoskRecognizer::VoskRecognizer (VoiceCaptureCallback& c) : juce::Thread ("voz-reconocedor"), captura (c) {}

VoskRecognizer::~VoskRecognizer()
{
    apagar();
    // Callbacks queued by publicar() may still wait in the message queue. They share ownership of
    // this flag, so they can read it after the object is gone and skip the call.
    vivo->store (false);
}

void VoskRecognizer::encender (const juce::File& modelo_, const juce::File& libreria_)
{
    // The thread reads both folders without a lock, so they are replaced only after it has ended.
    apagar();
    carpetaModelo = modelo_;
    carpetaLibreria = libreria_;
    startThread (juce::Thread::Priority::normal);
}

void VoskRecognizer::apagar()
{
    corvantix::threads::askToEnd (*this);
    // The library may be inside a long call (a model load): the handles stay until it returns.
    while (! waitForThreadToExit (3000))
        juce::Logger::writeToLog ("[VOZ] esperando a que el reconocedor termine su llamada a la biblioteca");
    liberarTodo();
    publicar (Estado::Apagado, {}, {}, {});
}

void VoskRecognizer::liberarTodo()
{
    // Handles go in reverse order of creation, and the library closes last because the free
    // functions live in it. Nulling the pointers lets this run twice, at the end of run() and
    // again in apagar(), without a double free.
    const auto& f = libreria.f();
    if (reconocedor != nullptr && f.vosk_recognizer_free != nullptr)
        f.vosk_recognizer_free (reconocedor);
    if (modelo != nullptr && f.vosk_model_free != nullptr)
        f.vosk_model_free (modelo);
    reconocedor = nullptr;
    modelo = nullptr;
    libreria.cerrar();
}

void VoskRecognizer::ponerGramatica (const juce::StringArray& frases)
{
    // Building the JSON before taking the lock keeps the locked part down to three assignments. If
    // several calls arrive before the loop takes a grammar, the last one wins.
    const auto json = construirJson (frases);
    const juce::ScopedLock sl (lockDeGramatica);
    gramaticaPendiente = json;
    frasesPendientes = frases.size();
    hayGramaticaPendiente = true;
}

juce::String VoskRecognizer::construirJson (const juce::StringArray& frases)
{
    std::vector<std::string> utf8;
    for (const auto& f : frases)
        utf8.push_back (f.toStdString());
    return corvantix::json::textFromUtf8Checked (corvantix::voice::construirGramaticaJson (utf8));
}

void VoskRecognizer::publicar (Estado e, const juce::String& detalle, const juce::String& codigo, const juce::String& ruta)
{
    // The atomic state changes at once and the callback comes later, so getEstado() can be ahead
    // of what the listener has been told.
    estado.store (e);
    if (! alCambiarEstado)
        return;
    // The lambda works on copies and never uses this, which may be gone when the message runs.
    auto llamada = alCambiarEstado;
    auto seguimos = vivo;
    juce::MessageManager::callAsync ([llamada, seguimos, e, detalle, codigo, ruta]
    {
        if (seguimos->load())
            llamada (e, detalle, codigo, ruta);
    });
}

void VoskRecognizer::run()
{
    VoskLibrary::Fallo fallo;
    // Each failure from here to the creation of the recogniser publishes its state and ends the
    // thread; nothing is retried until the next encender().
    if (! libreria.cargar (carpetaLibreria, fallo))
    {
        publicar (Estado::SinLibreria, fallo.detalle, fallo.codigo, fallo.ruta);
        return;
    }
    if (! carpetaModelo.isDirectory())
    {
        const auto ruta = carpetaModelo.getFullPathName();
        publicar (Estado::SinModelo, juce::String::fromUTF8 ("No encontr\xc3\xa9 el modelo del idioma en ") + ruta, "modelo-no-esta", ruta);
        return;
    }

    const auto& f = libreria.f();
    // A negative level silences Vosk's own log; it is set before the model load so that the load
    // is covered too.
    f.vosk_set_log_level (-1);
    modelo = f.vosk_model_new (carpetaModelo.getFullPathName().toRawUTF8());
    if (modelo == nullptr)
    {
        publicar (Estado::Fallo, "El modelo no se pudo cargar", "modelo-no-cargo", {});
        return;
    }

    juce::String gramatica;
    {
        const juce::ScopedLock sl (lockDeGramatica);
        // With no grammar set, the recogniser starts with the unknown-word entry alone. The text
        // stays in gramaticaPendiente after being taken, so a later encender() starts again from
        // the last grammar.
        gramatica = gramaticaPendiente.isNotEmpty() ? gramaticaPendiente : juce::String ("[\"[unk]\"]");
        frasesVigentes = gramaticaPendiente.isNotEmpty() ? frasesPendientes : 0;
        hayGramaticaPendiente = false;
    }
    reconocedor = f.vosk_recognizer_new_grm (modelo, (float) VoiceCaptureCallback::frecuenciaDelReconocedor, gramatica.toRawUTF8());
    if (reconocedor == nullptr)
    {
        publicar (Estado::Fallo, "El reconocedor no se pudo crear", "reconocedor-no-se-creo", {});
        liberarTodo();
        return;
    }

    publicar (Estado::Listo, {}, {}, {});
    std::vector<float> lectura (muestrasPorLectura);
    escalado.assign (muestrasPorLectura, 0.0f);
    // Listening state of the previous pass; comparing it with ahora gives the edges.
    bool antes = false;

    while (! threadShouldExit())
    {
        // Done before the edges are examined: a grammar already waiting at the top of the pass
        // that sees the rising edge goes in ahead of that period's first samples.
        aplicarGramaticaPendiente();
        const bool ahora = captura.escuchando.load (std::memory_order_acquire);

        if (ahora && ! antes)
        {
            f.vosk_recognizer_reset (reconocedor);
            alReconocedorCount = 0;
            audioPendiente = false;
            grabacion.clear();
        }
        else if (! ahora && antes)
        {
            // Samples captured before the flag fell may still be queued. The drain takes at most 8
            // reads of 4000, which is 32000 samples or 2 s at 16 kHz, and stops early once a read
            // gives nothing.
            for (int i = 0; i < lecturasDelDrenaje; ++i)
            {
                const auto n = captura.leerParaReconocedor (lectura.data(), lectura.size());
                if (n == 0)
                    break;
                alimentar (lectura.data(), n);
            }
            const char* crudo = f.vosk_recognizer_final_result (reconocedor);
            const auto json = crudo != nullptr ? corvantix::json::textFromUtf8Checked (crudo) : juce::String();   // copied at once
            audioPendiente = false;
            guardarLoOido (json);
            // A null result produces no callback, while a result with empty text still does, so a
            // silent period is reported as an empty string.
            if (crudo != nullptr)
                emitirResultado (json.toRawUTF8());
            antes = false;
            continue;
        }
        else if (! ahora)
        {
            antes = false;
            wait (40);
            continue;
        }

        const auto n = captura.leerParaReconocedor (lectura.data(), lectura.size());
        if (n == 0)
        {
            wait (10);
            // Must be updated before continue as well; otherwise the next pass would see a second
            // rising edge and reset the recogniser in mid-sentence.
            antes = ahora;
            continue;
        }
        alimentar (lectura.data(), n);
        antes = ahora;
    }
    // Leaving the loop while listening drops the open period: no final result is asked for.
    liberarTodo();
}

void VoskRecognizer::alimentar (const float* muestras, std::size_t n)
{
    alReconocedorCount += n;
    // Only the diagnostic copy is capped; counting and recognition go on. The size is tested
    // before each block, so 40 full reads reach exactly 160000, and uneven reads can pass it by
    // less than one block.
    if (grabacion.size() < limiteDeGrabacion)
        grabacion.insert (grabacion.end(), muestras, muestras + n);
    // Vosk's float input expects the 16-bit sample range, so 0.5 becomes 16384. escalado holds
    // muestrasPorLectura values, which makes that the upper limit for n.
    for (std::size_t i = 0; i < n; ++i)
        escalado[i] = muestras[i] * 32768.0f;
    libreria.f().vosk_recognizer_accept_waveform_f (reconocedor, escalado.data(), (int) n);
    audioPendiente = true;
}

void VoskRecognizer::aplicarGramaticaPendiente()
{
    // Audio already fed belongs to a sentence being decoded against the current grammar, so the
    // swap waits for the final result or the next reset to clear the flag.
    if (audioPendiente)
    {
        // This method runs on each pass of the loop; the flag keeps the notice from being
        // published again every few milliseconds.
        if (! esperaAnunciada)
        {
            esperaAnunciada = true;
            publicar (Estado::Listo, "gramatica en espera: el microfono esta abierto", {}, {});
        }
        return;
    }
    esperaAnunciada = false;

    juce::String gramatica;
    int frases = 0;
    {
        const juce::ScopedLock sl (lockDeGramatica);
        if (! hayGramaticaPendiente)
            return;
        gramatica = gramaticaPendiente;
        frases = frasesPendientes;
        // Cleared under the same lock as the copy, so a grammar set after this point raises the
        // flag again and is taken on a later pass.
        hayGramaticaPendiente = false;
    }
    if (reconocedor == nullptr)
        return;

    dejarGramaticaEnDisco (gramatica);
    const auto& f = libreria.f();
    if (f.vosk_recognizer_set_grm != nullptr)
    {
        f.vosk_recognizer_set_grm (reconocedor, gramatica.toRawUTF8());
        frasesVigentes = frases;
        return;
    }

    // No way to change the grammar in place: a new recogniser takes it, the old one stays
    // until the new one exists.
    if (auto* nuevo = f.vosk_recognizer_new_grm (modelo, (float) VoiceCaptureCallback::frecuenciaDelReconocedor, gramatica.toRawUTF8()))
    {
        f.vosk_recognizer_free (reconocedor);
        reconocedor = nuevo;
        frasesVigentes = frases;
        return;
    }
    // frasesVigentes keeps describing the grammar still in use. The pending flag is already down,
    // so the refused text is not tried again in this loop unless it is set anew.
    publicar (Estado::Listo,
              "Vosk rechazo la gramatica; sigue la anterior (frases=" + juce::String (frases) + " bytes="
                  + juce::String ((int) gramatica.getNumBytesAsUTF8()) + " audioPendiente=" + (audioPendiente ? "si" : "no") + ")",
              {}, {});
}

void VoskRecognizer::emitirResultado (const char* json)
{
    if (json == nullptr || ! alReconocer)
        return;
    // "[unk] coro" is delivered as "coro", and a result made only of "[unk]" as an empty string.
    const auto texto = textoDelResultado (corvantix::json::textFromUtf8Checked (json)).replace ("[unk]", "").trim();
    alReconocer (texto, captura.muestrasCapturadas.load (std::memory_order_relaxed), alReconocedorCount,
                 captura.picoMaximo.load (std::memory_order_relaxed), frasesVigentes);
}

juce::String VoskRecognizer::nombreDeCaptura (const juce::String& texto)
{
    auto t = texto.trim();
    if (t.isEmpty())
        t = "VACIO";
    // Blanks become hyphens before the filter, which would otherwise drop them and join the words:
    // "coro 2" gives "coro-2". Accented letters are dropped, so "décimo" gives "dcimo".
    t = t.replaceCharacter (' ', '-');
    juce::String limpio;
    for (auto c : t)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            limpio += juce::String::charToString (c);
    return limpio;
}

void VoskRecognizer::guardarLoOido (const juce::String& json)
{
    // The "diagnostico" entry beside the model folder is looked up after each listening period, so
    // creating or removing it takes effect without a restart.
    const auto voz = carpetaDeVoz();
    if (grabacion.empty() || ! voz.getChildFile ("diagnostico").exists())
        return;
    const auto capturas = voz.getChildFile ("capturas");
    capturas.createDirectory();

    auto wavs = capturas.findChildFiles (juce::File::findFiles, false, "*.wav");
    // The names start with a year-first timestamp, so sorting by path puts the oldest first.
    // Pruning comes before the new file is added, so the folder can hold 31.
    if (wavs.size() > capturasGuardadas)
    {
        std::sort (wavs.begin(), wavs.end(), [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
        for (int i = 0; i < wavs.size() - capturasGuardadas; ++i)
            wavs.getReference (i).deleteFile();
    }

    const auto nombre = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + "_" + nombreDeCaptura (textoDelResultado (json));
    const auto wav = capturas.getChildFile (nombre + ".wav");

    auto* o = new juce::DynamicObject();
    o->setProperty ("appDijo", nombreDeCaptura (textoDelResultado (json)));
    // Counts the samples kept in the recording, which stops growing at its cap, not all those fed
    // to the recogniser.
    o->setProperty ("muestras", (juce::int64) grabacion.size());
    o->setProperty ("frasesEnGramatica", frasesVigentes);
    o->setProperty ("crudo", json);
    // Line ends are first reduced to "\n", so that an existing "\r\n" does not turn into "\r\r\n".
    const auto texto = corvantix::json::jsonText (juce::var (o), true).replace ("\r\n", "\n").replace ("\n", "\r\n");
    corvantix::files::writeReplacing (wav.withFileExtension ("json"), texto);

    // Written under a temporary name and moved over, like every file the program keeps.
    const auto temporal = wav.getSiblingFile ("." + wav.getFileName() + ".part");
    const corvantix::storage::ApunteDeTemporal apunte (temporal);   // a killed capture's file goes at the next start
    {
        // The writer must be destroyed before the move: its destructor completes the WAV header
        // and closes the stream it owns.
        juce::WavAudioFormat formato;
        std::unique_ptr<juce::AudioFormatWriter> w (formato.createWriterFor (new juce::FileOutputStream (temporal), 16000.0, 1, 16, {}, 0));
        if (w == nullptr)
            return;
        const float* canal = grabacion.data();
        w->writeFromFloatArrays (&canal, 1, (int) grabacion.size());
    }
    temporal.moveFileTo (wav);
}

void VoskRecognizer::dejarGramaticaEnDisco (const juce::String& texto)
{
    // Called before the library receives the grammar, so the file shows the last one attempted,
    // even if it was refused. The grammar taken at the start of run() does not pass through here.
    const auto capturas = carpetaDeVoz().getChildFile ("capturas");
    capturas.createDirectory();
    corvantix::files::writeReplacing (capturas.getChildFile ("gramatica.txt"), texto.replace ("\r\n", "\n").replace ("\n", "\r\n"));
}

juce::var VoskRecognizer::eventoReconocido (const juce::String& texto, std::uint64_t capturadas, std::uint64_t alReconocedor, float pico, int frases)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "VOICE_RECOGNIZED");
    o->setProperty ("texto", texto);
    o->setProperty ("textoB64", base64DeUtf8 (texto));
    // juce::var has no unsigned 64-bit type, hence the casts of both counters.
    o->setProperty ("capturadas", (juce::int64) capturadas);
    o->setProperty ("alReconocedor", (juce::int64) alReconocedor);
    o->setProperty ("pico", (double) pico);
    o->setProperty ("frases", frases);
    return juce::var (o);
}

juce::var VoskRecognizer::eventoDeEstado (Estado e, const juce::String& detalle, const juce::String& codigo, const juce::String& ruta)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "VOICE_STATE");
    o->setProperty ("estado", (int) e);
    o->setProperty ("detalle", detalle);
    // codigo and ruta are left out when empty, whereas detalle is present even as an empty string.
    if (codigo.isNotEmpty())
        o->setProperty ("codigo", codigo);
    if (ruta.isNotEmpty())
    {
        o->setProperty ("ruta", ruta);
        o->setProperty ("rutaB64", base64DeUtf8 (ruta));
    }
    return juce::var (o);
}
