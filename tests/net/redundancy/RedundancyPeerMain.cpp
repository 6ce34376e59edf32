// One backup-link machine for the network-namespace tests and the benchmark: the engine over a
// transport that only keeps time. Commands arrive as JSON lines on standard input; the
// engine's events and the answers leave as JSON lines on standard output.
//   {"do":"enable","role":"auto","pin":"1234"}  {"do":"song","id":"s1"}  {"do":"play","at":10}
//   {"do":"pause"}  {"do":"seek","at":60}  {"do":"takeover"}  {"do":"rehearse","seconds":5}
//   {"do":"state"}  {"do":"diagnostics"}  {"do":"disable"}  {"do":"quit"}
//   {"do":"linkFile","path":"..."} (while disabled)  {"do":"approveKey","key":"ab12-..."}
// The one argument is the port offset (0 when absent).
#include "net/redundancy/RedundancyEngine.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace
{
// The engine's event sink and the command answers both go through print, so the lock keeps two
// JSON lines from mixing, whichever thread the sink is called on.
std::mutex outLock;

void print (const juce::var& m)
{
    const std::lock_guard<std::mutex> l (outLock);
    // The true flag puts the whole message on one line, which lets the reader split on newlines.
    // std::endl flushes each line, needed on a pipe and because std::_Exit at the end destroys no
    // streams.
    std::cout << juce::JSON::toString (m, true).toStdString() << std::endl;
}

/** A transport that only keeps time: the position runs while it plays. */
class TimeKeeper : public RedundancyAudio
{
public:
    Estado estado() const override
    {
        const std::lock_guard<std::mutex> l (lock);
        Estado e;
        // Transport, heard and nominal position are one and the same here: this transport models
        // no output delay.
        e.positionSec = positionNow();
        e.transportSec = e.positionSec;
        e.songId = song;
        e.bpm = 120;
        e.playing = playing;
        e.heardSec = e.positionSec;
        e.heardAtSec = now();
        e.speed = playing ? 1.0 : 0.0;
        return e;
    }
    // A move takes effect at once here, so the landing time is simply now.
    double landingAtSec() const override { return now(); }
    // Moves rebase the clock: base and since change together under the lock, or a reader could add
    // the running time to the wrong start. A nudge differs from a seek only in which counter it
    // raises.
    void nudgeTo (double s) override { const std::lock_guard<std::mutex> l (lock); base = s; since = now(); ++nudges; }
    void seek (double s) override { const std::lock_guard<std::mutex> l (lock); base = s; since = now(); ++seeks; }
    void playFrom (double s) override { const std::lock_guard<std::mutex> l (lock); base = s; since = now(); playing = true; }
    // The position must be read before since and playing change. With base 10 and since 100, a
    // pause at 103 stores 13; clearing playing first would store 10 and lose the three seconds.
    void pause() override { const std::lock_guard<std::mutex> l (lock); base = positionNow(); since = now(); playing = false; }
    void setStandbySilence (bool s) override { silenced = s; }

    // Goes back to the start of the new song but leaves playing as it was, so a running transport
    // keeps running from 0.
    void setSong (const std::string& id) { const std::lock_guard<std::mutex> l (lock); song = id; base = 0; since = now(); }

    juce::var state() const
    {
        // estado() takes the lock and releases it again. The mutex is not recursive, so this
        // method must not hold it around the call.
        const auto e = estado();
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "STATE");
        o->setProperty ("position", e.positionSec);
        o->setProperty ("playing", e.playing);
        o->setProperty ("songId", juce::String (e.songId));
        o->setProperty ("silenced", silenced.load());
        o->setProperty ("seeks", seeks.load());
        o->setProperty ("nudges", nudges.load());
        o->setProperty ("at", juce::Time::getMillisecondCounterHiRes());
        return juce::var (o);
    }

private:
    static double now() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }
    // The caller must hold the lock. While playing, base 10 set at second 100 reads 12.5 at second
    // 102.5; paused, base is the answer.
    double positionNow() const { return playing ? base + (now() - since) : base; }

    mutable std::mutex lock;
    std::string song;
    double base = 0, since = 0;
    bool playing = false;
    std::atomic<bool> silenced { false };
    std::atomic<int> seeks { 0 }, nudges { 0 };
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    // Declared before the engine, which works on it by reference, and still alive when the engine
    // is destroyed below.
    TimeKeeper audio;
    auto engine = std::make_unique<RedundancyEngine> (audio, argc > 1 ? std::atoi (argv[1]) : 0);
    engine->setEventSink ([] (const juce::String&, const juce::var& m) { print (m); });
    std::atomic<bool> done { false };

    std::thread input ([&]
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            const auto m = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()));
            // The commands run on the message thread, in the order they were read. m is copied
            // because the loop's variable is gone by then; the rest is captured by reference to
            // locals of main, which never unwinds.
            juce::MessageManager::callAsync ([&, m]
            {
                // A line that is not valid JSON parses to a void value, so the name matches no
                // branch and the line is dropped without an answer.
                const auto what = m["do"].toString();
                if (what == "enable")
                    engine->enable (m.getProperty ("role", "auto").toString(), m["pin"].toString(), "ws", "user");
                else if (what == "linkFile")
                    engine->setArchivoDelEnlace (juce::File (m["path"].toString()));
                else if (what == "approveKey")
                    engine->aprobarClaveDelPeer (m["key"].toString());
                else if (what == "disable")
                    engine->disable();
                else if (what == "song")
                    audio.setSong (m["id"].toString().toStdString());
                else if (what == "play")
                    audio.playFrom ((double) m["at"]);
                else if (what == "pause")
                    audio.pause();
                else if (what == "seek")
                    audio.seek ((double) m["at"]);
                else if (what == "takeover")
                    engine->forceTakeover();
                else if (what == "rehearse")
                    engine->simulateHeartbeatLoss ((int) m["seconds"]);
                else if (what == "state")
                {
                    // The var shares its object, so the engine's properties are added to the same
                    // STATE message that audio.state() built.
                    auto s = audio.state();
                    s.getDynamicObject()->setProperty ("role", corvantix::redundancy::roleName (engine->getRole()));
                    s.getDynamicObject()->setProperty ("peerConnected", engine->isPeerConnected());
                    s.getDynamicObject()->setProperty ("peerAddress", engine->getPeerAddress());
                    print (s);
                }
                else if (what == "diagnostics")
                {
                    const auto h = engine->hechosDeBusqueda();
                    auto* o = new juce::DynamicObject();
                    o->setProperty ("action", "DIAGNOSTICS");
                    o->setProperty ("snapshot", engine->diagnosticsSnapshot());
                    o->setProperty ("pinDistinto", h.pinDistinto);
                    o->setProperty ("oimosUnAnuncio", h.oimosUnAnuncio);
                    print (juce::var (o));
                }
                else if (what == "quit")
                    done = true;
            });
        }
        // The end of standard input also ends the process, so it does not outlive a test that
        // closed the pipe.
        done = true;
    });
    // Joining could block for good on a pending read, and destroying a joinable std::thread would
    // terminate the process.
    input.detach();

    // Runs the queued commands in 20 ms slices, so done is looked at between slices.
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Destroyed by hand because std::_Exit runs no destructors of locals.
    engine = nullptr;
    std::_Exit (0);   // the input thread may still wait on a line
}
