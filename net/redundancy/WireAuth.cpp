/*
 * Derives the link's keys from one another and uses them to seal datagrams and check them. A seal
 * appends an eight-byte sequence and a tag that covers everything before it plus a context string
 * that is not itself sent, so both ends must build the same context. The check recomputes the tag
 * and hands back the sequence, which the caller then gives to a replay guard. That order matters:
 * a guard remembers what it accepts, so it must see only sequences whose tag has matched.
 */
#include "net/redundancy/WireAuth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <sys/random.h>

namespace corvantix::redundancy
{
Key hmac (const Key& key, const uint8_t* data, size_t size)
{
    Key out {};
    unsigned int length = 0;
    // Stands in for a null pointer, so HMAC gets a valid address; null data must come with size 0.
    static const uint8_t empty = 0;
    HMAC (EVP_sha256(), key.data(), (int) key.size(), data != nullptr ? data : &empty, size, out.data(), &length);
    return out;
}

Key hmac (const Key& key, std::string_view data)
{
    return hmac (key, (const uint8_t*) data.data(), data.size());
}

Key claveDeMensajes (const Key& pairingKey, bool withPin)
{
    Key base = pairingKey;
    // Without a pin the pairing key plays no part, so machines whose pairing keys differ still
    // derive the same message key.
    if (! withPin)
        base = hmac (Key {}, "corvantix redundancy without pin");
    // The label separates this key from other values derived from the same base, such as the
    // pairing tag.
    return hmac (base, "corvantix redundancy datagrams v4");
}

uint32_t etiquetaDePareja (const Key& pairingKey, bool withPin)
{
    if (! withPin)
        return 0;
    const auto d = hmac (pairingKey, "corvantix redundancy pairing tag");
    const uint32_t v = ((uint32_t) d[0] << 24) | ((uint32_t) d[1] << 16) | ((uint32_t) d[2] << 8) | d[3];
    // Zero is reserved for "no pin", so a digest that starts with four zero bytes gives 1 instead.
    return v == 0 ? 1 : v;
}

ParDeEnlace nuevoParDeEnlace()
{
    ParDeEnlace par;
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id (EVP_PKEY_X25519, nullptr);
    size_t length = par.privada.size();
    size_t publicLength = par.publica.size();
    // The chain stops at the first step that fails; the frees below accept null, so they suit a
    // partial run as well.
    const bool ok = ctx != nullptr && EVP_PKEY_keygen_init (ctx) == 1 && EVP_PKEY_keygen (ctx, &pkey) == 1
                    && EVP_PKEY_get_raw_private_key (pkey, par.privada.data(), &length) == 1
                    && EVP_PKEY_get_raw_public_key (pkey, par.publica.data(), &publicLength) == 1;
    EVP_PKEY_free (pkey);
    EVP_PKEY_CTX_free (ctx);
    if (! ok)
        par = {};   // an all-zero public key: claveDeEnlace refuses it on the other side
    return par;
}

bool claveDeEnlace (const Key& macKey, bool withPin, const Key& privada, const Key& publicaDelPeer, Key& out)
{
    if (withPin)
    {
        // With a pin the link key is the message key itself, and neither exchange key is looked
        // at.
        out = macKey;
        return true;
    }
    EVP_PKEY* mine = EVP_PKEY_new_raw_private_key (EVP_PKEY_X25519, nullptr, privada.data(), privada.size());
    EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key (EVP_PKEY_X25519, nullptr, publicaDelPeer.data(), publicaDelPeer.size());
    EVP_PKEY_CTX* ctx = mine != nullptr ? EVP_PKEY_CTX_new (mine, nullptr) : nullptr;
    Key shared {};
    size_t length = shared.size();
    bool ok = theirs != nullptr && ctx != nullptr && EVP_PKEY_derive_init (ctx) == 1 && EVP_PKEY_derive_set_peer (ctx, theirs) == 1
              && EVP_PKEY_derive (ctx, shared.data(), &length) == 1 && length == shared.size();
    EVP_PKEY_CTX_free (ctx);
    EVP_PKEY_free (theirs);
    EVP_PKEY_free (mine);
    // A low-order public key gives all zeros: a secret anyone knows.
    static const Key zero {};
    ok = ok && ! igualesSinFiltrarTiempo (shared.data(), zero.data(), shared.size());
    // The shared secret is mixed under macKey, so the link key depends on both. On failure out is
    // left as it was.
    if (ok)
        out = hmac (macKey, shared.data(), shared.size());
    return ok;
}

Key claveDeSesionDelEnlace (const Key& linkKey, const uint8_t* nonceA, const uint8_t* nonceB, size_t nonceSize)
{
    // The smaller nonce goes first, so both ends derive the same key whichever one each calls A:
    // nonces starting 05 and 03 are joined as 03, 05 on both sides.
    const bool aFirst = std::memcmp (nonceA, nonceB, nonceSize) <= 0;
    std::vector<uint8_t> input;
    const std::string_view label = "corvantix redundancy session";
    input.insert (input.end(), label.begin(), label.end());
    input.insert (input.end(), aFirst ? nonceA : nonceB, (aFirst ? nonceA : nonceB) + nonceSize);
    input.insert (input.end(), aFirst ? nonceB : nonceA, (aFirst ? nonceB : nonceA) + nonceSize);
    return hmac (linkKey, input.data(), input.size());
}

std::string contextoDeAnuncioDesde (const std::string& address)
{
    // Ties the announcement to an address: sealed for one, it does not verify under another.
    return std::string (contextoDeAnuncio) + '\x1f' + address;
}

uint64_t siguienteSecuencia() noexcept
{
    // Shared by every caller in the process, whatever the thread or channel, so one channel may
    // see gaps but still sees rising numbers. It starts at 1 because GuardiaDeRepeticion refuses
    // 0. Relaxed order is enough, since the number guards no other data.
    static std::atomic<uint64_t> next { 1 };
    return next.fetch_add (1, std::memory_order_relaxed);
}

std::string contextoEntre (const std::string& senderId, const std::string& receiverId)
{
    // The order gives the direction: the receiver puts the peer's id first and its own second, so
    // a datagram sent back to its own sender fails the check.
    return senderId + '\x1f' + receiverId;
}

namespace
{
std::array<uint8_t, tagSize> tagOf (const Key& macKey, const uint8_t* signedBytes, size_t size, std::string_view context)
{
    std::vector<uint8_t> input (signedBytes, signedBytes + size);
    // The separator marks where the signed bytes end and the context begins.
    input.push_back (0x1f);
    input.insert (input.end(), context.begin(), context.end());
    const auto full = hmac (macKey, input.data(), input.size());
    std::array<uint8_t, tagSize> tag {};
    std::memcpy (tag.data(), full.data(), tagSize);
    return tag;
}
} // namespace

void sellarDatagrama (std::vector<uint8_t>& d, const Key& macKey, uint64_t sequence, std::string_view context)
{
    // Highest byte first, so 258 becomes six zero bytes, then 01 02. It goes in before the tag is
    // computed, which is how the tag covers it.
    for (int shift = 56; shift >= 0; shift -= 8)
        d.push_back ((uint8_t) (sequence >> shift));
    const auto tag = tagOf (macKey, d.data(), d.size(), context);
    d.insert (d.end(), tag.begin(), tag.end());
}

namespace
{
/** A trailer whose sequence starts at `at`, signing every byte before its tag. */
bool verificarTrailer (const uint8_t* data, size_t size, size_t at, const Key& key, std::string_view context, uint64_t& sequence)
{
    const size_t signedSize = at + 8;
    // Only a minimum size is asked for, because a second seal may follow this one.
    if (size < signedSize + tagSize)
        return false;
    const auto tag = tagOf (key, data, signedSize, context);
    if (! igualesSinFiltrarTiempo (tag.data(), data + signedSize, tagSize))
        return false;
    // The sequence is written only after the tag has matched, so a failed check leaves the
    // caller's value alone.
    sequence = 0;
    for (size_t i = 0; i < 8; ++i)
        sequence = (sequence << 8) | data[at + i];
    return true;
}

// Bytes 5 and 6 hold the body length, high byte first, after a 7-byte header: 01 02 means 258, so
// the body ends at 265. Callers must have checked that 7 bytes exist; the claimed length is
// checked against the real size in verificarTrailer.
size_t finDelCuerpo (const uint8_t* data) { return 7 + (((size_t) data[5] << 8) | data[6]); }
} // namespace

bool verificarDatagrama (const uint8_t* data, size_t size, const Key& macKey, std::string_view context, uint64_t& sequence)
{
    return data != nullptr && size >= 7 && verificarTrailer (data, size, finDelCuerpo (data), macKey, context, sequence);
}

void sellarParaElPeer (std::vector<uint8_t>& d, const Key& linkKey, uint64_t sequence, std::string_view context)
{
    sellarDatagrama (d, linkKey, sequence, context);
}

bool verificarSelloDelPeer (const uint8_t* data, size_t size, const Key& linkKey, std::string_view context, uint64_t& sequence)
{
    // The second seal starts trailerSize bytes after the body, and its tag covers the first seal
    // as well.
    return data != nullptr && size >= 7 && verificarTrailer (data, size, finDelCuerpo (data) + trailerSize, linkKey, context, sequence);
}

std::string huellaDeClave (const Key& publica)
{
    uint8_t digest[32] {};
    unsigned int length = 0;
    EVP_Digest (publica.data(), publica.size(), digest, &length, EVP_sha256(), nullptr);
    // Eight digest bytes make 16 digits in four groups: 01 23 45 67 89 ab cd ef reads
    // 0123-4567-89ab-cdef.
    const auto hex = aHex (digest, 8);
    return hex.substr (0, 4) + "-" + hex.substr (4, 4) + "-" + hex.substr (8, 4) + "-" + hex.substr (12, 4);
}

bool igualesSinFiltrarTiempo (const void* a, const void* b, size_t size) noexcept
{
    // The time taken does not depend on where the first difference lies, unlike memcmp.
    return CRYPTO_memcmp (a, b, size) == 0;
}

bool tokensIguales (uint32_t a, uint32_t b) noexcept
{
    return igualesSinFiltrarTiempo (&a, &b, sizeof a);
}

bool GuardiaDeRepeticion::aceptar (const std::string& peerId, uint64_t sequence)
{
    // Only one peer is remembered; a different id starts again from 0.
    if (peerId != peer)
    {
        peer = peerId;
        last = 0;
    }
    // Sequences must rise, though gaps are fine: after 7, a 9 is accepted, and then a late 8 or a
    // second 9 is refused.
    if (sequence <= last)
        return false;
    last = sequence;
    return true;
}

bool GuardiaDeAnuncios::aceptar (const std::string& peerId, const std::string& address, uint64_t sequence)
{
    // Each pair of peer and address has its own count, so one machine announcing from two
    // addresses does not refuse itself.
    const auto sender = peerId + '\x1f' + address;
    for (auto& [who, last] : vistos)
        if (who == sender)
        {
            if (sequence <= last)
                return false;
            last = sequence;
            return true;
        }
    if (vistos.size() >= maxRemitentes)
    {
        // Entries keep the order in which they were first seen, as updates happen in place, so
        // this finds the oldest unprotected one. If all are protected, the very first goes, which
        // keeps the list within its limit.
        const auto oldest = std::find_if (vistos.begin(), vistos.end(), [this] (const auto& v) { return ! protegido (v.first); });
        vistos.erase (oldest != vistos.end() ? oldest : vistos.begin());
    }
    vistos.emplace_back (sender, sequence);
    return true;
}

void GuardiaDeAnuncios::proteger (const std::string& peerId, const std::vector<std::string>& addresses)
{
    protegidos.clear();
    // When there are too many addresses the last ones are kept: with a limit of 4 and 6 given, the
    // first 2 are skipped. An empty peerId just clears the list.
    const size_t skip = addresses.size() > maxProtegidos ? addresses.size() - maxProtegidos : 0;
    for (size_t i = skip; i < addresses.size() && ! peerId.empty(); ++i)
        protegidos.push_back (peerId + '\x1f' + addresses[i]);
}

bool GuardiaDeAnuncios::protegido (const std::string& sender) const
{
    return std::find (protegidos.begin(), protegidos.end(), sender) != protegidos.end();
}

void GuardiaDeRepeticion::olvidar()
{
    peer.clear();
    last = 0;
}

std::string aHex (const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve (size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        out.push_back (digits[data[i] >> 4]);
        out.push_back (digits[data[i] & 15]);
    }
    return out;
}

bool desdeHex (std::string_view text, std::vector<uint8_t>& bytes)
{
    auto nibble = [] (char c) -> int
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // An odd length is refused before bytes is touched; a bad digit further on leaves the bytes
    // decoded so far. Empty text succeeds with no bytes.
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int hi = nibble (text[i]), lo = nibble (text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back ((uint8_t) (hi * 16 + lo));
    }
    return true;
}

void bytesAleatorios (uint8_t* out, size_t size)
{
    if (RAND_bytes (out, (int) size) == 1)
        return;
    size_t done = 0;
    while (done < size)
    {
        // getrandom may give fewer bytes than asked or be interrupted, so the loop goes on until
        // the buffer is full; there is no failure for callers to handle.
        const auto n = getrandom (out + done, size - done, 0);
        if (n > 0)
            done += (size_t) n;
    }
}
} // namespace corvantix::redundancy
