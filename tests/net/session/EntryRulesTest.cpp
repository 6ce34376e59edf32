/*
 * Checks the rules that decide who gets into a session and what is served to them: attempt limits,
 * doors without a code, request parsing, viewer files, device passes and which connection gives up
 * its slot. Tests share no state; those that need a limiter, budget or pass store build their own.
 * Times go in as plain millisecond arguments, so windows and blocks of a minute are crossed
 * without sleeping. Most rules are called directly with literal input, and tables of cases pin
 * their edges.
 */
#include "core/net/SlotShare.h"
#include "net/session/AccessCode.h"
#include "net/session/DevicePasses.h"
#include "net/session/EntryRules.h"
#include "net/session/SessionRequest.h"

#include <gtest/gtest.h>

#include <set>

using namespace corvantix::net;

namespace
{
// In order: failures that trigger a block, window length in ms, block length in ms, and the most
// keys remembered.
LimitadorDeIntentos wrongCodes() { return LimitadorDeIntentos ({ 15, 60000.0, 30000.0, 256 }); }
}

TEST (AttemptLimiter, FifteenthEventBlocksForThirtySeconds)
{
    auto l = wrongCodes();
    // Failures 1 to 14 fall at 1000 to 1013 and return false, because the return value tells
    // whether this failure brought the block.
    for (int i = 0; i < 14; ++i)
        EXPECT_FALSE (l.anotarFallo ("a", 1000.0 + i));
    EXPECT_FALSE (l.estaBloqueado ("a", 1014.0));
    // The fifteenth comes 1000 ms after the first, well inside the window. The block runs from
    // this failure, not from the first: 2000 + 30000 = 32000, and at exactly 32000 the key is free
    // again.
    EXPECT_TRUE (l.anotarFallo ("a", 2000.0));
    EXPECT_TRUE (l.estaBloqueado ("a", 2000.0));
    EXPECT_TRUE (l.estaBloqueado ("a", 31999.0));
    EXPECT_FALSE (l.estaBloqueado ("a", 32000.0));
    EXPECT_FALSE (l.estaBloqueado ("other", 2000.0));
}

TEST (AttemptLimiter, WindowRestartsAfterSixtySeconds)
{
    auto l = wrongCodes();
    for (int i = 0; i < 14; ++i)
        l.anotarFallo ("a", 0.0);
    // The window opened at 0, so 60001 lies past its 60000 ms. Had the count carried on, this
    // would be the fifteenth failure and return true; instead it becomes the first of a new
    // window.
    EXPECT_FALSE (l.anotarFallo ("a", 60001.0));
    ASSERT_NE (l.registro ("a"), nullptr);
    EXPECT_EQ (l.registro ("a")->intentos, 1);
    EXPECT_EQ (l.registro ("a")->inicioMs, 60001.0);
}

TEST (AttemptLimiter, FullTableEvictsOldestCountingThenEarliestBlockEnd)
{
    auto counting = wrongCodes();
    // k7 starts at 50 while the rest start at 100 + i. It is neither the first nor the last
    // inserted, so its removal shows that eviction goes by time, not by insertion order.
    for (int i = 0; i < 256; ++i)
        counting.anotarFallo ("k" + std::to_string (i), 100.0 + (i == 7 ? -50.0 : i));
    counting.anotarFallo ("new", 500.0);
    EXPECT_EQ (counting.claves(), 256u);
    EXPECT_EQ (counting.registro ("k7"), nullptr);
    EXPECT_NE (counting.registro ("k0"), nullptr);

    // With a limit of 1 each first failure blocks at once, so the full table holds no entry that
    // is merely counting. k9 is blocked until 30010 and the others until 30100 or later, so k9
    // makes room for the new key.
    LimitadorDeIntentos blocked ({ 1, 60000.0, 30000.0, 256 });
    for (int i = 0; i < 256; ++i)
        blocked.anotarFallo ("k" + std::to_string (i), i == 9 ? 10.0 : 100.0 + i);
    blocked.anotarFallo ("new", 500.0);
    EXPECT_EQ (blocked.registro ("k9"), nullptr);
    EXPECT_TRUE (blocked.estaBloqueado ("new", 500.0));
}

TEST (AttemptLimiter, EntriesAreCountedAndRefusedWhileBlocked)
{
    LimitadorDeIntentos l (reglasDeEntradasSinCodigo());
    // registrarEntrada answers 0 for an entry let in, 1 for the one that starts the block and 2
    // for one refused during it. Nineteen entries pass and the twentieth, at 200, gets 1.
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ (l.registrarEntrada ("a", 10.0 * i), 0);
    EXPECT_EQ (l.registrarEntrada ("a", 200.0), 1);
    const auto before = *l.registro ("a");
    // A refused entry leaves the record untouched. If it moved the block's end, a device that kept
    // retrying would never get back in.
    EXPECT_EQ (l.registrarEntrada ("a", 300.0), 2);
    EXPECT_EQ (l.registro ("a")->bloqueadoHastaMs, before.bloqueadoHastaMs);
    EXPECT_EQ (l.registro ("a")->intentos, before.intentos);
    EXPECT_EQ (l.registrarEntrada ("a", 200.0 + 30000.0), 0);
}

TEST (DoorRules, EachDoorAdmitsOnlyItsRoleWithoutCode)
{
    struct Case { bool open; const char* code; const char* role; bool viewer, control, projection; };
    // The last three columns are the answers of the three functions for that row. A single space
    // already counts as a code, roles are matched with their case, and no row is admitted by more
    // than one door.
    const Case cases[] = {
        { true, "", "viewer", true, false, false },
        { false, "", "viewer", false, false, false },
        { true, "ABC234", "viewer", false, false, false },
        { true, " ", "viewer", false, false, false },
        { true, "", "Viewer", false, false, false },
        { true, "", "controller", false, true, false },
        { true, "", "operador", false, false, true },
        { true, "", "pantalla", false, false, true },
        { true, "", "", false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.role) + "/" + c.code);
        EXPECT_EQ (puedeEntrarSinCodigo (c.open, c.code, c.role), c.viewer);
        EXPECT_EQ (puedeEntrarSinCodigoAControlar (c.open, c.code, c.role), c.control);
        EXPECT_EQ (puedeEntrarSinCodigoAProyectar (c.open, c.code, c.role), c.projection);
    }
    // The first argument decides: a known fixed role wins over the second one, while an empty or
    // unknown one gives an empty result and the second does not stand in for it.
    EXPECT_EQ (papelFijoSinCodigo ("pantalla", "controller"), "pantalla");
    EXPECT_EQ (papelFijoSinCodigo ("", "viewer"), "");
    EXPECT_EQ (papelFijoSinCodigo ("admin", "viewer"), "");
}

TEST (AccessCodes, SixCharactersOfTheAlphabetAndUnpredictable)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
    {
        const auto code = newAccessCode();
        ASSERT_EQ (code.size(), 6u);
        for (const char c : code)
            EXPECT_NE (accessCodeAlphabet.find (c), std::string_view::npos) << code;
        seen.insert (code);
    }
    // Random codes may repeat by chance, so up to four duplicates in 200 are tolerated.
    EXPECT_GT (seen.size(), 195u);
    EXPECT_TRUE (codesMatch ("ABC234", "ABC234"));
    EXPECT_FALSE (codesMatch ("ABC234", "ABC235"));
    EXPECT_FALSE (codesMatch ("ABC234", "ABC23"));
    // Plain equality is not enough: two empty strings are equal, yet they must not count as a
    // matching code.
    EXPECT_FALSE (codesMatch ("", ""));
}

TEST (LocalAddress, PrefersHomeRangesAndFallsBackToLoopback)
{
    EXPECT_EQ (pickLocalAddress ({ "10.0.0.5", "192.168.1.20" }), "192.168.1.20");
    // The 192.168 prefix does not win by itself: the 56 subnet ranks below a 172.20 address, while
    // below 137.1 beats an ordinary 192.168 address listed before it.
    EXPECT_EQ (pickLocalAddress ({ "192.168.56.1", "172.20.0.2" }), "172.20.0.2");
    EXPECT_EQ (pickLocalAddress ({ "127.0.0.1", "169.254.3.4" }), "127.0.0.1");
    EXPECT_EQ (pickLocalAddress ({ "192.168.1.20", "192.168.137.1" }), "192.168.137.1");
    // A public address, an octet above 255 and a three-part address are all passed over, which
    // leaves loopback.
    EXPECT_EQ (pickLocalAddress ({ "8.8.8.8", "300.1.1.1", "1.2.3" }), "127.0.0.1");
    // Equal rank keeps the order of the list, so the first one wins.
    EXPECT_EQ (pickLocalAddress ({ "10.1.1.1", "10.2.2.2" }), "10.1.1.1");
}

TEST (SessionRequests, CodeFromTokenOrPathAndTheWebSocketKey)
{
    // The token decodes to "ab c2 34", then loses its spaces and is put in capitals, giving
    // ABC234. The name keeps its space and its UTF-8 bytes. The header name matches in lower case
    // and its value is trimmed.
    auto r = parseSessionRequest ("GET /?name=Ana+Mar%C3%ADa&role=controller&token=ab+c2%2034 HTTP/1.1\r\n"
                                  "Host: x\r\nsec-websocket-key:  abc== \r\n\r\n");
    EXPECT_EQ (r.path, "/");
    // The literal is split because a hex escape takes every hex digit that follows it, and the
    // final "a" would be read as part of \xad.
    EXPECT_EQ (*r.name, "Ana Mar\xc3\xad" "a");
    EXPECT_EQ (*r.role, "controller");
    EXPECT_EQ (r.code, "ABC234");
    EXPECT_EQ (r.webSocketKey, "abc==");
    EXPECT_TRUE (isPagePath (r));

    r = parseSessionRequest ("GET /abc234 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE (r.isCodePath);
    EXPECT_EQ (r.code, "ABC234");
    EXPECT_TRUE (r.webSocketKey.empty());

    // A token beats a code in the path. It is not checked for length here, so the two-letter ZZ
    // comes through as it is.
    r = parseSessionRequest ("GET /abc234?token=zz HTTP/1.1\r\n\r\n");
    EXPECT_EQ (r.code, "ZZ");

    r = parseSessionRequest ("GET /assets/app.js HTTP/1.1\r\n\r\n");
    EXPECT_FALSE (isPagePath (r));
    EXPECT_TRUE (r.code.empty());
    EXPECT_FALSE (r.role.has_value());

    // Six characters long, but the hyphen keeps it from being taken for a code.
    r = parseSessionRequest ("GET /ab-234 HTTP/1.1\r\n\r\n");
    EXPECT_FALSE (r.isCodePath);

    // A header that only mentions the key in its value is not the key.
    r = parseSessionRequest ("GET / HTTP/1.1\r\nX-Note: Sec-WebSocket-Key: no\r\n\r\nSec-WebSocket-Key: body\r\n");
    // The real header name also appears after the blank line, where the body starts, and must not
    // be found there either.
    EXPECT_TRUE (r.webSocketKey.empty());
    // An escape with bad digits or cut short by the end of the text stays as written.
    EXPECT_EQ (urlDecode ("%zz%4"), "%zz%4");
}

#include "net/session/ViewerFiles.h"

TEST (ViewerManifest, OnlyAWellFormedListWithTheViewerIsAccepted)
{
    // Unknown keys such as "x" are ignored, and a file is permitted only by its exact name, case
    // included.
    const auto good = leerArchivosDelVisor (R"({"version": 1, "archivos": ["viewer.html", "assets/app.js"], "x": 2})");
    ASSERT_TRUE (good);
    EXPECT_TRUE (archivoDelVisorPermitido (*good, "assets/app.js"));
    EXPECT_FALSE (archivoDelVisorPermitido (*good, "assets/App.js"));

    // Each entry breaks one rule: the version must be the integer 1, the list must be an array of
    // strings that includes viewer.html, and no path may be absolute, climb with "..", hold a
    // backslash or have an empty segment.
    for (const char* bad : { R"({"version": 2, "archivos": ["viewer.html"]})", R"({"version": 1.0, "archivos": ["viewer.html"]})",
                             R"({"archivos": ["viewer.html"]})", R"({"version": 1, "archivos": ["index.html"]})",
                             R"({"version": 1, "archivos": ["viewer.html", "a/../b"]})", R"({"version": 1, "archivos": ["viewer.html", "/etc/passwd"]})",
                             R"({"version": 1, "archivos": ["viewer.html", "a\\b"]})", R"({"version": 1, "archivos": ["viewer.html", "a//b"]})",
                             R"({"version": 1, "archivos": ["viewer.html", 3]})", R"({"version": 1, "archivos": "viewer.html"})", "not json" })
        EXPECT_FALSE (leerArchivosDelVisor (bad)) << bad;
}

TEST (ViewerManifest, ContentTypesAndCaching)
{
    struct Case { const char* path; const char* type; const char* cache; };
    // Caching follows the path: files under assets/ may be kept for a year without asking again,
    // even when their type is unknown, so their content must not change under the same name. The
    // page itself is not stored, and the rest is revalidated.
    for (const auto& c : { Case { "assets/app.js", "text/javascript; charset=utf-8", "public, max-age=31536000, immutable" },
                           Case { "viewer.html", "text/html; charset=utf-8", "no-store" },
                           Case { "data.json", "application/json; charset=utf-8", "no-cache" },
                           Case { "assets/pack.tar.gz", "application/octet-stream", "public, max-age=31536000, immutable" },
                           Case { "v1.2/LICENSE", "application/octet-stream", "no-cache" },
                           Case { "Logo.PNG", "image/png", "no-cache" } })
    {
        const auto ext = extensionDe (c.path);
        EXPECT_EQ (mimeForExtension (ext), c.type) << c.path;
        EXPECT_EQ (cacheControlFor (c.path, ext), c.cache) << c.path;
    }
    // The dot belongs to the folder; only the last path segment can give an extension.
    EXPECT_EQ (extensionDe ("v1.2/LICENSE"), "");
}

TEST (PresupuestoDeFallos, IsSpentWithinItsSlidingWindowAndNeverBlocks)
{
    PresupuestoDeFallos budget ({ 4, 60000.0 });
    EXPECT_FALSE (budget.anotarFallo (0.0));
    EXPECT_FALSE (budget.anotarFallo (1000.0));
    EXPECT_FALSE (budget.anotarFallo (61500.0));   // the first two have left the window
    EXPECT_FALSE (budget.agotado (61500.0));
    EXPECT_FALSE (budget.anotarFallo (62000.0));
    EXPECT_FALSE (budget.anotarFallo (62500.0));
    EXPECT_TRUE (budget.anotarFallo (63000.0));     // 4 within 60 s
    EXPECT_TRUE (budget.agotado (63000.0));
    EXPECT_FALSE (budget.anotarFallo (63500.0));    // not counted while spent: never checked
    // The failure at 61500 is exactly 60000 ms old here and still counts; one millisecond later it
    // does not. The ones at 62000, 62500 and 63000 remain, so the next failure spends the budget
    // again. Had the one at 63500 been counted, four would still stand at 121501.
    EXPECT_TRUE (budget.agotado (121500.0));
    EXPECT_FALSE (budget.agotado (121501.0));       // the oldest left: one more may be checked
    EXPECT_TRUE (budget.anotarFallo (121501.0));

    // The default: what the attack of the worst case can get checked over a four-hour show.
    const PresupuestoDeFallos::Reglas show {};
    // The two checks hold the default from both sides. With a window of 60000 ms there are 240
    // windows in the show, so maxFallos would have to stay below about 36980 for the first and
    // above 9000 for the second.
    const double windows = 4.0 * 3600000.0 / show.ventanaMs;
    EXPECT_LT (windows * show.maxFallos / 887503681.0, 0.01);
    // 300 addresses, each at its own limit of 15 per 30 s, do not spend it.
    EXPECT_LT (300.0 * 15.0 * (show.ventanaMs / 30000.0), (double) show.maxFallos);
}

TEST (PasesDeDispositivo, KnowsWhatItIssuedAndReadsThemFromCookies)
{
    PasesDeDispositivo passes;
    const auto a = passes.emitir();
    const auto b = passes.emitir();
    EXPECT_EQ (a.size(), PasesDeDispositivo::longitud);
    EXPECT_NE (a, b);
    EXPECT_TRUE (passes.conoce (a));
    EXPECT_TRUE (passes.conoce (b));
    auto other = a;
    // Picks a digit that differs from the current one, so the altered pass can never equal the
    // original.
    other[0] = other[0] == '0' ? '1' : '0';
    EXPECT_FALSE (passes.conoce (other));
    EXPECT_FALSE (passes.conoce (""));
    EXPECT_FALSE (passes.conoce (a.substr (1)));
    for (size_t i = 0; i < PasesDeDispositivo::maxPases; ++i)
        passes.emitir();
    EXPECT_FALSE (passes.conoce (a));   // the oldest went
    passes.olvidarTodos();
    EXPECT_FALSE (passes.conoce (b));

    const std::string p (32, 'a');
    struct Case { std::string request; std::string pass; };
    // The header name ignores case and spaces around the pass are dropped, but the cookie's name
    // must match whole and its value must be exactly 32 characters, with capitals refused.
    const Case cases[] = {
        { "GET / HTTP/1.1\r\nCookie: corvantix_pase=" + p + "\r\n\r\n", p },
        { "GET / HTTP/1.1\r\ncookie:  x=1; corvantix_pase=" + p + " ; y=2\r\n\r\n", p },
        { "GET / HTTP/1.1\r\nCookie: corvantix_pase=" + p + "0\r\n\r\n", "" },            // too long
        { "GET / HTTP/1.1\r\nCookie: corvantix_pase=" + std::string (32, 'A') + "\r\n\r\n", "" },
        { "GET / HTTP/1.1\r\nCookie: xcorvantix_pase=" + p + "\r\n\r\n", "" },
        { "GET / HTTP/1.1\r\nX-Cookie: corvantix_pase=" + p + "\r\n\r\n", "" },
        { "GET /?Cookie: corvantix_pase=" + p + " HTTP/1.1\r\n\r\n", "" },                  // not a header
        { "GET / HTTP/1.1\r\n\r\nCookie: corvantix_pase=" + p + "\r\n", "" },              // after the header
    };
    for (const auto& c : cases)
        EXPECT_EQ (paseDeLaPeticion (c.request), c.pass) << c.request;

    // The new header goes in right after the status line and the others keep their place. Reading
    // the pass back from that answer closes the round trip.
    const auto answer = conCabecera ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", cabeceraDelPase (p));
    EXPECT_EQ (answer, "HTTP/1.1 101 Switching Protocols\r\nSet-Cookie: corvantix_pase=" + p
                       + "; Path=/; HttpOnly; SameSite=Strict\r\nUpgrade: websocket\r\n\r\n");
    EXPECT_EQ (paseDeLaRespuesta (answer), p);
}

TEST (QuienCedeElSitioConTope, NobodyIsRefusedAndTheOldestStallerGoes)
{
    using V = std::vector<std::string>;
    using B = std::vector<bool>;
    const B all (4, true);
    struct Case { V holders; B stalling; std::string newcomer; size_t slots, perAddress; int expected; };
    // Holders are listed oldest first; the result is the index of the one to close, or -1 when
    // nobody is. The cap per address is tried first, then the total number of slots.
    const Case cases[] = {
        { { "a", "b" }, all, "c", 3, 2, -1 },                      // room
        { { "a", "b", "a" }, all, "a", 9, 2, 0 },                  // its own address is full: its own oldest
        { { "b", "a", "a" }, all, "a", 9, 2, 1 },
        { { "b", "a", "c" }, all, "d", 3, 2, 0 },                  // full, all equal: the oldest of all
        { { "b", "a", "c" }, all, "a", 3, 2, 0 },                  // the newcomer's address holds as many: still the oldest
        { { "b", "a", "a" }, all, "c", 3, 4, 1 },                  // the address holding most gives way
        // A socket whose request is in never gives way, however old.
        { { "b", "a", "c" }, { false, true, true }, "d", 3, 2, 1 },
        { { "a", "b", "a" }, { false, true, true }, "a", 9, 2, 2 },  // its own next oldest
        { { "a", "a", "b" }, { false, false, true }, "a", 9, 2, -1 },  // all of its own answered: room left in all
        { { "a", "a", "b" }, { false, false, true }, "a", 3, 2, 2 },   // and none left: the staller
        { { "a", "a", "b" }, { false, false, true }, "c", 3, 4, 2 },   // the address with most stallers, not most sockets
        { { "a", "b" }, { false, false }, "c", 2, 2, -1 },            // every one answered: nobody is closed
    };
    for (const auto& c : cases)
    {
        // Counts the questions put to each holder, since the choice may ask about any one of them
        // at most once.
        std::vector<int> asked (c.holders.size(), 0);
        const auto stalls = [&] (size_t i) { ++asked[i]; return c.stalling[i]; };
        EXPECT_EQ (corvantix::net::quienCedeElSitioConTope (c.holders, stalls, c.newcomer, c.slots, c.perAddress), c.expected)
            << c.newcomer << " " << c.holders.size() << " " << c.slots;
        for (const int n : asked)
            EXPECT_LE (n, 1) << c.newcomer << " " << c.holders.size() << " " << c.slots;
    }
    // Under a flood of stallers from one address each, the choice looks at the oldest alone.
    const std::vector<std::string> flood { "a", "b", "c", "d" };
    // Four addresses tie with one staller each, so the first answer already settles it and the
    // other three are not asked.
    int looked = 0;
    EXPECT_EQ (corvantix::net::quienCedeElSitioConTope (flood, [&] (size_t) { ++looked; return true; }, "e", 4, 2), 0);
    EXPECT_EQ (looked, 1);
}

TEST (SessionRequests, AHeadIsWholeAtItsBlankLineWhereverItFallsOrPastTheLongestHead)
{
    struct Case { std::string tail; size_t readBytes; std::string waiting; bool whole; };
    // tail is the end of what was already read, readBytes how much that was, and waiting what has
    // yet to be read. The limit is 8192 bytes: 8000 + 192 reaches it and still waits, 8000 + 193
    // passes it and counts as whole without a blank line.
    const Case cases[] = {
        { "", 0, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true },
        { "", 0, "GET / HTTP/1.1\r\nHost: a\r\n", false },
        { "", 0, "", false },
        { "\r\n\r", 40, "\n", true },                               // the blank line split at every place
        { "a\r\n", 40, "\r\n", true },
        { "\r", 40, "\n\r\nX", true },
        { "\r\n\r", 40, "x\n", false },
        { "\r\n", 40, "\n\r", false },
        { "abc", 40, "\r\n\r\n", true },
        { "abc", 8000, std::string (192, 'x'), false },                 // at the longest head, not past it
        { "abc", 8000, std::string (193, 'x'), true },
        { "", 0, std::string (8193, 'x'), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (cabezaEntera (c.tail, c.readBytes, c.waiting), c.whole) << c.readBytes << " " << c.waiting.size();
}

TEST (QuienCedeElSitio, TheAddressHoldingMostGivesWayToAnother)
{
    using V = std::vector<std::string>;
    struct Case { V holders; std::string newcomer; size_t slots; int expected; };
    // -1 means there is room and -2 that the newcomer must wait; otherwise it is the index of the
    // holder to close. Unlike the capped variant, a newcomer whose address already holds as many
    // as the heaviest is turned away. With no slots and no holders there is nobody to close, so
    // the answer is -2.
    const Case cases[] = {
        { { "a", "a" }, "b", 3, -1 },                       // room left
        { { "a", "a", "a" }, "b", 3, 0 },                   // one address holds all: its oldest goes
        { { "a", "a", "a" }, "a", 3, -2 },                  // that address itself waits
        { { "b", "a", "a" }, "c", 3, 1 },                   // the heaviest address's oldest, not the oldest overall
        { { "b", "a", "c" }, "d", 3, 0 },                   // all equal: the oldest
        { { "b", "a", "c" }, "a", 3, -2 },                  // no better off than anyone
        { { "a", "b", "b", "a" }, "c", 4, 0 },              // a tie goes to the older address
        { {}, "a", 0, -2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (corvantix::net::quienCedeElSitio (c.holders, c.newcomer, c.slots), c.expected) << c.newcomer << " " << c.holders.size();
}

TEST (SessionRequests, TheViewersOwnOriginIsItsHostAsAnAddress)
{
    const auto r = parseSessionRequest ("GET / HTTP/1.1\r\nHost: 192.168.1.20:8765\r\nOrigin: http://192.168.1.20:8765\r\n\r\n");
    EXPECT_EQ (r.host, "192.168.1.20:8765");
    EXPECT_EQ (r.origin, "http://192.168.1.20:8765");
    struct Case { const char* origin; const char* host; bool own; };
    // An origin is the viewer's own when it is plain http, agrees with Host including the port and
    // regardless of case, and names localhost or a valid literal address. A domain name is refused
    // even when both headers agree, because agreement does not show where the name points.
    const Case cases[] = {
        { "http://192.168.1.20:8765", "192.168.1.20:8765", true },
        { "HTTP://LOCALHOST:8765", "localhost:8765", true },
        { "http://[fe80::1]:8765", "[fe80::1]:8765", true },
        { "http://10.0.0.5", "10.0.0.5", true },
        { "https://192.168.1.20:8765", "192.168.1.20:8765", false },
        { "http://192.168.1.20:8766", "192.168.1.20:8765", false },
        { "http://evil.example:8765", "evil.example:8765", false },
        { "http://192.168.1.20.evil.example", "192.168.1.20.evil.example", false },
        { "http://1.2.3.4.5", "1.2.3.4.5", false },
        { "http://300.1.1.1", "300.1.1.1", false },
        { "http://192.168.1.20:8765", "", false },
        { "null", "192.168.1.20", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (esOrigenDelVisor (c.origin, c.host), c.own) << c.origin << " / " << c.host;
}
