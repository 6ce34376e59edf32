/*
 * Turns the page's voice messages into calls on a VoiceCommandsHost and answers through its reply,
 * with events built by evento. A handler reads its keys from the message, acts on the host and
 * then reports, often with the state the host gives after the action rather than the one asked
 * for. Some text travels as Base64 of its UTF-8, and a language code is checked before it becomes
 * a folder name. The handlers keep a reference to the host, which must outlive the table.
 */
#include "bridge/commands/VoiceCommands.h"

#include "bridge/MessageNumbers.h"
#include "platform/json/Utf8Text.h"

namespace
{
juce::String text (const juce::var& m, const char* key)
{
    // A missing key gives a void var, whose text is empty, so callers can't tell an absent key
    // from an empty one.
    return m.getProperty (key, {}).toString();
}

juce::String base64DeUtf8 (const juce::String& s)
{
    const auto utf8 = s.toUTF8();
    // sizeInBytes counts the closing zero, which must stay out of the encoding: "es" measures 3,
    // and its 2 bytes give "ZXM=".
    return juce::Base64::toBase64 (utf8.getAddress(), utf8.sizeInBytes() - 1);
}

juce::String base64DeBytes (const std::string& s)
{
    return juce::Base64::toBase64 (s.data(), s.size());
}

juce::var evento (const char* action, std::initializer_list<std::pair<const char*, juce::var>> keys)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    for (const auto& [k, v] : keys)
        o->setProperty (k, v);
    return juce::var (o);
}

/** The decodable entries of a Base64 array, in order. */
juce::StringArray decodificados (const juce::var& lista)
{
    juce::StringArray out;
    if (const auto* a = lista.getArray())
        for (const auto& e : *a)
            if (auto t = corvantix::voice::textoDeBase64 (e.toString()))
                out.add (*t);
    return out;
}

/** The language's model folder, or nothing for a code that may not name a folder. */
std::optional<juce::File> carpetaDelIdioma (VoiceCommandsHost& host, const juce::var& m)
{
    auto idioma = text (m, "idioma");
    if (idioma.isEmpty())
        idioma = "es";
    // getChildFile follows ".." and takes an absolute path as it stands, so the code is checked
    // before it is joined to the voice folder.
    if (! corvantix::voice::codigoDeIdiomaValido (idioma.toStdString()))
    {
        // The refusal is sent here, so a caller that gets nothing back just returns. The literal
        // is split after \xb3 because a hex escape takes in every hex digit that follows, and the
        // "d" of "digo" is one.
        host.reply (evento ("VOICE_STATE", { { "estado", 2 },
                                             { "detalle", juce::String::fromUTF8 ("el c\xc3\xb3" "digo de idioma no es v\xc3\xa1lido") },
                                             { "codigo", "idioma-no-valido" } }));
        return std::nullopt;
    }
    return host.carpetaDeVoz().getChildFile (idioma);
}

juce::var base64s (const std::vector<std::string>& items)
{
    juce::Array<juce::var> out;
    for (const auto& s : items)
        out.add (base64DeBytes (s));
    return out;
}
} // namespace

namespace corvantix::voice
{
std::optional<juce::String> textoDeBase64 (const juce::String& base64)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, base64))
        return std::nullopt;
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getDataSize();
    size_t n = 0;
    // The bound is tested before the byte is read, as decoded data need not hold a zero. The bytes
    // "ab", 0, "c" stop at n = 2 and give "ab".
    while (n < size && data[n] != 0)
        ++n;
    return corvantix::json::textFromUtf8Checked (data, n);
}
} // namespace corvantix::voice

void registerVoiceCommandHandlers (ActionTable& table, VoiceCommandsHost& host)
{
    table.add ("VOICE_ENABLE", [&host] (const juce::var& m)
    {
        const auto modelo = carpetaDelIdioma (host, m);
        if (! modelo)
            return;
        host.encenderReconocedor (*modelo);
        host.cargarDiccionarioDeVoz (*modelo);
        const auto palabras = modelo->getChildFile ("palabras.txt").getFullPathName();
        host.reply (evento ("VOICE_PATHS", { { "listaPalabras", palabras }, { "listaPalabrasB64", base64DeUtf8 (palabras) } }));
    });
    table.add ("VOICE_RESUME", [&host] (const juce::var& m)
    {
        if (const auto modelo = carpetaDelIdioma (host, m))
            host.encenderReconocedor (*modelo);
    });
    table.add ("VOICE_SUSPEND", [&host] (const juce::var&)
    {
        host.apagarReconocedor();
        host.vaciarDiccionarioDeVoz();
    });
    table.add ("VOICE_DISABLE", [&host] (const juce::var&)
    {
        host.vaciarDiccionarioDeVoz();
        // Listening stops before the device is closed under it. The true asks for an immediate
        // close, where VOICE_LISTEN and VOICE_MONITOR call armarCierreDeVoz instead.
        host.dejarDeEscuchar();
        host.cerrarDispositivoDeVoz (true);
        host.apagarReconocedor();
    });
    table.add ("VOICE_SET_GRAMMAR", [&host] (const juce::var& m)
    {
        auto frases = decodificados (m.getProperty ("frasesB64", {}));
        // The plain list is read only when the Base64 one yields no entry, so the two are never
        // mixed. With both empty, the host gets an empty list.
        if (frases.isEmpty())
            if (const auto* a = m.getProperty ("frases", {}).getArray())
                for (const auto& e : *a)
                    frases.add (e.toString());
        host.ponerGramatica (frases);
    });
    table.add ("VOICE_ADAPT_SECTIONS", [&host] (const juce::var& m)
    {
        juce::Array<juce::var> formas, imposibles;
        for (const auto& nombre : decodificados (m.getProperty ("nombresB64", {})))
        {
            const auto r = corvantix::voice::nombreHablado (nombre.toStdString(), host.vocabularioDeVoz());
            // Both lists gain one entry per decoded name, even an empty one, so the same index in
            // each means the same name.
            formas.add (base64s (r.formas));
            imposibles.add (base64s (r.imposibles));
        }
        host.reply (evento ("VOICE_SECTIONS_ADAPTED", { { "peticion", m.getProperty ("peticion", {}) }, { "formasB64", formas },
                                                        { "imposiblesB64", imposibles } }));
    });

    table.add ("VOICE_LISTEN", [&host] (const juce::var& m)
    {
        juce::String error;
        if (corvantix::bridge::flag (m, "escuchando"))
        {
            // An empty text means the device opened; only then is the microphone started.
            error = host.abrirDispositivoDeVoz();
            if (error.isEmpty())
                host.abrirMicrofono();
        }
        else
        {
            host.dejarDeEscuchar();
            host.armarCierreDeVoz();
        }
        // escuchando() is asked after the change, so a failed open is answered with the host's own
        // state beside the error.
        host.reply (evento ("VOICE_LISTENING", { { "escuchando", host.escuchando() }, { "error", error } }));
    });
    table.add ("VOICE_MONITOR", [&host] (const juce::var& m)
    {
        const bool activo = corvantix::bridge::flag (m, "activo");
        if (activo)
            host.abrirDispositivoDeVoz();   // an error reaches the page through "VOICE_LISTEN"
        host.monitorizar (activo);
        if (! activo)
            host.armarCierreDeVoz();
    });
    table.add ("VOICE_INPUTS", [&host] (const juce::var&)
    {
        juce::Array<juce::var> entradas;
        for (const auto& e : host.listarEntradasDeAudio())
            entradas.add (e);
        host.reply (evento ("VOICE_INPUTS_LIST", { { "entradas", entradas }, { "actual", host.entradaDeAudioActual() },
                                                   { "tipoDriver", host.tipoDeDriverActual() } }));
    });
    table.add ("VOICE_SET_INPUT", [&host] (const juce::var& m)
    {
        const auto error = host.elegirEntradaDeAudio (text (m, "nombre"));
        // The same event that answers VOICE_INPUTS, but with error in place of entradas and
        // tipoDriver; the current input is read after the choice was tried.
        host.reply (evento ("VOICE_INPUTS_LIST", { { "error", error }, { "actual", host.entradaDeAudioActual() } }));
    });

    table.add ("GET_VOICE_INSTALL_STATE", [&host] (const juce::var&)
    {
        const auto local = host.estadoLocal();
        juce::Array<juce::var> idiomas;
        for (const auto& c : local.idiomas)
            idiomas.add (corvantix::json::textFromUtf8Checked (c));
        host.reply (evento ("VOICE_INSTALL_STATE", { { "libreriaPresente", local.libreriaPresente }, { "idiomas", idiomas },
                                                     { "instalando", host.instalacionEnCurso() } }));
    });
    table.add ("VOICE_INSTALL", [&host] (const juce::var& m)
    {
        VoiceInstaller::Pedido p;
        p.codigo = text (m, "codigo");
        p.url = text (m, "url");
        p.sha256 = text (m, "sha256");
        p.bytes = corvantix::bridge::toInt64 (m.getProperty ("bytes", {}));
        // Captures by reference, which holds because it is called only before this handler
        // returns. motivo is a fixed code beside the readable text.
        const auto error = [&] (const juce::String& texto, const char* motivo)
        {
            host.reply (evento ("VOICE_INSTALL_ERROR", { { "codigo", p.codigo }, { "error", texto }, { "motivo", motivo } }));
        };
        if (p.codigo.isEmpty() || p.url.isEmpty())
            return error (juce::String::fromUTF8 ("faltan datos del cat\xc3\xa1logo"), "catalogo-incompleto");
        // The code names a folder that an install replaces: nothing but a plain name passes.
        if (! corvantix::voice::codigoDeIdiomaValido (p.codigo.toStdString()))
            return error (juce::String::fromUTF8 ("el c\xc3\xb3" "digo de idioma no es v\xc3\xa1lido"), "codigo-no-valido");
        // false means an install is already running; a successful start sends no reply from here.
        if (! host.instalarModelo (p))
            error (juce::String::fromUTF8 ("ya hay una instalaci\xc3\xb3n en curso"), "instalacion-en-curso");
    });
    table.add ("VOICE_CANCEL_INSTALL", [&host] (const juce::var&) { host.cancelarInstalacion(); });
}
