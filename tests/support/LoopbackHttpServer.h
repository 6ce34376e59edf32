/*
 * Runs a background thread that accepts one connection at a time, reads the request head, looks
 * its path up in a route table and writes the answer back. Tests fill that table from their own
 * thread, so it is guarded by a mutex, while the request count and the release flag are atomics. A
 * test sets its routes, then points a client at the address url() gives.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

/** A small HTTP/1.1 stand-in on 127.0.0.1 for tests: each path answers a fixed status and
    body, optionally in slow pieces; one connection at a time, closed after each answer. */
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Route
    {
        int status = 200;
        juce::MemoryBlock body;
        int pieceBytes = 1 << 20;
        int pauseMs = 0;   // between pieces
        juce::int64 announced = -2;   // the Content-Length sent: -2 the body's size, -1 none
        juce::int64 holdAt = -1;      // the body stands after this many bytes until release()
    };

    LoopbackHttpServer() : juce::Thread ("LoopbackHttp")
    {
        // Port 0 lets the system pick a free port, so servers can run side by side. The listener
        // must exist before the thread starts, because run() waits on it at once.
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~LoopbackHttpServer() override
    {
        // The flag goes up before the socket closes, so the accept loop sees it when its wait
        // ends. The members must outlive the thread, hence the repeated wait.
        signalThreadShouldExit();
        listener.close();
        while (! waitForThreadToExit (2000)) {}
    }

    int port() const { return listener.getBoundPort(); }
    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port()) + path; }

    void set (const juce::String& path, Route route)
    {
        const std::scoped_lock sl (lock);
        routes[path] = std::move (route);
    }

    int requests() const { return served.load(); }

    /** Lets a body held at its route's holdAt go on. */
    void release()
    {
        // Nothing clears this flag, so after one call no later answer on this server is held.
        released.store (true);
        notify();
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                continue;
            serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        juce::String request;
        char c;
        // Reads byte by byte up to the blank line that ends the head, and gives up after 2 s of
        // silence or 8192 characters. A request body is not read.
        while (! request.endsWith ("\r\n\r\n") && request.length() < 8192 && client.waitUntilReady (true, 2000) == 1 && client.read (&c, 1, true) == 1)
            request += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
        // "GET /a.zip HTTP/1.1" gives "/a.zip". A query string stays part of the path, so the
        // route's key must include it.
        const auto path = request.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        Route route;
        {
            // The route is copied so that a slow answer does not hold the lock and block set().
            const std::scoped_lock sl (lock);
            if (auto it = routes.find (path); it != routes.end())
                route = it->second;
            else
                route.status = 404;
        }
        // Counted before the answer goes out, unknown paths included.
        ++served;
        const auto length = route.announced == -2 ? (juce::int64) route.body.getSize() : route.announced;
        const auto head = "HTTP/1.1 " + juce::String (route.status) + " X\r\nContent-Type: application/zip\r\n"
                          + (length >= 0 ? "Content-Length: " + juce::String (length) + "\r\n" : juce::String())
                          + "Connection: close\r\n\r\n";
        client.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
        for (size_t at = 0; at < route.body.getSize() && ! threadShouldExit();)
        {
            while (route.holdAt >= 0 && (juce::int64) at >= route.holdAt && ! released.load() && ! threadShouldExit())
                wait (10);
            const auto n = juce::jmin ((size_t) route.pieceBytes, route.body.getSize() - at);
            if (client.write (static_cast<const char*> (route.body.getData()) + at, (int) n) < 0)
                break;
            at += n;
            if (route.pauseMs > 0)
                wait (route.pauseMs);
        }
        client.close();
    }

    juce::StreamingSocket listener;
    std::mutex lock;
    std::map<juce::String, Route> routes;
    std::atomic<int> served { 0 };
    std::atomic<bool> released { false };
};
