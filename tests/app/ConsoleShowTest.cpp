// A show run from the console page in the real web view, driven only through the page's own
// controls (its steps file presses, sets and drags them), with the program's output captured
// by the virtual device into a WAV file: a set list plays its first song and then, after a
// transition, its second; a loop set by a drag on the waveform turns; a tempo and a key change
// are heard. Each song is a tone burst on every beat of its beat map, each song its own tone,
// so what is heard is told apart from the click and from the other song. Screenshots of each
// state are kept beside the test binary.
#include "tests/app/ConsoleHarness.h"
#include "tests/net/session/SessionTestClient.h"
#include "tests/support/BuildKind.h"
#include "tests/support/PlainWav.h"
#include "tests/support/ToneBursts.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <regex>
#include <sstream>

namespace
{
constexpr int kRate = 44100;

/** One song of the library: a single keys stem with a burst of `hz` on each beat. */
struct ToneSong
{
    std::string id;
    double hz = 440, bpm = 120, firstBeat = 0.25;
    int beats = 8;
    double seconds = 4;    // the stem's length
    double duration = 0;   // the library's length of the song, 0 for the stem's
    double volumeDb = 0;
    std::string sections = R"([{"name": "Verso", "type": "verse", "startTime": 0.25}])";   // the library's sections
    int midiProgram = -1;                                                                     // none when negative
    int rate = kRate;                                                                         // the stem's sample rate

    double beat() const { return 60.0 / bpm; }
    double beatTime (int k) const { return firstBeat + beat() * k; }

    std::vector<float> samples() const
    {
        std::vector<float> out ((size_t) (seconds * rate), 0.0f);
        const auto length = (size_t) (0.06 * rate), fade = (size_t) (0.005 * rate);
        for (int k = 0; k < beats; ++k)
        {
            const auto at = (size_t) std::llround (beatTime (k) * rate);
            for (size_t i = 0; i < length && at + i < out.size(); ++i)
            {
                const double edge = std::min ({ 1.0, (double) i / (double) fade, (double) (length - i) / (double) fade });
                out[at + i] = (float) (0.5 * edge * std::sin (2.0 * M_PI * hz * (double) i / rate));
            }
        }
        return out;
    }

    std::string json() const
    {
        std::ostringstream j;
        j.precision (10);
        j << "{\"id\": \"" << id << "\", \"name\": \"" << id << "\", \"bpm\": " << bpm << ", \"timeSignature\": [4, 4], \"duration\": "
          << (duration > 0 ? duration : seconds) << ", \"numBars\": 200, \"beatmap\": [";
        for (int k = 0; k < beats; ++k)
            j << (k ? ", " : "") << "{\"time\": " << beatTime (k) << ", \"beatNum\": " << (k % 4 + 1) << "}";
        j << "], \"sections\": " << sections << (midiProgram >= 0 ? ", \"midiProgram\": " + std::to_string (midiProgram) : std::string())
          << ", \"tracks\": [{\"id\": \""
          << id << "-keys\", \"name\": \"keys\", \"file\": \"Songs/" << id << "/keys.wav\", \"instrumentType\": \"KEYS\", \"volume\": " << volumeDb << "}]}";
        return j.str();
    }
};

std::string listed (const std::vector<double>& t)
{
    std::ostringstream out;
    for (auto x : t)
        out << x << " ";
    return out.str();
}

class ConsoleShow : public ConsoleProgram
{
protected:
    void writeLibrary (const std::vector<ToneSong>& songs)
    {
        std::string library = "{\"songs\": [";
        for (size_t i = 0; i < songs.size(); ++i)
        {
            ASSERT_TRUE (plainwav::write16 (storage / "Songs" / songs[i].id / "keys.wav", songs[i].samples(), 2, songs[i].rate));
            library += (i ? ",\n  " : "\n  ") + songs[i].json();
        }
        std::ofstream (storage / "library.json") << library << "\n]}\n";
    }

    /** Runs the steps in the console with its output captured; the capture once the program has quit. */
    plainwav::Audio runSteps (const std::string& steps, const std::function<void()>& whilePlaying = {}, std::vector<std::string> environment = {})
    {
        writeSteps (steps);
        Child running;
        environment.push_back ("CORVANTIX_VIRTUAL_CAPTURE_WAV=" + capture().string());
        start (running, environment);
        EXPECT_TRUE (pageSaid ("running ")) << readFile (log());
        if (whilePlaying)
            whilePlaying();
        EXPECT_TRUE (pageSaid ("steps done", 180)) << readFile (log());
        EXPECT_EQ (readFile (log()).find ("steps stopped"), std::string::npos) << readFile (log());
        EXPECT_EQ (quit (running), 0) << readFile (log());
        return plainwav::read (capture());
    }

    /** A screenshot kept with the artefacts, and how many of its pixels have this colour. */
    double keptColour (const std::string& name, const std::string& colour) { return pixelsOfColourIn (keepScreenshot (name), colour); }

    /** Takes screenshots until this colour covers more than `pixels`, for up to 5 s. */
    double screenshotShowing (const std::string& name, const std::string& colour, double pixels)
    {
        double seen = -1;
        for (int i = 0; i < 25 && seen <= pixels; ++i)
        {
            seen = keptColour (name, colour);
            if (seen <= pixels)
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }
        return seen;
    }

    /** The rest of the page's last line that begins with `prefix`. */
    std::string pageLine (const std::string& prefix)
    {
        const auto text = readFile (log());
        const auto at = text.rfind ("[FRONTEND] console: " + prefix);
        if (at == std::string::npos)
            return {};
        const auto from = at + 20 + prefix.size();
        return text.substr (from, text.find ('\n', from) - from);
    }

    fs::path log() const { return home / "run.log"; }

    /** How late the program says it started a song after a change ("TRANSICION_TARDE"), in
        seconds; 0 when it did not say so. A loaded machine may take longer than the change's
        margin to activate the next song, which the program reports; the page's road is the same. */
    double reportedLate (const std::string& songId)
    {
        const auto text = readFile (log());
        const std::string mark = "[TRANSITION] TRANSICION_TARDE | song=" + songId + " | ms=";
        const auto at = text.rfind (mark);
        return at == std::string::npos ? 0.0 : std::atof (text.c_str() + at + mark.size()) / 1000.0;
    }

    /** The X window that shows the page: of the visible windows named as the program, the one
        inside another (the web view's), else the program's own. */
    std::string pageWindow()
    {
        const auto x = [this] (const std::string& command)
        {
            std::string text;
            if (auto* pipe = ::popen (("DISPLAY=:" + std::to_string (display) + " " + command + " 2>/dev/null").c_str(), "r"))
            {
                char buffer[4096];
                for (size_t n; (n = std::fread (buffer, 1, sizeof buffer, pipe)) > 0;)
                    text.append (buffer, n);
                ::pclose (pipe);
            }
            return text;
        };
        const auto root = x ("xwininfo -root -int");
        const auto rootId = root.substr (root.find ("Window id: ") + 11, root.find (' ', root.find ("Window id: ") + 11) - root.find ("Window id: ") - 11);
        std::string outer;
        for (int i = 0; i < 100; ++i)
        {
            std::istringstream ids (x ("xdotool search --onlyvisible --name '^Corvantix'"));
            for (std::string id; std::getline (ids, id);)
            {
                if (id.empty())
                    continue;
                const auto tree = x ("xwininfo -int -children -id " + id);
                if (tree.find ("Parent window id: " + rootId) == std::string::npos)
                    return id;
                outer = id;
            }
            if (! outer.empty() && i > 20)
                return outer;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return outer;
    }
    fs::path capture() const { return home / "output.wav"; }

    static constexpr const char* kWaveColour = "#5aa9ff";
    // "Verso" from the first beat, "Coro" two bars later.
    static constexpr const char* kVerseAndChorus = R"([{"name": "Verso", "type": "verse", "startTime": 0.25}, )"
                                                   R"({"name": "Coro", "type": "chorus", "startTime": 4.25}])";
    // A count section over the first bar of a 150 bpm song from 0.1 s: the song counts itself in.
    static constexpr const char* kCountOffThenVerse = R"([{"name": "Count off", "type": "intro", "startTime": 0}, )"
                                                      R"({"name": "Verso", "type": "verse", "startTime": 1.7}])";
    static constexpr double kTolerance = 0.006;   // seconds: the bursts' centres, measured
};
} // namespace

TEST_F (ConsoleShow, ASetListPlaysTheFirstSongThenTheSecondAfterATransition)
{
    // The library lists B first; the person moves A up, and asks for the transition with a
    // count: B's count section, its first bar, sounds over A's end and B's transport starts on
    // the sample after it.
    ToneSong a { "set-a", 440, 120, 0.25, 8, 4.0, 3.5 };
    ToneSong b { "set-b", 700, 150, 0.1, 8, 3.5, 0 };
    b.sections = kCountOffThenVerse;
    writeLibrary ({ b, a });
    const auto out = runSteps (R"([{"do": "click", "id": "set-up-set-a"},
        {"do": "choose", "id": "set-advance", "value": "transition"}, {"do": "click", "id": "set-count"},
        {"do": "click", "id": "set-start"},
        {"wait": "event", "action": "SESSION_LOADED", "songId": "set-b"},
        {"wait": "position", "atLeast": 2}, {"wait": "stopped"}])",
                               [&]
                               {
                                   EXPECT_TRUE (pageSaid ("job preload: preparing next: set-b")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("preloaded set-b")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("job preload done")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("transition scheduled to set-b at 3.50")) << readFile (log());
                                   EXPECT_GT (screenshotShowing ("set-list-first-song", kWaveColour, 2000), 2000);
                                   EXPECT_TRUE (pageSaid ("set song set-b")) << readFile (log());
                                   EXPECT_GT (screenshotShowing ("set-list-second-song", kWaveColour, 2000), 2000);
                               });
    EXPECT_TRUE (pageSaid ("set list saved: set-a set-b", 1)) << readFile (log());

    // The order is kept in the storage root's library, beside the songs.
    const auto library = readFile (storage / "library.json");
    const auto kept = library.find ("\"songIds\"");
    ASSERT_NE (kept, std::string::npos) << library;
    EXPECT_LT (library.find ("\"set-a\"", kept), library.find ("\"set-b\"", kept)) << library;
    EXPECT_NE (library.find ("\"tracks\""), std::string::npos) << "the songs stay in the library";

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto& left = out.channels[0];
    const auto heardA = tonebursts::centres (left, out.rate, a.hz), heardB = tonebursts::centres (left, out.rate, b.hz);
    std::ostringstream seen;
    for (const auto* list : { &heardA, &heardB })
    {
        for (auto t : *list)
            seen << t << " ";
        seen << "| ";
    }
    SCOPED_TRACE ("heard A | B at " + seen.str());
    // B from its first beat on, its count bar and then its own transport: one beat map, on
    // the sample across the hand-off.
    ASSERT_GE (heardB.size(), 7u);
    for (size_t k = 1; k < 7; ++k)
        EXPECT_NEAR (heardB[k] - heardB[k - 1], b.beat(), kTolerance) << "B's beat " << k;
    // A up to there, on its own beats; B's count ends at A's end, as near as the page can
    // time the count's start from where the song is when it asks (the transport's position it
    // asked the program for, carried forward by the question's round trip).
    // (The spoken count before A may sound at A's tone too: A's beats are its first run of them.)
    const auto aFirst = tonebursts::firstRun (heardA, a.beat(), 2, kTolerance);
    ASSERT_LT (aFirst, heardA.size()) << "A's beats";
    std::vector<double> beforeB;
    for (auto i = aFirst; i < heardA.size(); ++i)
        if (heardA[i] < heardB[0])
            beforeB.push_back (heardA[i]);
    ASSERT_GE (beforeB.size(), 3u) << "A's first beats, before B's count";
    for (size_t k = 1; k < beforeB.size(); ++k)
        EXPECT_NEAR (beforeB[k] - beforeB[k - 1], a.beat(), kTolerance) << "A's beat " << k;
    const auto aEnd = beforeB[0] + (a.duration - a.beatTime (0));
    const auto bTransport = heardB[4];   // B's second bar, the first beat of its own transport
    EXPECT_NEAR (bTransport, aEnd, 0.25) << "the page times the count from the song's position when it asks";
}

TEST_F (ConsoleShow, ALoopSetByADragOnTheWaveformTurns)
{
    ToneSong song { "loop-a", 440, 120, 0.25, 12, 6.0, 0, 8 };
    writeLibrary ({ song });
    const auto out = runSteps (R"([{"do": "load", "song": "loop-a"}, {"wait": "loaded"},
        {"wait": "event", "action": "WAVEFORM_UPDATE"},
        {"do": "drag", "id": "waveform", "from": 0.2, "to": 0.4}, {"do": "click", "id": "loop-toggle"},
        {"do": "play"}, {"wait": "turns", "count": 3}, {"do": "pause"}, {"wait": "stopped"}])",
                               [&]
                               {
                                   EXPECT_TRUE (pageSaid ("loop on")) << readFile (log());
                                   EXPECT_GT (screenshotShowing ("loop-region", "#2ee6c8", 60), 60) << "the loop's edges on the waveform";
                                   // The stem at +8 dB peaks above full scale: the clip lamps light.
                                   EXPECT_GT (screenshotShowing ("clipping", "#ff3030", 20), 20);
                                   EXPECT_TRUE (pageSaid ("shown as paused at")) << readFile (log());
                                   EXPECT_GT (screenshotShowing ("paused", "#e8b43a", 300), 300) << "the paused badge";
                               });
    // The region the drag gave, as the page sent it: "loop region START..END off".
    const auto region = pageLine ("loop region ");
    const auto start = std::atof (region.c_str()), end = region.find ("..") == std::string::npos ? -1 : std::atof (region.c_str() + region.find ("..") + 2);
    ASSERT_NEAR (start, 1.2, 0.05) << readFile (log());
    ASSERT_NEAR (end, 2.4, 0.05) << readFile (log());
    // Each turn reaches the page as the program's own event, with where the music went.
    char turnedTo[32];
    std::snprintf (turnedTo, sizeof turnedTo, "loop turned to %.2f", start);
    EXPECT_NE (readFile (log()).find (std::string ("[FRONTEND] console: ") + turnedTo), std::string::npos) << readFile (log());

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto heard = tonebursts::centres (out.channels[0], out.rate, song.hz);
    // The beats inside the loop, by the beat map; at each turn the music goes from the loop's
    // end back to its start.
    std::vector<int> inside;
    for (int k = 0; k < song.beats; ++k)
        if (song.beatTime (k) >= start && song.beatTime (k) < end)
            inside.push_back (k);
    ASSERT_FALSE (inside.empty());
    const auto lastBefore = inside.back();
    const auto wrap = (end - song.beatTime (lastBefore)) + (song.beatTime (inside.front()) - start);
    std::ostringstream seen;
    for (auto t : heard)
        seen << t << " ";
    SCOPED_TRACE ("heard at " + seen.str());
    // The first turn: the first interval as long as the loop's end back to its start, after
    // the song's beats up to the loop's last one from the song's first.
    size_t first = 0;
    for (size_t i = (size_t) lastBefore + 1; i < heard.size() && first == 0; ++i)
        if (std::abs (heard[i] - heard[i - 1] - wrap) < kTolerance)
            first = i;
    ASSERT_NE (first, 0u) << "the loop never turned";
    ASSERT_GE (heard.size(), first + 2 * inside.size()) << "two turns";
    for (size_t k = first - (size_t) lastBefore; k < first; ++k)
        EXPECT_NEAR (heard[k] - heard[k - 1], song.beat(), kTolerance) << "beat " << k;
    for (size_t turn = 0; turn < 2; ++turn)
    {
        const auto at = first + turn * inside.size();
        EXPECT_NEAR (heard[at] - heard[at - 1], wrap, kTolerance) << "turn " << turn;
        for (size_t j = 1; j < inside.size(); ++j)
            EXPECT_NEAR (heard[at + j] - heard[at + j - 1], song.beat(), kTolerance) << "turn " << turn << " beat " << j;
    }
}

TEST_F (ConsoleShow, ATempoAndAKeyChangeAreHeardAndARenderReturnsToTheOriginal)
{
    ToneSong song { "tempo-a", 440, 120, 0.25, 16, 8.5, 0 };
    writeLibrary ({ song });
    const auto out = runSteps (R"([{"do": "load", "song": "tempo-a"}, {"wait": "loaded"}, {"do": "play"},
        {"wait": "position", "atLeast": 1.1}, {"do": "choose", "id": "tempo-bpm", "value": 150},
        {"do": "choose", "id": "tempo-semitones", "value": 5}, {"do": "click", "id": "tempo-apply"},
        {"wait": "position", "atLeast": 3.0}, {"do": "pause"}, {"wait": "stopped"}, {"do": "resume"}, {"wait": "said", "text": "playing at"}, {"wait": "stopped"},
        {"do": "click", "id": "tempo-render"}, {"wait": "event", "action": "STRETCH_COMPLETE"},
        {"do": "click", "id": "tempo-original"}, {"wait": "event", "action": "STRETCH_COMPLETE"},
        {"do": "click", "id": "practice-toggle"}, {"wait": "loaded"}, {"do": "click", "id": "tempo-apply"}])",
                               [&]
                               {
                                   // Made while the song plays, the change waits for the pause: the
                                   // music goes on without a gap meanwhile.
                                   EXPECT_TRUE (pageSaid ("tempo change held for the stop: 150 bpm, +5 semitones")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("tempo 150 key 5")) << readFile (log());
                                   keptColour ("tempo-changed", kWaveColour);
                                   EXPECT_TRUE (pageSaid ("job stretch: rendering tempo and key")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("render installed job 1")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("job stretch done")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("original audio back")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("loaded practica-tempo-a")) << readFile (log());
                                   EXPECT_TRUE (waitForText (log(), "[PRACTICA-VIVO] razon=1.000", std::chrono::seconds (60))) << readFile (log());
                               });
    EXPECT_EQ (readFile (log()).find ("[PRACTICA-VIVO] rechazado"), std::string::npos) << readFile (log());

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto& left = out.channels[0];
    const auto changedHz = song.hz * std::pow (2.0, 5.0 / 12.0);
    const auto heard = tonebursts::centres (left, out.rate, song.hz), after = tonebursts::centres (left, out.rate, changedHz);
    SCOPED_TRACE ("heard at " + listed (heard) + "| changed at " + listed (after));
    // Before the pause: the song's own beats and tone up to 3.0 s, across the moment the change
    // was asked for (1.1 s), after whatever of the spoken count sounded at that tone.
    const auto first = tonebursts::firstRun (heard, song.beat(), 3, kTolerance);
    ASSERT_LT (first, heard.size()) << "the song's beats";
    const std::vector<double> before (heard.begin() + (long) first, heard.end());
    ASSERT_GE (before.size(), 6u);
    for (size_t k = 1; k < 6; ++k)
        EXPECT_NEAR (before[k] - before[k - 1], song.beat(), kTolerance) << "beat " << k;
    EXPECT_NEAR (tonebursts::strongest (left, out.rate, before[1] - 0.02, before[1] + 0.02, 380, 700), song.hz, 6);
    // After it: the same beats 150/120 times as fast, five semitones up.
    std::vector<double> changed;
    for (auto t : after)
        if (t > before[5] + 0.2)
            changed.push_back (t);
    ASSERT_GE (changed.size(), 5u);
    for (size_t k = 2; k < 5; ++k)
    {
        EXPECT_NEAR (changed[k] - changed[k - 1], song.beat() * 120.0 / 150.0, kTolerance) << "beat " << k;
        EXPECT_NEAR (tonebursts::strongest (left, out.rate, changed[k] - 0.02, changed[k] + 0.02, 380, 700), changedHz, 6);
    }
}

// The set starts from the song chosen in it; a jump to a section lands at the next bar without
// a gap in the beat; a stem muted on its own strip is silent in the next play.
TEST_F (ConsoleShow, TheSetStartsFromTheChosenSongAJumpLandsOnTheBarAndAStemMutes)
{
    ToneSong a { "set-a", 440, 120, 0.25, 16, 8.5, 0 };
    a.sections = kVerseAndChorus;
    ToneSong b { "set-b", 700, 150, 0.1, 8, 3.5, 0 };
    b.sections = kCountOffThenVerse;
    writeLibrary ({ b, a });

    const auto out = runSteps (R"([{"do": "click", "id": "set-set-a"}, {"do": "click", "id": "set-start"},
        {"wait": "event", "action": "SESSION_LOADED", "songId": "set-a"},
        {"wait": "position", "atLeast": 0.4, "atMost": 1.6}, {"do": "click", "id": "jump-1"},
        {"wait": "said", "text": "jumped to"}, {"wait": "stopped"},
        {"do": "click", "id": "mute-track-set-a-keys"}, {"do": "play"}, {"wait": "position", "atLeast": 2.5},
        {"do": "stop"}, {"wait": "stopped"}])",
                               [&]
                               {
                                   EXPECT_TRUE (pageSaid ("set starts with set-a")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("jump to Coro at 4.250 from 2.250")) << readFile (log());
                                   EXPECT_GT (screenshotShowing ("now-and-next", kWaveColour, 2000), 2000);
                                   EXPECT_TRUE (pageSaid ("track set-a-keys muted")) << readFile (log());
                               });
    EXPECT_NE (readFile (log()).find ("[FRONTEND] console: jumped to 4.25"), std::string::npos) << readFile (log());

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto heard = tonebursts::centres (out.channels[0], out.rate, a.hz);
    std::ostringstream seen;
    for (auto t : heard)
        seen << t << " ";
    SCOPED_TRACE ("heard at " + seen.str());
    const auto first = tonebursts::firstRun (heard, a.beat(), 3, kTolerance);
    ASSERT_LT (first, heard.size()) << "A's beats";
    // The first bar's four beats, then from the chorus's first beat to the song's end: twelve
    // beats a beat apart, the jump without a gap; the muted play adds none.
    const std::vector<double> run (heard.begin() + (long) first, heard.end());
    ASSERT_EQ (run.size(), 12u);
    for (size_t k = 1; k < run.size(); ++k)
        EXPECT_NEAR (run[k] - run[k - 1], a.beat(), kTolerance) << "beat " << k;
}

// The jump to a section with a count, as the page's "with a count" box asks it: at the next bar
// the music stops, a bar of count sounds at the song's tempo, and the music goes on from the
// chorus's first beat where the count ends. The song's program change goes out on the MIDI
// output and channel chosen in the page once the song is loaded.
TEST_F (ConsoleShow, ACountedJumpLandsOnTheChorusAfterABarOfCountAndTheSongsProgramChangeGoesOut)
{
    ToneSong a { "jump-a", 440, 120, 0.25, 16, 8.5, 0 };
    a.sections = kVerseAndChorus;
    a.midiProgram = 12;
    writeLibrary ({ a });
    const auto out = runSteps (R"([{"do": "choose", "id": "midi-out", "value": "virtual-midi-out"},
        {"do": "choose", "id": "midi-channel", "value": 3},
        {"do": "load", "song": "jump-a"}, {"wait": "loaded"}, {"do": "choose", "id": "jump-count", "value": true},
        {"do": "play"}, {"wait": "position", "atLeast": 0.4, "atMost": 1.6}, {"do": "click", "id": "jump-1"},
        {"wait": "said", "text": "jumped to"}, {"wait": "stopped"}])",
                               [&]
                               {
                                   EXPECT_TRUE (pageSaid ("midi output virtual-midi-out channel 3")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("program change 12 for jump-a")) << readFile (log());
                                   EXPECT_TRUE (pageSaid ("jump to Coro at 4.250 from 2.250 with a count")) << readFile (log());
                               },
                               { "CORVANTIX_MIDI_DEVICE=virtual" });
    const auto text = readFile (log());
    EXPECT_NE (text.find ("[FRONTEND] console: jumped to 4.25"), std::string::npos) << text;
    // The program change, once, on the chosen output and channel.
    const std::string change = "[MIDI-VIRTUAL] virtual-midi-out: Program change 12 Channel 3";
    const auto sent = text.find (change);
    EXPECT_NE (sent, std::string::npos) << text;
    EXPECT_EQ (text.find (change, sent + 1), std::string::npos) << text;
    EXPECT_LT (text.find ("[FRONTEND] console: loaded jump-a"), sent) << text;

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto& left = out.channels[0];
    const auto heard = tonebursts::centres (left, out.rate, a.hz);
    std::vector<double> clicks;
    for (const double hz : { 1760.0, 1175.0 })
        for (const auto t : tonebursts::centres (left, out.rate, hz, 0.04))
            clicks.push_back (t);
    std::sort (clicks.begin(), clicks.end());
    std::ostringstream seen;
    for (const auto* list : { &heard, (const std::vector<double>*) &clicks })
    {
        for (auto t : *list)
            seen << t << " ";
        seen << "| ";
    }
    SCOPED_TRACE ("heard the song | the clicks at " + seen.str());
    // The verse's first bar by the beat map, then the jump at the second bar's downbeat (2.25 s
    // in the song): where that beat would have sounded.
    const auto first = tonebursts::firstRun (heard, a.beat(), 3, kTolerance);
    ASSERT_LT (first, heard.size()) << "the song's beats";
    const std::vector<double> run (heard.begin() + (long) first, heard.end());
    ASSERT_GE (run.size(), 4u);
    const double jump = run[0] + (2.25 - a.beatTime (0));
    const double bar = 4 * 60.0 / a.bpm;   // the count: one bar of 4/4 at the song's tempo
    // The music stands through the count and lands on the chorus's first beat (4.25 s) where the
    // count ends, then follows the beat map to the song's end: 8 beats.
    std::vector<double> after;
    for (auto t : run)
        if (t > run[3] + a.beat() / 2)
            after.push_back (t);
    ASSERT_EQ (after.size(), 8u);
    // A sanitized program may take the page's jump a block after the sample it was meant for.
    EXPECT_NEAR (after[0], jump + bar, corvantix::testing::underSanitizer ? 0.025 : kTolerance) << "the landing";
    for (size_t k = 1; k < after.size(); ++k)
        EXPECT_NEAR (after[k] - after[k - 1], a.beat(), kTolerance) << "chorus beat " << k;
    // The count's four clicks, a beat apart, the first where the jump falls; the bursts' centres
    // sit later in a burst than a click's.
    std::vector<double> counted;
    for (auto t : clicks)
        if (t > jump - a.beat() / 2 && t < jump + bar - a.beat() / 2)
            counted.push_back (t);
    ASSERT_EQ (counted.size(), 4u);
    EXPECT_NEAR (counted[0], jump, 0.03);
    for (size_t k = 1; k < counted.size(); ++k)
        EXPECT_NEAR (counted[k] - counted[k - 1], a.beat(), kTolerance) << "count beat " << k;
}

// The band's phone session from the page: started, it shows the address and the code to give
// the band; a phone (a stand-in client on loopback) joining with the shown code is shown
// waiting and is let in from the page; one with a wrong code is never shown; stopped, the phone
// is told the session ended.
TEST_F (ConsoleShow, ABandMembersPhoneJoinsWithTheShownCodeAndIsLetInFromThePage)
{
    writeLibrary ({ ToneSong { "phone-a" } });
    const auto shown = storage / "band-session.txt";
    sessiontest::RawClient phone, stranger;
    runSteps (R"([{"do": "click", "id": "lan-start"}, {"wait": "event", "action": "SESSION_SERVER_STATUS"},
        {"do": "copy", "id": "lan-status", "to": "band-session.txt"},
        {"wait": "event", "action": "SESSION_CLIENT_REQUEST"}, {"wait": "file", "path": "looked-at-the-waiting"},
        {"do": "click", "idStarts": "lan-approve-"}, {"wait": "event", "action": "SESSION_CLIENT_CONNECTED"},
        {"wait": "file", "path": "stranger-refused"},
        {"do": "click", "id": "lan-stop"}, {"wait": "event", "action": "SESSION_SERVER_STATUS"}])",
              [&]
              {
                  // What the page shows the person: the address and the code for the band.
                  // A machine with an address on a network offers it; one without says so (the
                  // loopback address would reach no phone).
                  ASSERT_TRUE (waitForText (shown, "code", std::chrono::seconds (60))) << readFile (log());
                  std::smatch m;
                  const auto status = readFile (shown);
                  int port = 0;
                  std::string code;
                  if (std::regex_search (status, m, std::regex ("^on: band members open http://([0-9.]+):([0-9]+) with the code ([A-Z0-9]+)$")))
                  {
                      EXPECT_FALSE (m[1].str().rfind ("127.", 0) == 0) << status;
                      port = std::stoi (m[2]);
                      code = m[3];
                      EXPECT_TRUE (pageSaid ("band session on at " + m[1].str() + ":" + m[2].str())) << readFile (log());
                  }
                  else
                  {
                      ASSERT_TRUE (std::regex_search (status, m, std::regex ("^on, but this machine has no address on a network for the phones "
                                                                             "\\(connect it to the band's network, Wi-Fi or cable\\): only this "
                                                                             "machine reaches http://127\\.[0-9.]+:([0-9]+) with the code ([A-Z0-9]+)$")))
                          << status;
                      port = std::stoi (m[1]);
                      code = m[2];
                  }

                  ASSERT_EQ (phone.open (port, "?token=" + code).rfind ("HTTP/1.1 101", 0), 0u);
                  phone.sendText (R"({"type":"IDENTIFY","name":"Drum phone","role":"viewer","deviceId":"phone-1"})");
                  EXPECT_TRUE (pageSaid ("device waiting: Drum phone")) << readFile (log());
                  EXPECT_FALSE (keepScreenshot ("phone-waiting").empty());
                  std::ofstream (storage / "looked-at-the-waiting") << "go";
                  EXPECT_TRUE (pageSaid ("let in Drum phone")) << readFile (log());
                  EXPECT_TRUE (phone.readTextContaining ("APPROVED", 30000).has_value());
                  EXPECT_TRUE (pageSaid ("device joined: Drum phone")) << readFile (log());

                  stranger.source = "127.0.0.9";
                  EXPECT_NE (stranger.open (port, "?token=" + std::string (code.size(), code[0] == '0' ? '1' : '0')).rfind ("HTTP/1.1 101", 0), 0u);
                  std::ofstream (storage / "stranger-refused") << "go";
                  EXPECT_TRUE (phone.readTextContaining ("SESSION_ENDED", 30000).has_value());
                  EXPECT_TRUE (pageSaid ("band session off")) << readFile (log());
              },
              { "CORVANTIX_SESSION_LISTEN_ADDRESS=127.0.0.1", "CORVANTIX_DISCOVERY_SEND=0" });
    const auto text = readFile (log());
    EXPECT_EQ (text.find ("[FRONTEND] console: device waiting: a device"), std::string::npos) << "the stranger was shown\n" << text;
}

// On a machine with two networks the session box offers both addresses, each a link with the
// session's port. The program runs in a network namespace the test makes (it goes with the
// test's process), with a cable pair whose two ends stand for the two networks.
TEST_F (ConsoleShow, TheSessionBoxOffersEveryNetworkAddressOfTheMachine)
{
    const auto sh = [] (const std::string& c) { return std::system ((c + " >/dev/null 2>&1").c_str()) == 0; };
    if (geteuid() != 0 || ::unshare (CLONE_NEWNET) != 0 || ! sh ("ip link set lo up"))
        GTEST_SKIP() << "needs root to make a network namespace";
    ASSERT_TRUE (sh ("ip link add lanA type veth peer name lanB") && sh ("ip addr add 10.44.0.5/24 dev lanA")
                 && sh ("ip addr add 192.168.77.9/24 dev lanB") && sh ("ip link set lanA up") && sh ("ip link set lanB up"));
    writeLibrary ({ ToneSong { "phone-a" } });
    runSteps (R"([{"do": "click", "id": "lan-start"}, {"wait": "event", "action": "SESSION_SERVER_STATUS"},
        {"do": "copy", "id": "lan-status", "to": "band-session.txt"}, {"wait": "file", "path": "looked-at-the-box"},
        {"do": "click", "id": "lan-stop"}, {"wait": "event", "action": "SESSION_SERVER_STATUS"}])",
              [&]
              {
                  const auto shown = storage / "band-session.txt";
                  ASSERT_TRUE (waitForText (shown, "code", std::chrono::seconds (60))) << readFile (log());
                  const auto status = readFile (shown);
                  std::smatch m;
                  ASSERT_TRUE (std::regex_search (status, m, std::regex ("^on: band members open http://([0-9.]+):([0-9]+) or "
                                                                         "http://([0-9.]+):([0-9]+) with the code [A-Z0-9]+$")))
                      << status;
                  std::vector<std::string> addresses { m[1].str(), m[3].str() };
                  std::sort (addresses.begin(), addresses.end());
                  EXPECT_EQ (addresses, (std::vector<std::string> { "10.44.0.5", "192.168.77.9" })) << status;
                  EXPECT_EQ (m[2].str(), m[4].str());
                  EXPECT_TRUE (pageSaid ("band session on at " + m[1].str() + ":" + m[2].str() + ", " + m[3].str() + ":" + m[4].str()))
                      << readFile (log());
                  std::ofstream (storage / "looked-at-the-box") << "go";
              },
              { "CORVANTIX_DISCOVERY_SEND=0" });
}

// A loop switched on in the set's first song (a 48 kHz one) turns there; with the output's
// buffer changed between the songs, the next song (44.1 kHz, brought with the N key) plays
// straight through: the program drops the loop with its song, and the page shows the loop the
// program has.
TEST_F (ConsoleShow, ALoopLeftOnInOneSongOfTheSetStaysWithItAndTheNextSongPlaysStraight)
{
    ToneSong a { "loopset-a", 440, 120, 0.25, 12, 6.0, 0 };
    a.rate = 48000;
    ToneSong b { "loopset-b", 700, 150, 0.1, 8, 3.5, 0 };
    writeLibrary ({ a, b });
    const auto out = runSteps (R"([{"do": "click", "id": "set-start"}, {"wait": "event", "action": "WAVEFORM_UPDATE"},
        {"do": "drag", "id": "waveform", "from": 0.2, "to": 0.4}, {"do": "click", "id": "loop-toggle"},
        {"wait": "said", "text": "preloaded loopset-b"}, {"wait": "turns", "count": 2},
        {"do": "key", "key": " "}, {"wait": "stopped"}, {"do": "choose", "id": "out-buffer", "value": "256"},
        {"wait": "said", "text": "buffer 256"}, {"do": "key", "key": "Escape"},
        {"do": "key", "key": "n"}, {"wait": "event", "action": "SESSION_LOADED", "songId": "loopset-b"},
        {"wait": "position", "atLeast": 0.5}, {"do": "copy", "id": "loop-range", "to": "loop-shown.txt"},
        {"wait": "stopped"}])");
    const auto text = readFile (log());
    EXPECT_NE (text.find ("[FRONTEND] console: output is Virtual / Virtual Stereo at 48000 Hz, buffer 256"), std::string::npos) << text;
    const auto bLoaded = text.find ("[FRONTEND] console: set song loopset-b");
    ASSERT_NE (bLoaded, std::string::npos) << text;
    EXPECT_NE (text.find ("[FRONTEND] console: loop turned to"), std::string::npos) << "A's loop turned\n" << text;
    EXPECT_EQ (text.find ("[FRONTEND] console: loop turned to", bLoaded), std::string::npos) << "a loop turned in B\n" << text;
    // The program holds no loop once B is on (its last word on the loop after A's says so), and
    // the page says there is none.
    const auto lastLoop = text.rfind ("setLoopRegion [");
    ASSERT_NE (lastLoop, std::string::npos) << text;
    EXPECT_NE (text.substr (lastLoop, 60).find ("active=n"), std::string::npos) << text.substr (lastLoop, 60);
    EXPECT_EQ (readFile (storage / "loop-shown.txt"), "drag on the waveform to set a loop");

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto heardB = tonebursts::centres (out.channels[0], out.rate, b.hz);
    SCOPED_TRACE ("heard B at " + listed (heardB));
    // B's beats one after another, as its beat map has them: the loop A had (1.2 to 2.4 s) would
    // have turned B after its sixth.
    const auto first = tonebursts::firstRun (heardB, b.beat(), 3, kTolerance);
    ASSERT_LT (first, heardB.size());
    ASSERT_EQ (heardB.size() - first, (size_t) b.beats);
    for (size_t k = first + 1; k < heardB.size(); ++k)
        EXPECT_NEAR (heardB[k] - heardB[k - 1], b.beat(), kTolerance) << "B's beat " << k - first;
}

// A counted hand-over armed in the set holds across what the person does to the playing song:
// a pause and a resume with the Space key, a tempo nudge with + and a key change made while it
// plays (both wait for the next stop, and the page says so; the music goes on without a gap),
// and a seek with the → key. The next song's count sounds over the end of the song on the
// program's clock and the next song's own transport takes over on the sample after it.
TEST_F (ConsoleShow, ACountedHandOverHoldsAcrossAPauseATempoAndKeyChangeAndASeekAndLandsOnTheBar)
{
    ToneSong a { "hold-a", 440, 120, 0.25, 32, 16.0, 0 };
    a.rate = 48000;
    ToneSong b { "hold-b", 700, 150, 0.1, 12, 5.0, 0 };
    b.sections = kCountOffThenVerse;
    writeLibrary ({ a, b });
    const auto out = runSteps (R"([{"do": "choose", "id": "set-advance", "value": "transition"}, {"do": "click", "id": "set-count"},
        {"do": "click", "id": "set-start"}, {"wait": "said", "text": "transition scheduled to hold-b"},
        {"wait": "position", "atLeast": 1.5}, {"do": "key", "key": " "}, {"wait": "stopped"},
        {"do": "key", "key": " "}, {"wait": "said", "text": "playing at"}, {"wait": "position", "atLeast": 2.5},
        {"do": "key", "key": "+"}, {"do": "choose", "id": "tempo-semitones", "value": 2}, {"do": "click", "id": "tempo-apply"},
        {"do": "key", "key": "Escape"}, {"wait": "position", "atLeast": 3.5}, {"do": "choose", "id": "goto", "value": 8.6},
        {"do": "click", "id": "seek"}, {"do": "key", "key": "Escape"},
        {"wait": "event", "action": "SESSION_LOADED", "songId": "hold-b"}, {"wait": "position", "atLeast": 3},
        {"do": "copy", "id": "tempo-status", "to": "tempo-status.txt"}, {"do": "copy", "id": "tempo-semitones", "to": "tempo-semitones.txt"},
        {"wait": "stopped"}])");
    const auto text = readFile (log());
    EXPECT_NE (text.find ("[FRONTEND] console: tempo change held for the stop: 121 bpm, +2 semitones"), std::string::npos) << text;
    EXPECT_EQ (text.find ("[FRONTEND] console: tempo 121 key"), std::string::npos) << "a change made while playing stopped nothing\n" << text;
    // The change was for A, which gave way to B before any stop: the page says it was dropped
    // and why, and shows B at its own tempo and key (B is heard in its own tone below).
    EXPECT_NE (text.find ("[FRONTEND] console: tempo change dropped: 121 bpm, +2 semitones for hold-a: hold-a gave way to hold-b before a pause or stop"),
               std::string::npos)
        << text;
    EXPECT_EQ (readFile (storage / "tempo-status.txt"),
               "original: 150 bpm · the change to 121 bpm, +2 semitones for hold-a was dropped: hold-a gave way to hold-b before a pause or stop");
    EXPECT_EQ (readFile (storage / "tempo-semitones.txt"), "0");
    // Asked for again after the pause, on the song's clock.
    const auto armed = text.find ("[FRONTEND] console: transition scheduled to hold-b");
    ASSERT_NE (armed, std::string::npos) << text;
    EXPECT_NE (text.find ("[FRONTEND] console: transition scheduled to hold-b", armed + 1), std::string::npos) << text;
    EXPECT_NE (text.find ("[COUNT-OVERLAY] en el reloj de A"), std::string::npos) << text;

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto& left = out.channels[0];
    const auto heardA = tonebursts::centres (left, out.rate, a.hz), heardB = tonebursts::centres (left, out.rate, b.hz);
    SCOPED_TRACE ("heard A at " + listed (heardA) + "| B at " + listed (heardB));
    // A's beats from the first of its own (the spoken count before A may sound at A's tone too)
    // to its last whole one: a beat apart, but for the pause and the seek (the beat the seek
    // cuts short may count as one more): the tempo and key change left no gap.
    ASSERT_GE (heardA.size(), 8u);
    size_t last = heardA.size() - 1;
    if (std::abs (heardA[last] - heardA[last - 1] - a.beat()) >= kTolerance)
        --last;   // the beat after A's last whole one may sound cut short where B takes over
    const auto aFirst = tonebursts::firstRun (heardA, a.beat(), 2, kTolerance);
    ASSERT_LT (aFirst, heardA.size());
    size_t breaks = 0;
    for (size_t k = aFirst + 1; k <= last; ++k)
        if (std::abs (heardA[k] - heardA[k - 1] - a.beat()) >= kTolerance)
            ++breaks;
    EXPECT_LE (breaks, 3u) << "nothing but the pause and the seek breaks A's beat";
    // B: its count bar over A's end, then its own transport from the sample after, all on B's
    // beat map. The count starts on A's clock 1.7 s before A's end (16 s), so B's first beat
    // (0.1 s into B) sounds 0.15 s after A's beat at 14.25 s; the count's last bar line,
    // where B's transport starts, is A's end.
    const auto bFirst = tonebursts::firstRun (heardB, b.beat(), 3, kTolerance);
    ASSERT_LT (bFirst, heardB.size());
    ASSERT_GE (heardB.size() - bFirst, 8u);
    size_t under = last;
    while (under > 0 && heardA[under] > heardB[bFirst])
        --under;
    EXPECT_NEAR (heardB[bFirst] - heardA[under], 0.15, 0.005) << "the count's place on A's clock";
    const double aEnd = heardA[under] + (a.seconds - 14.25);
    const double late = reportedLate (b.id);
    for (size_t k = bFirst + 1; k < bFirst + 8; ++k)
        EXPECT_NEAR (heardB[k] - heardB[k - 1] - (k == bFirst + 4 ? late : 0.0), b.beat(), 0.002 + (k == bFirst + 4 ? late / 2 : 0.0))
            << "B's beat " << k - bFirst << ", the program late by " << late;
    EXPECT_NEAR (heardB[bFirst + 4] - late, aEnd, 0.005 + late / 2) << "B's second bar, its transport's first beat, at A's end";
}

// The rename editor wraps inside the library's panel, so its Save button is in sight; Tab from
// the name to Save and Enter there saves the song's new name, as a focused button takes Enter,
// and the song does not start. The keys are the X server's own, typed into the window.
TEST_F (ConsoleShow, TheRenameEditorKeepsSaveInItsPanelAndTabToSaveThenEnterSavesIt)
{
    // A bpm measured from the audio: the editor shows it as a musician reads it and keeps it whole.
    ToneSong song { "edit-a" };
    song.bpm = 99.999999930596;
    writeLibrary ({ song });
    const auto xdo = [this] (const std::string& command)
    { return std::system (("DISPLAY=:" + std::to_string (display) + " xdotool " + command + " >/dev/null 2>&1").c_str()); };
    runSteps (R"([{"wait": "file", "path": "window-clicked"}, {"do": "click", "id": "edit-edit-a"},
        {"do": "copy", "id": "edit-bpm-edit-a", "to": "edit-bpm.txt"}, {"do": "copy", "id": "about-edit-a", "to": "about.txt"},
        {"wait": "file", "path": "keys-typed"}, {"do": "click", "id": "edit-edit-a"}, {"wait": "file", "path": "enter-typed"}])",
              [&]
              {
                  // No window manager runs: a click on the page's header (nothing to press there)
                  // gives its window the keyboard, as a person's first click would.
                  const auto page = pageWindow();
                  ASSERT_FALSE (page.empty());
                  xdo ("mousemove --window " + page + " 200 18 click 1");
                  std::ofstream (storage / "window-clicked") << "go";
                  ASSERT_TRUE (pageSaid ("editing edit-a, Save in the panel")) << readFile (log());
                  EXPECT_FALSE (keepScreenshot ("rename-editor").empty());
                  xdo ("key ctrl+a");
                  xdo ("type --delay 20 Renombrada");
                  xdo ("key --delay 60 Tab Tab Tab Return");
                  EXPECT_TRUE (pageSaid ("changed edit-a to Renombrada at 100 bpm")) << readFile (log());
                  std::ofstream (storage / "keys-typed") << "go";
                  // Again, and Enter in the name field itself saves.
                  ASSERT_TRUE (waitForText (log(), "[FRONTEND] console: editing edit-a", std::chrono::seconds (60)));
                  const auto edited = readFile (log()).rfind ("[FRONTEND] console: editing edit-a");
                  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
                       readFile (log()).find ("[FRONTEND] console: editing edit-a", edited + 1) == std::string::npos && std::chrono::steady_clock::now() < until;)
                      std::this_thread::sleep_for (std::chrono::milliseconds (50));
                  xdo ("key ctrl+a");
                  xdo ("type --delay 20 Otra");
                  xdo ("key Return");
                  EXPECT_TRUE (pageSaid ("Enter in the editor of edit-a saves")) << readFile (log());
                  EXPECT_TRUE (pageSaid ("changed edit-a to Otra at 100 bpm")) << readFile (log());
                  std::ofstream (storage / "enter-typed") << "go";
              });
    const auto text = readFile (log());
    EXPECT_EQ (text.find ("[FRONTEND] console: key Enter"), std::string::npos) << "Enter on Save or in the field was the page's\n" << text;
    EXPECT_EQ (text.find ("[FRONTEND] console: play"), std::string::npos) << text;
    EXPECT_EQ (readFile (storage / "edit-bpm.txt"), "100");
    EXPECT_EQ (readFile (storage / "about.txt"), " · 100 bpm · 1 stems");
    const auto library = readFile (storage / "library.json");
    EXPECT_NE (library.find ("\"name\": \"Otra\""), std::string::npos) << library;
    // The whole bpm is kept: the shown one would drift the click off the music.
    EXPECT_NE (library.find ("\"bpm\": 99.99999993"), std::string::npos) << library;
}

// Space plays and pauses whatever was clicked last: after the Seek button was clicked with the
// mouse (which the web view marks as focused for the keyboard too), Space pauses and then
// resumes the song; it never presses the button again. The mouse and the keys are the X
// server's own.
TEST_F (ConsoleShow, SpaceAfterAMouseClickOnAButtonPausesAndResumesRatherThanPressingIt)
{
    ToneSong song { "space-a", 440, 120, 0.25, 16, 8.5, 0 };
    writeLibrary ({ song });
    const auto xdo = [this] (const std::string& command)
    { return std::system (("DISPLAY=:" + std::to_string (display) + " xdotool " + command + " >/dev/null 2>&1").c_str()); };
    const auto out = runSteps (R"([{"do": "load", "song": "space-a"}, {"wait": "loaded"}, {"do": "choose", "id": "goto", "value": 0.5},
        {"do": "key", "key": "Escape"}, {"do": "where", "id": "seek", "to": "seek-at.txt"}, {"do": "play"},
        {"wait": "position", "atLeast": 2.5}, {"do": "copy", "id": "state", "to": "past-2.5.txt"},
        {"wait": "file", "path": "keys-done"}, {"wait": "position", "atLeast": 4}, {"do": "stop"}, {"wait": "stopped"}])",
                               [&]
                               {
                                   // Waits for the page's line after `from` in the log; where it is.
                                   const auto saidAfter = [this] (const std::string& line, size_t from)
                                   {
                                       for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60); std::chrono::steady_clock::now() < until;
                                            std::this_thread::sleep_for (std::chrono::milliseconds (20)))
                                           if (const auto at = readFile (log()).find ("[FRONTEND] console: " + line, from); at != std::string::npos)
                                               return at;
                                       return std::string::npos;
                                   };
                                   ASSERT_TRUE (waitForText (storage / "past-2.5.txt", "playing", std::chrono::seconds (60))) << readFile (log());
                                   ASSERT_TRUE (waitForText (storage / "seek-at.txt", " ", std::chrono::seconds (60))) << readFile (log());
                                   std::istringstream at (readFile (storage / "seek-at.txt"));
                                   double left = 0, top = 0, width = 0, height = 0;
                                   at >> left >> top >> width >> height;
                                   ASSERT_GT (width, 0.0);
                                   const auto page = pageWindow();
                                   ASSERT_FALSE (page.empty());
                                   xdo ("mousemove --window " + page + " " + std::to_string ((int) (left + width / 2)) + " "
                                        + std::to_string ((int) (top + height / 2)) + " click 1");
                                   const auto seeked = saidAfter ("seek to 0.5", 0);
                                   ASSERT_NE (seeked, std::string::npos) << readFile (log());
                                   // A beat after the seek has sounded: the pause comes at 1 s of the song.
                                   ASSERT_NE (saidAfter ("position 1 s", seeked), std::string::npos) << readFile (log());
                                   xdo ("key space");
                                   const auto paused = saidAfter ("shown as paused at", seeked);
                                   ASSERT_NE (paused, std::string::npos) << readFile (log());
                                   EXPECT_FALSE (keepScreenshot ("paused-by-space").empty());
                                   xdo ("key space");
                                   EXPECT_NE (saidAfter ("playing at", paused), std::string::npos) << readFile (log());
                                   std::ofstream (storage / "keys-done") << "go";
                               });
    const auto text = readFile (log());
    const auto clicked = text.find ("[FRONTEND] console: seek to 0.5");
    ASSERT_NE (clicked, std::string::npos) << text;
    EXPECT_EQ (text.find ("[FRONTEND] console: seek to", clicked + 1), std::string::npos) << "Space pressed the Seek button\n" << text;
    const auto firstSpace = after (text, "[FRONTEND] console: key Space", clicked);
    ASSERT_NE (firstSpace, std::string::npos) << text;
    const auto paused = after (text, "[FRONTEND] console: pause", firstSpace);
    ASSERT_NE (paused, std::string::npos) << text;
    const auto secondSpace = after (text, "[FRONTEND] console: key Space", paused);
    ASSERT_NE (secondSpace, std::string::npos) << text;
    EXPECT_NE (after (text, "[FRONTEND] console: resume", secondSpace), std::string::npos) << text;

    // Heard: the song's beats a beat apart but for the seek back and the pause, and the music
    // goes on after the pause from where it stood (no second seek back to 0.5 s).
    ASSERT_FALSE (out.channels.empty()) << "no capture";
    // The seek and the pause come wherever a busy machine lets the keys through: one that cuts a
    // burst leaves a piece whose centre is no beat's, so only whole bursts count as beats.
    const auto all = tonebursts::bursts (out.channels[0], out.rate, song.hz);
    ASSERT_FALSE (all.empty()) << "nothing heard";
    std::vector<double> lengths, heard, cut;
    for (const auto& b : all)
        lengths.push_back (b.length);
    std::nth_element (lengths.begin(), lengths.begin() + (long) lengths.size() / 2, lengths.end());
    const double whole = lengths[lengths.size() / 2];
    for (const auto& b : all)
        (b.length >= 0.9 * whole ? heard : cut).push_back (b.centre);
    SCOPED_TRACE ("heard at " + listed (heard) + "| cut short at " + listed (cut));
    const auto first = tonebursts::firstRun (heard, song.beat(), 3, kTolerance);
    ASSERT_LT (first, heard.size());
    std::vector<double> gaps;
    for (auto k = first + 1; k < heard.size(); ++k)
        if (std::abs (heard[k] - heard[k - 1] - song.beat()) >= kTolerance)
            gaps.push_back (heard[k] - heard[k - 1]);
    ASSERT_EQ (gaps.size(), 2u) << "the seek back and the pause, nothing else";
    EXPECT_GT (gaps[1], song.beat() + 0.1) << "the pause";
    // From the seek on: the beats at 0.75 s, 1.25 s, ... of the song, one after another to the
    // stop past 4 s; before it, those of 0.25 s to 2.25 s at least.
    size_t seekAt = 0;
    for (auto k = first + 1; k < heard.size() && seekAt == 0; ++k)
        if (std::abs (heard[k] - heard[k - 1] - song.beat()) >= kTolerance)
            seekAt = k;
    EXPECT_GE (seekAt - first, 5u) << "the beats before the seek";
    // A beat the pause cut in two is heard all the same.
    const bool pauseCutABeat = std::any_of (cut.begin(), cut.end(), [&] (double t) { return seekAt > 0 && t > heard[seekAt]; });
    EXPECT_GE (heard.size() - seekAt + (pauseCutABeat ? 1 : 0), 7u) << "the beats of 0.75 to 4 s after the seek";
}

// A key set while the song stands is played when "Play the set" loads the song again: the
// page keeps the song's tempo and key for it, says so, and the music sounds in the new key.
TEST_F (ConsoleShow, AKeySetWhileStoppedIsPlayedWhenTheSetStartsOnThatSong)
{
    ToneSong a { "keyset-a", 440, 120, 0.25, 12, 6.0, 0 };
    ToneSong b { "keyset-b", 700, 150, 0.1, 8, 3.5, 0 };
    writeLibrary ({ a, b });
    const auto out = runSteps (R"([{"do": "load", "song": "keyset-a"}, {"wait": "loaded"},
        {"do": "choose", "id": "tempo-semitones", "value": 5}, {"do": "click", "id": "tempo-apply"}, {"do": "key", "key": "Escape"},
        {"do": "click", "id": "set-start"},
        {"wait": "said", "text": "set song keyset-a"}, {"wait": "position", "atLeast": 2.5},
        {"do": "copy", "id": "tempo-semitones", "to": "semitones.txt"}, {"do": "copy", "id": "tempo-status", "to": "status.txt"},
        {"do": "stop"}, {"wait": "stopped"}])");
    const auto text = readFile (log());
    const auto started = text.find ("[FRONTEND] console: set starts with keyset-a");
    ASSERT_NE (started, std::string::npos) << text;
    const auto kept = after (text, "[FRONTEND] console: tempo and key kept for keyset-a, loaded again: 120 bpm, +5 semitones", started);
    ASSERT_NE (kept, std::string::npos) << text;
    // The key reaches the program again after the load and before the set's play.
    const auto reload = after (text, "Native: LOAD_SONG", started);
    const auto pitch = after (text, "Native: SET_PITCH 5", reload);
    ASSERT_NE (pitch, std::string::npos) << text;
    EXPECT_LT (pitch, after (text, "Native: TRANSPORT_CONTROL PLAY", reload)) << text;
    EXPECT_EQ (readFile (storage / "semitones.txt"), "5");
    EXPECT_EQ (readFile (storage / "status.txt"), "120 bpm, +5 semitones");

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto& left = out.channels[0];
    const auto up = a.hz * std::pow (2.0, 5.0 / 12.0);
    const auto heardUp = tonebursts::centres (left, out.rate, up), heardOwn = tonebursts::centres (left, out.rate, a.hz);
    SCOPED_TRACE ("heard five up at " + listed (heardUp) + "| in its own key at " + listed (heardOwn));
    const auto first = tonebursts::firstRun (heardUp, a.beat(), 3, kTolerance);
    ASSERT_LT (first, heardUp.size()) << "the song five semitones up";
    ASSERT_GE (heardUp.size() - first, 4u);
    for (auto k = first; k < first + 4; ++k)
        EXPECT_NEAR (tonebursts::strongest (left, out.rate, heardUp[k] - 0.02, heardUp[k] + 0.02, 380, 700), up, 6) << "beat " << k - first;
    EXPECT_EQ (tonebursts::firstRun (heardOwn, a.beat(), 3, kTolerance), heardOwn.size()) << "the song in its old key";
}

// A seek back while the next song's count already sounds over the end of the playing one: the
// count stops with the jump and sounds again where the song's clock puts it, so the next song
// still takes over on the sample of the playing song's end.
TEST_F (ConsoleShow, ASeekBackWhileTheCountSoundsPutsTheCountBackOnTheSongsClock)
{
    // The other way round from the hand-over test above: a 44.1 kHz song into a 48 kHz one.
    ToneSong a { "reseek-a", 440, 120, 0.25, 24, 12.0, 0 };
    ToneSong b { "reseek-b", 700, 150, 0.1, 12, 5.0, 0 };
    b.sections = kCountOffThenVerse;
    b.rate = 48000;
    writeLibrary ({ a, b });
    const auto out = runSteps (R"([{"do": "choose", "id": "set-advance", "value": "transition"}, {"do": "click", "id": "set-count"},
        {"do": "click", "id": "set-start"}, {"wait": "said", "text": "transition scheduled to reseek-b"},
        {"wait": "position", "atLeast": 10.6}, {"do": "choose", "id": "goto", "value": 8.6}, {"do": "click", "id": "seek"},
        {"do": "key", "key": "Escape"}, {"wait": "event", "action": "SESSION_LOADED", "songId": "reseek-b"},
        {"wait": "position", "atLeast": 3}, {"wait": "stopped"}])");
    const auto text = readFile (log());
    EXPECT_NE (text.find ("[COUNT-OVERLAY] A salto a"), std::string::npos) << "the count went back to wait for its place\n" << text;

    ASSERT_FALSE (out.channels.empty()) << "no capture";
    const auto& left = out.channels[0];
    const auto heardA = tonebursts::centres (left, out.rate, a.hz), heardB = tonebursts::centres (left, out.rate, b.hz);
    SCOPED_TRACE ("heard A at " + listed (heardA) + "| B at " + listed (heardB));
    ASSERT_GE (heardA.size(), 6u);
    // B's own beats from its transport's first on, a beat apart; the four count beats before
    // it a beat apart too, a bar before.
    ASSERT_GE (heardB.size(), 8u);
    size_t bRun = heardB.size() - 1;
    while (bRun > 0 && std::abs (heardB[bRun] - heardB[bRun - 1] - b.beat()) < 0.002)
        --bRun;
    const double late = reportedLate (b.id);
    if (late > 0 && bRun >= 4 && std::abs (heardB[bRun] - heardB[bRun - 1] - b.beat() - late) < 0.002 + late / 2)
        bRun -= 4;   // the program started B late, after its count: the count is the run before
    ASSERT_GE (heardB.size() - bRun, 8u) << "the count and B's own beats after it";
    ASSERT_GT (bRun, 0u) << "the count before the seek";
    for (size_t k = bRun + 1; k < bRun + 4; ++k)
        EXPECT_NEAR (heardB[k] - heardB[k - 1], b.beat(), 0.002) << "count beat " << k - bRun;
    // The count again on A's clock, 1.7 s before A's end (12 s): B's first beat 0.15 s after
    // A's beat at 10.25 s, B's transport at A's end.
    size_t under = heardA.size() - 1;
    while (under > 0 && heardA[under] > heardB[bRun])
        --under;
    EXPECT_NEAR (heardB[bRun] - heardA[under], 0.15, 0.005) << "the count's place on A's clock";
    EXPECT_GT (heardB[bRun] - heardB[bRun - 1], 1.0) << "the count again after the seek, apart from the first";
    const double aEnd = heardA[under] + (a.seconds - 10.25);
    EXPECT_NEAR (heardB[bRun + 4] - late, aEnd, 0.005 + late / 2) << "B's second bar, its transport's first beat, at A's end, the program late by " << late;
}

/** A counted transition into a ballad whose first bar is music (it has no count section): the
    program's own count, of the bars chosen in the page (one or two, which is what the program
    counts) on the ballad's tempo and metre, sounds over the end of the playing song on that
    song's clock, the playing song ends on its sample, and the ballad's music starts after the
    count on its first bar line, with nothing of it under the first song. */
class ConsoleShowCountedBallad : public ConsoleShow
{
protected:
    void countOverTheEndAndStartOnTheBarLine (int bars)
    {
        ToneSong a { "drive-a", 440, 125, 0.25, 15, 7.4, 0 };
        a.rate = 48000;
        ToneSong b { "ballad-b", 700, 80, 0.0, 8, 6.0, 0 };
        b.sections = R"([{"name": "Verso", "type": "verse", "startTime": 0}])";
        writeLibrary ({ a, b });
        const auto out = runSteps (R"([{"do": "choose", "id": "count-bars", "value": ")" + std::to_string (bars) + R"("},
            {"do": "choose", "id": "set-advance", "value": "transition"}, {"do": "click", "id": "set-count"},
            {"do": "click", "id": "set-start"}, {"wait": "said", "text": "transition scheduled to ballad-b"},
            {"wait": "event", "action": "SESSION_LOADED", "songId": "ballad-b"}, {"wait": "position", "atLeast": 1.5}, {"wait": "stopped"}])");
        // The count's bars of 3 s (4/4 at 80 bpm) before A's end at 7.4 s.
        const double bar = 4 * b.beat(), countFrom = a.seconds - bars * bar;
        const auto text = readFile (log());
        char from[64];
        std::snprintf (from, sizeof (from), "%.2f", countFrom);
        EXPECT_NE (text.find (std::string ("(the program's count from ") + from + " on the song's clock)"), std::string::npos) << text;
        std::snprintf (from, sizeof (from), "%.3f", countFrom);
        EXPECT_NE (text.find (std::string ("[COUNT-IN] standalone en el reloj de la cancion: empieza a ") + from + "s"), std::string::npos) << text;

        ASSERT_FALSE (out.channels.empty()) << "no capture";
        const auto& left = out.channels[0];
        const auto heardA = tonebursts::centres (left, out.rate, a.hz), heardB = tonebursts::centres (left, out.rate, b.hz);
        std::vector<double> clicks;
        for (const double hz : { 1760.0, 1175.0 })
            for (const auto t : tonebursts::centres (left, out.rate, hz, 0.04))
                clicks.push_back (t);
        std::sort (clicks.begin(), clicks.end());
        SCOPED_TRACE ("heard A at " + listed (heardA) + "| B at " + listed (heardB) + "| clicks at " + listed (clicks));
        // A by its beat map: its first run of beats, to its last (6.97 s), and nothing after its end.
        const auto aFirst = tonebursts::firstRun (heardA, a.beat(), 3, kTolerance);
        ASSERT_LT (aFirst, heardA.size()) << "A's beats";
        const double aOrigin = heardA[aFirst] - a.beatTime (0), aEnd = aOrigin + a.seconds;
        size_t aBeats = 0;
        for (auto k = aFirst; k < heardA.size(); ++k)
            if (heardA[k] < aEnd)
            {
                EXPECT_NEAR (heardA[k], aOrigin + a.beatTime ((int) aBeats), kTolerance) << "A's beat " << aBeats;
                ++aBeats;
            }
            else
                ADD_FAILURE() << "A sounds after its end at " << heardA[k];
        EXPECT_EQ (aBeats, (size_t) a.beats) << "A to its last beat";
        // The count's last bar: the clicks over A's last bar apart from the songs' own (on their
        // beats), four of them on B's tempo, the last a beat before A's end; a click's centre sits
        // a little earlier than a burst's.
        std::vector<double> counted;
        const auto onABeat = [] (const std::vector<double>& beats, double t)
        { return std::any_of (beats.begin(), beats.end(), [t] (double x) { return std::abs (x - t) < 0.06; }); };
        for (auto t : clicks)
        {
            if (! onABeat (heardA, t) && ! onABeat (heardB, t) && t > aEnd - bar - b.beat() / 2 && t < aEnd)
                counted.push_back (t);
        }
        ASSERT_EQ (counted.size(), 4u) << "the count's last beats over A's end";
        for (size_t k = 0; k < counted.size(); ++k)
            EXPECT_NEAR (counted[k], aEnd - bar + b.beat() * (double) k, 0.03) << "count beat " << k << " on B's tempo, on A's clock";
        for (size_t k = 1; k < counted.size(); ++k)
            EXPECT_NEAR (counted[k] - counted[k - 1], b.beat(), kTolerance) << "count beat " << k;
        // A two-bar count's first bar sounds too, from its start on A's clock.
        if (bars == 2)
        {
            EXPECT_TRUE (std::any_of (clicks.begin(), clicks.end(), [&] (double t) { return ! onABeat (heardA, t) && std::abs (t - (aEnd - 2 * bar)) < 0.03; }))
                << "the count's first click two bars before A's end";
        }
        // B from its first bar line where A ends, none of it before, on its own beat map after.
        const double late = reportedLate (b.id);
        ASSERT_GE (heardB.size(), 4u) << "B's beats";
        EXPECT_NEAR (heardB[0] - late, aEnd, kTolerance + late / 2) << "B's first bar line at A's end, the program late by " << late;
        EXPECT_GE (heardB[0], aEnd - kTolerance) << "B's music under A";
        for (size_t k = 1; k < 4; ++k)
            EXPECT_NEAR (heardB[k] - heardB[k - 1], b.beat(), kTolerance) << "B's beat " << k;
    }
};

TEST_F (ConsoleShowCountedBallad, ACountedTransitionIntoASongWhoseFirstBarIsMusicCountsOverTheEndAndStartsItOnTheBarLine)
{
    countOverTheEndAndStartOnTheBarLine (1);
}

TEST_F (ConsoleShowCountedBallad, ATwoBarCountChosenInThePageIsTheProgramsTwoBarsAndTheSongStartsOnTheBarLine)
{
    countOverTheEndAndStartOnTheBarLine (2);
}

namespace
{
/** A song of sixteen stems, each a steady tone of its own on the bus its type takes (the first
    on the drums, which keep their pitch under a key change), with a beat map of `bpm` from
    `firstBeat`: every silence in the output is a gap, and the click is the only burst. */
struct StemSong
{
    std::string id;
    double bpm = 120, firstBeat = 0.5, seconds = 16;
    double drumHz = 120, baseHz = 250;   // stem k > 0 sounds at baseHz + 31 k
    int rate = 48000;

    static constexpr const char* kTypes[16] = { "DRUMS", "PERC",    "LOOP", "BASS",   "PIANO", "KEYS", "GUITAR_EL", "GUITAR_AC",
                                                "STRINGS", "HORNS", "PAD",  "VOCALS", "FX",    "OTHER", "BGV",      "SYNTH" };
    static constexpr int kBass = 3;   // a stem whose bus takes the key
    static constexpr double kMarkHz = 2600;

    double hz (int k) const { return k == 0 ? drumHz : baseHz + 31.0 * k; }
    double beat() const { return 60.0 / bpm; }
    int beats() const { return (int) std::floor ((seconds - firstBeat) / beat()) + 1; }
    double beatTime (int k) const { return firstBeat + beat() * k; }

    std::vector<float> stem (int k) const
    {
        std::vector<float> out ((size_t) (seconds * rate));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (float) (0.04 * std::sin (2.0 * M_PI * hz (k) * (double) i / rate + 0.3 * k));
        if (k == 0)
        {
            // The drums also mark each beat with a burst of their own, to hear the music beside the click.
            const auto length = (size_t) (0.04 * rate), fade = (size_t) (0.005 * rate);
            for (int b = 0; b < beats(); ++b)
            {
                const auto at = (size_t) std::llround (beatTime (b) * rate);
                for (size_t i = 0; i < length && at + i < out.size(); ++i)
                {
                    const double edge = std::min ({ 1.0, (double) i / (double) fade, (double) (length - i) / (double) fade });
                    out[at + i] += (float) (0.15 * edge * std::sin (2.0 * M_PI * kMarkHz * (double) i / rate));
                }
            }
        }
        return out;
    }

    std::string json() const
    {
        std::ostringstream j;
        j.precision (10);
        j << "{\"id\": \"" << id << "\", \"name\": \"" << id << "\", \"bpm\": " << bpm << ", \"timeSignature\": [4, 4], \"duration\": " << seconds
          << ", \"numBars\": 200, \"beatmap\": [";
        for (int k = 0; k < beats(); ++k)
            j << (k ? ", " : "") << "{\"time\": " << beatTime (k) << ", \"beatNum\": " << (k % 4 + 1) << "}";
        j << R"(], "sections": [{"name": "Verso", "type": "verse", "startTime": 0}], "tracks": [)";
        for (int k = 0; k < 16; ++k)
            j << (k ? ", " : "") << "{\"id\": \"" << id << "-" << k << "\", \"name\": \"stem " << k << "\", \"file\": \"Songs/" << id << "/stem" << k
              << ".wav\", \"instrumentType\": \"" << kTypes[k] << "\", \"volume\": 0}";
        j << "]}";
        return j.str();
    }
};

/** The runs of silence (every channel under -80 dBFS) longer than `atLeast` frames in [from, to): first frame and length. */
std::vector<std::pair<size_t, size_t>> silentRuns (const plainwav::Audio& a, size_t from, size_t to, size_t atLeast)
{
    std::vector<std::pair<size_t, size_t>> runs;
    size_t run = 0;
    for (size_t i = from; i <= to; ++i)
    {
        bool quiet = i < to;
        for (const auto& ch : a.channels)
            quiet = quiet && std::abs (ch[i]) < 1.0e-4f;
        if (quiet)
            ++run;
        else
        {
            if (run > atLeast)
                runs.emplace_back (i - run, run);
            run = 0;
        }
    }
    return runs;
}

/** A click's place in frames: the energy centre of its band over a fixed span around where it
    was heard, the same for every click of one sound whatever its level. */
double clickPlace (const std::vector<double>& band, double rate, double heardAt)
{
    const auto centre = (size_t) (heardAt * rate), half = (size_t) (0.03 * rate);
    double energy = 0, weighted = 0;
    for (size_t i = centre > half ? centre - half : 0; i < std::min (band.size(), centre + half); ++i)
    {
        energy += band[i] * band[i];
        weighted += band[i] * band[i] * (double) i;
    }
    return energy > 0 ? weighted / energy : -1.0;
}

} // namespace

// Sixteen stems on the device's clock, as a band member plays them from the console: the set's
// first song plays, + four times, − once and a key two semitones up are pressed while it plays
// (the page holds them for the next stop and the music goes on), Space pauses (the change goes
// in at the stop) and Space plays on at the new tempo and key, every stem stretched ahead by the
// program's workers; the set then goes on to its next song with a transition at the song's end.
// The capture has no gap but the pause, each click sits on its song's beat map at the pace it
// plays to a frame or two, the key is heard, the next song starts where the first one ends on
// its new clock, and the program reports no block missed and no stem run dry. The program asks
// for real-time threads as on stage: the test runs alone.
TEST_F (ConsoleShow, OnTheDevicesClockSixteenStemsTakeTheConsolesTempoAndKeyWithoutAGapAndTheClickOnTheBeatMap)
{
    // Sixteen stems through the long window two semitones up take a sanitized build's workers
    // far past the device's clock, and the program's threads its real-time scheduling.
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "sixteen live-stretched stems on the device's clock need the plain build's speed";
    StemSong a { "sixteen-a" }, b { "sixteen-b", 100, 0.3, 8, 900, 265 };
    for (const auto* song : { &a, &b })
        for (int k = 0; k < 16; ++k)
            ASSERT_TRUE (plainwav::write16 (storage / "Songs" / song->id / ("stem" + std::to_string (k) + ".wav"), song->stem (k), 2, song->rate));
    std::ofstream (storage / "library.json") << "{\"songs\": [\n  " << a.json() << ",\n  " << b.json() << "\n]}\n";

    const double newBpm = a.bpm + 3, pace = newBpm / a.bpm;
    const auto out = runSteps (R"([{"do": "choose", "id": "set-advance", "value": "transition"}, {"do": "click", "id": "set-start"},
        {"wait": "said", "text": "transition scheduled to sixteen-b"}, {"wait": "position", "atLeast": 2},
        {"do": "key", "key": "+"}, {"do": "key", "key": "+"}, {"do": "key", "key": "+"}, {"do": "key", "key": "+"}, {"do": "key", "key": "-"},
        {"do": "choose", "id": "tempo-semitones", "value": 2}, {"do": "click", "id": "tempo-apply"}, {"do": "key", "key": "Escape"},
        {"wait": "position", "atLeast": 5.2}, {"do": "key", "key": " "}, {"wait": "said", "text": "tempo 123 key 2"},
        {"do": "key", "key": " "}, {"wait": "said", "text": "playing at"},
        {"wait": "event", "action": "SESSION_LOADED", "songId": "sixteen-b"}, {"wait": "position", "atLeast": 3},
        {"do": "key", "key": " "}, {"wait": "stopped"}])",
                               {}, { "CORVANTIX_REALTIME_THREADS=1" });
    const auto text = readFile (log());
    EXPECT_NE (text.find ("[FRONTEND] console: tempo change held for the stop: 123 bpm, +2 semitones"), std::string::npos) << text;
    const auto retuned = text.find ("[FRONTEND] console: tempo 123 key 2");
    ASSERT_NE (retuned, std::string::npos) << text;
    EXPECT_LT (text.find ("[FRONTEND] console: pause"), retuned) << "the change went in at the stop";
    const std::regex retune (R"(\[FRONTEND\] console: tempo [0-9.]+ key )");
    EXPECT_EQ (std::distance (std::sregex_iterator (text.begin(), text.end(), retune), std::sregex_iterator()), 1) << "the page retuned once, at the stop";
    // The new tempo and key reach the program before the play that follows them.
    EXPECT_LT (text.find ("Native: SET_PITCH 2"), text.find ("Native: TRANSPORT_CONTROL RESUME")) << text;
    ASSERT_NE (text.find ("[FRONTEND] console: set song sixteen-b"), std::string::npos) << text;

    ASSERT_EQ (out.channels.size(), 2u) << "no capture";
    const double rate = out.rate;
    const auto& left = out.channels[0];
    size_t first = 0, last = left.size();
    while (first < left.size() && std::abs (left[first]) < 1.0e-3f)
        ++first;
    while (last > first && std::abs (left[last - 1]) < 1.0e-3f)
        --last;
    ASSERT_LT (first + (size_t) (10 * rate), last) << "the songs were not heard";

    // The pause is the one long silence; the change of song may leave a block, and what the
    // program reports it started the next song late.
    const auto blockAt = text.rfind ("buffer ");
    const size_t block = blockAt == std::string::npos ? 512 : (size_t) std::max (64, std::atoi (text.c_str() + blockAt + 7));
    const double late = reportedLate (b.id);
    const auto gaps = silentRuns (out, first, last, block / 4);
    ASSERT_FALSE (gaps.empty()) << "the pause";
    const auto pause = *std::max_element (gaps.begin(), gaps.end(), [] (auto x, auto y) { return x.second < y.second; });
    const size_t paused = pause.first, resumed = pause.first + pause.second;
    std::ostringstream runs;
    for (const auto& [at, n] : gaps)
        runs << n << " frames at " << at / rate << " s, ";
    SCOPED_TRACE ("silences " + runs.str() + "the program late by " + std::to_string (late) + " s");
    ASSERT_GT (pause.second, (size_t) (0.05 * rate)) << "no pause heard";
    const double pausedAt = (double) (paused - first) / rate;   // where in A the music stood
    ASSERT_GT (pausedAt, 4.5);
    // A's end on its new clock from the resume: there B starts.
    const double aEnd = (double) resumed + (a.seconds - pausedAt) / pace * rate;

    // The clicks, by their two sounds, against the beat maps: A's own pace up to the pause, the
    // new one from the resume to A's end, B's own after. In each stretch every click is on its
    // beat to two frames from where that stretch's clicks sit as a whole; the click sound's place
    // is the first stretch's, the second stretch goes on from where the song stood, B starts at
    // A's end.
    struct Heard { double place; int sound; };
    std::vector<Heard> clicks;
    const double clickHz[2] = { 1760.0, 1175.0 };
    for (int s = 0; s < 2; ++s)
    {
        const auto band = tonebursts::envelope (left, rate, clickHz[s]);
        for (const auto t : tonebursts::centres (left, rate, clickHz[s], 0.04))
            clicks.push_back ({ clickPlace (band, rate, t), s });
    }
    struct Beat { double at; int sound, stretch; };
    std::vector<Beat> beats;
    for (int k = 0; k < a.beats(); ++k)
    {
        const double t = a.beatTime (k);
        beats.push_back ({ t < pausedAt ? (double) first + t * rate : (double) resumed + (t - pausedAt) / pace * rate, k % 4 == 0 ? 0 : 1, t < pausedAt ? 0 : 1 });
    }
    for (int k = 0; k < b.beats(); ++k)
        beats.push_back ({ aEnd + b.beatTime (k) * rate, k % 4 == 0 ? 0 : 1, 2 });
    const double margin = 0.1 * rate;   // a click the pause or the change cuts short is not measured
    const auto clear = [&] (double at)
    { return at > (double) first + margin && (at < (double) paused - margin || at > (double) resumed + margin) && at < (double) last - margin && std::abs (at - aEnd) > margin; };
    // Each beat's click: its sound's nearest within 30 ms (and, in B, twice what the program
    // reports it started B late), less the sound's place.
    const auto window = [&] (const Beat& bt) { return (0.03 + (bt.stretch == 2 ? 2 * late : 0.0)) * rate; };
    std::vector<double> placeOf[2];
    const auto nearest = [&] (const Beat& bt) -> const Heard*
    {
        const Heard* best = nullptr;
        for (const auto& c : clicks)
            if (c.sound == bt.sound && std::abs (c.place - bt.at) < window (bt) && (best == nullptr || std::abs (c.place - bt.at) < std::abs (best->place - bt.at)))
                best = &c;
        return best;
    };
    for (const auto& bt : beats)
        if (bt.stretch == 0 && clear (bt.at))
            if (const auto* c = nearest (bt))
                placeOf[bt.sound].push_back (c->place - bt.at);
    for (int s = 0; s < 2; ++s)
    {
        ASSERT_FALSE (placeOf[s].empty()) << "the click's sound " << s << " before the change";
        std::sort (placeOf[s].begin(), placeOf[s].end());
    }
    const double place[2] = { placeOf[0][placeOf[0].size() / 2], placeOf[1][placeOf[1].size() / 2] };
    std::vector<double> error[3];
    int missing = 0;
    std::ostringstream heard;
    for (const auto& bt : beats)
    {
        if (! clear (bt.at))
            continue;
        const auto* c = nearest (bt);
        heard << bt.at / rate << "s:";
        if (c == nullptr)
        {
            ++missing;
            heard << "none ";
            continue;
        }
        error[bt.stretch].push_back (c->place - place[c->sound] - bt.at);
        heard << std::lround (error[bt.stretch].back()) << " ";
    }
    SCOPED_TRACE ("each beat's click, frames from its place: " + heard.str());
    EXPECT_EQ (missing, 0) << "beats without their click";
    int stray = 0;
    for (const auto& c : clicks)
        if (clear (c.place) && std::none_of (beats.begin(), beats.end(), [&] (const Beat& bt) { return bt.sound == c.sound && std::abs (c.place - bt.at) < window (bt); }))
            ++stray;
    EXPECT_EQ (stray, 0) << "clicks off every beat";
    double where[3] = { 0, 0, 0 };
    for (int st = 0; st < 3; ++st)
    {
        ASSERT_GE (error[st].size(), st < 2 ? 8u : 4u) << "clicks of stretch " << st;
        auto sorted = error[st];
        std::sort (sorted.begin(), sorted.end());
        where[st] = sorted[sorted.size() / 2];
        // Stretched or not, the click is on its beat map to the sample; what the band measure
        // picks up of the music around it moves a click's place by a frame or two, of the
        // stretched and transposed stems a frame more.
        const double bound = st == 1 ? 3.0 : 2.0;
        for (const auto e : error[st])
            EXPECT_NEAR (e, where[st], bound) << "a click of stretch " << st << " off its beat map";
        RecordProperty ("clickSpreadFrames" + std::to_string (st), (int) std::lround (sorted.back() - sorted.front()));
    }
    // Where the click went on from, against the music's restart, both starting in one block. The
    // pause and the resume are read off the silence's edges, which the music's fades out and in
    // move by a few frames; a block's slip is the fault.
    std::cout << "[ RESUME ] the click went on " << where[1] << " frames from where the music stood" << std::endl;
    RecordProperty ("clickSlipAtResumeFrames", (int) std::lround (where[1]));
    EXPECT_LE (std::abs (where[1]), 0.0005 * rate) << "the song went on from where it stood";
    EXPECT_NEAR (where[2] / rate, late, 0.005 + late / 2) << "B's first beat after A's end on A's new clock";

    // The music with the click: the drums' beat marks as far from the clicks after the change,
    // and in B, as before it (the stretched stems' onsets within 3 ms).
    std::vector<double> markToClick[3];
    for (const auto t : tonebursts::centres (left, rate, StemSong::kMarkHz, 0.05))
    {
        const double at = t * rate;
        if (! clear (at))
            continue;
        const auto c = std::min_element (clicks.begin(), clicks.end(), [&] (const Heard& x, const Heard& y) { return std::abs (x.place - at) < std::abs (y.place - at); });
        markToClick[at < (double) paused ? 0 : at < aEnd ? 1 : 2].push_back ((c->place - place[c->sound] - at) / rate);
    }
    ASSERT_GE (markToClick[0].size(), 6u) << "the drums' marks before the change";
    std::sort (markToClick[0].begin(), markToClick[0].end());
    const double together = markToClick[0][markToClick[0].size() / 2];
    for (int st = 1; st < 3; ++st)
    {
        EXPECT_GE (markToClick[st].size(), st == 1 ? 16u : 4u) << "the drums' marks of stretch " << st;
        // After the resume, as far from the click as the click's own slip there (above).
        const double expected = together + (st == 1 ? where[1] / rate : 0.0);
        for (const auto d : markToClick[st])
            EXPECT_NEAR (d, expected, 0.003) << "the music apart from the click in stretch " << st;
    }

    // The key: the bass stem two semitones up from the resume, B's own after the change of song.
    const auto bass = [&] (double fromSec, double lo, double hi) { return tonebursts::strongest (left, rate, fromSec, fromSec + 0.2, lo, hi); };
    const double aBass = a.hz (StemSong::kBass), bBass = b.hz (StemSong::kBass), shifted = aBass * std::pow (2.0, 2.0 / 12.0);
    EXPECT_NEAR (bass ((double) paused / rate - 0.5, aBass - 12, aBass + 12), aBass, 3) << "A's own key before the stop";
    EXPECT_NEAR (bass ((double) resumed / rate + 0.5, aBass - 12, shifted + 12), shifted, 5) << "two semitones up from the resume";
    EXPECT_NEAR (bass (aEnd / rate + 1.0, bBass - 6, bBass + 12), bBass, 3) << "B in its own key";

    for (const auto& [at, n] : gaps)
    {
        if (at != paused)
        {
            EXPECT_LE ((double) n, (double) block + late * rate) << "frames of silence from " << at / rate << " s";
        }
    }
    // The program's own reports from the resume on: no device block missed, no track's read
    // ahead run dry, and the stretched stems silent for no more than the LiveStretchedBuses
    // tests allow a loaded machine (a hundredth of their frames).
    int xruns = 0, underruns = 0, lines = 0;
    const std::regex health (R"(\[STREAM-HEALTH\] play=Y xruns=\+(\d+).* underruns=\+(\d+))");
    std::istringstream logLines (text.substr (text.find ("[FRONTEND] console: playing at", retuned)));
    for (std::string line; std::getline (logLines, line);)
    {
        std::smatch m;
        if (std::regex_search (line, m, health))
        {
            ++lines;
            xruns += std::stoi (m[1]);
            underruns += std::stoi (m[2]);
        }
    }
    EXPECT_GT (lines, 5) << "the program's health lines while it played";
    EXPECT_LE (xruns, 1) << "blocks the device missed";
    EXPECT_EQ (underruns, 0);
    std::smatch cuts;
    ASSERT_TRUE (std::regex_search (text, cuts, std::regex (R"(\[PRACTICA-VIVO\] resumen al soltar la sesion \| pistas=16 \| cortes=(-?\d+))")))
        << "the stretched stems' summary";
    RecordProperty ("stemDryFrames", cuts[1].str());
    std::cout << "[ DRY ] " << cuts[1] << " silent frames inside the stretched stems" << std::endl;
    EXPECT_LE (std::stod (cuts[1]), 16.0 * (aEnd - (double) resumed) / 100.0) << "silent frames inside the stretched stems";
}
