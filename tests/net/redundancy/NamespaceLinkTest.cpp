// Two machines, each in a network namespace of its own: they pair with a PIN, the standby
// is silent and follows the primary, and takes over when the primary is killed or hangs,
// but not during a rehearsal or under datagram loss.
#include "tests/net/redundancy/NamespacePeers.h"
#include "tests/support/BuildKind.h"
#include "tests/support/ShellQuoted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

using nstest::Peer;
using nlohmann::json;

namespace
{
/** Without a PIN: the person approves on `p` the key the machine at `ip` proved, as the page
    listed it; the fingerprint goes to `key`. */
bool approveMachineAt (Peer& p, const std::string& ip, std::string* key = nullptr, size_t from = 0)
{
    const auto asked = p.waitAction ("REDUNDANCY_PEER_KEY_NEW", 8000, [&] (const json& j) { return j.value ("peerIp", "") == ip; }, &from);
    if (! asked)
        return false;
    p.send ({ { "do", "approveKey" }, { "key", asked->value ("peerKey", "") } });
    if (key != nullptr)
        *key = asked->value ("peerKey", "");
    return true;
}

bool connectedWithin (Peer& p, int ms, size_t from = 0)
{
    return p.waitAction ("REDUNDANCY_STATUS", ms, [] (const json& j) { return j.value ("peerConnected", false); }, &from).has_value();
}

/** Two peer programs, a and b, in the namespaces `Machines` makes. */
template <typename Machines>
class MachinesLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || ! machines.create())
        {
            machines.remove();
            GTEST_SKIP() << "needs root and ip netns";
        }
        ASSERT_TRUE (a.start (machines.a, CORVANTIX_REDUNDANCY_PEER));
        ASSERT_TRUE (b.start (machines.b, CORVANTIX_REDUNDANCY_PEER));
    }

    void TearDown() override
    {
        a.quit();
        b.quit();
        machines.remove();
    }

    /** Both leave the link, and have left it before anything else is asked of them: one that
        is still there would pair with the other's next enable. */
    bool disableBoth()
    {
        size_t fromA = a.count(), fromB = b.count();
        a.send ({ { "do", "disable" } });
        b.send ({ { "do", "disable" } });
        const auto left = [] (const json& j) { return j.value ("role", "") == "solo" && ! j.value ("peerConnected", true); };
        return a.waitAction ("REDUNDANCY_STATUS", 8000, left, &fromA).has_value() && b.waitAction ("REDUNDANCY_STATUS", 8000, left, &fromB).has_value();
    }

    Machines machines;
    Peer a, b;
};

class TwoMachinesLink : public MachinesLink<nstest::TwoMachines>
{
protected:

    /** Both enabled with one PIN, both holding the song; true once each reports the other. */
    bool pair (const std::string& pinA = "4321", const std::string& pinB = "4321")
    {
        for (auto* p : { &a, &b })
            p->send ({ { "do", "song" }, { "id", "s1" } });
        const size_t fromA = a.count(), fromB = b.count();
        a.send ({ { "do", "enable" }, { "pin", pinA } });
        b.send ({ { "do", "enable" }, { "pin", pinB } });
        // Without a PIN nobody is trusted before the person approves it on each machine.
        if (pinA.empty() && pinB.empty() && ! (approveMachineAt (a, "10.77.0.2", nullptr, fromA) && approveMachineAt (b, "10.77.0.1", nullptr, fromB)))
            return false;
        return connectedWithin (a, 5000, fromA) && connectedWithin (b, 5000, fromB);
    }

    /** Which one became primary. */
    std::pair<Peer*, Peer*> roles()
    {
        const bool aLeads = a.state().value ("role", "") == "primary";
        return aLeads ? std::pair { &a, &b } : std::pair { &b, &a };
    }

    /** The channel is up at both ends: the standby says so once it has sent its proof, and the
        song sync shows that the primary has checked that proof and taken the connection. */
    static bool channelUp (Peer& standby)
    {
        return standby.waitAction ("REDUNDANCY_CONTROL_CHANNEL", 4000, [] (const json& j) { return j.value ("up", false); }).has_value()
               && standby.waitAction ("REDUNDANCY_SONG_SYNC", 4000, [] (const json& j) { return j.value ("songId", "") == "s1"; }).has_value();
    }

    /** The standby reports no takeover for that long. */
    static bool noFailoverFor (Peer& standby, int ms)
    {
        return ! standby.waitAction ("REDUNDANCY_FAILOVER", ms).has_value();
    }

    /** Where a machine sits: its namespace, its address and its end of the link. */
    struct Side
    {
        std::string ns, ip, iface;
    };
    Side sideOf (const Peer* p) const
    {
        const bool isB = p == &b;
        return { isB ? machines.b : machines.a, isB ? "10.77.0.2" : "10.77.0.1", (isB ? "vb" : "va") + machines.a.substr (4) };
    }
};
} // namespace

TEST_F (TwoMachinesLink, PairWithAPinTheStandbyIsSilentAndFollowsSongPositionPlayAndPause)
{
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (pair());
    EXPECT_LT (nstest::seconds (start), 2.0);
    auto [primary, standby] = roles();
    EXPECT_EQ (standby->state().value ("role", ""), "standby");
    // The silence is applied on the standby's message thread just after its role is decided.
    bool silenced = false;
    for (int i = 0; i < 60 && ! silenced; ++i)
    {
        silenced = standby->state().value ("silenced", false);
        if (! silenced)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    EXPECT_TRUE (silenced);
    EXPECT_FALSE (primary->state().value ("silenced", true));

    // The control channel comes up and mirrors the primary's song.
    EXPECT_TRUE (standby->waitAction ("REDUNDANCY_CONTROL_CHANNEL", 4000, [] (const json& j) { return j.value ("up", false); }));
    EXPECT_TRUE (standby->waitAction ("REDUNDANCY_SONG_SYNC", 4000, [] (const json& j) { return j.value ("songId", "") == "s1"; }));

    primary->send ({ { "do", "play" }, { "at", 10.0 } });
    std::this_thread::sleep_for (std::chrono::milliseconds (1200));
    auto p = primary->state(), s = standby->state();
    EXPECT_TRUE (s.value ("playing", false));
    EXPECT_TRUE (s.value ("silenced", false));   // playing along, still silent
    EXPECT_LT (std::abs (p.value ("position", 0.0) - s.value ("position", 0.0)), 0.15);

    primary->send ({ { "do", "seek" }, { "at", 60.0 } });
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    p = primary->state();
    s = standby->state();
    EXPECT_GT (s.value ("position", 0.0), 60.0);
    EXPECT_LT (std::abs (p.value ("position", 0.0) - s.value ("position", 0.0)), 0.06);

    primary->send ({ { "do", "pause" } });
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    EXPECT_FALSE (standby->state().value ("playing", true));
}

TEST_F (TwoMachinesLink, TheStandbyTakesOverWhenThePrimaryIsKilledAndIsHeardFromWhereItWas)
{
    ASSERT_TRUE (pair());
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    primary->send ({ { "do", "play" }, { "at", 30.0 } });
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    const double before = primary->state().value ("position", 0.0);

    const auto killed = std::chrono::steady_clock::now();
    primary->kill (SIGKILL);
    const auto failover = standby->waitAction ("REDUNDANCY_FAILOVER", 8000);
    ASSERT_TRUE (failover.has_value());
    const double took = nstest::seconds (killed);
    EXPECT_EQ (failover->value ("reason", ""), "heartbeat_lost");
    EXPECT_GT (took, 2.9);
    EXPECT_LT (took, 4.5);   // about 3 s (the benchmark measures it); a loaded machine may add some
    const auto s = standby->state();
    EXPECT_EQ (s.value ("role", ""), "primary");
    EXPECT_FALSE (s.value ("silenced", true));
    EXPECT_TRUE (s.value ("playing", false));
    EXPECT_NEAR (s.value ("position", 0.0), before + nstest::seconds (killed), 0.3);
}

TEST_F (TwoMachinesLink, APrimaryThatHangsIsLostToo)
{
    ASSERT_TRUE (pair());
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    const auto stopped = std::chrono::steady_clock::now();
    primary->kill (SIGSTOP);   // its kernel still accepts connections; the program answers none
    const auto failover = standby->waitAction ("REDUNDANCY_FAILOVER", 10000);
    primary->kill (SIGCONT);
    ASSERT_TRUE (failover.has_value());
    EXPECT_LT (nstest::seconds (stopped), 6.0);
}

TEST_F (TwoMachinesLink, NoFalseFailoverDuringARehearsalOrUnderTwentyPercentLoss)
{
    ASSERT_TRUE (pair());
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));

    // The primary stops its heartbeats; the standby sees the silence, asks, and stays.
    primary->send ({ { "do", "rehearse" }, { "seconds", 5 } });
    EXPECT_TRUE (noFailoverFor (*standby, 6500));
    size_t from = standby->count();
    standby->send ({ { "do", "diagnostics" } });
    const auto d = standby->waitAction ("DIAGNOSTICS", 3000, {}, &from);
    ASSERT_TRUE (d.has_value());
    bool probed = false;
    for (const auto& e : (*d)["snapshot"]["events"])
        probed |= e.value ("kind", "") == "probe" && e.value ("detail", "").find ("NO failover") != std::string::npos;
    EXPECT_TRUE (probed) << d->dump();

    ASSERT_TRUE (nstest::TwoMachines::loseDatagrams (machines.b, 20)) << "nftables";
    EXPECT_TRUE (noFailoverFor (*standby, 8000));
    nstest::TwoMachines::stopLosing (machines.b);
    EXPECT_EQ (standby->state().value ("role", ""), "standby");
    EXPECT_TRUE (standby->state().value ("peerConnected", false));
}

TEST_F (TwoMachinesLink, AnotherPinNeverPairsAndTheSearchSaysWhy)
{
    EXPECT_FALSE (pair ("1111", "2222"));
    size_t from = a.count();
    a.send ({ { "do", "diagnostics" } });
    const auto d = a.waitAction ("DIAGNOSTICS", 3000, {}, &from);
    ASSERT_TRUE (d.has_value());
    EXPECT_TRUE (d->value ("pinDistinto", false));
    EXPECT_FALSE (a.state().value ("peerConnected", true));
}

TEST_F (TwoMachinesLink, AManualTakeoverSilencesTheOldPrimary)
{
    ASSERT_TRUE (pair());
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    standby->send ({ { "do", "takeover" } });
    const auto f = standby->waitAction ("REDUNDANCY_FAILOVER", 3000);
    ASSERT_TRUE (f.has_value());
    EXPECT_EQ (f->value ("reason", ""), "manual");
    EXPECT_TRUE (primary->waitAction ("REDUNDANCY_YIELDED", 3000).has_value());
    EXPECT_TRUE (primary->state().value ("silenced", false));
    EXPECT_FALSE (standby->state().value ("silenced", true));
}

TEST_F (TwoMachinesLink, APrimaryThatLeavesCleanlyHandsOverAtOnce)
{
    ASSERT_TRUE (pair());
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    const auto start = std::chrono::steady_clock::now();
    primary->send ({ { "do", "disable" } });
    const auto f = standby->waitAction ("REDUNDANCY_FAILOVER", 3000);
    ASSERT_TRUE (f.has_value());
    EXPECT_EQ (f->value ("reason", ""), "peer_shutdown");
    EXPECT_LT (nstest::seconds (start), 1.5);
    EXPECT_FALSE (standby->state().value ("silenced", true));
}

TEST_F (TwoMachinesLink, TheControlPortTurnsAwayStrangersAndKeepsThePairedStandby)
{
    ASSERT_TRUE (pair());
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    const auto primaryIp = primary == &a ? "10.77.0.1" : "10.77.0.2";
    const auto& standbyNs = primary == &a ? machines.b : machines.a;
    const size_t from = standby->count();
    const auto stranger = [&] (const std::string& mode)
    {
        std::string out;
        if (auto* p = ::popen (("ip netns exec " + standbyNs + " python3 " + shellQuoted (CORVANTIX_CONTROL_STRANGER) + " " + primaryIp + " 8771 " + mode
                                + " 2>&1").c_str(), "r"))
        {
            char buffer[256];
            while (::fgets (buffer, sizeof buffer, p) != nullptr)
                out += buffer;
            ::pclose (p);
        }
        return out;
    };
    // One who never proves anything is dropped after the handshake time.
    const auto idle = stranger ("idle");
    EXPECT_NE (idle.find ("closed after 3"), std::string::npos) << idle;
    // A made-up proof ends the connection at once.
    const auto forged = stranger ("badproof");
    EXPECT_NE (forged.find ("answered"), std::string::npos) << forged;
    EXPECT_NE (forged.find ("closed after 0"), std::string::npos) << forged;
    // A hello too deep for a recursive reader, with a token beyond 64 bits, is dropped at once.
    const auto deep = stranger ("deephello");
    EXPECT_EQ (deep.find ("answered"), std::string::npos) << deep;
    EXPECT_NE (deep.find ("closed after 0"), std::string::npos) << deep;
    // The paired standby's channel never went down meanwhile.
    size_t scan = from;
    EXPECT_FALSE (standby->waitAction ("REDUNDANCY_CONTROL_CHANNEL", 0, [] (const json& j) { return ! j.value ("up", true); }, &scan).has_value());
    EXPECT_FALSE (standby->any ("REDUNDANCY_FAILOVER", from));
}

TEST_F (TwoMachinesLink, WithOneOfTwoNetworksDownTheStandbyAsksOverTheOtherAndStays)
{
    ASSERT_TRUE (machines.addSecondPath());
    ASSERT_TRUE (pair());
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    // Both networks heard, the standby knows its main path and a witness.
    std::string mainPath;
    for (int attempt = 0; attempt < 20 && mainPath.empty(); ++attempt)
    {
        size_t from = standby->count();
        standby->send ({ { "do", "diagnostics" } });
        const auto d = standby->waitAction ("DIAGNOSTICS", 3000, {}, &from);
        ASSERT_TRUE (d.has_value());
        for (const auto& e : (*d)["snapshot"]["events"])
        {
            const auto detail = e.value ("detail", "");
            if (e.value ("kind", "") == "role" && detail.find ("testigo=") != std::string::npos)
                mainPath = detail.substr (detail.find ('=') + 1, detail.find (' ') - detail.find ('=') - 1);
        }
        if (mainPath.empty())
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }
    ASSERT_FALSE (mainPath.empty());
    // Machine b's side of the main path goes down: heartbeats stop, the witness answers.
    const auto* onB = standby == &b ? mainPath.c_str() : (mainPath.rfind ("10.78.", 0) == 0 ? "10.78.0.2" : "10.77.0.2");
    ASSERT_TRUE (machines.cutPathOf (onB));
    EXPECT_TRUE (noFailoverFor (*standby, 8000));
    EXPECT_EQ (standby->state().value ("role", ""), "standby");
}

namespace
{
/** What link_stranger.py printed, run inside a namespace; each line also goes to `onLine`. */
std::string stranger (const std::string& ns, const std::string& arguments, const std::function<void (const std::string&)>& onLine = {})
{
    std::string out;
    if (auto* p = ::popen (("ip netns exec " + ns + " python3 " + shellQuoted (CORVANTIX_LINK_STRANGER) + " " + arguments + " 2>&1").c_str(), "r"))
    {
        char buffer[256];
        while (::fgets (buffer, sizeof buffer, p) != nullptr)
        {
            out += buffer;
            if (onLine)
                onLine (buffer);
        }
        ::pclose (p);
    }
    return out;
}
} // namespace

TEST_F (TwoMachinesLink, TheStandbysAnnouncementReplayedFromOtherAddressesNeitherEvictsItNorMakesTwoPrimaries)
{
    ASSERT_TRUE (pair());
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    const auto standbySide = sideOf (standby), primarySide = sideOf (primary);
    const auto &standbyNs = standbySide.ns, &standbyIp = standbySide.ip, &standbyIface = standbySide.iface;
    // The primary takes datagrams from any source (loose path checks would let them in as well).
    const auto &primaryNs = primarySide.ns, &primaryIface = primarySide.iface;
    for (const auto& conf : { std::string ("all"), primaryIface })
        nstest::run ("ip netns exec " + primaryNs + " sysctl -w net.ipv4.conf." + conf + ".rp_filter=0");
    const size_t from = standby->count(), primaryFrom = primary->count();

    // The standby's own announcement, unchanged, from 8 other addresses for 6 s, with junk on
    // its heartbeat port; meanwhile the primary's heartbeats stop, so the standby asks the
    // primary whether it lives. It must be answered, and stay.
    std::string replayed;
    std::mutex heardLock;
    std::condition_variable heardChanged;
    bool heard = false;
    std::thread replay ([&]
    {
        replayed = stranger (standbyNs, "replay " + standbyIface + " " + standbyIp + " 8 30", [&] (const std::string& line)
        {
            const std::lock_guard<std::mutex> l (heardLock);
            heard = heard || line.rfind ("heard", 0) == 0;
            heardChanged.notify_all();
        });
        const std::lock_guard<std::mutex> l (heardLock);
        heard = true;   // done, whatever it printed
        heardChanged.notify_all();
    });
    std::thread flood ([&] { stranger (primaryNs, std::string ("junk ") + standbyIp + " 8773 8"); });
    {
        // The replays have begun before the heartbeats stop.
        std::unique_lock<std::mutex> l (heardLock);
        heardChanged.wait_for (l, std::chrono::seconds (15), [&] { return heard; });
    }
    primary->send ({ { "do", "rehearse" }, { "seconds", 4 } });
    EXPECT_TRUE (noFailoverFor (*standby, 5500));
    replay.join();
    flood.join();
    EXPECT_NE (replayed.find ("replayed 240"), std::string::npos) << replayed;
    EXPECT_FALSE (standby->any ("REDUNDANCY_FAILOVER", from));
    EXPECT_FALSE (primary->any ("REDUNDANCY_YIELDED", primaryFrom));
    EXPECT_EQ (standby->state().value ("role", ""), "standby");
    EXPECT_EQ (primary->state().value ("role", ""), "primary");
    EXPECT_TRUE (standby->state().value ("silenced", false));
}

TEST_F (TwoMachinesLink, WithoutAPinAStrangerCannotTakeOverAndThePageIsToldTheLinkIsUnprotected)
{
    ASSERT_TRUE (pair ("", ""));
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    const auto status = primary->waitAction ("REDUNDANCY_STATUS", 0);
    ASSERT_TRUE (status.has_value());
    EXPECT_FALSE (status->value ("linkProtected", true));
    const auto identity = primary->waitAction ("REDUNDANCY_IDENTITY", 3000, [] (const json& j) { return ! j.value ("peerId", "").empty(); });
    ASSERT_TRUE (identity.has_value());
    const auto standbyId = identity->value ("peerId", "");
    const bool standbyIsB = standby == &b;
    size_t primaryFrom = primary->count();

    // From the standby's own address, with its id and the key every machine without a PIN has.
    const auto out = stranger (standbyIsB ? machines.b : machines.a,
                               std::string ("takeover ") + (standbyIsB ? "10.77.0.1" : "10.77.0.2") + " 8771 " + standbyId);
    EXPECT_EQ (out.find ("authenticated"), std::string::npos) << out;
    EXPECT_NE (out.find ("closed after"), std::string::npos) << out;
    EXPECT_FALSE (primary->waitAction ("REDUNDANCY_YIELDED", 1500, {}, &primaryFrom).has_value());
    EXPECT_EQ (primary->state().value ("role", ""), "primary");
    EXPECT_FALSE (primary->state().value ("silenced", true));

    // The machine that paired first still can.
    standby->send ({ { "do", "takeover" } });
    EXPECT_TRUE (primary->waitAction ("REDUNDANCY_YIELDED", 3000).has_value());
}

TEST_F (TwoMachinesLink, WithoutAPinAStrangerResealingBothAnnouncementsFromManyAddressesCausesNoFailover)
{
    ASSERT_TRUE (pair ("", ""));
    auto [primary, standby] = roles();
    ASSERT_TRUE (channelUp (*standby));
    const auto standbySide = sideOf (standby), primarySide = sideOf (primary);
    const auto &standbyNs = standbySide.ns, &standbyIp = standbySide.ip, &standbyIface = standbySide.iface;
    const auto &primaryNs = primarySide.ns, &primaryIp = primarySide.ip, &primaryIface = primarySide.iface;
    // Both take datagrams from any source (loose path checks would let them in as well).
    for (const auto& [ns, iface] : { std::pair { primaryNs, primaryIface }, std::pair { standbyNs, standbyIface } })
        for (const auto& conf : { std::string ("all"), iface })
            nstest::run ("ip netns exec " + ns + " sysctl -w net.ipv4.conf." + conf + ".rp_filter=0");
    const size_t from = standby->count(), primaryFrom = primary->count();

    // Each machine's announcement, body and public key unchanged, sealed afresh with the key
    // every machine without a PIN has, from 12 other addresses, for 8 s.
    std::string towardsPrimary, towardsStandby;
    std::thread one ([&] { towardsPrimary = stranger (standbyNs, "reseal " + standbyIface + " " + standbyIp + " 12 40"); });
    std::thread two ([&] { towardsStandby = stranger (primaryNs, "reseal " + primaryIface + " " + primaryIp + " 12 40"); });
    one.join();
    two.join();
    EXPECT_NE (towardsPrimary.find ("resealed 480"), std::string::npos) << towardsPrimary;
    EXPECT_NE (towardsStandby.find ("resealed 480"), std::string::npos) << towardsStandby;
    EXPECT_TRUE (noFailoverFor (*standby, 3000));
    EXPECT_FALSE (standby->any ("REDUNDANCY_FAILOVER", from));
    EXPECT_FALSE (primary->any ("REDUNDANCY_YIELDED", primaryFrom));
    EXPECT_EQ (standby->state().value ("role", ""), "standby");
    EXPECT_EQ (primary->state().value ("role", ""), "primary");
    EXPECT_TRUE (standby->state().value ("silenced", false));
    EXPECT_EQ (primary->state().value ("peerAddress", ""), standbyIp);
    EXPECT_EQ (standby->state().value ("peerAddress", ""), primaryIp);
}

TEST_F (TwoMachinesLink, WithoutAPinTheTwoPinEachOtherAndAMachineWithAnotherKeyWaitsForThePerson)
{
    const auto dir = std::filesystem::temp_directory_path() / ("corvantix-link-" + std::to_string (::getpid()));
    std::filesystem::remove_all (dir);
    std::filesystem::create_directories (dir);
    const auto file = [&] (const char* name) { return (dir / name).string(); };
    a.send ({ { "do", "linkFile" }, { "path", file ("a.json") } });
    b.send ({ { "do", "linkFile" }, { "path", file ("b.json") } });
    ASSERT_TRUE (pair ("", ""));
    // Each page shows both keys, and each machine pinned the other's.
    const auto keys = [] (Peer& p, size_t from)
    {
        return p.waitAction ("REDUNDANCY_STATUS", 3000, [] (const json& j) { return j.value ("peerConnected", false) && ! j.value ("peerKey", "").empty(); }, &from);
    };
    const auto onA = keys (a, 0), onB = keys (b, 0);
    ASSERT_TRUE (onA && onB);
    EXPECT_EQ (onA->value ("linkKey", ""), onB->value ("peerKey", ""));
    EXPECT_EQ (onB->value ("linkKey", ""), onA->value ("peerKey", ""));
    EXPECT_EQ (std::filesystem::status (file ("a.json")).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Both leave and come back: they know each other, nobody is asked.
    ASSERT_TRUE (disableBoth());
    size_t fromA = a.count(), fromB = b.count();
    a.send ({ { "do", "enable" }, { "pin", "" } });
    b.send ({ { "do", "enable" }, { "pin", "" } });
    const auto connected = [] (const json& j) { return j.value ("peerConnected", false); };
    EXPECT_TRUE (a.waitAction ("REDUNDANCY_STATUS", 4000, connected, &fromA).has_value());
    EXPECT_TRUE (b.waitAction ("REDUNDANCY_STATUS", 4000, connected, &fromB).has_value());

    // The second machine is replaced by one with another key: the first does not pair, it asks.
    ASSERT_TRUE (disableBoth());
    b.send ({ { "do", "linkFile" }, { "path", file ("other.json") } });
    fromA = a.count();
    fromB = b.count();
    a.send ({ { "do", "enable" }, { "pin", "" } });
    b.send ({ { "do", "enable" }, { "pin", "" } });
    const auto asked = a.waitAction ("REDUNDANCY_PEER_KEY_NEW", 5000, [] (const json& j) { return j.value ("peerIp", "") == "10.77.0.2"; }, &fromA);
    ASSERT_TRUE (asked.has_value());
    EXPECT_EQ (asked->value ("pinnedKey", ""), onB->value ("linkKey", ""));
    const auto newKey = asked->value ("peerKey", "");
    EXPECT_NE (newKey, onB->value ("linkKey", ""));
    size_t afterAsk = fromA;
    EXPECT_FALSE (a.waitAction ("REDUNDANCY_STATUS", 3000, connected, &afterAsk).has_value());
    EXPECT_FALSE (a.state().value ("peerConnected", true));
    // A wrong fingerprint changes nothing; the one shown pairs.
    a.send ({ { "do", "approveKey" }, { "key", "0000-0000-0000-0000" } });
    EXPECT_FALSE (a.waitAction ("REDUNDANCY_STATUS", 2500, connected, &afterAsk).has_value());
    a.send ({ { "do", "approveKey" }, { "key", newKey } });
    // The new machine knows nobody either: it pairs once the person approves there too.
    ASSERT_TRUE (approveMachineAt (b, "10.77.0.1", nullptr, fromB));
    const auto paired = a.waitAction ("REDUNDANCY_STATUS", 5000, connected, &afterAsk);
    ASSERT_TRUE (paired.has_value());
    std::filesystem::remove_all (dir);
}

namespace
{
/** The two paired machines by role: namespace, address and end of the link of each. */
struct PairedSides
{
    Peer &primary, &standby;
    std::string primaryNs, standbyNs, primaryIp, standbyIp, primaryIface, standbyIface;
};

PairedSides pairedSides (nstest::TwoMachines& machines, Peer& a, Peer& b)
{
    const bool aLeads = a.state().value ("role", "") == "primary";
    const auto tag = machines.a.substr (4);
    if (aLeads)
        return { a, b, machines.a, machines.b, "10.77.0.1", "10.77.0.2", "va" + tag, "vb" + tag };
    return { b, a, machines.b, machines.a, "10.77.0.2", "10.77.0.1", "vb" + tag, "va" + tag };
}

/** A recording of a paired link, made on the primary's side, is sent again from the
    primary's own address after the standby restarts, while the primary is frozen: nothing
    of it pairs the standby or makes it take over. */
void recordingReplaysNothing (nstest::TwoMachines& machines, Peer& a, Peer& b, const std::string& pin, bool paired)
{
    ASSERT_TRUE (paired);
    const auto sides = pairedSides (machines, a, b);
    const bool aLeads = &sides.primary == &a;
    Peer &primary = sides.primary, &standby = sides.standby;
    const auto &primaryNs = sides.primaryNs, &standbyNs = sides.standbyNs, &primaryIface = sides.primaryIface;
    const auto recording = std::filesystem::temp_directory_path() / ("corvantix-recording-" + std::to_string (::getpid()) + ".json");
    primary.send ({ { "do", "play" }, { "at", 5.0 } });
    // Long enough for a paired announcement (one every three seconds), heartbeats and positions.
    const auto recorded = stranger (primaryNs, "record " + primaryIface + " 7 " + recording.string());
    ASSERT_NE (recorded.find ("recorded "), std::string::npos) << recorded;
    EXPECT_EQ (recorded.find ("recorded 0"), std::string::npos) << recorded;

    primary.kill (SIGSTOP);
    standby.quit();
    ASSERT_TRUE (standby.start (standbyNs, CORVANTIX_REDUNDANCY_PEER));
    const size_t from = standby.count();
    if (pin.empty())
        standby.send ({ { "do", "linkFile" }, { "path", (std::filesystem::temp_directory_path() / ("corvantix-link-" + std::to_string (::getpid()))
                                                          / (aLeads ? "b.json" : "a.json")).string() } });
    standby.send ({ { "do", "song" }, { "id", "s1" } });
    standby.send ({ { "do", "enable" }, { "pin", pin } });
    const auto played = stranger (primaryNs, "play " + primaryIface + " " + recording.string());
    EXPECT_NE (played.find ("played "), std::string::npos) << played;
    EXPECT_FALSE (connectedWithin (standby, 2500, from));
    EXPECT_FALSE (standby.any ("REDUNDANCY_FAILOVER", from));
    EXPECT_FALSE (standby.state().value ("peerConnected", true));
    EXPECT_FALSE (standby.state().value ("silenced", true));
    primary.kill (SIGKILL);
    std::filesystem::remove (recording);
}
} // namespace

TEST_F (TwoMachinesLink, WithAPinARecordingOfThePairReplaysNothingAfterTheStandbyRestarts)
{
    recordingReplaysNothing (machines, a, b, "4321", pair());
}

TEST_F (TwoMachinesLink, WithoutAPinARecordingOfThePairReplaysNothingAfterTheStandbyRestarts)
{
    const auto dir = std::filesystem::temp_directory_path() / ("corvantix-link-" + std::to_string (::getpid()));
    std::filesystem::remove_all (dir);
    std::filesystem::create_directories (dir);
    a.send ({ { "do", "linkFile" }, { "path", (dir / "a.json").string() } });
    b.send ({ { "do", "linkFile" }, { "path", (dir / "b.json").string() } });
    recordingReplaysNothing (machines, a, b, "", pair ("", ""));
    std::filesystem::remove_all (dir);
}

namespace
{
/** A recording of the paired standby, made on its side while none of its announcements
    reached the primary (so the primary's replay guard never saw them), is sent again from
    the standby's own address once it has died and the primary has lost it; without a PIN
    more senders than the primary remembers speak first. The primary pairs with nothing. */
void deadStandbysRecordingPairsNothing (nstest::TwoMachines& machines, Peer& a, Peer& b, const std::string& pin, bool paired)
{
    ASSERT_TRUE (paired);
    const auto sides = pairedSides (machines, a, b);
    Peer &primary = sides.primary, &standby = sides.standby;
    const auto &primaryNs = sides.primaryNs, &standbyNs = sides.standbyNs, &standbyIp = sides.standbyIp, &standbyIface = sides.standbyIface;
    const auto recording = std::filesystem::temp_directory_path() / ("corvantix-dead-standby-" + std::to_string (::getpid()) + ".json");
    const auto nft = "ip netns exec " + primaryNs + " nft ";
    ASSERT_TRUE (nstest::run (nft + "add table inet cxhide") && nstest::run (nft + "'add chain inet cxhide in { type filter hook input priority 0 ; }'")
                 && nstest::run (nft + "'add rule inet cxhide in ip saddr " + standbyIp + " udp dport 8770 drop'")) << "nftables";
    // Long enough for two paired announcements (one every three seconds or so).
    const auto recorded = stranger (standbyNs, "record " + standbyIface + " 7 " + recording.string());
    ASSERT_NE (recorded.find ("recorded "), std::string::npos) << recorded;
    EXPECT_EQ (recorded.find ("recorded 0"), std::string::npos) << recorded;

    size_t from = primary.count();
    standby.kill (SIGKILL);
    nstest::run (nft + "delete table inet cxhide");
    ASSERT_TRUE (primary.waitAction ("REDUNDANCY_STATUS", 10000, [] (const json& j) { return ! j.value ("peerConnected", true); }, &from).has_value());
    if (pin.empty())
    {
        const auto crowded = stranger (standbyNs, "crowd 40");
        EXPECT_NE (crowded.find ("crowded 40"), std::string::npos) << crowded;
    }
    const auto played = stranger (standbyNs, "play " + standbyIface + " " + recording.string());
    EXPECT_NE (played.find ("played "), std::string::npos) << played;
    EXPECT_FALSE (connectedWithin (primary, 2500, from));
    EXPECT_FALSE (primary.state().value ("peerConnected", true));
    std::filesystem::remove (recording);
}
} // namespace

TEST_F (TwoMachinesLink, WithAPinARecordingOfTheStandbyReplaysNothingOnceItDied)
{
    deadStandbysRecordingPairsNothing (machines, a, b, "4321", pair());
}

TEST_F (TwoMachinesLink, WithoutAPinARecordingOfTheStandbyReplaysNothingOnceItDiedEvenPastTheReplayGuard)
{
    deadStandbysRecordingPairsNothing (machines, a, b, "", pair ("", ""));
}

TEST_F (TwoMachinesLink, AStandbyThatMissedThePrimaryPairingAgainUnderANewNonceDoesNotTakeItForDead)
{
    ASSERT_TRUE (pair());
    const auto sides = pairedSides (machines, a, b);
    Peer &primary = sides.primary, &standby = sides.standby;
    ASSERT_TRUE (channelUp (standby));
    const size_t from = standby.count();
    size_t onPrimary = primary.count();
    // The standby's heartbeats stop reaching the primary, which loses it and pairs again
    // under a new nonce; of what the primary says on discovery the standby hears only its
    // requests (an echo of zeros), not its answer nor its paired announcements, so only the
    // primary's heartbeats under the new session tell it that the primary took its offer.
    const auto deaf = [] (const std::string& ns, const std::string& match)
    {
        const auto nft = "ip netns exec " + ns + " nft ";
        return nstest::run (nft + "add table inet cxdeaf") && nstest::run (nft + "'add chain inet cxdeaf in { type filter hook input priority 0 ; }'")
               && nstest::run (nft + "'add rule inet cxdeaf in " + match + " drop'");
    };
    const auto hear = [] (const std::string& ns) { nstest::run ("ip netns exec " + ns + " nft delete table inet cxdeaf"); };
    ASSERT_TRUE (deaf (sides.primaryNs, "ip saddr " + sides.standbyIp + " udp dport 8773")
                 && deaf (sides.standbyNs, "ip saddr " + sides.primaryIp + " udp dport 8770 @ih,784,32 != 0")) << "nftables";
    const auto lost = primary.waitAction ("REDUNDANCY_STATUS", 8000, [] (const json& j) { return ! j.value ("peerConnected", true); }, &onPrimary);
    EXPECT_TRUE (lost.has_value());
    const auto connected = [] (const json& j) { return j.value ("peerConnected", false); };
    ASSERT_TRUE (primary.waitAction ("REDUNDANCY_STATUS", 8000, connected, &onPrimary).has_value());
    size_t repaired = onPrimary;
    hear (sides.primaryNs);
    // The standby takes the session from the primary's heartbeats and speaks under it: the
    // primary, hearing it again, keeps it, and nobody takes the other for dead.
    EXPECT_TRUE (noFailoverFor (standby, 6000));
    hear (sides.standbyNs);
    // The primary's announcements, heard again, are the pairing's own.
    EXPECT_TRUE (noFailoverFor (standby, 5000));
    EXPECT_FALSE (standby.any ("REDUNDANCY_FAILOVER", from));
    EXPECT_FALSE (primary.waitAction ("REDUNDANCY_STATUS", 0, [] (const json& j) { return ! j.value ("peerConnected", true); }, &repaired).has_value())
        << "the primary lost the standby again once it could hear it";
    EXPECT_EQ (standby.state().value ("role", ""), "standby");
    EXPECT_TRUE (standby.state().value ("peerConnected", false));
    EXPECT_EQ (primary.state().value ("role", ""), "primary");
    EXPECT_TRUE (primary.state().value ("peerConnected", false));
    size_t heard = from;   // down when the primary paired again, up once the standby took the session
    EXPECT_TRUE (standby.waitAction ("REDUNDANCY_CONTROL_CHANNEL", 6000, [] (const json& j) { return j.value ("up", false); }, &heard).has_value());
}

namespace
{
/** Everything both machines send from before the pairing on (the primary's answer to the
    standby too) is recorded; once the standby has taken over from the frozen primary the
    primary's part is sent again from its own address, after (without a PIN, where anyone
    can seal an announcement's first trailer) more senders than the standby remembers have
    spoken: nothing of it pairs the standby again. */
void pairingRecordingReplaysNothingAfterATakeover (nstest::TwoMachines& machines, Peer& a, Peer& b, const std::string& pin)
{
    const auto file = [&] (char side) { return std::filesystem::temp_directory_path() / ("corvantix-pairing-" + std::to_string (::getpid()) + side + ".json"); };
    const auto tag = machines.a.substr (4);
    std::string recordedA, recordedB;
    std::thread recorderA ([&] { recordedA = stranger (machines.a, "record va" + tag + " 8 " + file ('a').string()); });
    std::thread recorderB ([&] { recordedB = stranger (machines.b, "record vb" + tag + " 8 " + file ('b').string()); });
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    for (auto* p : { &a, &b })
        p->send ({ { "do", "song" }, { "id", "s1" } });
    const size_t fromA = a.count(), fromB = b.count();
    a.send ({ { "do", "enable" }, { "pin", pin } });
    b.send ({ { "do", "enable" }, { "pin", pin } });
    if (pin.empty())
    {
        ASSERT_TRUE (approveMachineAt (a, "10.77.0.2", nullptr, fromA));
        ASSERT_TRUE (approveMachineAt (b, "10.77.0.1", nullptr, fromB));
    }
    ASSERT_TRUE (connectedWithin (a, 6000, fromA));
    ASSERT_TRUE (connectedWithin (b, 6000, fromB));
    recorderA.join();
    recorderB.join();
    const bool aLeads = a.state().value ("role", "") == "primary";
    Peer& primary = aLeads ? a : b;
    Peer& standby = aLeads ? b : a;
    const auto primaryNs = aLeads ? machines.a : machines.b;
    const auto primaryIface = (aLeads ? "va" : "vb") + tag;
    EXPECT_EQ ((aLeads ? recordedA : recordedB).find ("recorded 0"), std::string::npos) << recordedA << recordedB;

    primary.kill (SIGSTOP);
    ASSERT_TRUE (standby.waitAction ("REDUNDANCY_FAILOVER", 10000).has_value());
    size_t after = standby.count();
    if (pin.empty())
    {
        const auto crowded = stranger (primaryNs, "crowd 40");
        EXPECT_NE (crowded.find ("crowded 40"), std::string::npos) << crowded;
    }
    const auto played = stranger (primaryNs, "play " + primaryIface + " " + file (aLeads ? 'a' : 'b').string());
    EXPECT_NE (played.find ("played "), std::string::npos) << played;
    EXPECT_FALSE (connectedWithin (standby, 2000, after));
    EXPECT_FALSE (standby.state().value ("peerConnected", true));
    EXPECT_FALSE (standby.state().value ("silenced", true));
    primary.kill (SIGKILL);
    std::filesystem::remove (file ('a'));
    std::filesystem::remove (file ('b'));
}
} // namespace

TEST_F (TwoMachinesLink, WithAPinARecordingOfThePairingReplaysNothingOnceTheStandbyHasTakenOver)
{
    pairingRecordingReplaysNothingAfterATakeover (machines, a, b, "4321");
}

TEST_F (TwoMachinesLink, WithoutAPinARecordingOfThePairingReplaysNothingOnceTheStandbyHasTakenOver)
{
    pairingRecordingReplaysNothingAfterATakeover (machines, a, b, "");
}

namespace
{
/** The pair and a stranger on one switch: b is to be the standby, a the real primary. */
class StrangerBesideThePair : public MachinesLink<nstest::ThreeMachines>
{
protected:
    void SetUp() override
    {
        MachinesLink::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (auto* p : { &a, &b })
            p->send ({ { "do", "song" }, { "id", "s1" } });
    }

    /** Both enabled without a PIN, the person approving the real machine on each. */
    void pairTheRealOnes (size_t fromA, size_t fromB)
    {
        ASSERT_TRUE (approveMachineAt (b, "10.77.0.1", &primaryKey, fromB));
        ASSERT_TRUE (approveMachineAt (a, "10.77.0.2", nullptr, fromA));
        ASSERT_TRUE (connectedWithin (a, 6000, fromA));
        ASSERT_TRUE (connectedWithin (b, 6000, fromB));
        const auto s = b.state();
        EXPECT_EQ (s.value ("role", ""), "standby");
        EXPECT_EQ (s.value ("peerAddress", ""), "10.77.0.1");
        const auto status = b.waitAction ("REDUNDANCY_STATUS", 3000, [] (const json& j) { return j.value ("peerConnected", false); }, &fromB);
        ASSERT_TRUE (status.has_value());
        EXPECT_EQ (status->value ("peerKey", ""), primaryKey);
    }

    /** Both enabled at once (b the standby), then paired as above. */
    void enableAndPairTheRealOnes()
    {
        const size_t fromA = a.count(), fromB = b.count();
        b.send ({ { "do", "enable" }, { "role", "standby" }, { "pin", "" } });
        a.send ({ { "do", "enable" }, { "role", "primary" }, { "pin", "" } });
        pairTheRealOnes (fromA, fromB);
    }

    /** A stranger that speaks the whole pairing with keys of its own ("one" or "fresh" on
        every datagram) is there before the real primary: it is listed, never trusted, the
        real primary is listed beside it, and once approved the standby takes over when the
        real primary is killed. */
    void strangerFirst (const std::string& keys)
    {
        std::string out;
        std::thread attacker ([&] { out = stranger (machines.s, "own 30 5 " + keys); });
        const size_t fromB = b.count();
        const auto enabled = std::chrono::steady_clock::now();
        b.send ({ { "do", "enable" }, { "role", "standby" }, { "pin", "" } });
        const auto first = b.waitAction ("REDUNDANCY_PEER_KEY_NEW", 8000, [] (const json& j) { return j.value ("peerIp", "") == "10.77.0.3"; });
        ASSERT_TRUE (first.has_value());
        EXPECT_FALSE (connectedWithin (b, 2000, fromB));

        const size_t fromA = a.count(), beforePrimary = b.count();
        a.send ({ { "do", "enable" }, { "role", "primary" }, { "pin", "" } });
        ASSERT_NO_FATAL_FAILURE (pairTheRealOnes (fromA, beforePrimary));
        EXPECT_FALSE (first->value ("pinnedSilent", true));   // nobody was approved then
        // However many keys the stranger makes up, the page hears of its address once a second at most.
        int strangerReports = 0;
        for (size_t from = fromB; b.waitAction ("REDUNDANCY_PEER_KEY_NEW", 0, [] (const json& j) { return j.value ("peerIp", "") == "10.77.0.3"; }, &from);)
            ++strangerReports;
        EXPECT_LE (strangerReports, (int) nstest::seconds (enabled) + 1);

        size_t beforeKill = b.count();
        a.kill (SIGKILL);
        EXPECT_TRUE (b.waitAction ("REDUNDANCY_FAILOVER", 10000, {}, &beforeKill).has_value());
        EXPECT_FALSE (b.state().value ("silenced", true));
        // The approved machine is gone: the stranger does not take its place, and the page
        // hears that the approved one is silent beside any key it has not seen yet.
        const size_t afterFailover = b.count();
        if (keys == "fresh")
        {
            size_t from = afterFailover;
            const auto told = b.waitAction ("REDUNDANCY_PEER_KEY_NEW", 6000, [] (const json& j) { return j.value ("peerIp", "") == "10.77.0.3"; }, &from);
            ASSERT_TRUE (told.has_value());
            EXPECT_TRUE (told->value ("pinnedSilent", false));
            EXPECT_EQ (told->value ("pinnedKey", ""), primaryKey);
        }
        EXPECT_FALSE (connectedWithin (b, 3000, afterFailover));
        attacker.join();
        EXPECT_NE (out.find ("answered "), std::string::npos) << out;
    }

    std::string primaryKey;   // the fingerprint the person approved on the standby
};
} // namespace

TEST_F (StrangerBesideThePair, WithoutAPinAStrangerThatAnswersFirstWithItsOwnKeyIsOnlyListed)
{
    strangerFirst ("one");
}

TEST_F (StrangerBesideThePair, WithoutAPinAStrangerWithANewKeyOnEveryDatagramNeverHidesTheRealPrimary)
{
    strangerFirst ("fresh");
}

TEST_F (StrangerBesideThePair, WithoutAPinAStrangerSendingThePinnedPublicKeyNeverPairs)
{
    ASSERT_NO_FATAL_FAILURE (enableAndPairTheRealOnes());

    // It takes the primary's public key from its announcement and speaks with it once the
    // primary is gone and the standby, having taken over, is open to pairing again.
    std::string out;
    std::atomic<bool> heard { false };
    std::thread attacker ([&] { out = stranger (machines.s, "pinned " + machines.iface ('s') + " 10.77.0.1 10", [&] (const std::string& line) { heard = heard || line.rfind ("heard", 0) == 0; }); });
    for (int i = 0; i < 300 && ! heard; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_TRUE (heard);
    a.kill (SIGKILL);
    ASSERT_TRUE (b.waitAction ("REDUNDANCY_FAILOVER", 10000).has_value());
    const size_t after = b.count();
    attacker.join();
    EXPECT_NE (out.find ("answered "), std::string::npos) << out;
    EXPECT_EQ (out.find ("answered 0"), std::string::npos) << out;
    EXPECT_FALSE (connectedWithin (b, 0, after));
    EXPECT_FALSE (b.any ("REDUNDANCY_PEER_KEY_NEW", after));
    EXPECT_FALSE (b.state().value ("peerConnected", true));
}

namespace
{
/** The CPU time a process has used, in seconds. */
double cpuSeconds (pid_t pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (in, line);
    std::istringstream fields (line.substr (line.rfind (')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod (field);   // user and system time
    return ticks / (double) sysconf (_SC_CLK_TCK);
}
} // namespace

TEST_F (StrangerBesideThePair, WithoutAPinAFloodOfProofsFromManyAddressesNeitherStarvesTheRealPairNorTakesTheCpu)
{
    ASSERT_NO_FATAL_FAILURE (enableAndPairTheRealOnes());

    // From 150 addresses, each announcement with a new key answering the standby's nonce of
    // the moment with a made-up proof: each one asks for a key agreement.
    // A sanitizer's instrumented discovery thread cannot read as many as the plain one.
    std::string out;
    const auto rate = std::to_string (corvantix::testing::sizedForBuild (0, 3000));
    std::thread attacker ([&] { out = stranger (machines.s, "flood " + machines.iface ('s') + " 10.77.0.2 150 14 " + rate); });
    const auto started = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds (b.pid);
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));

    // The standby leaves and comes back: its new nonce is answered by the flood at once, and
    // the approved primary pairs with it all the same.
    const int within = corvantix::testing::underSanitizer ? 15000 : 6000;
    size_t onA = a.count(), watch = b.count();
    b.send ({ { "do", "disable" } });
    ASSERT_TRUE (b.waitAction ("REDUNDANCY_STATUS", 8000, [] (const json& j) { return j.value ("role", "") == "solo"; }, &watch).has_value());
    const auto back = std::chrono::steady_clock::now();
    b.send ({ { "do", "enable" }, { "role", "standby" }, { "pin", "" } });
    EXPECT_TRUE (connectedWithin (b, within, watch));
    std::printf ("paired again under the flood after %.1f s\n", nstest::seconds (back));
    EXPECT_TRUE (a.waitAction ("REDUNDANCY_STATUS", 3000, [] (const json& j) { return ! j.value ("peerConnected", true); }, &onA).has_value());
    EXPECT_TRUE (connectedWithin (a, within, onA));
    // Paired under the flood: no false failover.
    EXPECT_FALSE (b.waitAction ("REDUNDANCY_FAILOVER", 4000, {}, &watch).has_value());
    EXPECT_TRUE (b.state().value ("peerConnected", false));
    EXPECT_EQ (b.state().value ("role", ""), "standby");

    // The primary killed, the standby takes over as ever.
    const auto killed = std::chrono::steady_clock::now();
    a.kill (SIGKILL);
    EXPECT_TRUE (b.waitAction ("REDUNDANCY_FAILOVER", 10000, {}, &watch).has_value());
    EXPECT_LT (nstest::seconds (killed), 6.0);
    const double share = (cpuSeconds (b.pid) - cpuBefore) / nstest::seconds (started);
    attacker.join();
    EXPECT_NE (out.find ("flooded "), std::string::npos) << out;
    EXPECT_EQ (out.find ("nonces 0"), std::string::npos) << out;
    std::printf ("standby under the flood: %.0f%% of a core; %s", share * 100, out.c_str());
    if (! corvantix::testing::underSanitizer)
    {
        EXPECT_LT (share, 0.5) << out;
    }
}
