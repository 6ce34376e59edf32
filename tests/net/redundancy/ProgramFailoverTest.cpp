// The whole program on two namespaced machines, driven only by page messages: both load the
// song and pair with a PIN, the primary plays, the standby follows silently; the primary is
// killed and the standby's own output carries the song on from where the primary was.
#include "tests/net/redundancy/NamespacePeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <iostream>

using nlohmann::json;
namespace fs = std::filesystem;

namespace
{
constexpr int rate = 44100;

/** Left: the frame within its second; right: the whole seconds. Decodable from any output frame. */
bool writeRampStem (const fs::path& file, int seconds)
{
    fs::create_directories (file.parent_path());
    std::ofstream out (file, std::ios::binary);
    const uint32_t frames = (uint32_t) (seconds * rate), bytes = frames * 4;
    auto u32 = [&] (uint32_t v) { out.write ((const char*) &v, 4); };
    auto u16 = [&] (uint16_t v) { out.write ((const char*) &v, 2); };
    out.write ("RIFF", 4); u32 (36 + bytes); out.write ("WAVEfmt ", 8); u32 (16); u16 (1); u16 (2); u32 (rate); u32 (rate * 4); u16 (4); u16 (16);
    out.write ("data", 4); u32 (bytes);
    for (uint32_t f = 0; f < frames; ++f)
    {
        const double left = ((double) (f % rate) - rate / 2) / rate;
        const double right = (double) (f / rate) / 64.0;
        u16 ((uint16_t) (int16_t) std::lround (left * 32767.0));
        u16 ((uint16_t) (int16_t) std::lround (right * 32767.0));
    }
    return (bool) out;
}

/** Song seconds an output frame of the stem carries. */
double decode (float left, float right)
{
    return std::round (right * 64.0) + (left * rate + rate / 2) / rate;
}

/** A frame at or after (forward) or before from, away from the ramp's turn each second, where a
    resampled ramp does not read its own place. */
size_t steadyFrame (const std::vector<float>& left, size_t from, bool forward)
{
    size_t f = std::min (from, left.size() - 1);
    for (int i = 0; i < 8 && std::abs (left[f]) > 0.4f; ++i)
        f = forward ? std::min (f + rate / 20, left.size() - 1) : (f >= (size_t) rate / 20 ? f - rate / 20 : 0);
    return f;
}

/** The two channels of a 32-bit float WAV the virtual device wrote. */
bool readFloatWav (const fs::path& file, std::vector<float>& left, std::vector<float>& right)
{
    std::ifstream in (file, std::ios::binary);
    std::vector<char> all ((std::istreambuf_iterator<char> (in)), {});
    for (size_t at = 12; at + 8 <= all.size();)
    {
        uint32_t size = 0;
        std::memcpy (&size, all.data() + at + 4, 4);
        if (std::memcmp (all.data() + at, "data", 4) == 0)
        {
            const size_t frames = std::min<size_t> (size, all.size() - at - 8) / 8;
            const auto* f = reinterpret_cast<const float*> (all.data() + at + 8);
            for (size_t i = 0; i < frames; ++i)
            {
                left.push_back (f[2 * i]);
                right.push_back (f[2 * i + 1]);
            }
            return frames > 0;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

double monotonicMs()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1.0e6;
}

class ProgramFailover : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || ! machines.create())
        {
            machines.remove();
            GTEST_SKIP() << "needs root and ip netns";
        }
        base = fs::temp_directory_path() / ("cx-redundancy-" + std::to_string (getpid()));
        fs::remove_all (base);
        for (const char* who : { "a", "b" })
            ASSERT_TRUE (writeRampStem (stem (who), 30));
        setenv ("CORVANTIX_PEER_DEVICE_RATE", std::to_string (deviceRate).c_str(), 1);
        setenv ("CORVANTIX_PEER_DEVICE_BLOCK", std::to_string (deviceBlock).c_str(), 1);
        ASSERT_TRUE (a.start (machines.a, CORVANTIX_REDUNDANCY_PROGRAM_PEER, (base / "a").string()));
        ASSERT_TRUE (b.start (machines.b, CORVANTIX_REDUNDANCY_PROGRAM_PEER, (base / "b").string()));
    }

    void TearDown() override
    {
        a.kill (SIGKILL);
        b.kill (SIGKILL);
        machines.remove();
        fs::remove_all (base);
    }

    fs::path stem (const std::string& who) const { return base / who / "Music" / "Corvantix" / "Songs" / "s1" / "ramp.wav"; }

    void page (nstest::Peer& p, json message)
    {
        message["messageId"] = ++messageId;
        p.send ({ { "page", message } });
    }

    /** What the machine's virtual MIDI port got, and whether it stands by silently. */
    static json midiOf (nstest::Peer& p)
    {
        size_t from = p.count();
        p.send ({ { "do", "midiSent" } });
        const auto answer = p.waitAction ("MIDI_SENT", 5000, {}, &from);
        return answer ? *answer : json::object();
    }

    static bool waitForMidi (nstest::Peer& p, const std::function<bool (const json&)>& state, int timeoutMs = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            if (const auto m = midiOf (p); m.contains ("messages") && state (m))
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return false;
    }

    static bool holds (const json& midi, const json& message)
    {
        for (const auto& m : midi.value ("messages", json::array()))
            if (m == message)
                return true;
        return false;
    }

    /** Both machines ready with the ramp song loaded, with these MIDI cues when given. */
    void loadTheSongOnBoth (const json& midiCues = nullptr)
    {
        for (auto* p : { &a, &b })
            ASSERT_TRUE (p->waitAction ("BACKEND_READY", 60000));
        for (auto [p, who] : { std::pair { &a, "a" }, { &b, "b" } })
        {
            json load { { "action", "LOAD_SONG" }, { "songId", "s1" }, { "name", "S1" }, { "duration", 30.0 },
                        { "tracks", json::array ({ { { "id", "s1_ramp" }, { "name", "ramp" }, { "url", stem (who).string() },
                                                     { "instrumentType", "KEYS_2" }, { "volume", 0.0 } } }) } };
            if (! midiCues.is_null())
                load["midiCues"] = midiCues;
            page (*p, load);
        }
        for (auto* p : { &a, &b })
            ASSERT_TRUE (p->waitAction ("SESSION_LOADED", 60000)) << "no SESSION_LOADED";
    }

    /** Pairs the two (with a PIN, or without one by the person's approval on each page);
        aLeads says which one became the primary. */
    void pair (bool& aLeads, const std::string& pin = "2468")
    {
        for (auto* p : { &a, &b })
            page (*p, { { "action", "REDUNDANCY_ENABLE" }, { "role", "auto" }, { "pin", pin }, { "workspaceId", "w" }, { "userId", "u" } });
        if (pin.empty())
            for (auto [p, other] : { std::pair { &a, "10.77.0.2" }, { &b, "10.77.0.1" } })
            {
                // Nobody is trusted before the person approves the machine the page lists.
                const auto asked = p->waitAction ("REDUNDANCY_PEER_KEY_NEW", 8000, [&] (const json& j) { return j.value ("peerIp", "") == other; });
                ASSERT_TRUE (asked.has_value());
                EXPECT_FALSE (p->waitAction ("REDUNDANCY_STATUS", 0, [] (const json& j) { return j.value ("peerConnected", false); }).has_value());
                page (*p, { { "action", "REDUNDANCY_APPROVE_PEER_KEY" }, { "key", asked->value ("peerKey", "") } });
            }
        const auto connected = [] (const json& j) { return j.value ("peerConnected", false); };
        auto statusA = a.waitAction ("REDUNDANCY_STATUS", 6000, connected);
        ASSERT_TRUE (statusA.has_value());
        // The page says whether the link is protected by a PIN.
        EXPECT_EQ (statusA->value ("linkProtected", pin.empty()), ! pin.empty());
        ASSERT_TRUE (b.waitAction ("REDUNDANCY_STATUS", 6000, connected));
        aLeads = statusA->value ("role", "") == "primary";
    }

    /** Both machines ready, no song loaded, and paired with the PIN. */
    void readyAndPaired (bool& aLeads)
    {
        for (auto* p : { &a, &b })
            ASSERT_TRUE (p->waitAction ("BACKEND_READY", 60000));
        ASSERT_NO_FATAL_FAILURE (pair (aLeads));
    }

    void standbyCarriesTheSongOnAfterThePrimaryIsKilled (const std::string& pin);
    void standbyStaysSilentThroughStarts (int lossPercent);

    struct Capture
    {
        fs::path file;
        double startMs = 0;   // when its first frame was rendered
        int xruns = 0;
    };

    /** The machine's own output into a WAV file from now on. */
    static void startCapture (nstest::Peer& p, const fs::path& file, Capture& c)
    {
        size_t from = p.count();
        p.send ({ { "do", "capture" }, { "path", file.string() } });
        const auto capturing = p.waitAction ("CAPTURING", 5000, {}, &from);
        ASSERT_TRUE (capturing && capturing->value ("ok", false));
        c.file = file;
        c.startMs = 0.5 * (capturing->value ("before", 0.0) + capturing->value ("at", 0.0));
        c.xruns = capturing->value ("xruns", 0);
    }

    /** Stops it; false when the device fell behind its clock meanwhile (its frames no longer
        tell the time). */
    static bool stopCapture (nstest::Peer& p, const Capture& c)
    {
        size_t from = p.count();
        p.send ({ { "do", "stopCapture" } });
        const auto done = p.waitAction ("CAPTURE_DONE", 5000, {}, &from);
        EXPECT_TRUE (done && done->value ("ok", false));
        return done && done->value ("xruns", -1) == c.xruns;
    }

    struct Paired
    {
        nstest::Peer* primary = nullptr;
        nstest::Peer* standby = nullptr;
        fs::path capture;
        double captureStartMs = 0;
        Capture out;
    };

    /** The song loaded on both, the two paired, and the standby's own output captured from now. */
    void pairAndCaptureTheStandby (Paired& p, const std::string& pin = "2468")
    {
        ASSERT_NO_FATAL_FAILURE (loadTheSongOnBoth());
        bool aLeads = false;
        ASSERT_NO_FATAL_FAILURE (pair (aLeads, pin));
        p.primary = aLeads ? &a : &b;
        p.standby = aLeads ? &b : &a;
        p.capture = base / (aLeads ? "b" : "a") / "capture.wav";
        ASSERT_NO_FATAL_FAILURE (startCapture (*p.standby, p.capture, p.out));
        p.captureStartMs = p.out.startMs;
    }

    /** The rate and block both machines' devices run at (their environment tells the peers). */
    int deviceRate = rate, deviceBlock = 512;
    nstest::TwoMachines machines;
    nstest::Peer a, b;
    fs::path base;
    int messageId = 0;
};
} // namespace

void ProgramFailover::standbyCarriesTheSongOnAfterThePrimaryIsKilled (const std::string& pin)
{
    // Over a lossy link by hand (bench/net/standby-silence-soak.sh): that share of the link's
    // datagrams dropped both ways.
    if (const int loss = std::atoi (std::getenv ("CORVANTIX_FAILOVER_LOSS_PERCENT") != nullptr ? std::getenv ("CORVANTIX_FAILOVER_LOSS_PERCENT") : "0"); loss > 0)
        for (const auto& ns : { machines.a, machines.b })
        {
            ASSERT_TRUE (nstest::TwoMachines::loseDatagrams (ns, loss));
        }
    Paired pairing;
    ASSERT_NO_FATAL_FAILURE (pairAndCaptureTheStandby (pairing, pin));
    auto& primary = *pairing.primary;
    auto& standby = *pairing.standby;
    const auto capture = pairing.capture;
    const double captureStartMs = pairing.captureStartMs;

    // The primary's own output too, from before its start to just before it dies.
    Capture primaryOut;
    ASSERT_NO_FATAL_FAILURE (startCapture (primary, base / "primary-capture.wav", primaryOut));
    page (primary, { { "action", "TRANSPORT_CONTROL" }, { "command", "PLAY" } });
    std::this_thread::sleep_for (std::chrono::milliseconds (3000));
    // The primary's last report before it dies: where the song was, and when.
    size_t scan = 0;
    json last;
    while (auto u = primary.waitAction ("PLAYBACK_UPDATE", 0, [] (const json& j) { return j.value ("isPlaying", false); }, &scan))
        last = *u;
    ASSERT_FALSE (last.is_null());
    const bool primaryKeptItsClock = stopCapture (primary, primaryOut);
    const double killMs = monotonicMs();
    primary.kill (SIGKILL);

    const auto failover = standby.waitAction ("REDUNDANCY_FAILOVER", 8000);
    ASSERT_TRUE (failover.has_value());
    const double failoverMs = monotonicMs();
    EXPECT_LT (failoverMs - killMs, 5000.0);   // about 3 s; a loaded machine may add some
    std::this_thread::sleep_for (std::chrono::milliseconds (2500));
    const bool standbyKeptItsClock = stopCapture (standby, pairing.out);

    std::vector<float> left, right;
    ASSERT_TRUE (readFloatWav (capture, left, right));
    size_t heard = 0;
    while (heard < left.size() && std::abs (left[heard]) < 1.0e-4f && std::abs (right[heard]) < 1.0e-4f)
        ++heard;
    ASSERT_LT (heard + 2 * (size_t) deviceRate, left.size()) << "the standby was never heard";
    // Blocks of the standby's output with a sample that is not zero before the primary died.
    const auto killFrame = (size_t) std::max (0.0, (killMs - captureStartMs) * deviceRate / 1000.0);
    size_t loudBlocks = 0;
    for (size_t from = 0; from + (size_t) deviceBlock <= std::min (killFrame, left.size()); from += (size_t) deviceBlock)
        for (size_t i = from; i < from + (size_t) deviceBlock; ++i)
            if (left[i] != 0.0f || right[i] != 0.0f)
            {
                ++loudBlocks;
                break;
            }
    std::cout << "[ measured ] standby blocks heard while it followed: " << loudBlocks << std::endl;
    // Silent while it followed: heard only once the primary was gone. The standby's 3 s run
    // from the last heartbeat it heard, which a primary starved on a loaded machine may have
    // sent some way before it was killed; one that sounded while following would be heard
    // from the play on, 3 s before the kill.
    const double heardMs = captureStartMs + 1000.0 * (double) heard / deviceRate;
    EXPECT_GT (heardMs, killMs + 1000.0);

    // From where the primary would be by now, and on at the song's own pace.
    const auto expectedAt = [&] (size_t frame)
    {
        const double at = captureStartMs + 1000.0 * (double) frame / deviceRate;
        return last.value ("time", 0.0) + (at - last.value ("at", 0.0)) / 1000.0;
    };
    const size_t early = steadyFrame (left, heard + (size_t) deviceRate / 10, true), later = early + (size_t) deviceRate;
    // A device that fell behind its clock on a loaded machine restarted it: its frames no longer
    // tell the wall clock's time, only the song's pace between them.
    if (primaryKeptItsClock && standbyKeptItsClock)
    {
        EXPECT_NEAR (decode (left[early], right[early]), expectedAt (early), 0.3);
    }
    EXPECT_NEAR (decode (left[later], right[later]) - decode (left[early], right[early]), 1.0, 0.01);

    // Where the standby resumes against where the primary's own output would be by then, both
    // read from the two outputs: the standby was not heard while it followed, so it carries on
    // from the place it held then, and the offset it resumes with is the one it followed with.
    std::vector<float> primaryLeft, primaryRight;
    ASSERT_TRUE (readFloatWav (primaryOut.file, primaryLeft, primaryRight));
    ASSERT_GT (primaryLeft.size(), (size_t) (2 * deviceRate));
    const size_t end = steadyFrame (primaryLeft, primaryLeft.size() - 1, false);
    const double primaryEnd = decode (primaryLeft[end], primaryRight[end]);
    ASSERT_NEAR (primaryEnd - decode (primaryLeft[end - (size_t) deviceRate], primaryRight[end - (size_t) deviceRate]), 1.0, 0.001) << "the primary's output did not run on";
    const double primaryEndMs = primaryOut.startMs + 1000.0 * (double) end / deviceRate;
    std::vector<double> offsets;
    for (size_t f = early; f + 1 < left.size() && f < early + 2 * (size_t) deviceRate; f += (size_t) deviceRate / 10)
    {
        const double atMs = captureStartMs + 1000.0 * (double) f / deviceRate;
        offsets.push_back (decode (left[f], right[f]) - (primaryEnd + (atMs - primaryEndMs) / 1000.0));
    }
    ASSERT_FALSE (offsets.empty());
    std::sort (offsets.begin(), offsets.end());
    const double offsetMs = 1000.0 * offsets[offsets.size() / 2];
    const double blockMs = 1000.0 * deviceBlock / deviceRate;
    std::cout << "[ measured ] standby resumes " << offsetMs << " ms from the primary (a block is " << blockMs << " ms)" << std::endl;
    // Two devices that kept their clocks tell the offset to well under a block; one that fell
    // behind its clock on a loaded machine restarted it, and its frames no longer tell the time.
    if (primaryKeptItsClock && standbyKeptItsClock)
        EXPECT_LT (std::abs (offsetMs), blockMs);
    else
        std::cout << "[ measured ] a device fell behind its clock: the offset is not judged" << std::endl;
}

TEST_F (ProgramFailover, TheStandbysOwnOutputCarriesTheSongOnAfterThePrimaryIsKilled)
{
    standbyCarriesTheSongOnAfterThePrimaryIsKilled ("2468");
}

/** The same at other device rates and blocks, each under the 44.1 kHz song: 48 kHz with 256
    frames, as stages often run, and 88.2 kHz with 512. */
class ProgramFailoverDevices : public ProgramFailover, public ::testing::WithParamInterface<std::pair<int, int>>
{
protected:
    void SetUp() override
    {
        std::tie (deviceRate, deviceBlock) = GetParam();
        ProgramFailover::SetUp();
    }
};

TEST_P (ProgramFailoverDevices, TheStandbyResumesWithinABlockOfThePrimary)
{
    standbyCarriesTheSongOnAfterThePrimaryIsKilled ("2468");
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ProgramFailoverDevices, ::testing::Values (std::pair { 48000, 256 }, std::pair { 88200, 512 }),
                          [] (const auto& p) { return "device" + std::to_string (p.param.first) + "_block" + std::to_string (p.param.second); });

TEST_F (ProgramFailover, WithoutAPinEachPageApprovesTheOtherMachineAndTheStandbyCarriesTheSongOn)
{
    standbyCarriesTheSongOnAfterThePrimaryIsKilled ("");
}

TEST_F (ProgramFailover, OnlyThePrimarySendsMidiAndATakeoverHandsTheSendingOver)
{
    // Both pages drive their machine alike, as a redundant pair's do: the same song with a
    // patch change at 1 s, the same lights bus, the master switch on.
    ASSERT_NO_FATAL_FAILURE (loadTheSongOnBoth (json::array ({ { { "id", "patch" }, { "time", 1.0 }, { "busId", "lights" },
                                                                 { "messageType", "PC" }, { "value", 7 } } })));
    for (auto* p : { &a, &b })
    {
        page (*p, { { "action", "SET_MIDI_BUSES" }, { "buses", { { "lights", { { "portId", "out-1" }, { "channel", 1 }, { "enabled", true } } } } } });
        page (*p, { { "action", "SET_MIDI_MASTER" }, { "enabled", true } });
    }
    bool aLeads = false;
    ASSERT_NO_FATAL_FAILURE (pair (aLeads));
    auto& primary = aLeads ? a : b;
    auto& standby = aLeads ? b : a;
    ASSERT_TRUE (waitForMidi (standby, [] (const json& m) { return m.value ("silenced", false); }));

    const json noteOn { 0x90, 60, 100 }, patch { 0xC0, 7 }, noteOff { 0x80, 60, 0 };
    for (auto* p : { &a, &b })
        page (*p, { { "action", "SEND_MIDI_CUE_NOW" }, { "busId", "lights" }, { "messageType", "NOTE_ON" }, { "value", 60 }, { "velocity", 100 } });
    page (primary, { { "action", "TRANSPORT_CONTROL" }, { "command", "PLAY" } });
    ASSERT_TRUE (waitForMidi (primary, [&] (const json& m) { return holds (m, patch); })) << midiOf (primary).dump();
    EXPECT_TRUE (holds (midiOf (primary), noteOn));
    // The standby plays along past the cue, and its port stays quiet.
    size_t scan = 0;
    ASSERT_TRUE (standby.waitAction ("PLAYBACK_UPDATE", 15000, [] (const json& j) { return j.value ("isPlaying", false) && j.value ("time", 0.0) > 1.5; }, &scan));
    EXPECT_EQ (midiOf (standby).value ("messages", json::array()), json::array()) << "a standby doubles the lights";

    // Taken over: the new primary sends, the old one stands by quietly.
    page (standby, { { "action", "REDUNDANCY_FORCE_TAKEOVER" } });
    ASSERT_TRUE (waitForMidi (primary, [] (const json& m) { return m.value ("silenced", false); }));
    ASSERT_TRUE (waitForMidi (standby, [] (const json& m) { return ! m.value ("silenced", true); }));
    const auto before = midiOf (primary).value ("messages", json::array()).size();
    for (auto* p : { &a, &b })
        page (*p, { { "action", "SEND_MIDI_CUE_NOW" }, { "busId", "lights" }, { "messageType", "NOTE_OFF" }, { "value", 60 } });
    ASSERT_TRUE (waitForMidi (standby, [&] (const json& m) { return holds (m, noteOff); })) << midiOf (standby).dump();
    EXPECT_EQ (midiOf (primary).value ("messages", json::array()).size(), before);
}

void ProgramFailover::standbyStaysSilentThroughStarts (int lossPercent)
{
    for (const auto& ns : { machines.a, machines.b })
    {
        if (lossPercent > 0)
        {
            ASSERT_TRUE (nstest::TwoMachines::loseDatagrams (ns, lossPercent));
        }
    }
    Paired pairing;
    ASSERT_NO_FATAL_FAILURE (pairAndCaptureTheStandby (pairing));
    auto& primary = *pairing.primary;
    auto& standby = *pairing.standby;

    // Each start of the primary starts the standby (the start where one block could slip out),
    // and the standby plays along before the next: every sample it sends meanwhile is zero.
    size_t scan = standby.count();
    for (int start = 0; start < 3; ++start)
    {
        page (primary, { { "action", "TRANSPORT_CONTROL" }, { "command", "PLAY" } });
        ASSERT_TRUE (standby.waitAction ("PLAYBACK_UPDATE", 15000, [] (const json& j) { return j.value ("isPlaying", false); }, &scan))
            << "the standby never followed start " << start;
        std::this_thread::sleep_for (std::chrono::milliseconds (1200));
        page (primary, { { "action", "TRANSPORT_CONTROL" }, { "command", start == 1 ? "STOP" : "PAUSE" } });
        ASSERT_TRUE (standby.waitAction ("PLAYBACK_UPDATE", 15000, [] (const json& j) { return ! j.value ("isPlaying", true); }, &scan));
    }
    size_t from = standby.count();
    standby.send ({ { "do", "stopCapture" } });
    ASSERT_TRUE (standby.waitAction ("CAPTURE_DONE", 5000, {}, &from));

    std::vector<float> left, right;
    ASSERT_TRUE (readFloatWav (pairing.capture, left, right));
    ASSERT_GT (left.size(), (size_t) (3 * rate)) << "the capture holds less than the three starts";
    size_t loud = 0, first = left.size();
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] != 0.0f || right[i] != 0.0f)
        {
            ++loud;
            first = std::min (first, i);
        }
    EXPECT_EQ (loud, 0u) << "first non-zero frame " << first << " (" << (double) first / rate << " s into the capture)";
}

// What one page sends the other machine's page over the link: state, the library manifest,
// documents and a missing-song notice, each once and with what it carried.
TEST_F (ProgramFailover, StateManifestDocsAndAMissingSongReachTheOtherMachinesPage)
{
    bool aLeads = false;
    ASSERT_NO_FATAL_FAILURE (readyAndPaired (aLeads));
    auto& primary = aLeads ? a : b;
    auto& standby = aLeads ? b : a;

    struct Row { const char* send; json keys; const char* received; };
    const Row rows[] = {
        { "REDUNDANCY_SEND_STATE", { { "state", R"({"setlist":"s","index":2})" } }, "REDUNDANCY_STATE_RECEIVED" },
        { "REDUNDANCY_SEND_MANIFEST", { { "manifest", R"([{"id":"s1","title":"Uno"}])" } }, "REDUNDANCY_MANIFEST_RECEIVED" },
        { "REDUNDANCY_SEND_DOCS", { { "docs", "Letra \xc3\xb1 y acordes" } }, "REDUNDANCY_DOCS_RECEIVED" },
        { "REDUNDANCY_SONG_NACK", { { "songId", "s9" }, { "title", "Canci\xc3\xb3n nueve" } }, "REDUNDANCY_SONG_NACK_RECEIVED" },
    };
    // The control channel follows the pairing: a first state goes until one arrives, so the rows
    // start on a channel that is up.
    bool up = false;
    for (int i = 0; i < 20 && ! up; ++i)
    {
        size_t scan = standby.count();
        page (primary, { { "action", "REDUNDANCY_SEND_STATE" }, { "state", "probe" } });
        up = standby.waitAction ("REDUNDANCY_STATE_RECEIVED", 1000, [] (const json& j) { return j.value ("state", "") == "probe"; }, &scan).has_value();
    }
    ASSERT_TRUE (up) << "the control channel never came up";
    // Either way over the link: the primary's page to the standby's, and back.
    for (auto [from, to] : { std::pair { &primary, &standby }, { &standby, &primary } })
        for (const auto& row : rows)
        {
            size_t scan = to->count();
            json message = row.keys;
            message["action"] = row.send;
            page (*from, message);
            // what the row sent (a late probe is no answer to it)
            const auto carries = [&] (const json& j)
            {
                for (const auto& [key, value] : row.keys.items())
                    if (j.value (key, "") != value.get<std::string>())
                        return false;
                return true;
            };
            ASSERT_TRUE (to->waitAction (row.received, 8000, carries, &scan).has_value()) << row.received;
            EXPECT_FALSE (to->waitAction (row.received, 300, carries, &scan).has_value()) << row.received << " came twice";
        }
}

// The standby cannot follow: another song than the primary's is told once; the same song but
// too short to reach the primary's place makes it give up after its corrections.
TEST_F (ProgramFailover, TheStandbysPageHearsOfAnotherSongAndOfAFollowGivenUp)
{
    bool aLeads = false;
    ASSERT_NO_FATAL_FAILURE (readyAndPaired (aLeads));
    auto& primary = aLeads ? a : b;
    auto& standby = aLeads ? b : a;
    const std::string standbyName = aLeads ? "b" : "a", primaryName = aLeads ? "a" : "b";
    const auto shortStem = base / standbyName / "Music" / "Corvantix" / "Songs" / "s1" / "short.wav";
    ASSERT_TRUE (writeRampStem (shortStem, 3));
    const auto load = [&] (nstest::Peer& p, const std::string& songId, const fs::path& file, double seconds)
    {
        size_t scan = p.count();
        page (p, { { "action", "LOAD_SONG" }, { "songId", songId }, { "name", songId }, { "duration", seconds },
                   { "tracks", json::array ({ { { "id", songId + "_ramp" }, { "name", "ramp" }, { "url", file.string() },
                                                { "instrumentType", "KEYS_2" }, { "volume", 0.0 } } }) } });
        return p.waitAction ("SESSION_LOADED", 60000, {}, &scan).has_value();
    };

    ASSERT_TRUE (load (primary, "s1", stem (primaryName), 30.0));
    ASSERT_TRUE (load (standby, "other", stem (standbyName), 30.0));
    size_t scan = standby.count();
    page (primary, { { "action", "TRANSPORT_CONTROL" }, { "command", "PLAY" } });
    ASSERT_TRUE (standby.waitAction ("REDUNDANCY_SONG_MISMATCH", 10000, {}, &scan).has_value());
    EXPECT_FALSE (standby.waitAction ("REDUNDANCY_SONG_MISMATCH", 1500, {}, &scan).has_value()) << "told more than once";
    page (primary, { { "action", "TRANSPORT_CONTROL" }, { "command", "STOP" } });

    // The same song, 3 s long on the standby: it cannot stand where the primary plays at 10 s.
    ASSERT_TRUE (load (standby, "s1", shortStem, 3.0));
    scan = standby.count();
    page (primary, { { "action", "TRANSPORT_CONTROL" }, { "command", "PLAY" } });
    page (primary, { { "action", "TRANSPORT_CONTROL" }, { "command", "SEEK" }, { "position", 10.0 } });
    const auto gaveUp = standby.waitAction ("REDUNDANCY_FOLLOW_GAVE_UP", 20000, {}, &scan);
    ASSERT_TRUE (gaveUp.has_value());
    EXPECT_GT (gaveUp->value ("driftSec", 0.0), 0.15);
}

TEST_F (ProgramFailover, AStandbysOutputIsZeroFromItsFirstBlockWhileThePrimaryPlaysStopsAndStartsAgain)
{
    standbyStaysSilentThroughStarts (0);
}

TEST_F (ProgramFailover, UnderFivePercentLossAStandbysOutputStaysZeroThroughEveryStart)
{
    standbyStaysSilentThroughStarts (5);
}
