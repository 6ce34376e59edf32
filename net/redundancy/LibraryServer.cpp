/*
 * Serves library files to the paired machine over HTTP. One accept thread checks the remote
 * address and hands each accepted stream to its own ConnThread, which reads one request, resolves
 * its hash to a file and sends one answer. Token, key, index, peer check and storage root are
 * shared under the server's lock, and the threads copy what they need so that no file or network
 * work runs while it is held. Stopping ends the accept thread first and then its connections, so
 * the server outlives the threads that refer to it.
 */
#include "net/redundancy/LibraryServer.h"

#include "core/crypto/Pairing.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace corvantix::redundancy;

namespace
{
// Waits without limit, with a log line every two seconds: the caller is about to destroy what the
// thread still uses.
void stopAndWait (juce::Thread& t)
{
    t.signalThreadShouldExit();
    t.notify();
    while (! t.waitForThreadToExit (2000))
        juce::Logger::writeToLog ("[RedundancyLib] esperando a que termine " + t.getThreadName());
}
} // namespace

//==============================================================================
class RedundancyLibraryServer::ConnThread : public juce::Thread
{
public:
    ConnThread (RedundancyLibraryServer& s, std::unique_ptr<net::TcpStream> c)
        : juce::Thread ("RedundancyLibConn"), server (s), socket (std::move (c)) {}
    ~ConnThread() override { stopAndWait (*this); }

    void run() override
    {
        serve();
        // Closed as soon as the answer is out, as its "Connection: close" says: a finished
        // thread waits to be reaped until the next connection, its socket must not.
        socket.reset();
    }

    void serve()
    {
        const auto head = leerPeticion();
        if (head.empty())
            return;
        LibRequest request;
        if (! parseLibRequest (head, request))
            return;
        uint32_t serverToken = 0;
        Key k {};
        {
            // Copied once, so the whole answer uses one token and key and the lock is free during
            // the transfer.
            const std::lock_guard<std::mutex> l (server.lock);
            serverToken = server.token;
            k = server.key;
        }
        const auto hash = hashDeRuta (request.path);
        // Empty for a malformed path, an unknown hash or a file outside the storage root; all are
        // treated alike, as a file that does not exist.
        const auto path = hash.empty() ? std::nullopt : server.resolve (hash);
        int64_t size = 0;
        if (path)
        {
            std::error_code e;
            size = (int64_t) std::filesystem::file_size (*path, e);
            if (e)
                size = 0;
        }
        // A request without a token carries 0, so a server token of 0 must match nobody.
        const bool tokenOk = serverToken != 0 && tokensIguales (serverToken, request.token);
        const auto response = decideLibResponse (request, tokenOk, path.has_value(), size);
        const auto headers = buildLibHeaders (response);
        if (threadShouldExit() || ! socket->writeAll ((const uint8_t*) headers.data(), headers.size(), 4000))
            return;
        // HEAD stops after the headers. A 200 or 206 is given only when the file was found, so
        // path holds a value here.
        if ((response.status == 200 || response.status == 206) && request.method == "GET")
            enviarCuerpo (*path, response, hash, k);
    }

    /** The head of the request, empty when none complete arrived in time. The whole head has
        one deadline, so a peer dribbling a byte now and then cannot hold a slot. */
    std::string leerPeticion()
    {
        std::string buffer;
        uint8_t chunk[1024];
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) headDeadlineMs;
        while (buffer.size() < 8192 && ! threadShouldExit())
        {
            const auto left = (int) (deadline - juce::Time::getMillisecondCounter());
            if (left <= 0 || left > headDeadlineMs || socket->waitReadable (left) <= 0)
                return {};
            const int n = socket->readSome (chunk, sizeof chunk);
            // -2 is tried again under the same deadline; 0 and other negative results end the
            // read.
            if (n == -2)
                continue;
            if (n <= 0)
                return {};
            buffer.append ((const char*) chunk, (size_t) n);
            if (buffer.find ("\r\n\r\n") != std::string::npos || buffer.find ("\n\n") != std::string::npos)
                return buffer;
        }
        return {};
    }

    void enviarCuerpo (const std::string& path, const LibResponse& response, const std::string& hash, const Key& k)
    {
        std::ifstream file (path, std::ios::binary);
        // The headers are already out, so on a failure here or below the client can tell only by
        // receiving fewer bytes than Content-Length.
        if (! file || ! file.seekg (response.start))
            return;
        std::vector<uint8_t> buffer (262144);
        int64_t remaining = response.length, offset = response.start;
        while (! threadShouldExit() && remaining > 0)
        {
            const auto want = (std::streamsize) std::min<int64_t> (remaining, (int64_t) buffer.size());
            file.read ((char*) buffer.data(), want);
            const auto got = file.gcount();
            if (got <= 0)
                return;
            // The offset counts from the start of the file, not of the answer: a range from 600
            // passes 600 first, then 600 plus the bytes already sent.
            corvantix::crypto::aplicarFlujo (k, hash, offset, buffer.data(), (size_t) got);
            if (! socket->writeAll (buffer.data(), (size_t) got, 4000))
                return;
            offset += got;
            remaining -= got;
        }
    }

    RedundancyLibraryServer& server;
    std::unique_ptr<net::TcpStream> socket;
};

//==============================================================================
class RedundancyLibraryServer::AcceptThread : public juce::Thread
{
public:
    AcceptThread (RedundancyLibraryServer& s, int p) : juce::Thread ("RedundancyLibSrv"), server (s), port (p) {}
    ~AcceptThread() override
    {
        // The accept loop must be over before the vector is cleared, since it is the only other
        // user of it. Clearing then waits for each connection.
        stopAndWait (*this);
        connections.clear();
    }

    void closeListener()
    {
        const std::lock_guard<std::mutex> l (listenerLock);
        if (listener != nullptr)
            listener->shutdown();
    }

    void run() override
    {
        {
            const std::lock_guard<std::mutex> l (listenerLock);
            listener = std::make_unique<net::TcpListener>();
            if (! listener->listenOn (server.listenAddress, port))
            {
                juce::Logger::writeToLog ("[RedundancyLib] No se pudo abrir el puerto " + juce::String (port));
                return;
            }
        }
        juce::Logger::writeToLog ("[RedundancyLib] Escuchando en " + juce::String (port));
        while (! threadShouldExit())
        {
            // The bounded wait lets the loop look at the exit flag even when nobody connects.
            if (listener->waitReadable (500) <= 0)
                continue;
            auto c = listener->accept();
            if (c == nullptr)
                continue;
            // Finished connections go first, so they do not count against maxConnections.
            connections.erase (std::remove_if (connections.begin(), connections.end(), [] (const auto& t) { return ! t->isThreadRunning(); }),
                               connections.end());
            PeerCheck check;
            {
                const std::lock_guard<std::mutex> l (server.lock);
                // Copied so that the callback runs outside the lock; one that called a setter of
                // this server would otherwise deadlock.
                check = server.peerCheck;
            }
            // Only the paired standby is answered; anyone else, and a fifth request, is closed.
            if (! check || ! check (c->remoteAddress()) || (int) connections.size() >= maxConnections)
                continue;
            connections.push_back (std::make_unique<ConnThread> (server, std::move (c)));
            connections.back()->startThread();
        }
        for (auto& t : connections)
            t->signalThreadShouldExit();
    }

    RedundancyLibraryServer& server;
    const int port;
    std::mutex listenerLock;
    std::unique_ptr<net::TcpListener> listener;
    std::vector<std::unique_ptr<ConnThread>> connections;
};

//==============================================================================
RedundancyLibraryServer::RedundancyLibraryServer() = default;

RedundancyLibraryServer::~RedundancyLibraryServer()
{
    stop();
}

void RedundancyLibraryServer::start (int port, uint32_t t, const Key& k)
{
    // Earlier connections are gone before token and key change. Index, peer check and storage root
    // are kept across a restart.
    stop();
    {
        const std::lock_guard<std::mutex> l (lock);
        token = t;
        key = k;
    }
    acceptThread = std::make_unique<AcceptThread> (*this, port);
    acceptThread->startThread();
}

void RedundancyLibraryServer::stop()
{
    if (acceptThread == nullptr)
        return;
    // The flag comes before the listener is shut down, so the loop finds it set when it next
    // looks; reset then waits for the accept thread and its connections.
    acceptThread->signalThreadShouldExit();
    acceptThread->closeListener();
    acceptThread.reset();
}

bool RedundancyLibraryServer::isRunning() const
{
    // Also false when the port could not be opened, because run returns then.
    return acceptThread != nullptr && acceptThread->isThreadRunning();
}

void RedundancyLibraryServer::setIndex (Index next)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        index.swap (next);
    }
}   // the old index is freed here, outside the lock

void RedundancyLibraryServer::setPeerCheck (PeerCheck check)
{
    const std::lock_guard<std::mutex> l (lock);
    peerCheck = std::move (check);
}

void RedundancyLibraryServer::setStorageRoot (std::function<juce::File()> provider)
{
    const std::lock_guard<std::mutex> l (lock);
    storageRoot = std::move (provider);
}

std::optional<std::string> RedundancyLibraryServer::resolve (const std::string& hash) const
{
    std::string path;
    std::function<juce::File()> root;
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto it = index.find (hash);
        if (it == index.end())
            return std::nullopt;
        path = it->second;
        root = storageRoot;
    }
    if (! root)
        return std::nullopt;
    namespace fs = std::filesystem;
    std::error_code e;
    const auto base = fs::canonical (root().getFullPathName().toStdString(), e);
    if (e)
        return std::nullopt;
    // canonical resolves links and fails on a missing path, so a deleted file still in the index
    // is just not found.
    const auto file = fs::canonical (path, e);
    if (e || ! fs::is_regular_file (file, e))
        return std::nullopt;
    // Inside the root, links resolved: the index names library content, nothing else.
    const auto rel = file.lexically_relative (base);
    // With base /srv/lib, /srv/lib/a gives "a" and passes, while /srv/other/a gives "../other/a"
    // and is refused.
    if (rel.empty() || *rel.begin() == "..")
        return std::nullopt;
    return file.string();
}
