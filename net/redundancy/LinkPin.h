#pragma once

#include "net/redundancy/WireAuth.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>

namespace corvantix::redundancy
{
/** Without a PIN the two machines know each other by their X25519 keys: this machine keeps
    its pair from one enable to the next, and pins the peer's public key at the first pairing
    (trust on first use). A machine with another key pairs only once the person approves it.
    Kept in one small file, replaced whole; without a file nothing is kept (a new pair each
    enable, nothing pinned). Any thread. */
class PinDelEnlace
{
public:
    explicit PinDelEnlace (juce::File file);

    /** This machine's pair: the kept one, or a new one that is then kept. */
    ParDeEnlace parPropio();

    enum class Juicio { primeraVez, conocido, distinto };
    Juicio juzgar (const Key& publicaDelPeer) const;
    /** Pins that key (the first pairing, or the person's approval); false when it could not be kept. */
    bool fijar (const Key& publicaDelPeer);
    std::optional<Key> fijado() const;

private:
    void leer() const;   // once, under the lock
    bool guardar();

    const juce::File file;
    mutable std::mutex lock;
    mutable bool leido = false;
    mutable std::optional<ParDeEnlace> propio;
    mutable std::optional<Key> peer;
};
} // namespace corvantix::redundancy
