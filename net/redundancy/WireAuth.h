#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Authentication of everything the backup link puts on the wire. The pairing token alone
// proved nothing (it travelled in clear in every announcement), so every datagram carries a
// trailer: an 8-byte sequence and a 16-byte HMAC-SHA256 tag under a key derived from the
// pairing key. Heartbeats and positions are bound to the sender's and the receiver's instance
// ids, and a receiver accepts only a sequence above the last one it took from that peer.
namespace corvantix::redundancy
{
using Key = std::array<uint8_t, 32>;

inline constexpr size_t tagSize = 16;
inline constexpr size_t trailerSize = 8 + tagSize;

/** HMAC-SHA256 (OpenSSL libcrypto). */
Key hmac (const Key& key, const uint8_t* data, size_t size);
Key hmac (const Key& key, std::string_view data);

/** The key the link's tags are made with. Pairings without a PIN share one fixed key, as
    every machine without a PIN pairs with every other. */
Key claveDeMensajes (const Key& pairingKey, bool withPin);

/** What the token fields of datagrams and control messages carry: a fingerprint of the
    pairing key that tells pairings apart (0 without a PIN). It is not the secret token the
    library server asks for, which therefore never travels in a broadcast. */
uint32_t etiquetaDePareja (const Key& pairingKey, bool withPin);

/** The X25519 key pair a machine draws at every enable; its public half travels in the
    announcements. */
struct ParDeEnlace
{
    Key privada {}, publica {};
};
ParDeEnlace nuevoParDeEnlace();

/** The key of a paired link. With a PIN it is the messages key. Without one that key is
    public, so the link's key is derived from the X25519 secret of this machine's pair and
    the peer's public key, which only the holders of the two private keys can compute.
    False for an unusable key. */
bool claveDeEnlace (const Key& macKey, bool withPin, const Key& privada, const Key& publicaDelPeer, Key& out);

/** The key a pairing speaks under: the link key bound to both machines' nonces of this
    enable, in either order. Each machine draws its nonce at every enable, so nothing said
    under an earlier pairing (a recording played after a restart) holds under this one, and
    a machine that seals under it has shown it holds its private key (without a PIN) and
    heard the other's nonce now. */
Key claveDeSesionDelEnlace (const Key& linkKey, const uint8_t* nonceA, const uint8_t* nonceB, size_t nonceSize);

/** A number above every one this process gave before (all engines share it). */
uint64_t siguienteSecuencia() noexcept;

/** The context a heartbeat or position is bound to: sender id, 0x1F, receiver id. */
std::string contextoEntre (const std::string& senderId, const std::string& receiverId);
inline constexpr std::string_view contextoDeAnuncio = "anuncio";
/** An announcement is bound to the address it leaves from: sent again from another, it fails. */
std::string contextoDeAnuncioDesde (const std::string& address);

/** Appends the trailer to a datagram the codec wrote. */
void sellarDatagrama (std::vector<uint8_t>& datagram, const Key& macKey, uint64_t sequence, std::string_view context);

/** Whether the datagram (as received) carries a valid trailer right after its declared body;
    the trailer's sequence goes to `sequence`. Compared in constant time. */
bool verificarDatagrama (const uint8_t* data, size_t size, const Key& macKey, std::string_view context, uint64_t& sequence);

/** Without a PIN the key of the trailer above is public, so once paired an announcement
    carries a second trailer right after the first, under the paired link's key, which only
    the peer can make: whoever knows every public value still cannot speak for the peer. */
void sellarParaElPeer (std::vector<uint8_t>& sealedDatagram, const Key& linkKey, uint64_t sequence, std::string_view context);
/** Whether that second trailer is there and valid; its sequence goes to `sequence`. */
bool verificarSelloDelPeer (const uint8_t* data, size_t size, const Key& linkKey, std::string_view context, uint64_t& sequence);

/** What the page shows of a link key for a person to compare: the first 8 bytes of its
    SHA-256, as four groups of four hex digits. */
std::string huellaDeClave (const Key& publica);

/** Constant-time equality of two byte runs of the same length. */
bool igualesSinFiltrarTiempo (const void* a, const void* b, size_t size) noexcept;
bool tokensIguales (uint32_t a, uint32_t b) noexcept;

/** The newest sequence accepted from one peer; older or repeated ones are replays. */
class GuardiaDeRepeticion
{
public:
    /** True (and remembered) when the sequence is above every one accepted since the peer changed. */
    bool aceptar (const std::string& peerId, uint64_t sequence);
    void olvidar();

private:
    std::string peer;
    uint64_t last = 0;
};

/** The newest announcement sequence taken from each sender (peer id and address), so that
    one sent again, from where it came or anywhere else, is refused. Holds a few senders: a
    new one pushes out the oldest, but never one of the paired peer's (as `proteger` names
    them), so a flood of made-up senders cannot make the peer's old announcements new again.
    Whatever else it forgets proves nothing later: proofs answer a nonce that is drawn anew
    at every pairing and every loss. */
class GuardiaDeAnuncios
{
public:
    static constexpr size_t maxRemitentes = 32, maxProtegidos = 8;
    bool aceptar (const std::string& peerId, const std::string& address, uint64_t sequence);
    /** The peer whose senders are kept (its id at those addresses, the newest 8). */
    void proteger (const std::string& peerId, const std::vector<std::string>& addresses);

private:
    bool protegido (const std::string& sender) const;

    std::vector<std::pair<std::string, uint64_t>> vistos;   // oldest sender first
    std::vector<std::string> protegidos;
};

/** Hex text of bytes, and back (false on anything that is not even-length lower/upper hex). */
std::string aHex (const uint8_t* data, size_t size);
bool desdeHex (std::string_view text, std::vector<uint8_t>& bytes);
/** Bytes from the system's cryptographic source. */
void bytesAleatorios (uint8_t* out, size_t size);
} // namespace corvantix::redundancy
