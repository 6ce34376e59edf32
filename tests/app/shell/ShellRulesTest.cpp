// The shell's pure rules: the session marker's record and verdict, the feed signature check
// against openssl's signatures, the login listener's request reading, the menu shortcuts and
// the title bar's double click.
#include "app/services/OAuthLoopbackServer.h"
#include "app/shell/MenuBar.h"
#include "app/shell/SessionVerdict.h"
#include "app/shell/TitleBarDoubleClick.h"
#include "app/updates/FeedSignature.h"
#include "app/updates/Updater.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace obs = corvantix::observability;

// Most tests here hand literal values to a function and compare the exact result, with no window
// or page started. The session tests form a chain: escribirMarca makes the text that leerMarca and
// juzgarSesionAnterior read back, and lineaDeRegistro turns a verdict into a line of text. Two
// tests go beyond plain calls: the signature test runs the openssl command line in a scratch
// folder, and one listener test starts a real OAuthLoopbackServer and times its destruction. Where
// the cases sit in a table, the failure message names the row.
TEST (SessionMarker, RecordIsCompactSortedJsonAndReadsBack)
{
    obs::MarcaDeSesion m { 4242, 1000, 61000, 512, "1.9.2", true };
    const auto text = obs::escribirMarca (m);
    // The whole text is compared, so key order counts: the keys come out alphabetically, not in
    // the order of the initialiser above, where the pid is first. A new or renamed field changes
    // this string.
    EXPECT_EQ (text, "{\"inicioMs\":1000,\"instalada\":true,\"memoriaLibreMb\":512,\"pid\":4242,\"ultimaSenalMs\":61000,\"version\":\"1.9.2\"}");
    const auto back = obs::leerMarca (text);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->pid, 4242u);
    EXPECT_EQ (back->memoriaLibreMb, 512);
    EXPECT_TRUE (back->instalada);

    // Only the two times are needed for a marker to be read. A negative pid does not spoil it but
    // reads as 0, and the absent fields are tolerated.
    EXPECT_EQ (obs::leerMarca ("{\"inicioMs\":1,\"ultimaSenalMs\":2,\"pid\":-5}")->pid, 0u);
    // Refused as a whole: a missing last signal, a time that is not a whole number (1000.5), and
    // JSON that is not an object.
    EXPECT_FALSE (obs::leerMarca ("{\"inicioMs\":1}").has_value());
    EXPECT_FALSE (obs::leerMarca ("{\"inicioMs\":1000.5,\"ultimaSenalMs\":2}").has_value());
    EXPECT_FALSE (obs::leerMarca ("[1,2]").has_value());
    EXPECT_EQ (obs::escribirMarca ({ 1, 0, 0, -1, "1.9.2-\xc3\xb1", false }).find ("\xc3\xb1") != std::string::npos, true) << "UTF-8, not escaped";
}

// The fields from marca to instaladaAhora are the arguments of juzgarSesionAnterior in its own
// order; fin, informar and firma are the verdict expected from them.
struct VerdictRow
{
    const char* name;
    std::optional<std::string> marca;
    std::vector<std::string> volcados;
    int64_t s1, s2;
    std::optional<obs::RegistroDeEventos> registro;
    bool instaladaAhora;
    int fin;
    bool informar;
    const char* firma;
};

TEST (SessionVerdict, FiveEndingsFromMarkerReportsAndSystemTimes)
{
    // Pid 77 is the default because the report names are matched against it: "corvantix-9-77.DMP"
    // belongs to this session, while "corvantix-5-770.dmp" does not, although its number also
    // begins with 77.
    const auto marker = [] (int64_t inicio, int64_t h, uint32_t pid = 77) { return obs::escribirMarca ({ pid, inicio, h, -1, "1.9.2", false }); };
    // Each pair ends in a time, and the trailing number is where the record begins. Against a last
    // signal at 1'000'000, the events at 1'050'000 and 1'200'000 come 50 s and 200 s later, and a
    // beginning at 500 means the record covers the signal.
    const obs::RegistroDeEventos unexpected { { { 0, 1'050'000 }, { 1, 1'200'000 } }, 500 };
    const obs::RegistroDeEventos late { { { 1, 1'200'000 } }, 500 };
    const obs::RegistroDeEventos soon { { { 1, 1'050'000 } }, 500 };
    // With the last signal at 1'000'000, a shutdown at 1'090'000 is exactly 90 s later and still
    // counts as the session's own end (3), while 1'090'001 is one millisecond too late. There
    // 2'000'000 stands for a boot after the signal and 500'000 for one before it; a shutdown time
    // of 0 means none is known. Ending 4 appears where the system booted since but no record
    // reaches back to the signal. Only ending 1 is to be reported, and only it carries a
    // signature.
    const VerdictRow rows[] = {
        { "no marker", std::nullopt, {}, 0, 0, std::nullopt, false, 0, false, "" },
        { "blank marker", std::string ("   "), {}, 0, 0, std::nullopt, false, 0, false, "" },
        { "not JSON, installed", std::string ("garbage"), {}, 0, 0, std::nullopt, true, 1, true, "windows-abrupt-exit" },
        { "not JSON, own build", std::string ("garbage"), {}, 0, 0, std::nullopt, false, 1, true, "windows-abrupt-exit-propia" },
        { "report of that pid, capital extension", marker (0, 1'000'000), { "corvantix-5-770.dmp", "corvantix-9-77.DMP" }, 0, 0, std::nullopt, false, 2, false, "" },
        { "report of another pid", marker (0, 1'000'000), { "corvantix-9-770.dmp" }, 0, 0, std::nullopt, false, 1, true, "windows-abrupt-exit-propia" },
        { "shutdown within 90 s", marker (0, 1'000'000), {}, 0, 1'090'000, std::nullopt, false, 3, false, "" },
        { "later shutdown, booted since, no record", marker (0, 1'000'000), {}, 2'000'000, 1'090'001, std::nullopt, false, 4, false, "" },
        { "later shutdown, not booted since", marker (0, 1'000'000), {}, 500'000, 1'090'001, std::nullopt, false, 1, true, "windows-abrupt-exit-propia" },
        { "record: first event is not a failure", marker (0, 1'000'000), {}, 2'000'000, 1'090'001, unexpected, false, 3, false, "" },
        { "record: failure long after", marker (0, 1'000'000), {}, 2'000'000, 1'090'001, late, false, 1, true, "windows-abrupt-exit-propia" },
        { "record: failure soon after", marker (0, 1'000'000), {}, 2'000'000, 1'090'001, soon, false, 3, false, "" },
        { "record starting after the signal", marker (0, 1'000'000), {}, 2'000'000, 1'090'001, obs::RegistroDeEventos { {}, 1'500'000 }, false, 4, false, "" },
        { "no shutdown time, booted since", marker (0, 1'000'000), {}, 2'000'000, 0, std::nullopt, false, 3, false, "" },
        { "no shutdown time, same boot", marker (0, 1'000'000), {}, 500'000, 0, std::nullopt, false, 1, true, "windows-abrupt-exit-propia" },
    };
    for (const auto& r : rows)
    {
        const auto j = obs::juzgarSesionAnterior (r.marca, r.volcados, r.s1, r.s2, r.registro, r.instaladaAhora);
        EXPECT_EQ (j.fin, r.fin) << r.name;
        EXPECT_EQ (j.informar, r.informar) << r.name;
        EXPECT_EQ (j.firma, r.firma) << r.name;
    }
    // These are the inputs of the row that ends as 4 without a record, so this is a case where
    // reading the event record can change the verdict.
    EXPECT_TRUE (obs::necesitaElRegistroDeEventos (marker (0, 1'000'000), {}, 2'000'000, 1'090'001));
    // Minutes are whole and rounded down: 59'999 ms gives 0 and 120'000 ms gives 2. A signal
    // earlier than the start gives 0, not a negative length.
    EXPECT_EQ (obs::juzgarSesionAnterior (marker (0, 59'999), {}, 0, 0, {}, false).minutos, 0);
    EXPECT_EQ (obs::juzgarSesionAnterior (marker (0, 120'000), {}, 0, 0, {}, false).minutos, 2);
    EXPECT_EQ (obs::juzgarSesionAnterior (marker (200'000, 120'000), {}, 0, 0, {}, false).minutos, 0);

    obs::JuicioDeSesion j;
    j.fin = 1;
    j.minutos = 3;
    // Fields left at their defaults print as "desconocida", "?" and "propia". The literal is split
    // after \xb1 because the "a" that follows is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ (obs::lineaDeRegistro (j, ""), "[PREV-SESSION] termin\xc3\xb3 de golpe: dur\xc3\xb3 3 min, \xc3\xbaltima se\xc3\xb1" "al desconocida, memoria libre ? MB, compilaci\xc3\xb3n propia");
    j.fin = 0;
    EXPECT_EQ (obs::lineaDeRegistro (j, "x"), "");
    // The comparison ignores letter case, the direction of the slashes and a trailing slash. An
    // empty program path never counts as installed.
    EXPECT_TRUE (obs::esCompilacionInstalada ("C:/Users/Ana/AppData/Local/Corvantix/Current/", "c:\\users\\ana\\appdata\\local"));
    EXPECT_FALSE (obs::esCompilacionInstalada ("", "c:\\x"));
}

TEST (FeedSignature, OpensslSignaturesVerifyByExactLengthAndBytes)
{
    ScopedTemporaryFolder folder ("feed-signature");
    const auto dir = folder.folder.getFullPathName();
    const auto run = [] (const juce::String& command) { return std::system (command.toRawUTF8()) == 0; };
    // The steps are joined with && so that a later one does not run on files an earlier one failed
    // to make. printf writes the feed without a final newline, and base64 -A keeps each signature
    // on one line.
    ASSERT_TRUE (run ("cd " + dir.quoted() + " && openssl genrsa -out k.pem 2048 2>/dev/null && openssl genrsa -out other.pem 2048 2>/dev/null && "
                      "printf '{\"version\":\"2.0.0\"}' > feed && openssl dgst -sha256 -sign k.pem feed | openssl base64 -A > sig && "
                      "openssl dgst -sha256 -sign other.pem feed | openssl base64 -A > othersig && "
                      "openssl rsa -in k.pem -noout -modulus | cut -d= -f2 > mod && "
                      "openssl genrsa -out small.pem 1024 2>/dev/null && openssl rsa -in small.pem -noout -modulus | cut -d= -f2 > smallmod && "
                      "openssl dgst -sha256 -sign small.pem feed | openssl base64 -A > smallsig"));
    const auto file = [&] (const char* name) { return folder.folder.getChildFile (name); };
    juce::MemoryBlock feed;
    ASSERT_TRUE (file ("feed").loadFileAsData (feed));
    // A key is the exponent and the modulus, both in hex, with a comma between: 10001 is 65537,
    // the exponent openssl genrsa uses. The trim drops the newline that cut leaves after the
    // modulus.
    const auto key = "10001," + file ("mod").loadFileAsString().trim();
    const auto sig = file ("sig").loadFileAsString();

    EXPECT_TRUE (corvantix_feed::verifyRsaSha256 (feed, sig, key));
    EXPECT_TRUE (corvantix_feed::verifyRsaSha256 (feed, "\n\n  " + sig + "  \n", key)) << "white space around is trimmed";
    EXPECT_FALSE (corvantix_feed::verifyRsaSha256 (feed, file ("othersig").loadFileAsString(), key));
    auto changed = feed;
    // Flipping the lowest bit of the fourth byte turns the "e" of "version" into "d". It is done
    // on a copy, since feed is still needed intact below.
    static_cast<char*> (changed.getData())[3] ^= 1;
    EXPECT_FALSE (corvantix_feed::verifyRsaSha256 (changed, sig, key));

    // The same value with a zero byte in front is longer than the modulus: refused.
    juce::MemoryOutputStream raw;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (raw, sig));
    juce::MemoryBlock padded;
    // The length is given explicitly because the zero byte would end a C string. The 256 bytes of
    // a 2048-bit signature become 257 with the same numeric value, so a check of the number alone
    // would pass them.
    padded.append ("\0", 1);
    padded.append (raw.getData(), raw.getDataSize());
    EXPECT_FALSE (corvantix_feed::verifyRsaSha256 (feed, juce::Base64::toBase64 (padded.getData(), padded.getSize()), key));
    EXPECT_FALSE (corvantix_feed::verifyRsaSha256 (feed, "not base64 !!", key));
    EXPECT_FALSE (corvantix_feed::verifyRsaSha256 (feed, sig, "10001,zz"));
    // A release key shorter than 2048 bits is not accepted even with its own signature.
    EXPECT_FALSE (corvantix_feed::verifyRsaSha256 (feed, file ("smallsig").loadFileAsString(), "10001," + file ("smallmod").loadFileAsString().trim()));
}

TEST (Updater, VersionsCompareAsDottedNumbers)
{
    // As text "1.10.0" sorts before "1.9.2"; as numbers 10 is above 9. In "0.99" below, the first
    // number decides and the 99 is not reached.
    EXPECT_TRUE (corvantix::updates::isNewerVersion ("1.10.0", "1.9.2"));
    EXPECT_TRUE (corvantix::updates::isNewerVersion ("1.9.2.1", "1.9.2"));
    EXPECT_FALSE (corvantix::updates::isNewerVersion ("1.9.2", "1.9.2"));
    EXPECT_FALSE (corvantix::updates::isNewerVersion ("1.9.1", "1.9.2"));
    EXPECT_FALSE (corvantix::updates::isNewerVersion ("0.99", "1.9.2"));
}

TEST (LoginListener, RequestTargetAndState)
{
    EXPECT_EQ (OAuthLoopbackServer::firstLineTarget ("GET /cb?code=1&state=a HTTP/1.1\r\nHost: x\r\n\r\n"), "/cb?code=1&state=a");
    // A line without the HTTP version still yields its target, whereas one without a space yields
    // an empty string.
    EXPECT_EQ (OAuthLoopbackServer::firstLineTarget ("GET /only"), "/only");
    EXPECT_EQ (OAuthLoopbackServer::firstLineTarget ("garbage"), "");
    EXPECT_EQ (OAuthLoopbackServer::firstLineTarget (""), "");
    EXPECT_EQ (OAuthLoopbackServer::queryValue ("/cb?code=1&state=s%20t", "state"), "s t");
    // The name has to match whole: "xstate" ends in "state" but must not supply its value.
    EXPECT_EQ (OAuthLoopbackServer::queryValue ("/cb?code=1&xstate=q", "state"), "");
}

TEST (LoginListener, EndsWithoutWaitingOutItsWaitForTheBrowser)
{
    // The listener waits up to half a second at a time for the browser's redirect; a quit or a
    // new login must not wait that out.
    double quickest = 1.0e9;
    for (int i = 0; i < 3; ++i)
    {
        auto server = std::make_unique<OAuthLoopbackServer>();
        ASSERT_TRUE (server->start ([] (juce::String) {}));
        // Gives the listener's thread time to get into its wait; destroyed sooner, it might end
        // without ever having waited.
        juce::Thread::sleep (30);
        const double from = juce::Time::getMillisecondCounterHiRes();
        server.reset();
        quickest = std::min (quickest, juce::Time::getMillisecondCounterHiRes() - from);
    }
    // Only the quickest of three rounds counts, so one delay from a busy machine does not fail the
    // test. A listener that sat out its half second would need about 470 ms after the 30 ms sleep,
    // well above this limit.
    EXPECT_LT (quickest, 250.0);
}

TEST (MenuShortcuts, KeysNameTheirItems)
{
    using juce::KeyPress;
    using juce::ModifierKeys;
    // An empty item means that the key belongs to no menu entry. Ctrl+? is accepted with and
    // without Shift, and a capital M works like a small one, but Ctrl+F needs Shift, and an added
    // Alt stops Ctrl+comma from matching.
    const struct { KeyPress key; const char* item; } rows[] = {
        { KeyPress (',', ModifierKeys::ctrlModifier, 0), "configuracion" },
        { KeyPress (KeyPress::F1Key), "ayudaDeCorvantix" },
        { KeyPress ('?', ModifierKeys::ctrlModifier | ModifierKeys::shiftModifier, 0), "ayudaDeCorvantix" },
        { KeyPress ('?', ModifierKeys::ctrlModifier, 0), "ayudaDeCorvantix" },
        { KeyPress ('q', ModifierKeys::ctrlModifier, 0), "salir" },
        { KeyPress ('M', ModifierKeys::ctrlModifier, 0), "minimizar" },
        { KeyPress ('f', ModifierKeys::ctrlModifier | ModifierKeys::shiftModifier, 0), "pantallaCompleta" },
        { KeyPress ('f', ModifierKeys::ctrlModifier, 0), "" },
        { KeyPress ('v', ModifierKeys::ctrlModifier, 0), "" },
        { KeyPress (',', ModifierKeys::ctrlModifier | ModifierKeys::altModifier, 0), "" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (corvantix::mac::claveDelAtajo (r.key), r.item) << r.key.getTextDescription();
}

TEST (TitleBarDoubleClick, DesktopSettingPicksMinimiseNothingOrZoom)
{
    using corvantix::window::DobleClicEnLaBarra;
    // The setting is compared exactly, so "Minimize" with a capital and "none " with a trailing
    // space are not recognised and fall back to zoom, as an empty setting does.
    const struct { const char* ajuste; DobleClicEnLaBarra accion; } rows[] = {
        { "minimize", DobleClicEnLaBarra::minimizar },
        { "none", DobleClicEnLaBarra::nada },
        { "toggle-maximize", DobleClicEnLaBarra::zoom },
        { "", DobleClicEnLaBarra::zoom },
        // What a frameless window cannot do itself zooms, as does any other text.
        { "lower", DobleClicEnLaBarra::zoom },
        { "menu", DobleClicEnLaBarra::zoom },
        { "toggle-shade", DobleClicEnLaBarra::zoom },
        { "Minimize", DobleClicEnLaBarra::zoom },
        { "none ", DobleClicEnLaBarra::zoom },
    };
    for (const auto& r : rows)
        EXPECT_EQ (corvantix::window::accionDelDobleClic (r.ajuste), r.accion) << "'" << r.ajuste << "'";
}
