// The "CXSD" datagram both ways and the host-list rules: sizes and versions, names cut at a
// character, live ids, the version-2 grace and the expiry edges.
#include "net/session/DiscoveryDatagram.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace corvantix::net;

namespace
{
// Checks the discovery datagram in its two versions and the host list built from it. The tests
// encode a sample announcement, change bytes where needed and decode it again, then feed
// announcements to the list rules together with an address and a time. Those rules return a new
// list, so the result has to be carried from step to step. Time is passed in as plain
// milliseconds, which lets the expiry edges be tested to the millisecond without waiting.
Announcement sample()
{
    Announcement a;
    a.instanceId = "0123456789abcdef0123456789abcdef-xyz"; // 36 bytes: only 32 travel
    a.name = "Stage Left";
    a.port = 8765;
    a.acceptsControl = true;
    a.openViewers = true;
    a.liveId = "set-42";
    a.liveIsSetlist = true;
    return a;
}

Announcement decoded (const std::vector<uint8_t>& bytes)
{
    Announcement out;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller still gets the object and its own checks go on.
    EXPECT_TRUE (decodeAnnouncement (bytes.data(), bytes.size(), out));
    return out;
}
} // namespace

TEST (DiscoveryDatagram, BothVersionsRoundTripWithTheirLayout)
{
    const auto a = sample();
    const auto v1 = encodeAnnouncement (a);
    const auto v2 = encodeAnnouncementV2 (a);
    // Version 1 is 4 bytes of magic, 1 of version, 2 of port, 1 of flags, 32 of id and 48 of name,
    // 88 in all. Version 2 adds 36 bytes for the live id, giving 124.
    ASSERT_EQ (v1.size(), 88u);
    ASSERT_EQ (v2.size(), 124u);
    EXPECT_EQ (std::string (v2.begin(), v2.begin() + 4), "CXSD");
    // Port 8765 is 0x223D, sent high byte first.
    EXPECT_EQ (v2[5], 0x22);
    EXPECT_EQ (v2[6], 0x3D);
    EXPECT_EQ (v1[7], 1);
    // Version 2 sets four flag bits for this sample, 15 in total, where version 1 sends just the
    // control bit.
    EXPECT_EQ (v2[7], 1 + 2 + 4 + 8);

    const auto one = decoded (v1);
    EXPECT_EQ (one.version, 1);
    EXPECT_EQ (one.instanceId, a.instanceId.substr (0, 32));
    EXPECT_EQ (one.name, a.name);
    EXPECT_EQ (one.port, 8765);
    EXPECT_TRUE (one.acceptsControl);
    EXPECT_FALSE (one.openViewers);
    EXPECT_TRUE (one.liveId.empty());

    const auto two = decoded (v2);
    EXPECT_EQ (two.version, 2);
    EXPECT_TRUE (two.openViewers);
    EXPECT_EQ (two.liveId, "set-42");
    EXPECT_TRUE (two.liveIsSetlist);
    // The full 36-byte id must still match the 32 bytes that travelled, or a machine would list
    // itself as another host. An empty id matches nothing.
    EXPECT_TRUE (esMiAnuncio (two, a.instanceId));
    EXPECT_FALSE (esMiAnuncio (two, "someone-else"));
    EXPECT_FALSE (esMiAnuncio (two, ""));
}

TEST (DiscoveryDatagram, MalformedDatagramsAreRefusedAndLeaveTheOutputAlone)
{
    const auto v1 = encodeAnnouncement (sample());
    const auto v2 = encodeAnnouncementV2 (sample());
    struct Case { const char* what; std::vector<uint8_t> bytes; };
    auto with = [] (std::vector<uint8_t> b, size_t at, uint8_t value) { b.at (at) = value; return b; };
    auto resized = [] (std::vector<uint8_t> b, size_t n) { b.resize (n); return b; };
    // Size and version must agree, so a valid version number with the other version's size is
    // refused. Port 0 needs both bytes 5 and 6 cleared, and a zero at byte 8 makes the id empty.
    const Case cases[] = {
        { "124 bytes, version 1", with (v2, 4, 1) },
        { "88 bytes, version 2", with (v1, 4, 2) },
        { "version 3", with (v2, 4, 3) },
        { "other size", resized (v1, 87) },
        { "bigger size", resized (v2, 125) },
        { "bad magic", with (v1, 0, 'X') },
        { "port 0", with (with (v1, 5, 0), 6, 0) },
        { "empty id", with (v2, 8, 0) },
    };
    for (const auto& c : cases)
    {
        Announcement out;
        // A marker that a refused datagram must leave in place: the output is to be written only
        // once the whole input has passed.
        out.name = "untouched";
        EXPECT_FALSE (decodeAnnouncement (c.bytes.data(), c.bytes.size(), out)) << c.what;
        EXPECT_EQ (out.name, "untouched") << c.what;
    }
    Announcement out;
    EXPECT_FALSE (decodeAnnouncement (nullptr, 88, out));
}

TEST (DiscoveryDatagram, LiveIdsOutsideTheAlphabetAreDroppedAndEmptyOnesNotSent)
{
    auto bytes = encodeAnnouncementV2 (sample());
    // Byte 90 is the third character of the live id, so "set-42" becomes "se -42". That drops the
    // id and its setlist flag, but the rest of the datagram still counts.
    bytes[88 + 2] = ' ';
    const auto a = decoded (bytes);
    EXPECT_TRUE (a.liveId.empty());
    EXPECT_FALSE (a.liveIsSetlist);
    EXPECT_TRUE (a.openViewers);

    auto empty = sample();
    empty.liveId.clear();
    const auto v2 = encodeAnnouncementV2 (empty);
    // The sample still says liveIsSetlist, yet both live bits stay clear, as they mean nothing
    // without an id.
    EXPECT_EQ (v2[7] & 0x0C, 0);
    for (size_t i = 88; i < 124; ++i)
        EXPECT_EQ (v2[i], 0) << i;

    EXPECT_TRUE (isValidLiveId ("a.b:c_d-9"));
    EXPECT_FALSE (isValidLiveId (std::string (37, 'a')));
    EXPECT_TRUE (isValidLiveId (std::string (36, 'a')));
}

TEST (DiscoveryDatagram, NamesAreCutAtACharacterBoundary)
{
    auto a = sample();
    std::string twoByte;
    for (int i = 0; i < 30; ++i)
        twoByte += "\xc3\xa9"; // é
    a.name = twoByte;
    // Thirty two-byte characters are 60 bytes; the cut at 48 falls between two of them, so 24
    // whole characters remain.
    EXPECT_EQ (decoded (encodeAnnouncement (a)).name, twoByte.substr (0, 48));

    // A three-byte character starting at index 46 does not fit: 46 bytes travel.
    a.name = std::string (46, 'x') + "\xe2\x82\xac" + "tail";
    EXPECT_EQ (decoded (encodeAnnouncement (a)).name, std::string (46, 'x'));

    struct Case { std::string in, out; };
    const Case trims[] = {
        { "ab\xe2\x82", "ab" },         // first two bytes of a three-byte character
        { "ab\xe2\x82\xac", "ab\xe2\x82\xac" },
        { "ab\xc3", "ab" },
        { "\x82\x82", "\x82\x82" },     // nothing but continuation bytes: left alone
        { "", "" },
        { "a\xf0\x9f\x8e", "a" },
    };
    for (const auto& c : trims)
    {
        auto s = c.in;
        quitarCaracterIncompletoAlFinal (s);
        EXPECT_EQ (s, c.out);
    }
}

TEST (DiscoveryHostList, VersionTwoDataOutlivesVersionOneWithinTheGrace)
{
    auto v2 = sample();
    v2.version = 2;
    auto v1 = v2;
    // The copy keeps its live id and open viewers, so what happens below depends on the version
    // number and not on empty fields.
    v1.version = 1;
    auto list = applyAnnouncement ({}, v2, "10.0.0.2", 0, 3000);
    list = applyAnnouncement (list, v1, "10.0.0.2", 2000, 3000);
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].liveId, "set-42");
    EXPECT_TRUE (list[0].openViewers);
    EXPECT_EQ (list[0].lastSeenMs, 2000);

    // The grace runs from the last version-2 datagram at 0, not from the version-1 one at 2000:
    // 3001 ms is past the 3000 allowed, so the newer data goes.
    list = applyAnnouncement (list, v1, "10.0.0.2", 3001, 3000);
    EXPECT_TRUE (list[0].liveId.empty());
    EXPECT_FALSE (list[0].openViewers);
    EXPECT_FALSE (list[0].heardV2);
}

TEST (DiscoveryHostList, ExpiryAtTheTimeoutEdgeAndStaleVersionTwoData)
{
    auto a = sample();
    a.version = 2;
    auto list = applyAnnouncement ({}, a, "10.0.0.2", 0, 3000);
    // An age equal to the timeout still counts as alive; one millisecond more removes the host.
    EXPECT_EQ (expireHosts (list, 3000, 3000).size(), 1u);
    EXPECT_TRUE (expireHosts (list, 3001, 3000).empty());

    auto v1 = a;
    v1.version = 1;
    list = applyAnnouncement (list, v1, "10.0.0.2", 2500, 3000);
    // Two ages are judged apart. The host was heard 1000 ms ago and stays, but its version-2 data
    // is 3500 ms old and is cleared.
    const auto kept = expireHosts (list, 3500, 3000);
    ASSERT_EQ (kept.size(), 1u);
    EXPECT_TRUE (kept[0].liveId.empty());
    EXPECT_FALSE (kept[0].heardV2);
}

TEST (DiscoveryHostList, SortedByNameThenIdAndComparedOnWhatThePageShows)
{
    auto host = [] (std::string id, std::string name) { Announcement a; a.instanceId = std::move (id); a.name = std::move (name); a.port = 1; return a; };
    HostList list;
    list = applyAnnouncement (list, host ("b", "Band B"), "1", 0, 3000);
    list = applyAnnouncement (list, host ("z", "Band"), "2", 0, 3000);
    list = applyAnnouncement (list, host ("a", "Band"), "3", 0, 3000);
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].instanceId, "a");
    EXPECT_EQ (list[1].instanceId, "z");
    EXPECT_EQ (list[2].instanceId, "b");

    auto fresher = applyAnnouncement (list, host ("a", "Band"), "3", 900, 3000);
    // Only the time last seen has changed, which is no reason to redraw the page.
    EXPECT_FALSE (listsDiffer (list, fresher));
    auto opened = fresher;
    opened[0].openViewers = true;
    EXPECT_TRUE (listsDiffer (fresher, opened));
}

TEST (DiscoveryHostList, AFloodOfForgedHostsIsCappedInAllAndPerAddress)
{
    auto host = [] (std::string id, std::string name) { Announcement a; a.instanceId = std::move (id); a.name = std::move (name); a.port = 1; return a; };
    HostList list;
    // One address forging many hosts lists only a few of them.
    for (int i = 0; i < 50; ++i)
        list = applyAnnouncement (list, host ("f" + std::to_string (i), "Fake " + std::to_string (i)), "10.0.0.66", i, 3000);
    EXPECT_EQ (list.size(), maxHostsPerAddress);
    // Forged from many addresses: the list stops growing, and a host already there stays and is refreshed.
    list = applyAnnouncement (list, host ("real", "Real band"), "10.0.0.2", 100, 3000);
    // Each address here is used once, 80 blocks of 250, so the limit per address plays no part and
    // the total limit is what stops the list.
    for (int i = 0; i < 20000; ++i)
        list = applyAnnouncement (list, host ("g" + std::to_string (i), "G"), "10.1." + std::to_string (i / 250) + "." + std::to_string (i % 250), 200, 3000);
    EXPECT_EQ (list.size(), maxHosts);
    // A full list must still accept news of a host it already holds. The new name starts with "A",
    // which sorts before "Fake" and "G" and moves the entry to the front.
    list = applyAnnouncement (list, host ("real", "A real band"), "10.0.0.2", 300, 3000);
    ASSERT_EQ (list.size(), maxHosts);
    // The renamed host moved to its sorted place.
    EXPECT_EQ (list.front().instanceId, "real");
    EXPECT_EQ (list.front().lastSeenMs, 300);
    EXPECT_TRUE (std::is_sorted (list.begin(), list.end(), [] (const DiscoveredHost& x, const DiscoveredHost& y)
    {
        return x.name != y.name ? x.name < y.name : x.instanceId < y.instanceId;
    }));
}
