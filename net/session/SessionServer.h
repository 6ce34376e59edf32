#pragma once

#include "platform/EventSink.h"
#include "net/session/DevicePasses.h"
#include "net/session/EntryRules.h"
#include "net/session/SendLoop.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

/** The local-network session server: HTTP pages and WebSocket sessions on one TCP port.
    Devices join with the access code it issues (or through a code-less door the front end
    opens); the server relays text between the front end and them and keeps the few
    messages late joiners need. Owned by the main component from start-up to shutdown;
    start, stop and the bridge-driven operations run on the message thread. */
class SessionServer : public ReportsThroughSink, private juce::Thread
{
public:
    class ClientConnection;

    static constexpr int defaultPort = 8765;
    static constexpr int maxOpenSessions = 15;
    /** Sockets still in their handshake: in all, and from one address. Beyond either the
        oldest of those still stalling goes (see quienCedeElSitioConTope), so stalling sockets
        cannot crowd devices out; one whose request is in is answered and never closed for
        room. Each holds a thread, a socket and a wake descriptor until then: a flood of slow
        sockets costs no more than this many. A device sends its request at once. */
    static constexpr int maxPendingSockets = 48;
    static constexpr int maxPendingPerAddress = 8;
    /** Connection threads alive at once, those closed to make room and still ending included. */
    static constexpr int maxConnectionThreads = maxPendingSockets + maxOpenSessions + 4;
    /** A connection sends its whole request within this, or is closed unanswered. */
    static constexpr int handshakeDeadlineMs = 2000;
    /** A session nobody approves is closed after this long, so waiting ones cannot pile up. */
    static constexpr int defaultUnapprovedLimitMs = 120000;

    SessionServer();
    ~SessionServer() override;

    /** Starts (or restarts) listening on `port` or one of the next five. */
    void startServer (int port, const juce::String& mode);
    /** Ends every connection and stops listening; reports the stop unless a restart asks it not to. */
    void stopServer();

    /** Whether `code` was this server's code in one of its earlier runs: such a code is
        answered as expired, never counted as a guess. Any thread. */
    bool wasEarlierCode (const std::string& code) const;

    /** Where the listener binds: every interface by default; tests pass the loopback address. */
    void setListenAddress (const juce::String& address);

    static juce::String generateAccessToken();
    static juce::String getLocalIP();
    /** Every non-loopback IPv4 address of an interface that is up, in the system's order:
        the addresses a phone on one of the machine's networks may open. */
    static juce::StringArray getLanAddresses();
    static bool tokensMatch (const juce::String& expected, const juce::String& given);

    void broadcastMessage (const juce::String& text, const juce::String& role);
    void broadcastAndKeep (const juce::String& text, const juce::String& key, const juce::String& role);
    /** A section or transport message for every approved device; the latest of each is kept
        for the devices let in later, which get it with their approval. */
    void broadcastSection (const juce::String& text);
    void broadcastTransport (const juce::String& text);
    void guardarSinDifundir (const juce::String& text, const juce::String& key);
    juce::String versionesGuardadas() const;
    juce::String mensajeDeLatido() const;
    juce::StringArray retratoPara (const juce::String& role) const;
    juce::var retratoDelServidor() const;

    void approveClient (const juce::String& clientId, bool approveIt);
    void despedirCliente (const juce::String& clientId);
    void kickClient (const juce::String& clientId);
    void sendToClient (const juce::String& clientId, const juce::String& text);

    /** Any thread: a device was told the session has no place for it. The page hears of it
        ("SESSION_CLIENT_TURNED_AWAY"), at most once a second, with the count of this run. */
    void noteTurnedAway (const std::string& address);

    /** Another source of viewer files (relative path, bytes out); unset, the viewer folder is read. */
    using ViewerFileReader = std::function<bool (const juce::String& relativePath, juce::MemoryBlock& bytes)>;
    void setViewerFileReader (ViewerFileReader reader) { viewerFileReader = std::move (reader); }

    /** The viewer's manifest, read once per start; null when there is no valid one. Any thread. */
    std::shared_ptr<const std::set<std::string>> listaDelVisor();

    /** Tests make the budget of wrong codes across all addresses small. */
    void setPresupuestoDeFallos (corvantix::net::PresupuestoDeFallos::Reglas rules);

    /** Tests shorten how long an unapproved session may wait. */
    void setUnapprovedLimitMs (int ms) noexcept { unapprovedLimitMs = ms; }

    /** Which page origins, besides the viewer's own, may open a session: the program's own
        web views. Set once before the server starts; unset, only the viewer and native clients. */
    void setOrigenPropio (std::function<bool (const std::string& origin)> check);

    void setPuertaDeLectores (bool open) noexcept { puertaDeLectores = open; }
    void setPuertaDelControl (bool open) noexcept { puertaDelControl = open; }
    void setPuertaDeLasPantallas (bool open) noexcept { puertaDeLasPantallas = open; }

    bool isRunning() const noexcept { return running; }
    int getPort() const;
    juce::String getAccessToken() const;

private:
    void run() override;
    void acceptOne();
    void reapFinished();
    void sendHeartbeat();
    void checkNetwork();
    void stopAcceptThread();
    int liveConnections() const;   // every connection whose thread has not been reaped
    void reportTurnedAway();       // the accept thread's, on each pass
    void endClient (const juce::String& clientId, const char* type);
    /** Lets a device in: APPROVED, then what a late joiner needs, and the event for the page. */
    void approve (const juce::String& clientId, bool rejoined);
    /** The next time the device of this connection comes, the person is asked again. */
    void forgetApproval (const juce::String& clientId);
    juce::var statusMessage (bool isRunning) const;
    void log (const juce::String& line) const;

    ViewerFileReader viewerFileReader;
    juce::CriticalSection viewerListLock;
    std::shared_ptr<const std::set<std::string>> viewerList;
    bool viewerListLoaded = false;

    std::unique_ptr<juce::StreamingSocket> listener;
    juce::String listenAddress { "0.0.0.0" };

    // Writes every open session's frames; outlives the connections, which leave it as they end.
    corvantix::net::SendLoop sendLoop;

    std::vector<std::unique_ptr<ClientConnection>> connections;
    juce::uint32 lastTrimMs = 0;   // the accept thread's
    juce::CriticalSection connectionsLock;

    std::atomic<bool> running { false };
    std::atomic<bool> puertaDeLectores { false }, puertaDelControl { false }, puertaDeLasPantallas { false };

    juce::CriticalSection settingsLock;
    std::function<bool (const std::string&)> origenPropio;
    std::atomic<int> unapprovedLimitMs { defaultUnapprovedLimitMs };
    int port = defaultPort;
    juce::String mode, accessToken;
    bool emitStopStatus = true;

    juce::uint32 lastHeartbeatMs = 0;

    juce::CriticalSection turnedAwayLock;
    int turnedAway = 0;                 // devices told there was no place, this run
    std::string lastTurnedAwayFrom;
    bool turnedAwayUnreported = false;
    juce::uint32 lastTurnedAwayReportMs = 0;

    juce::CriticalSection retainedLock;
    juce::String retainedBundle, retainedPosition, retainedControl, retainedVersions;
    juce::String retainedSection, retainedTransport;

    juce::String lastIp;
    juce::StringArray lastAddresses;
    juce::uint32 lastIpCheckMs = 0;

    // Keys for more addresses than a LAN has: evicting a blocked one would free it.
    corvantix::net::LimitadorDeIntentos wrongCodeLimiter { { 15, 60000.0, 30000.0, 1024 } };
    corvantix::net::PresupuestoDeFallos wrongCodeBudget { {} };   // across every address
    corvantix::net::PasesDeDispositivo devicePasses;              // cleared at every start
    std::deque<std::string> earlierCodes;                         // the last runs' codes, newest last
    juce::CriticalSection wrongCodeLock;
    corvantix::net::LimitadorDeIntentos codelessLimiter { corvantix::net::reglasDeEntradasSinCodigo() };
    juce::CriticalSection codelessLock;

    JUCE_DECLARE_NON_COPYABLE (SessionServer)
};
