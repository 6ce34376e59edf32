// The band's phones follow a show run from the console page in the real web view: the
// console starts the session, lets phones in, refuses one, removes one and restarts the
// session (and twenty more phones try its places at the end), each only through its own controls (its steps file, paced by the cue files the
// phones' driver writes); the phones are real browser pages (Debian's chromium, headless) on
// loopback, driven by tests/net/session/node/console_phones.js, which checks each phone's
// screen against the sections the program reached.
#include "tests/app/ConsoleHarness.h"
#include "tests/support/BuildKind.h"
#include "tests/support/PlainWav.h"

#include <cstdlib>

namespace
{
class ConsolePhones : public ConsoleProgram
{
};

// Four sections with a chart each: the chorus's long line must wrap on a phone.
constexpr const char* kSong = R"({"songs": [{"id": "luz", "name": "Luz del alba", "bpm": 120, "key": "G", "timeSignature": [4, 4],
  "duration": 44, "numBars": 22,
  "sections": [{"id": "s1", "name": "Verso", "type": "verse", "startTime": 0}, {"id": "s2", "name": "Coro", "type": "chorus", "startTime": 8},
               {"id": "s3", "name": "Puente", "type": "bridge", "startTime": 24}, {"id": "s4", "name": "Final", "type": "outro", "startTime": 36}],
  "chordData": {"v": 2, "blocks": [
    {"id": "b1", "name": "Verso", "sectionIds": ["s1"], "chordLyrics": "G       D\nLa luz del alba"},
    {"id": "b2", "name": "Coro", "sectionIds": ["s2"], "performanceNote": "Todos", "chordLyrics": "C           G            D\nCuando la noche cae sobre la ciudad y las luces se encienden una por una"},
    {"id": "b3", "name": "Puente", "sectionIds": ["s3"], "chordLyrics": "Em  C  G  D\n C         G\n👋👋 ven 🙌🏽🙌🏽 ya 👨‍👩‍👧"},
    {"id": "b4", "name": "Final", "sectionIds": ["s4"], "chordLyrics": "G\nLuz"}]},
  "tracks": [{"id": "luz-keys", "name": "keys", "file": "Songs/luz/keys.wav", "instrumentType": "KEYS", "volume": 0}]}]})";

constexpr const char* kSteps = R"([{"do": "load", "song": "luz"}, {"wait": "loaded"},
  {"do": "click", "id": "lan-start"}, {"wait": "event", "action": "SESSION_SERVER_STATUS"},
  {"do": "copy", "id": "lan-status", "to": "band-session.txt"},
  {"wait": "file", "path": "cue-approve-1"}, {"do": "click", "idStarts": "lan-approve-"},
  {"wait": "file", "path": "cue-approve-2"}, {"do": "click", "idStarts": "lan-approve-"},
  {"wait": "file", "path": "cue-refuse-3"}, {"do": "click", "idStarts": "lan-refuse-"},
  {"wait": "file", "path": "cue-play"}, {"do": "play"},
  {"wait": "file", "path": "cue-approve-4"}, {"do": "click", "idStarts": "lan-approve-"},
  {"wait": "file", "path": "cue-kick"}, {"do": "click", "idStarts": "lan-kick-"},
  {"wait": "file", "path": "cue-restart"}, {"do": "click", "id": "lan-stop"}, {"wait": "event", "action": "SESSION_SERVER_STATUS"},
  {"do": "click", "id": "lan-start"}, {"wait": "event", "action": "SESSION_SERVER_STATUS"},
  {"do": "copy", "id": "lan-status", "to": "band-session-2.txt"},
  {"wait": "file", "path": "cue-approve-5"}, {"do": "click", "idStarts": "lan-approve-"},
  {"wait": "file", "path": "cue-crowd"}, {"do": "copy", "id": "lan-turned-away", "to": "turned-away.txt"},
  {"wait": "file", "path": "cue-refuse-6"}, {"do": "click", "idStarts": "lan-refuse-"},
  {"wait": "file", "path": "cue-end"}, {"do": "click", "id": "lan-stop"}, {"wait": "event", "action": "SESSION_SERVER_STATUS"}])";
} // namespace

TEST_F (ConsolePhones, PhonesJoiningBeforeMidSongAndAfterALossFollowTheSectionsAndTellTheirTrueState)
{
    if (! fs::exists (CORVANTIX_NODE) || ! fs::exists (CORVANTIX_CHROMIUM) || ! fs::exists (CORVANTIX_PHONES_DRIVER_WS))
        GTEST_SKIP() << "node, chromium or the npm ws package is missing (scripts/setup.sh)";
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "a phone's one-second bounds are the plain build's; the session's own tests run under the sanitizers";
    ASSERT_TRUE (plainwav::write16 (storage / "Songs" / "luz" / "keys.wav", std::vector<float> ((size_t) (44 * 44100), 0.0f), 2, 44100));
    std::ofstream (storage / "library.json") << kSong;
    writeSteps (kSteps);

    Child running;
    start (running, { "CORVANTIX_SESSION_LISTEN_ADDRESS=127.0.0.1", "CORVANTIX_DISCOVERY_SEND=0" });
    ASSERT_TRUE (pageSaid ("running ")) << readFile (home / "run.log");

    fs::create_directories (CORVANTIX_TEST_ARTEFACTS);
    const auto driverLog = fs::path (CORVANTIX_TEST_ARTEFACTS) / "console-phones-driver.log";
    const auto command = shellQuoted (CORVANTIX_NODE) + " " + shellQuoted (CORVANTIX_PHONES_DRIVER) + " --chromium " + shellQuoted (CORVANTIX_CHROMIUM)
                         + " --log " + shellQuoted ((home / "run.log").string()) + " --storage " + shellQuoted (storage.string()) + " > "
                         + shellQuoted (driverLog.string()) + " 2>&1";
    const int status = std::system (command.c_str());
    EXPECT_EQ (status, 0) << readFile (driverLog) << "\n" << readFile (home / "run.log");

    EXPECT_TRUE (pageSaid ("steps done", 60)) << readFile (home / "run.log");
    const auto log = readFile (home / "run.log");
    EXPECT_EQ (log.find ("steps stopped"), std::string::npos) << log;
    // No phone was ever taken for a guesser.
    EXPECT_EQ (log.find ("Demasiados codigos equivocados"), std::string::npos) << log;
    EXPECT_EQ (quit (running), 0) << readFile (home / "run.log");
}
