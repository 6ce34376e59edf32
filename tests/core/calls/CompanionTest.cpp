/*
 * Checks the bundles built for companion devices: set lists, events, the versions of an event's
 * songs, and the choice of songs to drop when a bundle is too heavy. Most tests go through the
 * gateway by method name, so the reading of the payload is covered together with the building. The
 * bundles carry a hash of their own text, which makes key order, number form and omitted keys part
 * of what must stay stable.
 */
#include "core/calls/Companion.h"
#include "core/calls/Gateway.h"

#include <gtest/gtest.h>

namespace
{
    using namespace corvantix::companion;
    using nlohmann::json;

    // Calls the method through the gateway and unwraps the envelope. The failed check prints the
    // whole envelope, which holds the error text of a call that went wrong.
    json invoke (const char* method, const json& payload)
    {
        const auto r = corvantix::cloud::invokeMethod (method, payload);
        EXPECT_EQ (r["ok"], true) << r.dump();
        return r["result"];
    }

    using Q = std::vector<std::uint64_t>;
}

TEST (Companion, HashIsDjb2InBase36)
{
    EXPECT_EQ (hashBundle ("abc"), "3772q3");
    // With no characters to mix in, the hash is the djb2 seed itself: 5381 = 4*1296 + 5*36 + 17,
    // and 17 is the digit h.
    EXPECT_EQ (hashBundle (""), "45h");   // 5381
    const auto vacio = invoke ("companionBuildBundle", json::object());
    // The hash covers the compact text of the bundle before the hash is added, with its keys in
    // alphabetical order. An extra key, such as items in the event bundle, therefore changes it
    // even when its list is empty.
    EXPECT_EQ (vacio["hash"], hashBundle (R"({"setlistId":"","setlistName":"","songs":[]})"));
    const auto evento = invoke ("companionBuildEventBundle", json::object());
    EXPECT_EQ (evento["hash"], hashBundle (R"({"items":[],"setlistId":"","setlistName":"","songs":[]})"));
}

TEST (Companion, SongsToTrim)
{
    struct Row { Q pesos; std::uint64_t tope; Q quitar; };
    // Each row holds the weights, the limit and the indexes to remove, in order of removal. The
    // heaviest goes first and, among equals, the one with the higher index. The limit is not met
    // by the bare sum: a single 7 fits in 9 but not in 8, and of three fives two must go to get
    // under 10.
    for (const auto& r : { Row { { 10, 20, 30 }, 100, {} }, Row { { 10, 20, 30 }, 40, { 2 } }, Row { { 10, 20, 30 }, 20, { 2, 1 } },
                           Row { { 5, 5, 5 }, 10, { 2, 1 } }, Row { { 7 }, 9, {} }, Row { { 7 }, 8, { 0 } }, Row { { 7, 8 }, 1, { 1, 0 } },
                           Row { {}, 0, {} } })
        EXPECT_EQ (cancionesARecortar (r.pesos, r.tope), r.quitar);
    // The text weight counts as nothing but keeps its place, so the indexes still match the
    // caller's list: 6.7 at index 2 goes first, then 5 at index 0, then "x". Without topeBytes
    // everything is removed here.
    EXPECT_EQ (invoke ("companionCancionesARecortar", json::parse (R"({"pesos":[5,"x",6.7]})")), json::parse (R"({"quitar":[2,0,1]})"));
    // Numbers out of range are held instead of wrapping. Were -4 or the limit of -1 turned into
    // huge unsigned values, the order would flip or nothing would be removed.
    EXPECT_EQ (invoke ("companionCancionesARecortar", json::parse (R"({"pesos":[1e300,-4],"topeBytes":-1})")), json::parse (R"({"quitar":[0,1]})"));
}

TEST (Companion, SetListBundle)
{
    // songIds sets the order and the repetition: "a" is listed twice and gives two equal songs,
    // while the unknown "x" and the number 4 give none. The text "nada" among the songs is skipped
    // as well.
    const auto r = invoke ("companionBuildBundle", json::parse (R"({"setlistId":"s","songIds":["a","x","a",4],"songs":["nada",{"songId":"a","title":"Canci\u00f3n",
        "songKey":"G","bpm":120,"pitch":-2,"sections":[{"id":"s1","name":"Verso","type":"Verso 1","color":""}],
        "entries":[{"id":"e1","sectionId":"s1"},{"id":"e2","isClick":true},{"id":"e3","sectionId":"zz"},{"id":"e4","isClick":"true"},{"id":"e5","isClick":1}],
        "repeats":{"a":3,"b":1,"c":2.5,"d":"4"},"chords":{"s1":"G D","n":3},"unlinked":[{"id":"u","name":"Tag","repeats":1},{"id":"v","repeats":2}]},
        {"songId":"b","sections":[{"id":"q","name":"Coro","type":"Coro","color":"#f00"}]}]})"));
    ASSERT_EQ (r["songs"].size(), 2u);
    EXPECT_EQ (r["songs"][0], r["songs"][1]);
    const auto& s = r["songs"][0];
    // soundingKey is the song's key as given; the pitch of -2 is not applied to it.
    EXPECT_EQ (s["soundingKey"], "G");
    EXPECT_FALSE (s.contains ("artist"));
    // Compared as text because the JSON library treats 120 and 120.0 as equal, while the hash is
    // taken from the text and would tell them apart.
    EXPECT_EQ (s["bpm"].dump(), "120.0");
    // Only a whole number above 1 is kept: the 1 says nothing, and 2.5 and the text "4" are not
    // counts.
    EXPECT_EQ (s["repeats"], json::parse (R"({"a":3})"));
    EXPECT_EQ (s["chords"], json::parse (R"({"s1":"G D"})"));
    EXPECT_EQ (s["notes"], json::object());
    EXPECT_EQ (s["arrangement"][0], json::parse (R"({"color":"#666","entryId":"e1","kind":"section","name":"Verso","sectionId":"s1","type":"Verso 1"})"));
    EXPECT_EQ (s["arrangement"][1], json::parse (R"({"chords":"","color":"#3b82f6","entryId":"e2","kind":"click","name":"Click","note":"","sectionId":null,"type":"CLICK"})"));
    // An entry whose section is unknown stays in the arrangement with an empty name and the
    // default colour, so the order and number of entries hold.
    EXPECT_EQ (s["arrangement"][2], json::parse (R"({"color":"#666","entryId":"e3","kind":"section","name":"","sectionId":"zz","type":""})"));
    // Only the boolean true makes a click; the text "true" and the number 1 leave the entry a
    // section.
    EXPECT_EQ (s["arrangement"][3]["kind"], "section");
    EXPECT_EQ (s["arrangement"][4]["kind"], "section");
    EXPECT_EQ (s["unlinkedBlocks"], json::parse (R"([{"chords":"","id":"u","name":"Tag","note":""},{"chords":"","id":"v","name":"","note":"","repeats":2}])"));

    // a song without entries is arranged by its sections
    const auto b = invoke ("companionBuildBundle", json::parse (R"({"songIds":["b"],"songs":[{"songId":"b","artist":" ","sections":[{"id":"q","name":"Coro","type":"Coro","color":"#f00"}]}]})"));
    EXPECT_EQ (b["songs"][0]["arrangement"], json::parse (R"([{"color":"#f00","entryId":"q","kind":"section","name":"Coro","sectionId":"q","type":"Coro"}])"));
    // unlinkedBlocks and repeats are left out when there is nothing to tell, unlike notes, which
    // is written as an empty object.
    EXPECT_FALSE (b["songs"][0].contains ("unlinkedBlocks"));
    EXPECT_FALSE (b["songs"][0].contains ("repeats"));
    // A missing artist and one made of a space must not hash alike, so the two payloads differ in
    // that field alone.
    auto sinArtista = json::parse (R"({"songIds":["b"],"songs":[{"songId":"b"}]})");
    auto conBlanco = sinArtista;
    conBlanco["songs"][0]["artist"] = " ";
    EXPECT_NE (invoke ("companionBuildBundle", sinArtista)["hash"], invoke ("companionBuildBundle", conBlanco)["hash"]);
    // the same library gives the same hash on every run
    EXPECT_EQ (invoke ("companionBuildBundle", sinArtista)["hash"], invoke ("companionBuildBundle", sinArtista)["hash"]);
}

TEST (Companion, EventBundle)
{
    // The title of a moment falls back in steps. m1 has only blanks and no type, so it becomes
    // "Momento"; m3 has an empty title and takes its type, "pausa". m2 points to a song that is
    // not in the payload and gives no item.
    const auto r = invoke ("companionBuildEventBundle", json::parse (R"({"eventoId":"e","eventoName":"Culto","songIds":["a","b","a"],
        "anotaciones":[{"id":"m1","kind":"moment","title":" \t ","momentType":""},{"id":"m2","kind":"song","songId":"nada"},
                       {"id":"m3","kind":"moment","title":"","momentType":"pausa","anchorSongId":"a","anchorIndex":1}],
        "canciones":[{"songId":"a","title":"A","songKey":"C","bpm":90,"bloques":[{"id":"b1","nombre":"Coro","sectionId":"s1","chords":"C G","repeats":2},{"id":"b2","nombre":"Tag","repeats":1}]}]})"));
    EXPECT_EQ (r["setlistId"], "e");
    ASSERT_EQ (r["songs"].size(), 1u);
    const auto& s = r["songs"][0];
    EXPECT_EQ (s["soundingKey"], "C");
    EXPECT_EQ (s["pitch"], 0);
    // A block without chords still gets its key with an empty text, so each block of the song can
    // be looked up by id.
    EXPECT_EQ (s["chords"], json::parse (R"({"b1":"C G","b2":""})"));
    EXPECT_EQ (s["arrangement"][0]["repeats"], 2);
    EXPECT_FALSE (s["arrangement"][1].contains ("repeats"));
    EXPECT_TRUE (s["arrangement"][1]["sectionId"].is_null());

    std::vector<std::string> items;
    for (const auto& i : r["items"]) items.push_back (i["itemId"].get<std::string>() + "=" + (i["kind"] == "song" ? i["songId"] : i["title"]).get<std::string>());
    // the song b has no chart: no item; the song a twice: two items, listed once in songs
    EXPECT_EQ (std::count (items.begin(), items.end(), "c:0=a"), 1);
    // The number in the id is the position in songIds, counting the skipped b at position 1. The
    // second "a" is therefore c:2, not c:1, and the two appearances keep distinct ids.
    EXPECT_EQ (std::count (items.begin(), items.end(), "c:2=a"), 1);
    EXPECT_EQ (std::count (items.begin(), items.end(), "a:m1=Momento"), 1);
    EXPECT_EQ (std::count (items.begin(), items.end(), "a:m3=pausa"), 1);
    EXPECT_EQ (items.size(), 4u);
}

TEST (Companion, InvalidUtf8FailsTheCall)
{
    // The byte C3 opens a two-byte character and "(" cannot finish it. The failure must come back
    // in the envelope, not as an exception out of invokeMethod.
    const auto r = corvantix::cloud::invokeMethod ("companionBuildBundle", json ({ { "setlistName", "\xC3(" } }));
    EXPECT_EQ (r["ok"], false);
}

TEST (Companion, VersionsForEvent)
{
    // "solo" has a single version and is left out of the answer. In v2 the blocks b3 and b4 both
    // claim s1 and the first one wins, so the chords are Am and not F. No block covers s2, which
    // is why v2 is only "parcial" and entry 8 is missing from entradas.
    const auto r = invoke ("companionBuildVersionsForEvent", json::parse (R"({"canciones":[
        {"songId":"solo","versiones":[{"id":"v1"}]},
        {"songId":"a","versionDelDirectorId":"dir","secciones":[{"id":"s1","name":"Verso"},{"id":"s2","name":"Coro"}],
         "arreglo":[{"entryId":"7","sectionId":"s1","name":""},{"entryId":"8","sectionId":"s2","name":"Coro final"},
                    {"entryId":"c1","kind":"click","note":"cuenta"},{"entryId":"c2","kind":"click"},{"entryId":"c3","kind":"Click","sectionId":"s1"},{"entryId":"x"}],
         "versiones":[{"id":"dir","nombre":"Director","chordData":{"v":2,"blocks":[{"id":"b","sectionIds":["s1"]},{"id":"c","sectionIds":["s2"]}]}},
                      {"id":"v2","nombre":"Otra","autor":"","chordData":{"v":2,"blocks":[{"id":"b1","name":" "},{"id":"b2","chordLyrics":"C G","repeatCount":3,"sectionIds":["zz"]},
                          {"id":"b3","name":" \t","sectionIds":["s1"],"chordLyrics":"Am","repeatCount":1},{"id":"b4","sectionIds":["s1"],"chordLyrics":"F"}]}}]}]})"));
    ASSERT_EQ (r["canciones"].size(), 1u);
    const auto& v = r["canciones"][0]["versiones"];
    ASSERT_EQ (v.size(), 2u);
    // The director's own version covers both sections and is "completa", but its entradas stay
    // empty.
    EXPECT_EQ (v[0], json::parse (R"({"autor":null,"entradas":[],"esDelDirector":true,"id":"dir","nombre":"Director","sinVincular":[],"vinculada":"completa"})"));
    EXPECT_EQ (v[1]["autor"], "");
    EXPECT_EQ (v[1]["vinculada"], "parcial");
    // The click c1 is listed because it has a note; c2 has none and is not. c3 says "Click" with a
    // capital, so it is read as a section and gets the chords of s1.
    EXPECT_EQ (v[1]["entradas"], json::parse (R"([
        {"chords":"Am","color":"","entryId":"e:7","nombre":"Verso","note":"","sectionId":"s1","type":""},
        {"chords":"","color":"","entryId":"e:c1","nombre":"","note":"cuenta","sectionId":null,"type":""},
        {"chords":"Am","color":"","entryId":"e:c3","nombre":"Verso","note":"","sectionId":"s1","type":""}])"));
    // b1 has no section and b2 names one that does not exist, so both are unlinked. Lacking a
    // usable name, they are numbered.
    EXPECT_EQ (v[1]["sinVincular"], json::parse (R"([{"chords":"","id":"b1","nombre":"Bloque 1","note":""},{"chords":"C G","id":"b2","nombre":"Bloque 2","note":"","repeats":3}])"));
}
