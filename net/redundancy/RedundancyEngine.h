#pragma once

#include "platform/EventSink.h"
#include "net/redundancy/ControlFrames.h"
#include "net/redundancy/LibraryServer.h"
#include "net/redundancy/LinkPin.h"
#include "net/redundancy/LinkRules.h"
#include "net/redundancy/PairingCandidates.h"
#include "net/redundancy/PrimaryClock.h"
#include "net/redundancy/RedundancyAudio.h"
#include "net/redundancy/TransferRules.h"
#include "net/redundancy/WireAuth.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** The link with a backup computer that follows this one. Owned by the main component from
    start-up to shutdown; nothing runs until the front end enables it.

    Two machines running the program find each other by broadcast, decide which is PRIMARY,
    exchange heartbeats, and the STANDBY follows the primary's song and position silently;
    when the primary's heartbeats stop and it answers on no network path, the standby takes
    over and is heard. A control channel over TCP mirrors the song and the front end's state;
    the primary serves its library files to the standby.

    Everything on the wire is authenticated with the pairing key (see WireAuth.h and
    ControlFrames.h). Control-side calls run on the message thread unless marked. */
class RedundancyEngine : public ReportsThroughSink
{
public:
    using Role = corvantix::redundancy::Role;
    using Key = corvantix::redundancy::Key;

    /** portOffset: -1 reads CORVANTIX_REDUNDANCY_PORT_OFFSET (once per process); tests that
        run two engines in one process give each its own. */
    explicit RedundancyEngine (RedundancyAudio& audio, int portOffset = -1);
    ~RedundancyEngine();

    /** This process's offset of every redundancy port (0, 10, 20 or 30). */
    static int portOffset();
    int getPortOffset() const noexcept { return offset; }

    //==== message thread ====
    /** Where a link without a PIN keeps this machine's key and the approved peer's; set once
        before the first enable. Unset, both are kept only until the program ends. */
    void setArchivoDelEnlace (const juce::File& file);
    /** The person accepts the machine whose key has that fingerprint (any one the page was
        told of) in place of the approved one; its next proof pairs. */
    void aprobarClaveDelPeer (const juce::String& huella);
    void enable (const juce::String& rolePreference, const juce::String& pin, const juce::String& workspaceId, const juce::String& userId);
    void disable();
    void forceTakeover();
    /** A rehearsal: no heartbeat leaves this machine for that many seconds (0 or less cancels). */
    void simulateHeartbeatLoss (int seconds);

    void sendState (const juce::String& state);
    void sendDocs (const juce::String& docs);
    void sendManifest (const juce::String& manifest);
    void sendSongNack (const juce::String& songId, const juce::String& title);
    /** The set list and version the front end has mounted; "SONG_SYNC" carries them. */
    void setMountedIdentity (const juce::String& setlistId, const juce::String& versionId);
    /** [{"hash", "path"}]: the files the library server may serve. */
    void setLibraryIndex (const juce::var& entries);
    /** Where the library lives; index entries outside it are never served. */
    void setStorageRoot (std::function<juce::File()> provider);

    /** The peer's library server for the download worker. */
    struct FuenteLan
    {
        bool activa = false;
        juce::String host;
        int puerto = 0;
        uint32_t token = 0;
        Key key {};
    };
    /** Fills in the pairing token and key and the port of the peer's library server. */
    void completarFuenteLan (FuenteLan& source) const;

    //==== any thread ====
    Role getRole() const noexcept { return role.load(); }
    bool isEnabled() const noexcept { return enabled.load(); }
    bool isPeerConnected() const noexcept { return peerConnected.load(); }
    bool isPeerPlaying() const noexcept { return peerPlaying.load(); }
    bool isLinkHealthy() const noexcept { return linkHealthy.load(); }
    bool isControlChannelUp() const noexcept { return controlUp.load(); }
    /** The 32-bit millisecond counter at the last accepted position report, 0 before any. */
    uint32_t getLastPositionReportMs() const noexcept { return lastPositionMs.load(); }
    juce::String getInstanceId() const;
    juce::String getPeerAddress() const;
    /** The facts of the current search, for "REDUNDANCY_DIAGNOSE". */
    corvantix::redundancy::HechosDeBusqueda hechosDeBusqueda() const;
    /** Latencies, role, link state, ticks, queue length and the recent link events. */
    juce::var diagnosticsSnapshot() const;

    struct LinkEvent
    {
        int64_t timeMs = 0;
        juce::String kind, detail;
    };

private:
    class DiscoveryThread;
    class HeartbeatThread;
    class PositionSyncThread;
    class ControlThread;
    class ControlWriterThread;
    class AppTickTimer;
    struct ControlConnection;

    //==== discovery and pairing (RedundancyEngine.cpp) ====
    /** An announcement to send to one machine: this machine's, answering the nonce of `to`
        and sealed under the session key the two would share. */
    struct Respuesta
    {
        std::string to;
        int port = 0;
        corvantix::redundancy::Announcement announcement;
        Key session {};
    };
    /** `proven`: the announcement answers the nonce this machine offers and carries a seal
        under the session key `session`, which only a holder of the PIN (with one) or of the
        private key of its public one (without) can make. Paired, only the peer's proof of a
        new session (it lost the pairing and asked again) pairs anew. True when it paired now. */
    bool onPeerDiscovered (const std::string& address, const corvantix::redundancy::Announcement& a, bool proven, const Key& session);
    /** A paired announcement of the peer, sealed under this pairing's session: its address
        and control port are noted. */
    void notePairedAnnouncement (const std::string& address, const corvantix::redundancy::Announcement& a);
    /** Whether the announcement is the paired peer's (its id and link key); when so and the
        address is new, notes it and says so in `added`. */
    bool notePeerAddress (const std::string& peerId, const Key& peerLinkPublic, const std::string& address, bool& added);
    /** The paired link's key (see claveDeEnlace); any thread. */
    Key linkKeyNow() const;
    void recomputePeerPaths();
    void stopPeerThreads();       // caller holds peerThreadsLock
    void signalPeerThreads();     // no waiting: may run on one of them
    void clearPairing();          // peer lock inside
    /** Without a PIN: whether the person has approved this (proven) key; any other waits
        among the candidates and the page is told. */
    bool pinLetsPair (const std::string& address, const Key& peerPublic);
    /** True when an answer to the sender should go out. */
    bool handleDiscoveryDatagram (const uint8_t* data, int size, const std::string& from, Respuesta& answer);
    /** This machine's announcement carrying `nonce` and answering `echo`. */
    corvantix::redundancy::Announcement ownAnnouncement (const corvantix::redundancy::AnnouncementNonce& nonce,
                                                         const corvantix::redundancy::AnnouncementNonce& echo) const;
    /** What the discovery thread broadcasts now: paired, the pairing's announcement and its
        session key (`session` set); else the offer of a new pairing. Peer lock inside. */
    corvantix::redundancy::Announcement broadcastNow (Key& session, bool& paired) const;
    corvantix::redundancy::AnnouncementNonce nonceNow() const;   // peer lock inside
    void renewNonce();                                           // peer lock inside
    /** The link key with the holder of that public key. A key agreement (without a PIN, for a
        key not approved) is made only within the sender's `pace` (when given) and the budget
        of all senders together. Discovery thread. */
    bool linkWith (const std::string& address, const Key& theirPublic, corvantix::redundancy::RitmoPorRemitente* pace, Key& link);
    /** The answer to a machine's announcement, offering this machine's nonce (false for an
        unusable key or no budget left). Discovery thread. */
    bool answerFor (const std::string& address, const corvantix::redundancy::Announcement& theirs,
                    corvantix::redundancy::RitmoPorRemitente* pace, Respuesta& out);

    //==== heartbeat and failover (RedundancyFailover.cpp) ====
    void noteLatencySample (int ms);
    bool confirmPrimaryDown();
    /** A connection to the peer's control port that gets the peer program's authenticated answer. */
    bool probeAnswers (const std::string& address);
    void promoteToActive (const juce::String& reason);
    void declarePeerLost();
    bool acceptHeartbeat (const uint8_t* data, int size);
    /** The peer speaks under the session offered to it: this machine takes it as the
        pairing's, as if it had heard the peer's answer. Caller holds the peer lock. */
    void takeOfferedSession();

    //==== following (RedundancyFollow.cpp) ====
    void reportFollowIdentityMismatch (uint32_t mine, uint32_t theirs);
    void reportFollowGaveUp (double driftSec);

    //==== control channel (RedundancyControl.cpp) ====
    void enqueueControlMessage (const juce::String& text, bool urgent);
    /** Whether the message fits one control frame; when not, the page is told why it was not sent. */
    bool fitsOneFrame (const juce::String& message, const char* type);
    void enqueueFromPage (const char* type, const juce::String& message);
    void writeControlFrame (const juce::String& text);
    void adoptControlSocket (std::shared_ptr<ControlConnection> connection);
    std::shared_ptr<ControlConnection> currentControl() const;
    void detachControlSocket();
    void cedeToPeer();
    void handleMessage (const juce::String& text);
    juce::String controlMessage (const char* type, std::initializer_list<std::pair<const char*, juce::var>> members) const;
    juce::String buildSongSync();
    int queuedMessages() const;

    //==== reports ====
    void noteLinkEvent (const juce::String& kind, const juce::String& detail);
    void reportFatalError (const juce::String& message);
    void reportPeerVersionMismatch (const std::string& address, int version);
    void reportStatus (bool onlyIfChanged);
    void reportIdentity();
    void reportControlChannel (bool up);

    /** Runs on the message thread after the current call, unless the engine is gone by then. */
    void post (std::function<void()> task) const;
    void setSilenced (bool silenced);

    //==== pairing values, written by enable while no link thread runs ====
    struct Pairing
    {
        std::string instanceId, rolePreference;
        uint32_t token = 0;      // the library server's secret
        uint32_t tag = 0;        // what token fields on the wire carry
        Key key {}, macKey {};
        bool withPin = false;
        corvantix::redundancy::ParDeEnlace linkPair;
    };
    Pairing pairing;
    const int offset;

    RedundancyAudio& audio;
    std::shared_ptr<std::atomic<bool>> alive;

    mutable std::mutex peerLock;   // peer id, link key, addresses, paths, replay guards
    std::string peerId, peerAddress, secondPath;
    Key peerLinkPublic {}, linkKey {};   // linkKey: the session key of this pairing
    // The new session offered to the paired peer that lost the pairing and asked again: the
    // peer may speak under it before this machine has heard that it took it. With it, the
    // peer's nonce it answered and this machine's nonce it offered.
    Key offeredLinkKey {};
    corvantix::redundancy::AnnouncementNonce offeredPeerNonce {}, offeredOwnNonce {};
    corvantix::redundancy::AnnouncementNonce peerNonce {};
    // The nonce offered for the next pairing: drawn at every enable, at every pairing, when
    // the peer is lost and at a takeover, so that a proof answers one nonce once and nothing
    // recorded before (a dead standby's announcements) proves itself again. The pairing
    // keeps the one it was made under for its own announcements.
    corvantix::redundancy::AnnouncementNonce ownNonce {}, pairingNonce {};
    std::vector<std::string> peerAddresses;
    corvantix::redundancy::GuardiaDeRepeticion heartbeatGuard, positionGuard;
    corvantix::redundancy::GuardiaDeAnuncios announcementGuard;
    std::unique_ptr<corvantix::redundancy::PinDelEnlace> linkPin;   // replaced only before enable
    corvantix::redundancy::CandidatosDelEnlace candidates;          // proven keys waiting for the person
    int64_t pinnedProvenMs = 0;                                     // when the approved key last proved itself
    // Discovery thread only: how often one address is answered, and its proofs checked; how
    // many key agreements all senders together get (the approved key's is made once).
    corvantix::redundancy::RitmoPorRemitente answerPace { 300 }, proofPace { 50 };
    corvantix::redundancy::PresupuestoDeAcuerdos agreementBudget { 64, 32 };
    struct ApprovedLink
    {
        Key own {}, theirs {}, link {};
        bool valid = false;
    };
    ApprovedLink approvedLink;

    std::mutex peerThreadsLock;           // held around stopping and restarting the per-peer threads
    mutable std::mutex threadPointerLock; // only for swapping and signalling the pointers
    std::unique_ptr<DiscoveryThread> discoveryThread;
    std::unique_ptr<HeartbeatThread> heartbeatThread;
    std::unique_ptr<PositionSyncThread> positionThread;
    std::unique_ptr<ControlThread> controlThread;
    std::unique_ptr<ControlWriterThread> writerThread;
    std::unique_ptr<AppTickTimer> tickTimer;   // message thread

    std::atomic<bool> enabled { false }, peerConnected { false };
    std::atomic<Role> role { Role::None };
    std::atomic<int64_t> enableTimeMs { 0 }, lastHeartbeatMs { 0 }, suppressionEndMs { 0 };
    std::atomic<bool> heardAnnouncement { false }, pinMismatch { false }, versionMismatch { false };
    std::atomic<int> interfaceCount { 0 }, peerControlPort { 0 }, latency { 0 };
    std::atomic<uint32_t> peerAppTick { 0 }, appTick { 0 }, versionReportKey { 0 }, identityReportKey { 0 };
    std::atomic<bool> linkHealthy { true }, controlUp { false };
    std::atomic<bool> peerCounting { false }, peerPlaying { false };
    std::atomic<uint32_t> lastPositionMs { 0 };

    mutable std::mutex clockLock;   // the link clock: the heartbeat thread and declarePeerLost
    corvantix::redundancy::LinkClock linkClock;
    const corvantix::redundancy::LinkThresholds thresholds {};
    std::mutex followLock;
    corvantix::redundancy::FollowState follow;
    corvantix::redundancy::PrimaryClock primaryClock;   // under followLock, as the two below
    corvantix::redundancy::NudgeState nudge;
    /** Every pairing, promotion and disable follows afresh: the seek rules, the primary's clock
        and the small corrections. */
    void rearmFollowing();

    mutable std::mutex queueLock;
    std::deque<juce::String> controlQueue;
    bool overflowLogged = false;
    bool frameInFlight = false; // popped by the writer and not yet on the wire
    mutable std::mutex socketLock;
    std::shared_ptr<ControlConnection> controlSocket;
    mutable std::mutex identityLock;
    juce::String mountedSetlistId, mountedVersionId;

    mutable std::mutex statusLock;
    corvantix::redundancy::LinkStatus lastPublished;
    int64_t lastPublishedMs = 0;
    bool publishedOnce = false;
    std::string lastReportedPeerId;

    mutable std::mutex logLock;
    std::deque<LinkEvent> linkLog;
    std::deque<int> latencySamples;

    RedundancyLibraryServer libraryServer;

    JUCE_DECLARE_NON_COPYABLE (RedundancyEngine)
};
