#pragma once

#include "net/redundancy/WireAuth.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>

namespace corvantix::redundancy
{
/** Without a PIN the two machines know each other by their X25519 keys: this machine keeps
    its pair from one enable to the next, and the peer's public key once the person has
    approved it; no key pairs before that. Kept in one small file, replaced whole; without a
    file both are kept only in memory, until the program ends. Any thread. */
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
