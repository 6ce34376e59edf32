/*
 * Decides how the front-end folder may be served and reads bundle files under that decision.
 * decidirElFrontend joins the ".encrypted" marker and the integrity manifest into one state, which
 * estadoDelFrontendAlArrancar keeps for the whole run. Manifests of other folders are cached by
 * path in manifiestoDe. readBundleFile brings these together: it loads the stored bytes, checks
 * them where the folder's state asks for it, and deciphers them last.
 */
#include "storage/bundle/FrontendBundle.h"

#include "platform/json/Utf8Text.h"

#include <map>
#include <mutex>

namespace corvantix_bundle
{
namespace
{
    using namespace corvantix::crypto;

    constexpr juce::int64 limiteDelManifiesto = 16 * 1024 * 1024;

    // The program's own fingerprint, as two halves whose XOR gives it; the packer that seals
    // release bundles uses the same default.
    constexpr uint8_t huellaA[32] = { 0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x48, 0xaf, 0x16, 0x6b, 0xe0, 0x23, 0x9a, 0x74, 0x0d, 0xc8, 0x51,
                                      0xb6, 0x2f, 0x85, 0x3a, 0xe9, 0x40, 0x17, 0xcc, 0x58, 0x93, 0x0e, 0x7b, 0xa4, 0x61, 0xdf, 0x28 };
    constexpr uint8_t huellaB[32] = { 0x81, 0x0a, 0xc7, 0x6e, 0x39, 0xf4, 0x52, 0xbb, 0x1d, 0x86, 0x7f, 0x20, 0xe5, 0x98, 0x43, 0x0c,
                                      0x6a, 0xd1, 0x2e, 0xb7, 0x14, 0x9d, 0x60, 0x35, 0xfa, 0x4b, 0xc2, 0x87, 0x09, 0x5c, 0x33, 0xee };

    // The result is the file's name for both the manifest and the cipher, hence the forward
    // slashes: "/b/cues/a.wav" in "/b" gives "cues/a.wav".
    juce::String rutaRelativa (const juce::File& folder, const juce::File& file)
    {
        return file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');
    }

    // Compares path texts, so the same folder reached through a link counts as another one.
    bool esLaCarpetaDelFrontend (const juce::File& folder)
    {
        return folder.getFullPathName() == carpetaDelFrontend().getFullPathName();
    }
} // namespace

// out is left as it was when the text is refused.
bool huellaDesdeHex (const juce::String& text, std::array<uint8_t, 32>& out)
{
    const auto t = text.trim();
    if (t.length() != 64 || ! t.containsOnly ("0123456789abcdefABCDEF"))
        return false;
    for (int i = 0; i < 32; ++i)
        out[(size_t) i] = (uint8_t) t.substring (i * 2, i * 2 + 2).getHexValue32();
    return true;
}

juce::File carpetaDelFrontend()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getSiblingFile ("Resources")
        .getChildFile ("frontend");
}

std::array<uint8_t, 32> huellaDeLaClave()
{
    std::array<uint8_t, 32> fromSetting {};
    if (huellaDesdeHex (corvantix::json::environmentText ("CORVANTIX_BUNDLE_KEY"), fromSetting))
        return fromSetting;
    return desenmascararHuella (huellaA, huellaB);
}

// The marker's presence is what counts; its content is not read.
bool isEncryptedBundle (const juce::File& folder) { return folder.getChildFile (".encrypted").exists(); }

std::shared_ptr<const Tabla> leerManifiestoDeIntegridad (const juce::File& folder, ModoDelSello mode)
{
    const auto file = folder.getChildFile (".integridad");
    // The size is tested before loading, so an oversized file never gets into memory.
    if (! file.existsAsFile() || file.getSize() > limiteDelManifiesto)
        return nullptr;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return nullptr;

    auto fingerprint = huellaDeLaClave();
    auto tabla = corvantix::crypto::leerManifiestoDeIntegridad (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()),
                                                               fingerprint, mode);
    fingerprint.fill (0);

    return tabla ? std::make_shared<const Tabla> (std::move (*tabla)) : nullptr;
}

EstadoDelFrontend decidirElFrontend (const juce::File& folder)
{
    EstadoDelBundle e;
    e.cifrado = isEncryptedBundle (folder);

    std::shared_ptr<const Tabla> tabla;
    // The manifest is read only where the marker fits the mode: absent for modoClaro, present
    // otherwise. On a mismatch tabla stays null and the decision sees no manifest.
    if (e.exigirSello && (e.modo == modoClaro ? ! e.cifrado : e.cifrado))
        tabla = leerManifiestoDeIntegridad (folder, e.modo);
    e.hayManifiesto = tabla != nullptr;

    EstadoDelFrontend result { decidirCargaDelBundle (e), tabla, e.cifrado };

    if (result.carga == rechazar)
    {
        // In modoClaro, "[A-21-07]" means an unexpected marker and "[A-21-08]" a refusal without
        // one. In the other mode "[A-21-01]" means the marker is absent; with it present, the code
        // depends on whether a seal is demanded.
        const char* code = e.modo == modoClaro ? (e.cifrado ? "[A-21-07]" : "[A-21-08]")
                                               : (! e.cifrado ? "[A-21-01]" : (e.exigirSello ? "[A-21-03]" : "[A-21-02]"));
        juce::Logger::writeToLog (code);
    }
    return result;
}

const EstadoDelFrontend& estadoDelFrontendAlArrancar()
{
    // The first caller makes the decision while other threads wait for it; later changes to the
    // folder do not alter it.
    static const EstadoDelFrontend estado = decidirElFrontend (carpetaDelFrontend());
    return estado;
}

bool frontendCifradoAlArrancar() { return estadoDelFrontendAlArrancar().cifrado; }

bool archivoSeSirve (const EstadoDelFrontend& estado, const juce::String& path, const void* data, size_t size)
{
    if (servirArchivoDelFrontend (estado.carga, estado.tabla.get(), path.toStdString(), static_cast<const uint8_t*> (data), size))
        return true;
    juce::Logger::writeToLog ("[A-21-04] " + path);
    return false;
}

bool archivoDelFrontendSeSirve (const juce::String& path, const void* data, size_t size)
{
    return archivoSeSirve (estadoDelFrontendAlArrancar(), path, data, size);
}

// fingerprint must point to 32 readable bytes. The path takes part in the cipher call, so it has
// to be the same relative path the file was enciphered under.
void decryptWithKeyHash (void* data, size_t size, const juce::String& path, const uint8_t* fingerprint)
{
    std::array<uint8_t, 32> f {};
    std::copy (fingerprint, fingerprint + 32, f.begin());
    cifrarArchivoDelBundle (f, path.toStdString(), static_cast<uint8_t*> (data), size);
    f.fill (0);
}

void decrypt (std::vector<std::byte>& bytes, const juce::String& path)
{
    auto fingerprint = huellaDeLaClave();
    decryptWithKeyHash (bytes.data(), bytes.size(), path, fingerprint.data());
    fingerprint.fill (0);
}

std::shared_ptr<const Tabla> manifiestoDe (const juce::File& folder)
{
    if (esLaCarpetaDelFrontend (folder))
        return estadoDelFrontendAlArrancar().tabla;

    static std::mutex lock;
    static std::map<juce::String, std::shared_ptr<const Tabla>> cache;

    // The lock is held during the read as well, so two threads asking for one new folder do not
    // both load its manifest.
    const std::scoped_lock sl (lock);
    const auto key = folder.getFullPathName();
    if (const auto it = cache.find (key); it != cache.end())
        return it->second;

    // A missing or invalid manifest is remembered too: each folder is read once per run.
    return cache[key] = leerManifiestoDeIntegridad (folder, modoCifrado);
}

// out may still hold the stored bytes when this returns false, so use it only on true.
bool readBundleFile (const juce::File& folder, const juce::File& file, juce::MemoryBlock& out)
{
    out.reset();   // the framework's load appends
    if (! file.loadFileAsData (out))
        return false;

    const auto relative = rutaRelativa (folder, file);

    if (esLaCarpetaDelFrontend (folder))
    {
        const auto& estado = estadoDelFrontendAlArrancar();
        if (estado.carga == rechazar)
            return false;
        // In this state the front end is plain: the gate's answer is final and nothing is
        // deciphered.
        if (estado.carga == comprobarClaro)
            return archivoSeSirve (estado, relative, out.getData(), out.getSize());
    }

    if (! isEncryptedBundle (folder))
        return true;

    const auto tabla = manifiestoDe (folder);
    // The check comes before the deciphering because the manifest describes the bytes as stored.
    if (tabla != nullptr && archivoIntegro (*tabla, relative.toStdString(), static_cast<const uint8_t*> (out.getData()), out.getSize()))
    {
        auto fingerprint = huellaDeLaClave();
        decryptWithKeyHash (out.getData(), out.getSize(), relative, fingerprint.data());
        fingerprint.fill (0);
        return true;
    }

    juce::Logger::writeToLog ("[A-21-05] " + relative);
    return false;
}
} // namespace corvantix_bundle
