/*
 * Keeps this machine's key pair and the peer's approved public key in memory, backed by a small
 * JSON file of hex texts. The public methods take the lock and then call leer, which loads the
 * file on first use; parPropio and fijar also write through guardar while still holding it. leer
 * and guardar take no lock themselves, so a new caller must hold it.
 */
#include "net/redundancy/LinkPin.h"
#include "platform/json/JsonWriter.h"

#include "platform/linux/FileWrite.h"

#include <sys/stat.h>

namespace corvantix::redundancy
{
namespace
{
bool claveDeTexto (const juce::String& text, Key& out)
{
    // Decoded into a local first, so out is left as it was unless the text gives exactly a key's
    // length.
    std::vector<uint8_t> bytes;
    if (! desdeHex (text.toStdString(), bytes) || bytes.size() != out.size())
        return false;
    std::copy (bytes.begin(), bytes.end(), out.begin());
    return true;
}

juce::String textoDeClave (const Key& k) { return juce::String (aHex (k.data(), k.size())); }
} // namespace

PinDelEnlace::PinDelEnlace (juce::File f) : file (std::move (f)) {}

void PinDelEnlace::leer() const
{
    if (leido)
        return;
    // Set before the checks, so a missing, oversized or malformed file is tried once and then
    // counts as holding nothing.
    leido = true;
    if (file == juce::File() || ! file.existsAsFile() || file.getSize() > 4096)
        return;
    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    if (! parsed.isObject() || (int) parsed.getProperty ("version", 0) != 1)
        return;
    ParDeEnlace par;
    // The pair is taken only when both halves decode; the peer's key below stands or falls on its
    // own.
    if (claveDeTexto (parsed["privada"].toString(), par.privada) && claveDeTexto (parsed["publica"].toString(), par.publica))
        propio = par;
    Key k {};
    if (claveDeTexto (parsed["peer"].toString(), k))
        peer = k;
}

bool PinDelEnlace::guardar()
{
    if (file == juce::File() || ! propio)
        return false;
    auto* o = new juce::DynamicObject();
    o->setProperty ("version", 1);
    o->setProperty ("privada", textoDeClave (propio->privada));
    o->setProperty ("publica", textoDeClave (propio->publica));
    if (peer)
        o->setProperty ("peer", textoDeClave (*peer));
    if (! file.getParentDirectory().createDirectory())
        return false;
    if (! file.existsAsFile())
    {
        // The private key is for this user's eyes only, from the first byte on.
        if (! corvantix::files::writeReplacing (file, juce::String()))
            return false;
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    }
    return corvantix::files::writeReplacing (file, corvantix::json::jsonText (juce::var (o)));
}

ParDeEnlace PinDelEnlace::parPropio()
{
    const std::lock_guard<std::mutex> l (lock);
    leer();
    if (! propio)
    {
        propio = nuevoParDeEnlace();
        // When the save fails, the new pair still serves from memory.
        guardar();
    }
    return *propio;
}

PinDelEnlace::Juicio PinDelEnlace::juzgar (const Key& publicaDelPeer) const
{
    const std::lock_guard<std::mutex> l (lock);
    leer();
    if (! peer)
        return Juicio::primeraVez;
    return igualesSinFiltrarTiempo (peer->data(), publicaDelPeer.data(), publicaDelPeer.size()) ? Juicio::conocido : Juicio::distinto;
}

bool PinDelEnlace::fijar (const Key& publicaDelPeer)
{
    const std::lock_guard<std::mutex> l (lock);
    leer();
    peer = publicaDelPeer;
    // guardar writes nothing without an own pair, so a pin set before parPropio was called needs
    // one made here.
    if (! propio)
        propio = nuevoParDeEnlace();
    return guardar();
}

std::optional<Key> PinDelEnlace::fijado() const
{
    const std::lock_guard<std::mutex> l (lock);
    leer();
    return peer;
}
} // namespace corvantix::redundancy
