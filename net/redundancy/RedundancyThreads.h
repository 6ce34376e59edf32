#pragma once

// The engine's threads and the pieces its source files share. Private to the engine.
#include "net/redundancy/RedundancyEngine.h"
#include "net/redundancy/Sockets.h"
#include "platform/json/Utf8Text.h"

namespace corvantix::redundancy::detail
{
/** The high-resolution millisecond counter, whole. */
inline int64_t nowMs() { return (int64_t) juce::Time::getMillisecondCounterHiRes(); }

/** Signals a thread and waits for it without ever killing it. */
void stopAndWait (juce::Thread* thread);

inline juce::String text (const std::string& s) { return corvantix::json::textFromUtf8Checked (s); }
inline std::string text (const juce::String& s) { return s.toStdString(); }
} // namespace corvantix::redundancy::detail

class RedundancyEngine::DiscoveryThread : public juce::Thread
{
public:
    explicit DiscoveryThread (RedundancyEngine& e) : juce::Thread ("RedundancyDiscovery"), engine (e) {}
    void run() override;
    /** Seals and sends an announcement: broadcast on every interface when `to` is empty, else
        to that machine only; with a second seal under `session` when there is one. */
    void enviar (corvantix::redundancy::net::UdpSocket& shared, const std::vector<uint8_t>& body, const Key* session,
                 const std::string& to, int toPort);

private:
    RedundancyEngine& engine;
};

class RedundancyEngine::HeartbeatThread : public juce::Thread
{
public:
    explicit HeartbeatThread (RedundancyEngine& e) : juce::Thread ("RedundancyHeartbeat"), engine (e) {}
    void run() override;

private:
    RedundancyEngine& engine;
};

class RedundancyEngine::PositionSyncThread : public juce::Thread
{
public:
    explicit PositionSyncThread (RedundancyEngine& e) : juce::Thread ("RedundancyPosSync"), engine (e) {}
    void run() override;

private:
    void sendReport (corvantix::redundancy::net::UdpSocket& out, uint32_t counter);
    /** False when the thread must end. */
    bool receiveCycle (corvantix::redundancy::net::UdpSocket& in);

    RedundancyEngine& engine;
    int waitErrors = 0;
};

/** One authenticated control connection: the socket and the tags of what this side writes. */
struct RedundancyEngine::ControlConnection
{
    std::unique_ptr<corvantix::redundancy::net::TcpStream> stream;
    corvantix::redundancy::SelloDeTramas writeSeal;   // writer thread only
};

class RedundancyEngine::ControlThread : public juce::Thread
{
public:
    explicit ControlThread (RedundancyEngine& e) : juce::Thread ("RedundancyControl"), engine (e) {}
    void run() override;

private:
    struct Pending;
    void runPrimary();
    void runStandby();
    /** The connected socket, authenticated, read until it ends. */
    void serve (std::shared_ptr<ControlConnection> connection, corvantix::redundancy::SelloDeTramas readSeal, bool asPrimary);
    /** False: the connection can no longer be used. */
    bool pump (corvantix::redundancy::net::TcpStream& stream, corvantix::redundancy::SelloDeTramas& readSeal);
    void sendSongSync();

    RedundancyEngine& engine;
    corvantix::redundancy::FrameReader reader;
    int64_t lastHeardMs = 0, lastPingMs = 0;
};

class RedundancyEngine::ControlWriterThread : public juce::Thread
{
public:
    explicit ControlWriterThread (RedundancyEngine& e) : juce::Thread ("RedundancyControlWriter"), engine (e) {}
    void run() override;

private:
    RedundancyEngine& engine;
};

class RedundancyEngine::AppTickTimer : public juce::Timer
{
public:
    explicit AppTickTimer (RedundancyEngine& e) : engine (e) {}
    void timerCallback() override { engine.appTick.fetch_add (1); }

private:
    RedundancyEngine& engine;
};

namespace corvantix::redundancy::detail
{
inline juce::String u8 (const char* s) { return juce::String::fromUTF8 (s); }
} // namespace corvantix::redundancy::detail
