// The console page in the real web view, started the way scripts/run.sh starts it: the demo
// song loads, plays with a count-in, the page follows the running report and draws its
// meters; a seek past the end and a missing stem come back as the program's own events and
// nothing hangs; the page reads the events that come only in the typed form (the device list,
// the stem's load error, the quit request, which it confirms). The page's steps file presses
// its buttons; its "console: ..." lines in the program's log say what it saw.
#include "tests/app/ConsoleHarness.h"
#include "tests/support/BuildKind.h"
#include "tests/support/ShellQuoted.h"

#include <chrono>
#include <cmath>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

namespace
{
class ConsoleUnderXvfb : public ConsoleProgram
{
protected:
    void SetUp() override
    {
        ConsoleProgram::SetUp();
        ASSERT_EQ (demoSong(), 0) << readFile (home / "demo.log");
        ASSERT_TRUE (fs::exists (storage / "Songs" / "demo-song" / "keys.flac"));
    }

    /** scripts/demo-song.sh with this test's home: it finds the storage root as the program does. */
    int demoSong()
    {
        const auto command = "HOME=" + shellQuoted (home.string()) + " XDG_CONFIG_HOME=" + shellQuoted ((home / ".config").string()) + " bash "
                             + shellQuoted (CORVANTIX_DEMO_SONG_SCRIPT) + " > " + shellQuoted ((home / "demo.log").string()) + " 2>&1";
        return std::system (command.c_str());
    }

    /** Tells the page's steps (their "voices-loaded" cue) to go on once the program has the
        count's voices, when the build made them; whether it did. */
    bool cueOnceTheVoicesAreLoaded()
    {
        const bool voices = fs::exists (fs::path (CORVANTIX_CONSOLE_PROGRAM).parent_path().parent_path() / "assets" / "cues");
        if (voices)
        {
            EXPECT_TRUE (waitForText (home / "run.log", "[F6-LAZY] cue library loaded", std::chrono::seconds (60))) << readFile (home / "run.log");
        }
        std::ofstream (storage / "voices-loaded") << "go";
        return voices;
    }

    /** A stand-in of the system's folder chooser that answers with this folder: the PATH line
        of the program's environment that puts it first. */
    std::string chooserAnswering (const fs::path& folder)
    {
        const auto bin = home / "bin";
        fs::create_directories (bin);
        // Where each dialog opened (the folder it was started in), one a line.
        std::ofstream (bin / "zenity") << "#!/bin/sh\npwd >> '" << (home / "dialogs-opened-in.txt").string() << "'\nprintf '%s\\n' '" << folder.string() << "'\n";
        fs::permissions (bin / "zenity", fs::perms::owner_all);
        return "PATH=" + bin.string() + ":" + std::string (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin");
    }

    /** One more song in the library: the demo song with its keys stem at a file that is not there. */
    void addSongWithAMissingStem()
    {
        auto library = readFile (storage / "library.json");
        const std::string head = "{\"songs\": [\n  ";
        ASSERT_EQ (library.rfind (head, 0), 0u) << library;
        // The script writes one song a line.
        const auto from = library.find ("{\"id\": \"demo-song\"");
        ASSERT_NE (from, std::string::npos) << library;
        auto broken = library.substr (from, library.find ('\n', from) - from);
        if (broken.back() == ',')
            broken.pop_back();
        for (const auto& [was, is] : { std::pair<std::string, std::string> { "\"id\": \"demo-song\"", "\"id\": \"missing-stem\"" },
                                       { "Songs/demo-song/keys.flac", "Songs/demo-song/keys-gone.flac" } })
        {
            const auto at = broken.find (was);
            ASSERT_NE (at, std::string::npos) << was;
            broken.replace (at, was.size(), is);
        }
        library.insert (head.size(), broken + ",\n  ");
        std::ofstream (storage / "library.json") << library;
    }
};
} // namespace

TEST_F (ConsoleUnderXvfb, DemoSongPlaysWithACountInAndBadInputComesBackAsTheProgramsEvents)
{
    addSongWithAMissingStem();
    // Run again, the script keeps the stems and never rewrites a library it did not write.
    const auto library = readFile (storage / "library.json");
    ASSERT_EQ (demoSong(), 0) << readFile (home / "demo.log");
    EXPECT_EQ (readFile (storage / "library.json"), library);
    EXPECT_NE (readFile (home / "demo.log").find ("stems already in"), std::string::npos) << readFile (home / "demo.log");

    // The voices load in the background from the first song load: the steps go on once the
    // program says they are there.
    writeSteps (R"([{"do": "load", "song": "demo-song"}, {"wait": "loaded"}, {"wait": "file", "path": "voices-loaded"},
                    {"do": "playCountIn"}, {"wait": "position", "atLeast": 4},
                    {"do": "seek", "position": 9999}, {"wait": "stopped"},
                    {"do": "load", "song": "missing-stem"}, {"wait": "loaded"},
                    {"do": "play"}, {"wait": "position", "atLeast": 1}, {"do": "stop"}, {"wait": "stopped"}])");
    Child running;
    start (running);
    const auto log = home / "run.log";

    ASSERT_TRUE (pageSaid ("ready, 4 song(s) in the library")) << readFile (log);
    cueOnceTheVoicesAreLoaded();
    EXPECT_NE (readFile (log).find ("navigating to bundled frontend (juce://juce.backend/index.html)"), std::string::npos);
    EXPECT_TRUE (pageSaid ("device list: Virtual Stereo, ")) << readFile (log);
    ASSERT_TRUE (pageSaid ("loaded demo-song tracks=4 failed=0 duration=60.00")) << readFile (log);
    ASSERT_TRUE (pageSaid ("position 1 s")) << readFile (log);

    // Playing: the console is drawn (background, header bar) and its meters are lit.
    double meters = 0, background = 0, header = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10); meters < 200 && std::chrono::steady_clock::now() < until;)
    {
        const auto shot = screenshot ("playing");
        background = pixelsOfColourIn (shot, "#15181e");
        header = pixelsOfColourIn (shot, "#2b6f4e");
        meters = pixelsOfColourIn (shot, "#43d17a");
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    EXPECT_GT (background, 20000.0) << "screenshot in " << (home / "playing.png");
    EXPECT_GT (header, 1200.0 * 30.0) << "screenshot in " << (home / "playing.png");
    EXPECT_GT (meters, 200.0) << "screenshot in " << (home / "playing.png");

    // Past the end, the song ends at its length.
    ASSERT_TRUE (pageSaid ("stopped at 60.00 s")) << readFile (log);
    ASSERT_TRUE (pageSaid ("error TRACK_LOAD_ERROR demo-song-keys exists=NO")) << readFile (log);
    ASSERT_TRUE (pageSaid ("loaded missing-stem tracks=3 failed=1")) << readFile (log);
    ASSERT_TRUE (pageSaid ("steps done")) << readFile (log);

    const auto text = readFile (log);
    EXPECT_NE (text.find ("[FRONTEND] console: meters moving: master"), std::string::npos);
    EXPECT_NE (text.find ("buses drums bass keys"), std::string::npos);
    EXPECT_TRUE (text.find ("FIN-DEL-ARCHIVO") != std::string::npos || text.find ("AUTOPAUSE") != std::string::npos)
        << "the engine says why the transport stopped";
    EXPECT_EQ (text.find ("steps stopped"), std::string::npos);
    EXPECT_EQ (text.find ("[A-21-"), std::string::npos) << "every file of the sealed bundle passes its check";
    // With a voice library in place when the play is asked for, the count is heard before the
    // music; the click and the voices are those made beside the console page.
    const auto voices = text.find ("[F6-LAZY] cue library loaded");
    if (voices != std::string::npos && voices < text.find ("[FRONTEND] console: play with a count-in"))
    {
        EXPECT_NE (text.find ("[FRONTEND] console: counting in"), std::string::npos);
        EXPECT_LT (text.find ("[FRONTEND] console: counting in"), text.find ("[FRONTEND] console: playing at"));
    }
    const auto clicks = text.find ("click samples loaded from: ");
    if (clicks != std::string::npos)
    {
        EXPECT_NE (text.substr (clicks, 200).find ("console/Resources/frontend/clicks"), std::string::npos);
    }

    EXPECT_EQ (text.find ("typed event unreadable"), std::string::npos);

    // Asked to quit, the program asks the page, which lets it go at once.
    EXPECT_EQ (quit (running), 0) << readFile (log);
    const auto end = readFile (log);
    EXPECT_NE (end.find ("[FRONTEND] console: quit requested, confirming"), std::string::npos) << end;
    EXPECT_NE (end.find ("APP_QUIT_CONFIRMED: frontend cleared close, quitting"), std::string::npos) << end;
    EXPECT_EQ (end.find ("no frontend response in 3s"), std::string::npos) << end;
}

// The person chooses the output in the page and the program runs on it; a plain Play (the
// Space key) does not count in, the count-in switch makes Enter count in; the keys of the help
// list seek, pause, resume, change the tempo, go to the next song and turn its loop, whatever
// control was touched last (a select, a fader); Enter while the song plays plays it from its
// start; the close button quits through the program's own handshake.
TEST_F (ConsoleUnderXvfb, TheOutputTheCountInSwitchAndTheKeysDoWhatThePageSays)
{
    // The count needs its voices, which load in the background from the first song load: the
    // steps go on once the program says they are there. Each step after a key waits for what
    // the program reports, never for a time.
    writeSteps (R"([{"do": "load", "song": "demo-48k"}, {"wait": "loaded"}, {"wait": "file", "path": "voices-loaded"},
                    {"do": "choose", "id": "out-device", "value": "Virtual 8"}, {"wait": "event", "action": "AUDIO_DEVICES_LIST"},
                    {"do": "choose", "id": "out-rate", "value": "48000"}, {"wait": "event", "action": "AUDIO_DEVICES_LIST"},
                    {"do": "choose", "id": "out-buffer", "value": "256"}, {"wait": "event", "action": "AUDIO_DEVICES_LIST"},
                    {"do": "choose", "id": "out-cues", "value": "6"},
                    {"do": "key", "key": " "}, {"wait": "position", "atLeast": 1},
                    {"do": "choose", "id": "fader-metronome", "value": -3},
                    {"do": "key", "key": " "}, {"wait": "stopped"},
                    {"do": "key", "key": "ArrowRight"}, {"wait": "position", "atLeast": 5, "playing": false},
                    {"do": "key", "key": " "}, {"wait": "position", "atLeast": 6},
                    {"do": "choose", "id": "out-buffer", "value": "512"}, {"do": "click", "id": "out-confirm-keep"},
                    {"do": "key", "key": "+"}, {"wait": "position", "atLeast": 7},
                    {"do": "choose", "id": "out-device", "value": "Virtual 64"},
                    {"do": "click", "id": "out-confirm-keep"},
                    {"do": "key", "key": "n"}, {"wait": "loaded"},
                    {"do": "key", "key": "l"},
                    {"do": "choose", "id": "count-on", "value": true},
                    {"do": "key", "key": "Enter"}, {"wait": "counting"}, {"wait": "position", "atLeast": 0.5},
                    {"do": "seek", "position": 18}, {"wait": "position", "atLeast": 19.5}, {"wait": "position", "atMost": 14},
                    {"do": "key", "key": "Enter"}, {"wait": "counting"}, {"wait": "position", "atLeast": 0.5},
                    {"do": "key", "key": "l"},
                    {"do": "choose", "id": "out-rate", "value": "44100"},
                    {"do": "click", "id": "out-confirm-wait"},
                    {"do": "stop"}, {"wait": "stopped"}, {"wait": "said", "text": "output is Virtual / Virtual 8 at 44100 Hz"},
                    {"wait": "file", "path": "zoom"},
                    {"do": "click", "id": "window-zoom"}, {"wait": "file", "path": "zoom-back"},
                    {"do": "click", "id": "window-zoom"}, {"wait": "file", "path": "close"},
                    {"do": "click", "id": "window-close"}])");
    Child running;
    start (running);
    const auto log = home / "run.log";
    ASSERT_TRUE (pageSaid ("ready, 3 song(s) in the library")) << readFile (log);
    const bool voices = cueOnceTheVoicesAreLoaded();
    ASSERT_TRUE (pageSaid ("output is Virtual / Virtual 8 at 48000 Hz, buffer 256")) << readFile (log);
    EXPECT_FALSE (keepScreenshot ("output-chosen").empty()) << "output-chosen";
    // A buffer change while the song sounds, which the program makes only once nothing sounds,
    // is asked about first, as a device or rate change is: kept, nothing is asked of the program.
    ASSERT_TRUE (pageSaid ("asks before buffer 512 while playing")) << readFile (log);
    ASSERT_TRUE (pageSaid ("kept the output, no buffer 512")) << readFile (log);
    ASSERT_TRUE (pageSaid ("tempo 91 bpm")) << readFile (log);
    // Pressed while the song plays, + waits for the next stop: the music goes on meanwhile.
    ASSERT_TRUE (pageSaid ("tempo change held for the stop: 91 bpm, 0 semitones")) << readFile (log);
    EXPECT_FALSE (keepScreenshot ("buffer-asked-while-playing").empty()) << "buffer-asked-while-playing";
    ASSERT_TRUE (pageSaid ("next song demo-loop")) << readFile (log);
    ASSERT_TRUE (pageSaid ("counting in")) << readFile (log);
    EXPECT_FALSE (keepScreenshot ("counting-in").empty()) << "counting-in";
    ASSERT_TRUE (pageSaid ("loop off")) << readFile (log);
    ASSERT_TRUE (waitForText (log, "[FRONTEND] console: stopped at", std::chrono::seconds (60))) << readFile (log);
    EXPECT_FALSE (keepScreenshot ("looped-and-stopped").empty()) << "looped-and-stopped";

    // The zoom button fills the screen with the window and gives it its size back: the header's
    // bar spans (nearly all of) the screen's width, then its width before.
    const auto headerWidth = [this] (const std::string& state)
    {
        std::string box;
        pixelsOfColourIn (keepScreenshot (state), "#2b6f4e", &box);
        return box.empty() ? -1 : std::atoi (box.c_str());
    };
    const int before = headerWidth ("before-zoom");
    ASSERT_GT (before, 200);
    ASSERT_LT (before, 1800);
    std::ofstream (storage / "zoom") << "go";
    ASSERT_TRUE (pageSaid ("window WINDOW_TOGGLE_MAXIMIZE")) << readFile (log);
    int width = before;
    const auto within = [] (int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds (seconds); };
    for (const auto until = within (20); width < 1900 && std::chrono::steady_clock::now() < until;)
        width = headerWidth ("zoomed");
    EXPECT_GE (width, 1900);
    EXPECT_FALSE (keepScreenshot ("zoomed").empty()) << "zoomed";
    std::ofstream (storage / "zoom-back") << "go";
    for (const auto until = within (20); width != before && std::chrono::steady_clock::now() < until;)
        width = headerWidth ("zoomed-back");
    EXPECT_EQ (width, before);
    std::ofstream (storage / "close") << "go";

    // The close button asks the program to quit, which asks the page, which lets it go.
    EXPECT_EQ (running.waitFor (std::chrono::seconds (60)), 0) << readFile (log);

    const auto text = readFile (log);
    EXPECT_EQ (text.find ("steps stopped"), std::string::npos) << text;
    // What the page shows is what the program runs on.
    EXPECT_NE (text.find ("sendAudioDeviceList: setupSR=48000 deviceActualSR=48000"), std::string::npos) << text;
    EXPECT_NE (text.find ("[AUDIO-DEV] salida reabierta | ACTIVO: Virtual / \"Virtual 8\" | buf=256@48.0k"), std::string::npos) << text;
    // The click and the guide on outputs 7-8 of the eight.
    EXPECT_NE (after (text, "[BUS-ROUTING] maxChannelNeeded=8 | availableChannels=8", text.find ("console: asking for click and guide on 7-8")),
               std::string::npos)
        << text;

    // Space plays without a count; Space pauses; the arrow seeks on; Space resumes from there.
    const auto space = text.find ("[FRONTEND] console: key Space");
    const auto firstPlay = after (text, "[FRONTEND] console: playing at", space);
    ASSERT_NE (firstPlay, std::string::npos) << text;
    EXPECT_EQ (text.substr (space, firstPlay - space).find ("counting in"), std::string::npos) << "a plain Play counted in";
    // That means something only with the voices of the count loaded (and the program's own
    // count-in setting is on until the page says otherwise).
    if (voices)
    {
        EXPECT_LT (text.find ("[F6-LAZY] cue library loaded"), space) << text;
    }
    const auto pause = after (text, "[FRONTEND] console: pause", firstPlay);
    const auto seek = after (text, "[FRONTEND] console: seek to ", after (text, "[FRONTEND] console: key ArrowRight", pause));
    ASSERT_NE (seek, std::string::npos) << text;
    const double seekTo = std::stod (text.substr (seek + std::string ("[FRONTEND] console: seek to ").size()));
    EXPECT_GT (seekTo, 5.5);
    EXPECT_LT (seekTo, 8.0);
    const auto resumed = after (text, "[FRONTEND] console: playing at ", after (text, "[FRONTEND] console: resume", seek));
    ASSERT_NE (resumed, std::string::npos) << text;
    EXPECT_NEAR (std::stod (text.substr (resumed + std::string ("[FRONTEND] console: playing at ").size())), seekTo, 0.6);
    const auto asked = after (text, "[FRONTEND] console: asks before buffer 512 while playing", resumed);
    ASSERT_NE (asked, std::string::npos) << text;
    EXPECT_NE (after (text, "[FRONTEND] console: output is Virtual / Virtual 8 at 48000 Hz, buffer 256", asked), std::string::npos)
        << "the buffer shown stays the one the program keeps\n" << text;
    EXPECT_NE (after (text, "[FRONTEND] console: tempo 91 bpm", resumed), std::string::npos) << text;

    // On the next song, L turns its loop on; with the switch on, Enter counts in from the start.
    const auto loop = after (text, "[FRONTEND] console: loop on 12-20", after (text, "[FRONTEND] console: loaded demo-loop", resumed));
    const auto enter = after (text, "[FRONTEND] console: key Enter", loop);
    ASSERT_NE (enter, std::string::npos) << text;
    const auto counting = after (text, "[FRONTEND] console: counting in", enter);
    ASSERT_NE (counting, std::string::npos) << text;
    EXPECT_LT (counting, after (text, "[FRONTEND] console: playing at 0.", enter));
    EXPECT_NE (after (text, "AudioEngine: setLoopRegion [12.000", loop), std::string::npos) << text;
    EXPECT_NE (after (text, "[FRONTEND] console: loop off", counting), std::string::npos) << text;
    // Enter while the song plays: stopped, then counted in and played from the start.
    const auto again = after (text, "[FRONTEND] console: key Enter", counting);
    ASSERT_NE (again, std::string::npos) << text;
    const auto restopped = after (text, "[FRONTEND] console: stopped at", again);
    const auto recounted = after (text, "[FRONTEND] console: counting in", restopped);
    ASSERT_NE (recounted, std::string::npos) << text;
    EXPECT_NE (after (text, "[FRONTEND] console: playing at 0.", recounted), std::string::npos) << text;
    EXPECT_EQ (text.find ("Already playing or counting in"), std::string::npos) << text;
    // The tempo key while playing takes the road of "Change now": the program changes tempo
    // only while the song stands, so the change waits for the next stop and the music goes on;
    // the next song loaded meanwhile starts at its own tempo, the change being the last one's.
    const auto plus = after (text, "[FRONTEND] console: key +", resumed);
    EXPECT_NE (after (text, "[FRONTEND] console: tempo change held for the stop: 91 bpm", plus), std::string::npos) << text;
    EXPECT_EQ (after (text, "[FRONTEND] console: pause", plus), std::string::npos) << "no pause for the change\n" << text;
    EXPECT_EQ (text.find ("[FRONTEND] console: tempo 91 key 0"), std::string::npos) << text;
    EXPECT_NE (after (text, "[FRONTEND] console: tempo change dropped: 91 bpm, 0 semitones for ", plus), std::string::npos) << text;
    EXPECT_EQ (text.find ("[FRONTEND] console: asking for buffer 512"), std::string::npos) << text;
    EXPECT_EQ (text.find ("setDeviceBufferSize audio-sonando"), std::string::npos) << "the page asked first\n" << text;
    // A device or rate change while the song sounds is asked about first: kept, nothing is asked
    // of the program; for when the song stands, asked for once it has stopped.
    const auto keep = text.find ("[FRONTEND] console: asks before device Virtual 64 while playing");
    ASSERT_NE (keep, std::string::npos) << text;
    EXPECT_NE (after (text, "[FRONTEND] console: kept the output, no device Virtual 64", keep), std::string::npos) << text;
    EXPECT_EQ (text.find ("[FRONTEND] console: asking for device Virtual 64"), std::string::npos) << text;
    EXPECT_EQ (text.find ("\"Virtual 64\" | buf="), std::string::npos) << "the output was not reopened\n" << text;
    const auto later = text.find ("[FRONTEND] console: will ask for rate 44100 once stopped");
    ASSERT_NE (later, std::string::npos) << text;
    const auto stoppedLast = after (text, "[FRONTEND] console: stopped at", later);
    const auto askedRate = text.find ("[FRONTEND] console: asking for rate 44100");
    EXPECT_GT (askedRate, stoppedLast) << text;
    EXPECT_NE (after (text, "[FRONTEND] console: output is Virtual / Virtual 8 at 44100 Hz", askedRate), std::string::npos) << text;
    const auto close = after (text, "[FRONTEND] console: window WINDOW_CLOSE", counting);
    EXPECT_NE (after (text, "[FRONTEND] console: quit requested, confirming", close), std::string::npos) << text;
    EXPECT_NE (after (text, "APP_QUIT_CONFIRMED: frontend cleared close, quitting", close), std::string::npos) << text;
}

// A song added from a folder through the system's chooser (a stand-in of the system's dialog
// program that answers with the folder), with its bpm measured from the program's mix of the
// files, is transcoded file by file, is in the library at once,
// loads and plays; removed, it leaves the library and its files go, and the other songs stay.
TEST_F (ConsoleUnderXvfb, ASongAddedFromAFolderIsInTheLibraryAtOnceAndPlaysAndCanBeRemoved)
{
    const auto stems = home / "Nueva canción";
    fs::create_directories (stems / "más");
    // A hit every 0.625 s (96 bpm) on the drums, a held note on the bass.
    ASSERT_EQ (std::system (("sox -q -n -r 48000 -c 2 '" + (home / "hit.wav").string() + "' synth 0.03 sine 1000 fade q 0.001 0.03 0.02 pad 0 0.595")
                                .c_str()),
               0);
    ASSERT_EQ (std::system (("sox -q '" + (home / "hit.wav").string() + "' '" + (stems / "Drums.wav").string() + "' repeat 6 trim 0 4").c_str()), 0);
    ASSERT_EQ (std::system (("sox -q -n -r 48000 -c 2 '" + (stems / "más" / "bass.flac").string() + "' synth 4 square 55 gain -18").c_str()), 0);
    std::ofstream (stems / "notes.txt") << "not audio";

    writeSteps (R"([{"do": "click", "id": "import-folder"}, {"wait": "event", "action": "AUDIO_FILE_PICKER_RESULT"},
                    {"do": "click", "id": "import-detect"}, {"wait": "value", "id": "import-bpm", "not": ""},
                    {"do": "copy", "id": "import-bpm", "to": "import-bpm.txt"},
                    {"do": "click", "id": "import-go"}, {"wait": "event", "action": "LIBRARY_SAVED"},
                    {"do": "load", "song": "nueva-cancion"}, {"wait": "loaded"},
                    {"do": "copy", "id": "tempo-bpm", "to": "tempo-bpm.txt"}, {"do": "copy", "id": "tempo-status", "to": "tempo-status.txt"},
                    {"do": "play"}, {"wait": "position", "atLeast": 1.5}, {"do": "stop"}, {"wait": "stopped"},
                    {"do": "copy", "id": "about-nueva-cancion", "to": "shown-bpm.txt"},
                    {"do": "click", "id": "remove-nueva-cancion"}, {"do": "click", "id": "remove-nueva-cancion"},
                    {"wait": "event", "action": "LIBRARY_SAVED"},
                    {"do": "click", "id": "import-folder"}, {"wait": "event", "action": "AUDIO_FILE_PICKER_RESULT"},
                    {"do": "click", "id": "import-go"}])");
    Child running;
    start (running, { chooserAnswering (stems) });
    const auto log = home / "run.log";
    ASSERT_TRUE (pageSaid ("ready, 3 song(s) in the library")) << readFile (log);
    ASSERT_TRUE (pageSaid ("chose 2 file(s)")) << readFile (log);
    ASSERT_TRUE (pageSaid ("added nueva-cancion with 2 track(s), 4 song(s) in the library")) << readFile (log);
    const auto library = readFile (storage / "library.json");
    EXPECT_NE (library.find ("\"id\": \"nueva-cancion\""), std::string::npos) << library;
    EXPECT_NE (library.find ("\"name\": \"Nueva canción\""), std::string::npos) << library;
    // The bpm the program's mix of the files gave.
    std::smatch bpm;
    ASSERT_TRUE (std::regex_search (library, bpm, std::regex ("\"name\": \"Nueva canción\",\\s*\"bpm\": ([0-9.]+)"))) << library;
    EXPECT_NEAR (std::stod (bpm[1]), 96.0, 1.0) << library;
    EXPECT_NE (library.find ("\"instrumentType\": \"DRUMS\""), std::string::npos) << library;
    EXPECT_NE (library.find ("\"file\": \"Songs/nueva-cancion/"), std::string::npos) << "stems under the storage root\n" << library;

    ASSERT_TRUE (pageSaid ("loaded nueva-cancion tracks=2 failed=0 duration=4.00")) << readFile (log);
    ASSERT_TRUE (pageSaid ("meters moving: master")) << readFile (log);
    EXPECT_FALSE (keepScreenshot ("new-song-playing").empty()) << "new-song-playing";
    ASSERT_TRUE (pageSaid ("removed nueva-cancion, 3 song(s) in the library")) << readFile (log);
    ASSERT_TRUE (pageSaid ("steps done")) << readFile (log);
    // The library shows the tempo as a musician reads it and keeps the whole value; the ✕ turns
    // into "Remove?" without moving under the mouse.
    const auto shownBpm = readFile (storage / "shown-bpm.txt");
    EXPECT_TRUE (std::regex_match (shownBpm, std::regex (" · [0-9]+(\\.[0-9]{1,2})? bpm · 2 stems"))) << shownBpm;
    // So do the fields: the import's after "from the audio", the tempo panel's and its status,
    // each the measure rounded to two decimals at most; the library has the measure whole.
    const auto fieldBpm = readFile (storage / "import-bpm.txt");
    EXPECT_TRUE (std::regex_match (fieldBpm, std::regex ("[0-9]+(\\.[0-9]{1,2})?"))) << fieldBpm;
    EXPECT_NEAR (std::stod (fieldBpm), std::stod (bpm[1]), 0.005) << fieldBpm;
    EXPECT_EQ (readFile (storage / "tempo-bpm.txt"), fieldBpm);
    EXPECT_EQ (readFile (storage / "tempo-status.txt"), "original: " + fieldBpm + " bpm");
    EXPECT_TRUE (pageSaid ("bpm from the audio " + fieldBpm + " (measured " + bpm[1].str())) << readFile (log);
    EXPECT_TRUE (pageSaid ("remove nueva-cancion? the button stays in place")) << readFile (log);
    // The next files are another song: the bpm the last one had is not taken for it.
    EXPECT_TRUE (pageSaid ("error import: set the song's bpm, or take it from the audio")) << readFile (log);
    // The first dialog opens in the person's home, the next where the last choice was; never
    // in the program's own working directory.
    const auto opened = readFile (home / "dialogs-opened-in.txt");
    EXPECT_EQ (opened, home.string() + "\n" + stems.string() + "\n") << opened;
    EXPECT_FALSE (keepScreenshot ("new-song-removed").empty()) << "new-song-removed";

    const auto text = readFile (log);
    EXPECT_EQ (text.find ("steps stopped"), std::string::npos) << text;
    for (const auto& file : { "Drums.wav", "bass.flac" })
    {
        EXPECT_NE (text.find (std::string ("[FRONTEND] console: import progress ") + file + " "), std::string::npos) << file;
        EXPECT_NE (text.find (std::string ("[FRONTEND] console: imported ") + file + " as nueva-cancion-"), std::string::npos) << file;
    }
    // Each file's bar is one of the page's jobs, shown from the start and gone at its end.
    for (const auto* job : { "transcode-nueva-cancion-1", "transcode-nueva-cancion-2" })
    {
        const auto shown = text.find (std::string ("[FRONTEND] console: job ") + job + ": importing ");
        EXPECT_NE (shown, std::string::npos) << job;
        EXPECT_NE (after (text, std::string ("[FRONTEND] console: job ") + job + " done", shown), std::string::npos) << job;
    }
    const auto left = readFile (storage / "library.json");
    EXPECT_EQ (left.find ("nueva-cancion"), std::string::npos) << left;
    for (const auto* id : { "\"demo-song\"", "\"demo-48k\"", "\"demo-loop\"" })
    {
        EXPECT_NE (left.find (id), std::string::npos) << id << "\n" << left;
    }
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
         fs::exists (storage / "Songs" / "nueva-cancion") && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (fs::exists (storage / "Songs" / "nueva-cancion"));
    EXPECT_TRUE (fs::exists (stems / "Drums.wav")) << "the chosen files stay where they are";
}

// Edits through the page's own controls a few milliseconds apart, while an import finishes, on
// a library of 4,000 songs: the import, two set-list moves, a rename with a corrected bpm and a
// removal all reach library.json, and the removed song leaves the set list.
TEST_F (ConsoleUnderXvfb, EditsAMomentApartOnALargeLibraryAllReachTheFile)
{
    // A sanitized program is many times slower at writing and reading the index back: there the
    // same edits meet a smaller library.
    const int count = (int) corvantix::testing::sizedForBuild (4000, 400);
    const auto last = "s" + std::to_string (count - 1), beforeLast = "s" + std::to_string (count - 2);
    std::string library = "{\"songs\": [";
    std::string set;
    for (int i = 0; i < count; ++i)
    {
        const auto id = "s" + std::to_string (i);
        library += std::string (i ? ",\n  " : "\n  ") + "{\"id\": \"" + id + "\", \"name\": \"Song " + std::to_string (i)
                   + "\", \"bpm\": 100, \"duration\": 8, \"timeSignature\": [4, 4], \"beatmap\": [{\"time\": 0.5, \"beatNum\": 1}, "
                     "{\"time\": 1.1, \"beatNum\": 2}, {\"time\": 1.7, \"beatNum\": 3}], \"tracks\": []}";
        set += std::string (i ? ", " : "") + "\"" + id + "\"";
    }
    std::ofstream (storage / "library.json") << library << "\n], \"setlist\": {\"songIds\": [" << set << "]}, \"theirs\": {\"kept\": true}}\n";

    const auto stems = home / "New";
    fs::create_directories (stems);
    ASSERT_EQ (std::system (("sox -q -n -r 48000 -c 2 '" + (stems / "drums.wav").string() + "' synth 2 square 110 gain -18").c_str()), 0);

    // The import's own write comes as its file is done; the others follow at once and 0 to 10 ms apart.
    writeSteps (R"([{"do": "click", "id": "import-folder"}, {"wait": "event", "action": "AUDIO_FILE_PICKER_RESULT"},
                    {"do": "click", "id": "edit-s1"}, {"do": "choose", "id": "edit-name-s1", "value": "Renamed one"},
                    {"do": "choose", "id": "edit-bpm-s1", "value": "101.5"}, {"do": "choose", "id": "import-bpm", "value": "120"},
                    {"do": "click", "id": "import-go"}, {"wait": "event", "action": "TRANSCODE_COMPLETE"},
                    {"do": "click", "id": "set-down-s0"}, {"wait": "ms", "ms": 3},
                    {"do": "click", "id": "edit-save-s1"}, {"wait": "ms", "ms": 0},
                    {"do": "click", "id": "remove-s2"}, {"do": "click", "id": "remove-s2"}, {"wait": "ms", "ms": 10},
                    {"do": "click", "id": "set-up-)" + last + R"("}, {"wait": "ms", "ms": 6}])");
    Child running;
    start (running, { chooserAnswering (stems) });
    const auto log = home / "run.log";
    // Each write shows the whole library again: on a loaded machine that takes its time.
    ASSERT_TRUE (pageSaid ("ready, " + std::to_string (count) + " song(s) in the library", 240)) << readFile (log);
    ASSERT_TRUE (pageSaid ("steps done", 240)) << readFile (log);
    // The last edits are still on their way when the steps end. The page says each once its write
    // has come back, which may be before a wait of the page's own would have started listening:
    // the lines are counted here, the removal's and both set-list saves'.
    const auto saves = [] (const std::string& text)
    {
        size_t n = 0;
        for (auto at = text.find ("[FRONTEND] console: set list saved"); at != std::string::npos;
             at = text.find ("[FRONTEND] console: set list saved", at + 1))
            ++n;
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (240);
    auto text = readFile (log);
    while ((text.find ("[FRONTEND] console: removed s2") == std::string::npos || saves (text) < 2)
           && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        text = readFile (log);
    }
    ASSERT_NE (text.find ("[FRONTEND] console: removed s2"), std::string::npos) << text;
    ASSERT_GE (saves (text), 2u) << text;
    EXPECT_EQ (text.find ("steps stopped"), std::string::npos) << text;
    EXPECT_EQ (text.find ("[FRONTEND] console: error"), std::string::npos) << text;
    EXPECT_NE (text.find ("[FRONTEND] console: added new with 1 track(s)"), std::string::npos) << text;
    EXPECT_NE (text.find ("[FRONTEND] console: changed s1 to Renamed one at 101.5 bpm"), std::string::npos) << text;
    // Every save the page made is the one the program wrote last, or before it: nothing after it,
    // also once the program has gone.
    EXPECT_EQ (quit (running), 0);
    const auto written = readFile (storage / "library.json");

    std::smatch m;
    size_t songs = 0;
    const std::regex songId ("\"id\": \"(s[0-9]+|new)\""), setId ("\"(s[0-9]+|new)\"");
    for (auto it = std::sregex_iterator (written.begin(), written.end(), songId); it != std::sregex_iterator(); ++it)
        ++songs;
    const auto setAt = written.find ("\"setlist\"");
    ASSERT_NE (setAt, std::string::npos) << written.substr (0, 2000);
    const auto songsPart = written.substr (0, setAt), setPart = written.substr (setAt);
    EXPECT_EQ (songs, (size_t) count + 1u - 1u) << "the songs, one imported, one removed";
    EXPECT_NE (songsPart.find ("\"id\": \"new\""), std::string::npos) << "the import";
    EXPECT_EQ (written.find ("\"s2\""), std::string::npos) << "the removed song, from the songs and the set list";
    EXPECT_TRUE (std::regex_search (songsPart, m, std::regex ("\"id\": \"s1\",\\s*\"name\": \"Renamed one\",\\s*\"bpm\": 101.5")))
        << songsPart.substr (0, 600);
    EXPECT_NE (written.find ("\"theirs\""), std::string::npos) << "what others keep in the index stays";
    // The set list: s1 first (s0 moved down past it), the last song up one, the import last.
    std::vector<std::string> order;
    for (auto it = std::sregex_iterator (setPart.begin(), setPart.end(), setId); it != std::sregex_iterator(); ++it)
        order.push_back ((*it)[1]);
    ASSERT_EQ (order.size(), (size_t) count) << setPart.substr (0, 400);
    EXPECT_EQ (order[0], "s1");
    EXPECT_EQ (order[1], "s0");
    EXPECT_EQ (order[2], "s3");
    EXPECT_EQ (order[order.size() - 3], last);
    EXPECT_EQ (order[order.size() - 2], beforeLast);
    EXPECT_EQ (order.back(), "new");
}

// run.sh picks the console only when the program has no front end of its own to show.
TEST (RunScript, StartsTheConsoleCopyOnlyWhenThereIsNoOtherFrontEnd)
{
    if (std::system ("timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/5173' 2>/dev/null") == 0)
        GTEST_SKIP() << "something serves 127.0.0.1:5173 here";

    const auto home = fs::temp_directory_path() / ("cx-run-" + std::to_string (getpid()));
    fs::remove_all (home);
    const auto build = home / "build";
    // Each stand-in says which it is and logs the engine's line about the output it opened: to
    // the terminal, or with the log file on, to the log file a moment after it starts.
    const std::string logFile = "$HOME/Music/Corvantix/logs/native.log";
    for (const auto& [path, says, output] :
         { std::tuple<fs::path, std::string, std::string> { build / "app" / "Corvantix", "the program itself", "JACK / \\\"system\\\"" },
           { build / "console" / "bin" / "Corvantix", "the copy beside the console", "Virtual / \\\"Virtual Stereo\\\"" } })
    {
        fs::create_directories (path.parent_path());
        const auto line = "\"[AUDIO-DEV] al arrancar | ACTIVO: " + output + " | buf=256@48.0k | canales de salida: 2 del driver\"";
        std::ofstream (path) << "#!/bin/sh\necho " << says << "\nif [ \"$CORVANTIX_LOG_FILE\" = 1 ]; then sleep 0.3; echo " << line
                             << " >> " << logFile << "; sleep 1; else echo " << line << "; fi\n";
        fs::permissions (path, fs::perms::owner_all);
    }
    const auto run = [&] (const std::string& environment = {})
    {
        const auto command = "HOME=" + shellQuoted (home.string()) + " XDG_CONFIG_HOME=" + shellQuoted ((home / ".config").string()) + " DISPLAY=:0 "
                             + environment + " bash " + shellQuoted (CORVANTIX_RUN_SCRIPT) + " " + shellQuoted (build.string()) + " > "
                             + shellQuoted ((home / "run.log").string()) + " 2>&1";
        EXPECT_EQ (std::system (command.c_str()), 0) << readFile (home / "run.log");
        return readFile (home / "run.log");
    };

    auto out = run();
    EXPECT_NE (out.find ("showing the console page"), std::string::npos) << out;
    EXPECT_NE (out.find ("the copy beside the console"), std::string::npos) << out;
    EXPECT_NE (readFile (home / "Music" / "Corvantix" / "library.json").find ("\"demo-song\""), std::string::npos) << out;
    EXPECT_NE (out.find ("run: the program plays on Virtual / \"Virtual Stereo\" (buffer 256@48.0k)"), std::string::npos) << out;

    // A sealed front end beside the program's folder: the program shows it itself.
    fs::create_directories (build / "Resources" / "frontend");
    std::ofstream (build / "Resources" / "frontend" / "index.html") << "<!doctype html>";
    out = run();
    EXPECT_NE (out.find ("the program itself"), std::string::npos) << out;
    EXPECT_EQ (out.find ("console"), std::string::npos) << out;
    EXPECT_NE (out.find ("run: the program plays on JACK / \"system\" (buffer 256@48.0k)"), std::string::npos) << out;

    // With the log file on, the line is found in the file, and run.sh says where the file is.
    out = run ("CORVANTIX_LOG_FILE=1");
    EXPECT_NE (out.find ("run: the log is in " + (home / "Music" / "Corvantix" / "logs" / "native.log").string()), std::string::npos) << out;
    EXPECT_NE (out.find ("run: the program plays on JACK / \"system\" (buffer 256@48.0k)"), std::string::npos) << out;
    EXPECT_EQ (out.find ("[AUDIO-DEV]"), std::string::npos) << "the log file's lines stay in the file\n" << out;
    fs::remove_all (home);
}

namespace
{
/** The peak sox measures for what the arguments give (files, or -m and gains before them). */
double peakOf (const std::string& soxInputs, const fs::path& scratch)
{
    const auto out = scratch / "stat.txt";
    if (std::system (("sox " + soxInputs + " -n stat > " + shellQuoted (out.string()) + " 2>&1").c_str()) != 0)
        return -1;
    const auto text = readFile (out);
    std::smatch m;
    return std::regex_search (text, m, std::regex ("Maximum amplitude:\\s+([0-9.]+)")) ? std::stod (m[1]) : -1;
}

/** Every ".wav" in a folder, as sox inputs played one after the other. */
std::string wavsIn (const fs::path& folder)
{
    std::string list;
    for (const auto& f : fs::directory_iterator (folder))
        if (f.path().extension() == ".wav")
            list += " '" + f.path().string() + "'";
    return list;
}
} // namespace

// The demo set as the script writes it: each song's stems at their library levels, with the
// loudest click and the loudest spoken word of the console's sounds on top (as when a count
// or the click sounds over the music), stay below full scale with every fader at 0 dB; the set
// holds what it says it holds.
TEST (DemoSet, EverySongsMixWithTheClickAndTheCountStaysBelowFullScale)
{
    const auto home = fs::temp_directory_path() / ("cx-demo-" + std::to_string (getpid()));
    fs::remove_all (home);
    fs::create_directories (home);
    const auto root = home / "Corvantix";
    ASSERT_EQ (std::system (("bash " + shellQuoted (CORVANTIX_DEMO_SONG_SCRIPT) + " " + shellQuoted (root.string()) + " > "
                             + shellQuoted ((home / "demo.log").string()) + " 2>&1").c_str()),
               0)
        << readFile (home / "demo.log");

    const auto assets = fs::path (CORVANTIX_CONSOLE_PROGRAM).parent_path().parent_path() / "assets";
    ASSERT_TRUE (fs::exists (assets / "clicks")) << "build the corvantix-console target (with sox and espeak-ng)";
    const double click = peakOf (wavsIn (assets / "clicks"), home);
    const double voice = std::max (peakOf (wavsIn (assets / "cues"), home), peakOf (wavsIn (assets / "cues-en"), home));
    ASSERT_GT (click, 0.0);
    ASSERT_GT (voice, 0.0);
    EXPECT_LT (click + voice, 1.0) << "the count alone";

    std::map<std::string, std::string> lines;
    std::istringstream library (readFile (root / "library.json"));
    for (std::string line; std::getline (library, line);)
    {
        std::smatch id;
        if (std::regex_search (line, id, std::regex ("^  \\{\"id\": \"([a-z0-9-]+)\"")))
            lines[id[1]] = line;
    }
    ASSERT_EQ (lines.size(), 3u) << readFile (root / "library.json");

    struct Expect
    {
        std::string id;
        int rate;
        std::string holds;
    };
    for (const auto& e : { Expect { "demo-song", 44100, "{\"time\": 28.800, \"numerator\": 3, \"denominator\": 4}" },
                           Expect { "demo-48k", 48000, "\"timeSignature\": [4, 4]" },
                           Expect { "demo-loop", 44100, "\"loopRegion\": {\"start\": 12, \"end\": 20}" } })
    {
        SCOPED_TRACE (e.id);
        const auto& line = lines[e.id];
        EXPECT_NE (line.find (e.holds), std::string::npos) << line;
        if (e.id == "demo-song")
        {
            EXPECT_NE (line.find ("{\"time\": 28.800, \"bpm\": 125}"), std::string::npos) << line;
        }
        if (e.id == "demo-loop")
        {
            EXPECT_NE (line.find ("\"type\": \"chorus\", \"startTime\": 12"), std::string::npos) << line;
        }

        // The mix at the tracks' own levels, measured a quarter down so that sox cannot clip it.
        std::string mix = "-m";
        int stems = 0;
        const std::regex track ("\"file\": \"([^\"]+)\", \"instrumentType\": \"[A-Z_]*\", \"volume\": (-?[0-9.]+)");
        for (auto it = std::sregex_iterator (line.begin(), line.end(), track); it != std::sregex_iterator(); ++it, ++stems)
        {
            const auto file = root / (*it)[1].str();
            mix += " -v " + std::to_string (0.25 * std::pow (10.0, std::stod ((*it)[2]) / 20.0)) + " '" + file.string() + "'";
            if (stems == 0)
            {
                std::system (("soxi -r " + shellQuoted (file.string()) + " > " + shellQuoted ((home / "rate.txt").string())).c_str());
                EXPECT_EQ (std::stoi (readFile (home / "rate.txt")), e.rate);
            }
        }
        ASSERT_GE (stems, 3);
        const double music = 4 * peakOf (mix, home);
        ASSERT_GT (music, 0.01);
        EXPECT_LT (music + click + voice, 1.0) << "the mix peaks at " << 20 * std::log10 (music) << " dBFS, the click at "
                                               << 20 * std::log10 (click) << ", the voice at " << 20 * std::log10 (voice);
    }
    fs::remove_all (home);
}
