// The datagrams, their authentication, the ports and the control frames.
#include "net/redundancy/ControlFrames.h"
#include "net/redundancy/Datagrams.h"
#include "net/redundancy/Ports.h"
#include "net/redundancy/WireAuth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvantix::redundancy;

// Checks the redundancy link's wire layer, from plain encoding up to sealed traffic guarded
// against replay. A message is encoded, then sealed in place with a key, a sequence number and a
// context; the receiving side decodes it, verifies it and hands the recovered sequence to a guard.
// Decoding and verifying are separate steps, so a message that decodes well says nothing yet about
// who sent it. Control text takes another path, through length-prefixed frames and a sealer that
// expects them in order. The last tests cover the link keys two machines agree on when no PIN is
// set.
TEST (RedundancyDatagrams, EachKindRoundTripsAndIdsAreCutOrKeptWhole)
{
    Announcement a;
    a.instanceId = std::string (36, 'x');
    a.role = Role::Standby;
    a.controlPort = 8781;
    a.pairingToken = 0xdeadbeef;
    a.linkPublic[0] = 7;
    a.linkPublic[31] = 9;
    a.nonce[0] = 3;
    a.echo[15] = 4;
    auto bytes = encodeAnnouncement (a);
    // A 7-byte header plus a fixed 107-byte body: 36 for the id, 1 for the role, 2 for the port, 4
    // for the token, 32 for the public key, and 16 each for nonce and echo.
    ASSERT_EQ (bytes.size(), 114u);
    Announcement back;
    ASSERT_EQ (decodeAnnouncement (bytes.data(), bytes.size(), back), DecodeResult::Ok);
    EXPECT_EQ (back.instanceId, a.instanceId);
    EXPECT_EQ (back.role, Role::Standby);
    EXPECT_EQ (back.controlPort, 8781);
    EXPECT_EQ (back.pairingToken, 0xdeadbeefu);
    EXPECT_EQ (back.linkPublic, a.linkPublic);
    EXPECT_EQ (back.nonce, a.nonce);
    EXPECT_EQ (back.echo, a.echo);
    EXPECT_EQ (back.version, wireVersion);

    // An id of 40 characters loses its last 4 without an error, so two ids that differ only after
    // the 36th character look the same to the receiver.
    a.instanceId = std::string (40, 'y');
    bytes = encodeAnnouncement (a);
    ASSERT_EQ (decodeAnnouncement (bytes.data(), bytes.size(), back), DecodeResult::Ok);
    EXPECT_EQ (back.instanceId, std::string (36, 'y'));

    // The sequence holds the highest 32-bit value, to show that the top of the range crosses the
    // wire unchanged.
    Heartbeat h { 7, 0xffffffffu, Role::Primary, 42 };
    bytes = encodeHeartbeat (h);
    ASSERT_EQ (bytes.size(), 20u);
    Heartbeat hb;
    ASSERT_EQ (decodeHeartbeat (bytes.data(), bytes.size(), hb), DecodeResult::Ok);
    EXPECT_EQ (hb.sequence, 0xffffffffu);
    EXPECT_EQ (hb.appTick, 42u);

    Position p;
    p.positionSec = 123.456789;
    p.songHash = fnv1a ("abc");
    p.flags = Position::playingFlag | Position::countingInFlag;
    // Eight different byte values, so a swapped or dropped byte in this 64-bit field would show in
    // the comparison below.
    p.positionAtUs = 0x0102030405060708ull;
    p.sentAtUs = 77'000'123;
    p.speedMicros = 1'050'000;
    bytes = encodePosition (p);
    ASSERT_EQ (bytes.size(), 7u + timedPositionBody);
    Position pb;
    ASSERT_EQ (decodePosition (bytes.data(), bytes.size(), pb), DecodeResult::Ok);
    EXPECT_EQ (pb.positionSec, 123.456789);
    EXPECT_EQ (pb.songHash, 0x1A47E90Bu);
    // The two flags use separate bits, 1 and 8, so both can be set at once and together read as 9.
    EXPECT_EQ (pb.flags, 9u);
    EXPECT_TRUE (pb.timed);
    EXPECT_EQ (pb.positionAtUs, 0x0102030405060708ull);
    EXPECT_EQ (pb.sentAtUs, 77'000'123u);
    EXPECT_EQ (pb.speedMicros, 1'050'000u);

    // A peer of the short form (a 32-byte body, the trailer right after it) is still read, and
    // the fields it did not send read as absent; the first 32 bytes are the same in both forms.
    auto shortForm = std::vector<uint8_t> (bytes.begin(), bytes.begin() + 7 + positionBody);
    // Bytes 5 and 6 hold the body length, high byte first. They must be rewritten before sealing,
    // because the seal covers the header too and a later change would make it fail.
    shortForm[5] = 0;
    shortForm[6] = (uint8_t) positionBody;
    const Key key = hmac (Key {}, "pairing");
    sellarDatagrama (shortForm, key, 5, contextoEntre ("a", "b"));
    Position ps;
    ASSERT_EQ (decodePosition (shortForm.data(), shortForm.size(), ps), DecodeResult::Ok);
    EXPECT_EQ (ps.positionSec, 123.456789);
    EXPECT_FALSE (ps.timed);
    EXPECT_EQ (ps.sentAtUs, 0u);
    uint64_t sequence = 0;
    EXPECT_TRUE (verificarDatagrama (shortForm.data(), shortForm.size(), key, contextoEntre ("a", "b"), sequence));
    EXPECT_EQ (sequence, 5u);
    EXPECT_EQ (fnv1a (""), 2166136261u);
}

TEST (RedundancyDatagrams, MalformedForeignAndOtherVersionsAreToldApart)
{
    Announcement a;
    a.instanceId = "id";
    a.controlPort = 1;
    auto good = encodeAnnouncement (a);
    Announcement out;
    // Six bytes cannot hold the 7-byte header, so this is malformed even though the first four
    // bytes are the right ones.
    EXPECT_EQ (decodeAnnouncement (good.data(), 6, out), DecodeResult::Malformed);
    auto foreign = good;
    foreign[0] = 'Z';
    EXPECT_EQ (decodeAnnouncement (foreign.data(), foreign.size(), out), DecodeResult::NotOurs);
    auto old = good;
    old[4] = 3;
    EXPECT_EQ (decodeAnnouncement (old.data(), old.size(), out), DecodeResult::OtherVersion);
    // The version is filled in even when the result is OtherVersion, so a caller can tell which
    // version the peer speaks.
    EXPECT_EQ (out.version, 3);

    auto longer = good;
    longer[6] = (uint8_t) (announcementBody + 1);   // says one byte more than it carries
    EXPECT_EQ (decodeAnnouncement (longer.data(), longer.size(), out), DecodeResult::Malformed);
    auto extra = good;
    // The header still says 107 bytes of body while 117 follow. Surplus bytes have to be accepted,
    // because a seal travels right behind the body.
    extra.insert (extra.end(), 10, 0);
    EXPECT_EQ (decodeAnnouncement (extra.data(), extra.size(), out), DecodeResult::Ok);

    // Three fields with forbidden values: the role at 43, the port at 44 and 45, and the first
    // byte of the id at 7, where a zero makes the id empty. The port needs both bytes cleared,
    // since port 1 already has a zero in one of them.
    for (auto [offset, value] : { std::pair<size_t, uint8_t> { 43, 3 }, { 44, 0 }, { 7, 0 } })
    {
        auto bad = good;
        bad[offset] = value;
        if (offset == 44)
            bad[45] = 0;
        EXPECT_EQ (decodeAnnouncement (bad.data(), bad.size(), out), DecodeResult::Malformed) << offset;
    }

    Position p;
    for (const double bad : { -0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        // The encoder writes these values as they are; the refusal happens on decoding. NaN needs
        // its own case because it compares false with everything, so a plain "less than zero"
        // check would let it through.
        p.positionSec = bad;
        const auto b = encodePosition (p);
        Position o;
        EXPECT_EQ (decodePosition (b.data(), b.size(), o), DecodeResult::Malformed);
    }
    // Zero is the lowest position accepted, the start of the song, and marks the edge against the
    // negative values above.
    p.positionSec = 0;
    const auto zero = encodePosition (p);
    Position o;
    EXPECT_EQ (decodePosition (zero.data(), zero.size(), o), DecodeResult::Ok);
}

TEST (RedundancyWireAuth, OnlyTheRightKeyContextAndUnchangedBytesVerify)
{
    const Key key = hmac (Key {}, "pairing");
    const Key other = hmac (Key {}, "another pairing");
    Heartbeat h { 5, 1, Role::Primary, 9 };
    auto d = encodeHeartbeat (h);
    sellarDatagrama (d, key, 77, contextoEntre ("a", "b"));
    ASSERT_EQ (d.size(), 20u + trailerSize);
    Heartbeat back;
    EXPECT_EQ (decodeHeartbeat (d.data(), d.size(), back), DecodeResult::Ok);   // the trailer follows the body

    uint64_t seq = 0;
    EXPECT_TRUE (verificarDatagrama (d.data(), d.size(), key, contextoEntre ("a", "b"), seq));
    EXPECT_EQ (seq, 77u);
    EXPECT_FALSE (verificarDatagrama (d.data(), d.size(), other, contextoEntre ("a", "b"), seq));
    EXPECT_FALSE (verificarDatagrama (d.data(), d.size(), key, contextoEntre ("b", "a"), seq));   // reflected back
    EXPECT_FALSE (verificarDatagrama (d.data(), d.size() - 1, key, contextoEntre ("a", "b"), seq));
    // Flips the lowest bit of one byte at a time, through header, body and trailer. A byte left
    // out of the authentication would let its changed copy verify and fail here with its index.
    for (size_t i = 0; i < d.size(); ++i)
    {
        auto flipped = d;
        flipped[i] ^= 1;
        EXPECT_FALSE (verificarDatagrama (flipped.data(), flipped.size(), key, contextoEntre ("a", "b"), seq)) << i;
    }

    GuardiaDeRepeticion guard;
    // The guard keeps the highest sequence per sender and takes only larger ones: after 10, both
    // 10 and 9 are refused and 11 passes. A sender it has not met may start anywhere.
    EXPECT_TRUE (guard.aceptar ("peer", 10));
    EXPECT_FALSE (guard.aceptar ("peer", 10));
    EXPECT_FALSE (guard.aceptar ("peer", 9));
    EXPECT_TRUE (guard.aceptar ("peer", 11));
    EXPECT_TRUE (guard.aceptar ("new peer", 1));

    const auto first = siguienteSecuencia();
    EXPECT_LT (first, siguienteSecuencia());
    // Without a PIN the tag is 0 whatever the key; with one it depends on the key, so different
    // pairings show different tags.
    EXPECT_EQ (etiquetaDePareja (key, false), 0u);
    EXPECT_NE (etiquetaDePareja (key, true), etiquetaDePareja (other, true));
    EXPECT_EQ (claveDeMensajes (key, false), claveDeMensajes (other, false));   // without a PIN every machine pairs
    EXPECT_NE (claveDeMensajes (key, true), claveDeMensajes (other, true));
}

TEST (RedundancyPorts, OffsetsAndPeerPorts)
{
    // Offsets are rounded down to tens, and anything outside 0 to 39 falls back to 0: 25 gives 20,
    // 39 gives 30, 40 and -10 give 0.
    for (auto [in, out] : { std::pair { 9, 0 }, { 10, 10 }, { 19, 10 }, { 25, 20 }, { 39, 30 }, { 40, 0 }, { -10, 0 } })
        EXPECT_EQ (normalizarDesplazamiento (in), out) << in;
    EXPECT_EQ (puertoDeCanal (Canal::Latidos, 0), 8773);
    // The offset is normalised first, so 27 counts as 20 and the channel's base of 8774 becomes
    // 8794.
    EXPECT_EQ (puertoDeCanal (Canal::Biblioteca, 27), 8794);
    // The peer's offset is worked out from its control port: 8781 - 8771 = 10, added to 8773 gives
    // 8783. A control port of 0 gives the port without an offset.
    EXPECT_EQ (puertoDelPeer (Canal::Latidos, 8781, 8771), 8783);
    EXPECT_EQ (puertoDelPeer (Canal::Latidos, 0, 8771), 8773);
    EXPECT_EQ (puertosDeDescubrimiento(), (std::vector<int> { 8770, 8780, 8790, 8800 }));
    // The number at the start of the text is read, with a leading space or plus sign allowed and
    // trailing characters ignored, then rounded as above: " 29" gives 20 and "+12x" gives 10. Null
    // or text without a number gives 0.
    for (auto [text, out] : { std::pair<const char*, int> { nullptr, 0 }, { "abc", 0 }, { "5", 0 }, { "20", 20 }, { " 29", 20 }, { "+12x", 10 } })
        EXPECT_EQ (desplazamientoDeTexto (text), out) << (text ? text : "null");
}

TEST (RedundancyControlFrames, LengthsAreJudgedAtOnceAndFramesSplitOrJoinedArriveWhole)
{
    FrameReader r;
    std::string out;
    const uint8_t zero[4] = { 0, 0, 0, 0 };
    // The four length bytes are enough for a verdict: an empty frame is invalid, and the reader
    // does not wait for a body.
    r.feed (zero, 4);
    EXPECT_EQ (r.pop (out, maxFrameLength), FrameReader::Invalid);

    r.reset();
    // Read high byte first, this is 0x00400001, or 4194305. It is refused from the prefix alone,
    // before a body of that size has to be buffered.
    const uint8_t tooLong[4] = { 0, 0x40, 0, 1 };
    r.feed (tooLong, 4);
    EXPECT_EQ (r.pop (out, maxFrameLength), FrameReader::Invalid);

    r.reset();
    auto two = encodeFrame ("{\"a\":1}");
    const auto second = encodeFrame ("{\"b\":2}");
    two.insert (two.end(), second.begin(), second.end());
    // Five bytes are the whole length prefix and one byte of the body, so the length is known but
    // the frame is incomplete. The remaining bytes finish it and bring the second frame along.
    r.feed (two.data(), 5);
    EXPECT_EQ (r.pop (out, maxFrameLength), FrameReader::NeedMore);
    r.feed (two.data() + 5, two.size() - 5);
    ASSERT_EQ (r.pop (out, maxFrameLength), FrameReader::Taken);
    EXPECT_EQ (out, "{\"a\":1}");
    // One pop hands out one frame, so a caller has to keep popping until NeedMore or frames that
    // arrived together stay behind in the reader.
    ASSERT_EQ (r.pop (out, maxFrameLength), FrameReader::Taken);
    EXPECT_EQ (out, "{\"b\":2}");
    EXPECT_EQ (r.pop (out, maxFrameLength), FrameReader::NeedMore);

    // The limit is inclusive: a body of exactly maxFrameLength passes.
    const std::string big (maxFrameLength, 'x');
    const auto frame = encodeFrame (big);
    r.feed (frame.data(), frame.size());
    ASSERT_EQ (r.pop (out, maxFrameLength), FrameReader::Taken);
    EXPECT_EQ (out.size(), (size_t) maxFrameLength);
}

TEST (RedundancyControlFrames, SealedFramesRefuseForgeryReplayReorderAndTheOtherDirection)
{
    const Key mac = hmac (Key {}, "k");
    const auto session = claveDeSesion (mac, "cn", "sn");
    // The flag names the direction, and both ends of one direction must be built with the same
    // value. Sharing the session key is not enough to open a frame.
    SelloDeTramas writer (session, true), reader (session, true), wrongDirection (session, false);
    const auto first = writer.sellar ("{\"type\":\"STATE\"}");
    const auto second = writer.sellar ("{\"type\":\"DOCS\"}");
    std::string json;
    EXPECT_FALSE (wrongDirection.abrir (first, json));
    // A refused frame must not move the reader's place in the sequence; the next step relies on
    // that, as the first frame still opens. The same holds for the forged copy further down, after
    // which the real second frame opens.
    EXPECT_FALSE (reader.abrir (second, json));   // out of order
    ASSERT_TRUE (reader.abrir (first, json));
    EXPECT_EQ (json, "{\"type\":\"STATE\"}");
    EXPECT_FALSE (reader.abrir (first, json));    // replayed
    auto forged = second;
    forged.back() = '!';
    EXPECT_FALSE (reader.abrir (forged, json));
    EXPECT_TRUE (reader.abrir (second, json));

    // Both proofs take the same inputs yet differ, so one side's proof cannot be sent back as the
    // other's.
    EXPECT_NE (pruebaDelServidor (mac, "a", "b", "c", "d"), pruebaDelCliente (mac, "a", "b", "c", "d"));
    EXPECT_NE (claveDeSesion (mac, "a", "b"), claveDeSesion (mac, "a", "c"));
}

TEST (RedundancyWireAuth, AnAnnouncementSentAgainFromAnotherAddressOrAtAllIsRefused)
{
    const Key key = claveDeMensajes ({}, false);
    Announcement a;
    a.instanceId = "standby";
    a.controlPort = 8771;
    auto bytes = encodeAnnouncement (a);
    sellarDatagrama (bytes, key, 41, contextoDeAnuncioDesde ("10.77.0.2"));
    uint64_t seq = 0;
    EXPECT_TRUE (verificarDatagrama (bytes.data(), bytes.size(), key, contextoDeAnuncioDesde ("10.77.0.2"), seq));
    EXPECT_EQ (seq, 41u);
    for (const char* elsewhere : { "10.77.0.3", "10.77.0.20", "127.0.0.1", "" })
        EXPECT_FALSE (verificarDatagrama (bytes.data(), bytes.size(), key, contextoDeAnuncioDesde (elsewhere), seq)) << elsewhere;

    GuardiaDeAnuncios guard;
    EXPECT_TRUE (guard.aceptar ("standby", "10.77.0.2", 41));
    EXPECT_FALSE (guard.aceptar ("standby", "10.77.0.2", 41));
    EXPECT_FALSE (guard.aceptar ("standby", "10.77.0.2", 40));
    EXPECT_TRUE (guard.aceptar ("standby", "10.78.0.2", 40));   // each path has its own copies
    EXPECT_TRUE (guard.aceptar ("standby", "10.77.0.2", 42));
    // A flood of senders forgets the oldest, never grows without end.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE (guard.aceptar ("x" + std::to_string (i), "10.0.0.1", 1));
    // Sequence 1 is far below the 42 seen earlier, so it passes only because the hundred new
    // senders pushed this entry out.
    EXPECT_TRUE (guard.aceptar ("standby", "10.77.0.2", 1));

    // The paired peer's senders stay through any flood; every new sender is still heard.
    GuardiaDeAnuncios paired;
    EXPECT_TRUE (paired.aceptar ("peer", "10.77.0.2", 50));
    EXPECT_TRUE (paired.aceptar ("peer", "10.78.0.2", 60));
    // Protection goes to pairs of id and address, here two that have already been heard, and their
    // last sequences of 50 and 60 are kept.
    paired.proteger ("peer", { "10.77.0.2", "10.78.0.2" });
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE (paired.aceptar ("y" + std::to_string (i), "10.0.0." + std::to_string (i % 250), 1)) << i;
    EXPECT_FALSE (paired.aceptar ("peer", "10.77.0.2", 50));
    EXPECT_FALSE (paired.aceptar ("peer", "10.78.0.2", 59));
    EXPECT_FALSE (paired.aceptar ("y999", "10.0.0.249", 1));   // the newest are remembered too
    // Its id from an address it was never heard at is nobody protected.
    EXPECT_TRUE (paired.aceptar ("peer", "10.77.0.9", 1));
    for (int i = 0; i < 100; ++i)
        paired.aceptar ("z" + std::to_string (i), "10.0.1.1", 1);
    // The same sequence 1 passes twice because the flood in between pushed this unprotected entry
    // out, while the protected one below still refuses its old 50.
    EXPECT_TRUE (paired.aceptar ("peer", "10.77.0.9", 1));
    EXPECT_FALSE (paired.aceptar ("peer", "10.77.0.2", 50));
}

TEST (RedundancyWireAuth, WithoutAPinOnlyTheTwoMachinesThatPairedShareTheLinkKey)
{
    const Key macKey = claveDeMensajes ({}, false);
    const auto primary = nuevoParDeEnlace(), standby = nuevoParDeEnlace(), stranger = nuevoParDeEnlace();
    Key onPrimary {}, onStandby {}, strangerGuess {};
    // Each side combines its own private key with the other's public key and reaches the same
    // result, so the link key itself is not sent.
    ASSERT_TRUE (claveDeEnlace (macKey, false, primary.privada, standby.publica, onPrimary));
    ASSERT_TRUE (claveDeEnlace (macKey, false, standby.privada, primary.publica, onStandby));
    EXPECT_EQ (onPrimary, onStandby);
    EXPECT_NE (onPrimary, macKey);
    // The stranger knows both public keys and the built-in key, and still gets another one.
    ASSERT_TRUE (claveDeEnlace (macKey, false, stranger.privada, primary.publica, strangerGuess));
    EXPECT_NE (strangerGuess, onPrimary);
    // A public key of all zeros (a low-order point) gives a secret anyone knows: refused.
    Key unused {};
    // The result has to be checked before the output key is used, since a refusal is reported only
    // through the return value.
    EXPECT_FALSE (claveDeEnlace (macKey, false, primary.privada, Key {}, unused));
    // With a PIN the link key is the messages key.
    Key withPin {};
    ASSERT_TRUE (claveDeEnlace (macKey, true, primary.privada, standby.publica, withPin));
    EXPECT_EQ (withPin, macKey);
}

TEST (RedundancyWireAuth, WithoutAPinOnlyThePeerCanSealAnAnnouncementForThePairedLink)
{
    const Key macKey = claveDeMensajes ({}, false);
    const auto primary = nuevoParDeEnlace(), standby = nuevoParDeEnlace(), stranger = nuevoParDeEnlace();
    Key link {}, strangers {};
    ASSERT_TRUE (claveDeEnlace (macKey, false, standby.privada, primary.publica, link));
    ASSERT_TRUE (claveDeEnlace (macKey, false, stranger.privada, primary.publica, strangers));
    Announcement a;
    a.instanceId = "standby";
    a.controlPort = 8771;
    a.linkPublic = standby.publica;
    const auto from = contextoDeAnuncioDesde ("10.77.0.1");
    // The order matters: the first seal goes right behind the body, where a machine that has not
    // paired looks for it, and the peer's seal follows. Both carry the same sequence and context.
    const auto sealed = [&] (const Key& second)
    {
        auto bytes = encodeAnnouncement (a);
        sellarDatagrama (bytes, macKey, 9, from);
        sellarParaElPeer (bytes, second, 9, from);
        return bytes;
    };
    uint64_t seq = 0;
    // The standby's own: both seals hold, and a machine that has not paired reads the first.
    const auto real = sealed (link);
    EXPECT_TRUE (verificarDatagrama (real.data(), real.size(), macKey, from, seq));
    EXPECT_TRUE (verificarSelloDelPeer (real.data(), real.size(), link, from, seq));
    EXPECT_EQ (seq, 9u);
    EXPECT_FALSE (verificarSelloDelPeer (real.data(), real.size(), link, contextoDeAnuncioDesde ("10.77.0.100"), seq));
    // A stranger with every public value: the first seal it can make, the second it cannot.
    const auto forged = sealed (strangers);
    EXPECT_TRUE (verificarDatagrama (forged.data(), forged.size(), macKey, from, seq));
    EXPECT_FALSE (verificarSelloDelPeer (forged.data(), forged.size(), link, from, seq));
    // Using the messages key for both seals is refused as well, because the second must come from
    // the link key.
    const auto publicOnly = sealed (macKey);
    EXPECT_FALSE (verificarSelloDelPeer (publicOnly.data(), publicOnly.size(), link, from, seq));
    // Without the second seal, or cut short, or with a byte changed: refused.
    auto onlyFirst = encodeAnnouncement (a);
    sellarDatagrama (onlyFirst, macKey, 9, from);
    EXPECT_FALSE (verificarSelloDelPeer (onlyFirst.data(), onlyFirst.size(), link, from, seq));
    EXPECT_FALSE (verificarSelloDelPeer (real.data(), real.size() - 1, link, from, seq));
    auto changed = real;
    // Byte 20 lies in the id field, which starts at 7, but past the seven characters of "standby".
    // Even the unused part of a field is covered by the seal.
    changed[20] ^= 1;
    EXPECT_FALSE (verificarSelloDelPeer (changed.data(), changed.size(), link, from, seq));
}

TEST (RedundancyWireAuth, TheSessionKeyIsTheSameOnBothSidesAndNewForEveryNonce)
{
    const Key link = hmac (Key {}, "link");
    AnnouncementNonce one {}, two {}, three {};
    one[0] = 1;
    two[0] = 2;
    three[0] = 3;
    const auto k = claveDeSesionDelEnlace (link, one.data(), two.data(), one.size());
    // The nonces may be given in either order, so each side can pass its own first and still get
    // the same key. One size serves for both, so they must be equally long.
    EXPECT_EQ (k, claveDeSesionDelEnlace (link, two.data(), one.data(), one.size()));
    EXPECT_NE (k, claveDeSesionDelEnlace (link, one.data(), three.data(), one.size()));
    EXPECT_NE (k, claveDeSesionDelEnlace (hmac (Key {}, "other"), one.data(), two.data(), one.size()));
    EXPECT_NE (k, link);
}
