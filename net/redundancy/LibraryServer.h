#pragma once

#include "net/redundancy/LibraryHttp.h"
#include "net/redundancy/Sockets.h"
#include "net/redundancy/WireAuth.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>

/** Serves the library's files to the paired standby over HTTP/1.1, addressed by content
    hash ("/lib/" + hash), whole or one byte range, combined with the pairing keystream so
    that only the paired machine can use them. At most four requests at once. Only the paired
    peer's addresses are answered, the token is compared in constant time, and an index entry
    is served only when its file resolves inside the storage root. */
class RedundancyLibraryServer
{
public:
    static constexpr int maxConnections = 4;
    /** How long a connection has to send its whole request head. */
    static constexpr int headDeadlineMs = 3000;
    using Index = std::map<std::string, std::string>;
    /** Whether an address is the paired peer's (any thread). */
    using PeerCheck = std::function<bool (const std::string& address)>;

    RedundancyLibraryServer();
    ~RedundancyLibraryServer();

    /** Stops a running server, then listens on the port with this pairing's token and key. */
    void start (int port, uint32_t token, const corvantix::redundancy::Key& key);
    void stop();
    bool isRunning() const;

    void setIndex (Index index);
    void setPeerCheck (PeerCheck check);
    void setStorageRoot (std::function<juce::File()> provider);
    /** Listen on this address instead of every interface (tests). */
    void setListenAddress (const std::string& address) { listenAddress = address; }

    /** The file an index entry names, when it exists and lies inside the storage root. */
    std::optional<std::string> resolve (const std::string& hash) const;

private:
    class AcceptThread;
    class ConnThread;

    mutable std::mutex lock;   // index, token, key, peer check, root
    Index index;
    uint32_t token = 0;
    corvantix::redundancy::Key key {};
    PeerCheck peerCheck;
    std::function<juce::File()> storageRoot;
    std::string listenAddress;
    std::unique_ptr<AcceptThread> acceptThread;

    JUCE_DECLARE_NON_COPYABLE (RedundancyLibraryServer)
};
