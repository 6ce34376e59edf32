// The library actions a band's page sends, on libraries of 10 to 2,000 songs in the program's
// own form (6 stems, 8 sections and a 4-minute beat map per song, about 27 KB of index each),
// beside the plain file work they stand for. Driven through the headless web view with the
// page's own message texts, as the page sends them:
//   LOAD_LIBRARY     message in -> the script handed to the web view, beside a plain read of
//                    the same file plus one JSON escape pass of its text;
//   SAVE_LIBRARY     the page's text out of the web view -> the answer handed back, beside a
//                    plain write of the same bytes to a temporary, fsync, rename and fsync of
//                    the folder (ours flushes the folder too: a rename is on disk only then);
//   CHECK_LOCAL_FILES every stem of the library, beside an fstat of each.
// The message loop runs as the program's own does, asleep until a message comes.
// Per size and action: the median of per-round ratios (with min and max) over interleaved
// rounds whose order turns each round, the message thread's longest block while the action ran
// (a 1 ms timer of the loop's own), the bytes written, and the peak memory over the idle
// program beside the index's size (the highest of the actions' own, the peers' left out), and
// over the program as each action started: what the allocator kept from an earlier round is
// counted in the first, not in the second. The idle program is the one the page leaves at its
// start, its index read once (the first file job's thread and the allocator's first pieces
// stay); the peak over the program before that first read is printed beside it.
// Needs a display: run it under xvfb-run -a.
//
// usage: corvantix-bench-library-actions [rounds] [size ...]   (defaults: 7 rounds; 10 200 1000 2000)
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/DesktopBeforeThreads.h"
#include "tests/support/NoRealtimeThreads.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The step of the framework's message loop that its own run loop takes (JUCEApplication's
// runDispatchLoop): one message dispatched, asleep in poll until one comes.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr int kStems = 6, kSections = 8;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

long statusKb (const char* key)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (key, 0) == 0)
            return std::atol (line.c_str() + std::strlen (key));
    return -1;
}

void resetPeakMemory() { std::ofstream ("/proc/self/clear_refs") << "5"; }

/** Runs the message loop as the program's own loop does until `done`: asleep in poll until a
    message comes, so an answer posted back is taken at once. The tests' pump
    (runDispatchLoopUntil) sleeps a whole millisecond whenever the queue is empty, which would
    add up to a millisecond to every answer the file jobs post, and none to the peers. */
bool runLoopUntil (const std::function<bool()>& done, double timeoutMs)
{
    const auto end = nowMs() + timeoutMs;
    while (! done())
    {
        if (nowMs() > end)
            return false;
        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

/** One song as the page writes it: stems, sections and a beat map of four minutes at its tempo. */
nlohmann::json songOf (int s)
{
    const double bpm = 90 + s % 50;
    auto tracks = nlohmann::json::array(), sections = nlohmann::json::array(), beats = nlohmann::json::array();
    for (int t = 0; t < kStems; ++t)
        tracks.push_back ({ { "id", "t" + std::to_string (t) }, { "name", "Stem " + std::to_string (t) }, { "instrumentType", "KEYS" },
                            { "volume", 0.8 }, { "file", "Songs/s" + std::to_string (s) + "/stem" + std::to_string (t) + ".flac" } });
    for (int k = 0; k < kSections; ++k)
        sections.push_back ({ { "id", "sec" + std::to_string (k) }, { "name", "Section " + std::to_string (k) }, { "start", k * 30.0 }, { "end", k * 30.0 + 30.0 } });
    for (int b = 0; b * 60.0 / bpm < 240.0; ++b)
        beats.push_back ({ { "time", b * 60.0 / bpm }, { "beat", b % 4 + 1 } });
    return { { "id", "s" + std::to_string (s) }, { "name", "Song " + std::to_string (s) }, { "bpm", bpm }, { "tracks", tracks },
             { "sections", sections }, { "beatmap", beats } };
}

struct Library
{
    juce::File root;
    std::string index;
    std::vector<std::string> stems;
};

Library makeLibrary (const juce::File& base, int songs)
{
    Library lib { base.getChildFile ("Corvantix"), {}, {} };
    auto all = nlohmann::json::array();
    for (int s = 0; s < songs; ++s)
    {
        all.push_back (songOf (s));
        const auto folder = lib.root.getChildFile ("Songs/s" + juce::String (s));
        folder.createDirectory();
        for (int t = 0; t < kStems; ++t)
        {
            const auto f = folder.getChildFile ("stem" + juce::String (t) + ".flac");
            f.replaceWithText ("fLaC");
            lib.stems.push_back (f.getFullPathName().toStdString());
        }
    }
    lib.index = nlohmann::json ({ { "songs", all }, { "setlist", { { "songIds", nlohmann::json::array() } } } }).dump (1);
    lib.root.getChildFile ("library.json").replaceWithData (lib.index.data(), lib.index.size());
    return lib;
}

/** The message loop's longest turn: a 1 ms timer of the loop fires only between turns. */
struct LongestTurn : juce::Timer
{
    double last = 0, longest = 0;
    void begin() { last = nowMs(); longest = 0; startTimer (1); }
    double end() { timerCallback(); stopTimer(); return longest; }
    void timerCallback() override { const auto n = nowMs(); longest = std::max (longest, n - last); last = n; }
};

struct Measure { double ours = 0, peer = 0, block = 0; long peakKb = 0, startKb = 0; };

class Page
{
public:
    explicit Page (MainComponent& m) : main (m) {}

    /** The page's text of a message, as the page posts it, with an id of its own. */
    juce::String posted (nlohmann::json payload)
    {
        payload["id"] = "bench-" + std::to_string (++sent);
        payload["messageId"] = sent;
        return juce::String::fromUTF8 (nlohmann::json ({ { "eventId", "toNative" }, { "payload", payload } }).dump().c_str());
    }

    /** Sends a text made by posted() and waits for the answer naming its id; the native side's
        time (the text in -> the answer's script handed over) and the loop's longest turn. */
    Measure roundTrip (const juce::String& text, const char* answer)
    {
        const auto id = text.fromFirstOccurrenceOf ("\"id\":\"", false, false).upToFirstOccurrenceOf ("\"", false, false).toStdString();
        auto& view = main.getWebBrowser();
        view.getHeadless()->clearEvaluatedScripts();
        view.clearEmittedEvents();
        // The peak is the action's own: what the peer's plain work holds is not the program's.
        resetPeakMemory();
        const auto startKb = statusKb ("VmRSS:");
        LongestTurn turns;
        turns.begin();
        const auto start = nowMs();
        view.getHeadless()->injectPageMessage (text);
        // Found by the head of each script handed over (its action and id come first), so the
        // wait reads back no large event inside the time measured.
        double handed = 0;
        const auto* headless = view.getHeadless();
        int seen = 0;
        runLoopUntil ([&] {
            const auto& scripts = headless->getEvaluatedScripts();
            for (; seen < scripts.size(); ++seen)
                if (const auto head = scripts[seen].substring (0, 300); head.contains (answer) && head.contains (juce::String (id)))
                {
                    handed = headless->scriptHandedAtMs (seen);
                    return true;
                }
            return false;
        }, 600000);
        Measure m;
        m.block = turns.end();
        m.ours = handed - start;
        m.peakKb = statusKb ("VmHWM:");
        m.startKb = startKb;
        return m;
    }

private:
    MainComponent& main;
    int sent = 0;
};

double plainRead (const juce::File& f)
{
    const auto start = nowMs();
    // Read whole into a buffer of its size, as ours is: a stream iterator's byte at a time
    // would make the plain side the slow one.
    std::string text;
    if (const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC); fd >= 0)
    {
        struct stat info {};
        ::fstat (fd, &info);
        text.resize ((size_t) info.st_size);
        size_t got = 0;
        while (got < text.size())
        {
            const auto n = ::read (fd, text.data() + got, text.size() - got);
            if (n <= 0)
                break;
            got += (size_t) n;
        }
        text.resize (got);
        ::close (fd);
    }
    const auto escaped = nlohmann::json (text).dump();   // the one escape pass for the page
    const auto took = nowMs() - start;
    return escaped.empty() ? -1 : took;
}

double plainWrite (const juce::File& target, const std::string& bytes)
{
    const auto start = nowMs();
    const auto temp = target.getSiblingFile (".bench-peer.tmp").getFullPathName().toStdString();
    const int fd = ::open (temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    while (fd >= 0 && done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += (size_t) n;
    }
    ::fsync (fd);
    ::close (fd);
    ::rename (temp.c_str(), target.getSiblingFile ("peer-library.json").getFullPathName().toRawUTF8());
    // The rename is on the disk only once its folder is flushed, as ours is.
    if (const int folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return nowMs() - start;
}

double plainStats (const std::vector<std::string>& paths)
{
    const auto start = nowMs();
    struct stat info {};
    for (const auto& p : paths)
        ::stat (p.c_str(), &info);
    return nowMs() - start;
}

struct Row
{
    std::vector<double> ours, peer, ratio;
    double block = 0;
    long peakKb = 0, ownPeakKb = 0;
    void add (const Measure& m)
    {
        ours.push_back (m.ours);
        peer.push_back (m.peer);
        ratio.push_back (m.ours / std::max (m.peer, 1e-3));
        block = std::max (block, m.block);
        peakKb = std::max (peakKb, m.peakKb);
        ownPeakKb = std::max (ownPeakKb, m.peakKb - m.startKb);
    }
    static double median (std::vector<double> v) { std::sort (v.begin(), v.end()); return v.empty() ? 0 : v[v.size() / 2]; }
    void print (int songs, const char* action, double bytes, long idleKb) const
    {
        std::printf ("%5d songs  %-18s ours %9.2f ms  peer %9.2f ms  ratio %5.2f (min %5.2f max %5.2f)  longest block %7.1f ms  bytes written %10.0f  peak over idle %6.2f MB, over its start %6.2f MB\n",
                     songs, action, median (ours), median (peer), median (ratio), *std::min_element (ratio.begin(), ratio.end()),
                     *std::max_element (ratio.begin(), ratio.end()), block, bytes, (double) (peakKb - idleKb) / 1024.0, (double) ownPeakKb / 1024.0);
    }
};

void runSize (int songs, int rounds)
{
    const auto base = uniqueTempFolder ("cx-bench-library-actions");
    base.createDirectory();
    const auto lib = makeLibrary (base, songs);
    corvantix::storage::setRoot (lib.root);
    corvantix::modo_recordado::guardar ("charts");
    auto items = nlohmann::json::array();
    for (size_t i = 0; i < lib.stems.size(); ++i)
        items.push_back ({ { "trackId", "t" + std::to_string (i) }, { "path", lib.stems[i] } });
    {
        MainComponent main;
        main.quitApplication = [] {};
        pumpFor (500);
        Page page (main);
        Row load, save, check;
        const auto indexFile = lib.root.getChildFile ("library.json");
        // The page's texts of every round are made before the memory is measured: what the page
        // holds is not the program's.
        struct Texts { juce::String load, save, check; };
        std::vector<Texts> texts;
        for (int r = 0; r < rounds; ++r)
            texts.push_back ({ page.posted ({ { "action", "LOAD_LIBRARY" } }),
                               page.posted ({ { "action", "SAVE_LIBRARY" }, { "data", lib.index } }),
                               page.posted ({ { "action", "CHECK_LOCAL_FILES" }, { "items", items } }) });
        // The idle program as the page leaves it at its start, the index read once: the first
        // file job's thread and the allocator's first pieces are the program's from then on.
        const auto beforeAnyReadKb = statusKb ("VmRSS:");
        page.roundTrip (page.posted ({ { "action", "LOAD_LIBRARY" } }), "LIBRARY_DATA");
        page.roundTrip (page.posted ({ { "action", "CHECK_LOCAL_FILES" }, { "items", nlohmann::json::array() } }), "LOCAL_FILES_STATUS");
        main.getWebBrowser().getHeadless()->clearEvaluatedScripts();
        main.getWebBrowser().clearEmittedEvents();
        const auto idleKb = statusKb ("VmRSS:");
        for (int r = 0; r < rounds; ++r)
        {
            const bool peerFirst = r % 2 == 1;
            Measure m;
            auto peerLoad = [&] { m.peer = plainRead (indexFile); };
            if (peerFirst) peerLoad();
            const auto l = page.roundTrip (texts[(size_t) r].load, "LIBRARY_DATA");
            m.ours = l.ours; m.block = l.block; m.peakKb = l.peakKb; m.startKb = l.startKb;
            if (! peerFirst) peerLoad();
            load.add (m);

            auto peerSave = [&] { m.peer = plainWrite (indexFile, lib.index); };
            if (peerFirst) peerSave();
            const auto s = page.roundTrip (texts[(size_t) r].save, "LIBRARY_SAVED");
            m.ours = s.ours; m.block = s.block; m.peakKb = s.peakKb; m.startKb = s.startKb;
            if (! peerFirst) peerSave();
            save.add (m);

            auto peerCheck = [&] { m.peer = plainStats (lib.stems); };
            if (peerFirst) peerCheck();
            const auto c = page.roundTrip (texts[(size_t) r].check, "LOCAL_FILES_STATUS");
            m.ours = c.ours; m.block = c.block; m.peakKb = c.peakKb; m.startKb = c.startKb;
            if (! peerFirst) peerCheck();
            check.add (m);
        }
        const auto indexMb = (double) lib.index.size() / 1048576.0;
        const auto peakOverIdleMb = (double) (std::max ({ load.peakKb, save.peakKb, check.peakKb }) - idleKb) / 1024.0;
        const auto overBeforeAnyReadMb = (double) (std::max ({ load.peakKb, save.peakKb, check.peakKb }) - beforeAnyReadKb) / 1024.0;
        std::printf ("%5d songs  index %.2f MB  idle %.0f MB  peak over idle %.2f MB (%.1fx the index); over the program before its first read %.2f MB (%.1fx)\n",
                     songs, indexMb, idleKb / 1024.0, peakOverIdleMb, peakOverIdleMb / std::max (indexMb, 1e-6), overBeforeAnyReadMb,
                     overBeforeAnyReadMb / std::max (indexMb, 1e-6));
        load.print (songs, "LOAD_LIBRARY", 0, idleKb);
        save.print (songs, "SAVE_LIBRARY", (double) indexFile.getSize(), idleKb);
        check.print (songs, "CHECK_LOCAL_FILES", 0, idleKb);
        std::fflush (stdout);
        main.joinEngineStart();
    }
    base.deleteRecursively();
}
} // namespace

int main (int argc, char** argv)
{
    askNoRealtimeThreadsUnlessTold();
    int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 7;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back (std::max (1, std::atoi (argv[i])));
    if (sizes.empty())
        sizes = { 10, 200, 1000, 2000 };
    const auto home = uniqueTempFolder ("cx-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("CORVANTIX_DISCOVERY_SEND", "0", 1);
    setenv ("CORVANTIX_UPDATE_FEED_URL", "http://127.0.0.1:9", 0);
    {
        juce::ScopedJuceInitialiser_GUI gui;
        makeTheDesktopBeforeAnyThread();
        for (const int songs : sizes)
            runSize (songs, rounds);
    }
    home.deleteRecursively();
    return 0;
}
