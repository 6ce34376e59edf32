/*
 * Tests the running order of an event, where annotations such as pauses sit between songs and must
 * keep their place when the song list changes. An annotation remembers the song it follows, an
 * index and optionally a snapshot of the song list at that time; ordenDelEvento uses these to find
 * its new place and returns refreshed records. Moving, promoting and demoting are checked through
 * the same records. Expected results are written as short texts, so a failure shows the whole
 * order at once.
 */
#include "core/song/EventRunningOrder.h"

#include "NumberedIds.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

namespace eventrunningorder
{

using namespace corvantix::planeacion;

namespace
{
    using corvantix::testing::numbered;

    // The snapshot is the song list as it was when the annotation was anchored. The anchor index
    // is the number of songs that stood before it, so 0 means ahead of the first song.
    AnotacionAnclada nota (std::string id, std::optional<std::string> song, int anchorIndex, int orderIndex = 0,
                           std::optional<Canciones> snapshot = std::nullopt)
    {
        return { std::move (id), "pausa", std::move (song), anchorIndex, orderIndex, std::move (snapshot) };
    }

    /** The running order as text: songs by id, annotations as [id]. */
    std::string texto (const OrdenDelEvento& o)
    {
        std::string out;
        // Type 0 is a song and anything else is shown as an annotation. Both arms of the inner
        // conditional are strings, so the plus signs join text rather than move a character
        // pointer.
        for (const auto& i : o.items)
            out += (out.empty() ? "" : " ") + (i.tipo == 0 ? i.songId : std::string ("[") + i.anotacionId + "]");
        return out;
    }

    /** Where each annotation lies, as "id@anchorIndex.orderIndex". */
    std::string anclas (const Anotaciones& list)
    {
        std::string out;
        for (const auto& a : list)
            out += (out.empty() ? "" : " ") + a.id + "@" + std::to_string (a.anchorIndex) + "." + std::to_string (a.orderIndex);
        return out;
    }

    const Canciones kABCD { "A", "B", "C", "D" };
}

//==============================================================================
struct PlaceRow { const char* name; Canciones songs; AnotacionAnclada note; std::string expected; };
class RunningOrderPlaces : public ::testing::TestWithParam<PlaceRow> {};

TEST_P (RunningOrderPlaces, ReanchorsWhereTheAnnotationBelongs)
{
    const auto& r = GetParam();
    EXPECT_EQ (texto (ordenDelEvento (r.songs, { r.note })), r.expected) << r.name;
}

// A valid snapshot comes first: the annotation follows its song, or the nearest earlier one that
// survives, or goes to the front. The snapshot is ignored if the index lies past its end or the
// song at that position is not the anchor; then the song id decides. Without a matching song the
// annotation goes after index - 1 songs, kept within the list: 2 gives "A [m] B C D" and 9 gives
// the end. For repeated songs, position 4 in A B A B is the second B, which stays the second B
// after X is inserted.
INSTANTIATE_TEST_SUITE_P (Rows, RunningOrderPlaces, ::testing::Values (
    PlaceRow { "songs reordered: still after B", { "C", "A", "B", "D" }, nota ("m", "B", 2, 0, kABCD), "C A B [m] D" },
    PlaceRow { "B removed: after A", { "A", "C", "D" }, nota ("m", "B", 2, 0, kABCD), "A [m] C D" },
    PlaceRow { "A and B removed: before every song", { "C", "D" }, nota ("m", "B", 2, 0, kABCD), "[m] C D" },
    PlaceRow { "snapshot at index 0", kABCD, nota ("m", std::nullopt, 0, 0, kABCD), "[m] A B C D" },
    PlaceRow { "no snapshot, by song id", kABCD, nota ("m", "B", 2), "A B [m] C D" },
    PlaceRow { "no snapshot, no id, index 2", kABCD, nota ("m", std::nullopt, 2), "A [m] B C D" },
    PlaceRow { "no snapshot, no id, index 1", kABCD, nota ("m", std::nullopt, 1), "[m] A B C D" },
    PlaceRow { "no snapshot, no id, index 9", kABCD, nota ("m", std::nullopt, 9), "A B C D [m]" },
    PlaceRow { "no snapshot, negative index", kABCD, nota ("m", std::nullopt, -5), "[m] A B C D" },
    PlaceRow { "song gone: after the one before it", { "A", "B", "D" }, nota ("m", "X", 3), "A B [m] D" },
    PlaceRow { "snapshot that disagrees with the id is ignored", kABCD, nota ("m", "C", 2, 0, kABCD), "A B C [m] D" },
    PlaceRow { "snapshot index past its end is ignored", kABCD, nota ("m", "B", 7, 0, Canciones { "A", "B" }), "A B [m] C D" },
    PlaceRow { "repeated songs: the nearest B", { "A", "B", "A", "B" }, nota ("m", "B", 4), "A B A B [m]" },
    PlaceRow { "repeated songs in a snapshot map in order", { "A", "B", "X", "A", "B" },
               nota ("m", "B", 4, 0, Canciones { "A", "B", "A", "B" }), "A B X A B [m]" },
    PlaceRow { "no songs", {}, nota ("m", "B", 2, 0, kABCD), "[m]" }), corvantix::testing::RowName {});

TEST (RunningOrder, ReanchoredRecordsAndTheChangedFlag)
{
    const auto o = ordenDelEvento ({ "C", "A", "B", "D" }, { nota ("m", "B", 2, 0, kABCD) });
    ASSERT_EQ (o.anotaciones.size(), 1u);
    // B is now third, so the index goes from 2 to 3 and the snapshot is replaced by the current
    // list.
    EXPECT_EQ (o.anotaciones[0], nota ("m", "B", 3, 0, Canciones { "C", "A", "B", "D" }));
    EXPECT_TRUE (o.cambiado);
    // An annotation has no song index, hence -1, and its song id stays empty.
    EXPECT_EQ (o.items[3], (ItemDelOrden { 1, -1, "", "m" }));
    EXPECT_EQ (o.items[0], (ItemDelOrden { 0, 0, "C", "" }));

    // Feeding the refreshed records back in must change nothing, otherwise each load would look
    // like an edit.
    EXPECT_FALSE (ordenDelEvento ({ "C", "A", "B", "D" }, o.anotaciones).cambiado) << "already re-anchored";
    EXPECT_TRUE (ordenDelEvento (kABCD, { nota ("m", "B", 2, 0, std::nullopt) }).cambiado) << "the snapshot was absent";
}

TEST (RunningOrder, SamePlaceSortsByIndicesThenId)
{
    // The three share anchor index 1, so the order index puts "y" first and the id settles the tie
    // between "x" and "z". The order indices are then renumbered 0, 1, 2 without duplicates.
    const auto o = ordenDelEvento (kABCD, { nota ("z", "A", 1, 1), nota ("y", "A", 1, 0), nota ("x", "A", 1, 1) });
    EXPECT_EQ (texto (o), "A [y] [x] [z] B C D");
    EXPECT_EQ (anclas (o.anotaciones), "y@1.0 x@1.1 z@1.2");
}

TEST (RunningOrder, AnchorAtTheEnd)
{
    // "m1" and "m2" both end up after D, the second because its index 9 is cut down to the end.
    // The next free order index there is therefore 2, and "m3" after A does not count.
    const auto a = anclaAlFinal (kABCD, { nota ("m1", "D", 4), nota ("m2", std::nullopt, 9), nota ("m3", "A", 1) });
    EXPECT_EQ (a, (Ancla { "D", 4, 2, kABCD }));
    EXPECT_EQ (anclaAlFinal ({}, {}), (Ancla { std::nullopt, 0, 0, {} }));
}

TEST (RunningOrder, MovingAnAnnotation)
{
    const Canciones songs { "A", "B", "C" };
    const Anotaciones notes { nota ("m0", std::nullopt, 0), nota ("m1", "A", 1), nota ("m2", "B", 2) };
    // The target is a position in the mixed list once the moved annotation has been taken out.
    // That leaves A m1 B m2 C, and position 4 falls between "m2" and C. Positions outside the
    // list, like 9 and -3 below, go to the nearest end.
    EXPECT_EQ (anclas (moverAnotacion (songs, notes, "m0", 4)), "m1@1.0 m2@2.0 m0@2.1") << "after B";
    EXPECT_EQ (anclas (moverAnotacion (songs, notes, "m0", 9)), "m1@1.0 m2@2.0 m0@3.0") << "after C";
    EXPECT_EQ (anclas (moverAnotacion (songs, notes, "m2", -3)), "m2@0.0 m0@0.1 m1@1.0") << "before every song";
    // An unknown id leaves the order as it was.
    EXPECT_EQ (anclas (moverAnotacion (songs, notes, "nope", 1)), "m0@0.0 m1@1.0 m2@2.0");
}

TEST (RunningOrder, PromotingAnAnnotationToASong)
{
    const Canciones songs { "A", "B", "C" };
    const Anotaciones notes { nota ("m1", "A", 1), nota ("m2", "A", 1, 1), nota ("m3", "B", 2) };
    // The order A m1 m2 B m3 C becomes A N m2 B m3 C. "m2" stood right behind "m1" and now follows
    // the new song N, and "m3" moves up by one because a song was added before it.
    const auto p = promoverAnotacion (songs, notes, "m1", "N");
    EXPECT_EQ (p.canciones, (Canciones { "A", "N", "B", "C" }));
    EXPECT_EQ (p.indice, 1);
    EXPECT_EQ (anclas (p.anotaciones), "m2@2.0 m3@3.0");
    EXPECT_EQ (p.anotaciones[0].anchorSongId, "N");
    EXPECT_EQ (p.anotaciones[0].anchorSongOrder, p.canciones) << "every snapshot is the complete new list";

    // With no annotation to replace, the song is appended and the existing annotations stay put.
    const auto unknown = promoverAnotacion (songs, notes, "zz", "N");
    EXPECT_EQ (unknown.canciones, (Canciones { "A", "B", "C", "N" }));
    EXPECT_EQ (unknown.indice, 3);
    EXPECT_EQ (anclas (unknown.anotaciones), "m1@1.0 m2@1.1 m3@2.0");
}

TEST (RunningOrder, DemotingASongToAnAnnotation)
{
    const Canciones songs { "A", "B", "C" };
    const Anotaciones notes { nota ("m1", "A", 1), nota ("m2", "B", 2) };
    // The order A m1 B m2 C becomes A m1 t m2 C. The annotation takes the place of B, so its own
    // anchor in the template is overridden, and "m2", which has lost its song, follows it behind
    // A.
    const auto d = degradarCancion (songs, notes, "B", nota ("t", std::nullopt, 0));
    EXPECT_TRUE (d.degradada);
    EXPECT_EQ (d.canciones, (Canciones { "A", "C" }));
    EXPECT_EQ (anclas (d.anotaciones), "m1@1.0 t@1.1 m2@1.2");
    EXPECT_EQ (d.anotaciones[1].anchorSongOrder, d.canciones);
    EXPECT_EQ (d.anotaciones[1].kind, "pausa");

    // Both copies of B are removed, but the annotation appears once, at the place of the first.
    const auto twice = degradarCancion ({ "B", "A", "B" }, {}, "B", nota ("t", std::nullopt, 0));
    EXPECT_EQ (twice.canciones, (Canciones { "A" }));
    EXPECT_EQ (anclas (twice.anotaciones), "t@0.0") << "only the first removed song leaves the template";

    // A song that is not in the list changes nothing, and the template is not added.
    const auto none = degradarCancion (songs, notes, "Z", nota ("t", std::nullopt, 0));
    EXPECT_FALSE (none.degradada);
    EXPECT_EQ (none.canciones, songs);
    EXPECT_EQ (anclas (none.anotaciones), "m1@1.0 m2@2.0");
}

TEST (RunningOrder, LongSnapshotsMapWithoutTheFullTable)
{
    Canciones antes, ahora;
    for (int i = 0; i < 5000; ++i)
        antes.push_back (numbered ("s", i));
    ahora = antes;
    std::reverse (ahora.begin(), ahora.end());
    // Position 11 of the snapshot is "s10", counting from "s0". Matching two lists of 5000 songs
    // pair by pair would take a table of 25 million cells, and the anchor still has to be found
    // after a complete reversal.
    const auto o = ordenDelEvento (ahora, { nota ("m", "s10", 11, 0, antes) });
    EXPECT_EQ (o.anotaciones[0].anchorSongId, "s10");
}

} // namespace eventrunningorder
