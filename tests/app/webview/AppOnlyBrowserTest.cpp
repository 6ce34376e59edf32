/*
 * Drives the browser front and its headless page from both ends: a test injects page messages,
 * fetches, links and window requests, then checks what reached the listeners, the resource
 * provider, the external opener and the log. The Browser fixture gathers all of that in its own
 * members. The logger and the opener are shared by the whole process, so each test must swap them
 * in first and put them back before the objects they point at are gone. The later tests leave the
 * fixture aside and check the opener's filter and the event encoding by themselves, mostly as
 * round trips.
 */
#include "app/webview/AppOnlyBrowser.h"
#include "app/webview/HeadlessWebView.h"
#include "app/webview/PageBridgeScript.h"
#include "app/webview/SystemBrowser.h"

#include <gtest/gtest.h>

namespace
{
// Keeps each message as its own entry, so a test can ask for a whole line with contains, or join
// the entries to look for a fragment.
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& m) override { lines.add (m); }
    juce::StringArray lines;
};

// The body is copied byte by byte from the UTF-8 form, so data.size() counts bytes and not
// characters. For "<html></html>" both are 13, the length the resource test expects.
AppOnlyBrowser::Resource textResource (const juce::String& text, const juce::String& mime)
{
    AppOnlyBrowser::Resource r;
    const auto utf8 = text.toStdString();
    for (const auto c : utf8)
        r.data.push_back ((std::byte) c);
    r.mimeType = mime;
    return r;
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> props)
{
    // The raw object has no owner until the returned var takes a reference to it; it is then
    // deleted with the last var that refers to it.
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : props)
        o->setProperty (k, v);
    return juce::var (o);
}

class Browser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::Logger::setCurrentLogger (&logger);
        // The replacement answers true, as an opener that succeeded, and starts nothing on the
        // desktop. It captures the fixture, so the previous opener is kept for TearDown.
        previousOpener = corvantix::web::ponerAbridorExterno ([this] (const juce::String& url) { opened.add (url); return true; });
    }

    void TearDown() override
    {
        // Both globals are released here because the opener's lambda and the logger live in the
        // fixture, which is destroyed right after. JUCE does not own the current logger, so
        // leaving it set would leave a dangling pointer.
        corvantix::web::ponerAbridorExterno (previousOpener);
        juce::Logger::setCurrentLogger (nullptr);
    }

    // The callbacks capture the fixture, so a browser built from these options must not outlive
    // it. The tests keep theirs as a local of the test body, which ends before TearDown.
    AppOnlyBrowser::Options options()
    {
        return AppOnlyBrowser::Options {}
            .withInitialisationData ("corvantixOrigenPropio", "juce://juce.backend")
            .withInitialisationData ("corvantixSondaDeOrigen", false)
            .withResourceProvider ([this] (const juce::String& path) -> std::optional<AppOnlyBrowser::Resource>
                                   {
                                       // Recorded before any comparison, so paths that miss or
                                       // throw are listed too, and a path absent from the list
                                       // proves that the provider was not asked.
                                       requestedPaths.add (path);
                                       if (path == "/index.html")
                                           return textResource ("<html></html>", "text/html");
                                       if (path == "/a b.json")
                                           return textResource ("{}", "application/json");
                                       if (path == "/throws")
                                           throw std::runtime_error ("disk gone");
                                       return std::nullopt;
                                   },
                                   "http://127.0.0.1:5173")
            .withNativeIntegrationEnabled()
            .withEventListener ("toNative", [this] (const juce::var& v) { received.push_back (v); });
    }

    CapturingLogger logger;
    corvantix::web::AbridorExterno previousOpener;
    juce::StringArray opened, requestedPaths;
    std::vector<juce::var> received;
};
} // namespace

TEST_F (Browser, OptionsReachThePageAsInitialisationDataAndItsBridgeScript)
{
    AppOnlyBrowser browser (options());
    auto* page = browser.getHeadless();
    ASSERT_NE (page, nullptr);

    const auto& setup = page->getSetup();
    EXPECT_TRUE (setup.nativeIntegration);
    EXPECT_EQ (setup.initialisationData.getProperty ("corvantixOrigenPropio", {}).toString(), "juce://juce.backend");
    // The fallback is true, the opposite of the value set, so a property that got lost on the way
    // would fail here instead of passing as false.
    EXPECT_FALSE ((bool) setup.initialisationData.getProperty ("corvantixSondaDeOrigen", true));
    // Either spelling is accepted because the space after the colon depends on how the JSON is
    // formatted, not on the data.
    EXPECT_TRUE (setup.userScript.contains ("\"corvantixOrigenPropio\": \"juce://juce.backend\"")
                 || setup.userScript.contains ("\"corvantixOrigenPropio\":\"juce://juce.backend\""));
    EXPECT_TRUE (setup.userScript.contains ("emitByBackend"));

    // Without native integration the page gets no bridge, and its events go nowhere.
    AppOnlyBrowser plain (AppOnlyBrowser::Options {}.withEventListener ("toNative", [this] (const juce::var& v) { received.push_back (v); }));
    EXPECT_TRUE (plain.getHeadless()->getSetup().userScript.isEmpty());
    // The listener is registered and the event name matches, so the missing native integration is
    // what keeps the event from being delivered.
    plain.injectPageEvent ("toNative", object ({ { "action", "X" } }));
    EXPECT_TRUE (received.empty());
}

TEST_F (Browser, PageEventsReachTheirOneListenerAndNativeEventsReachThePageInOrder)
{
    int firstListenerCalls = 0;
    auto o = options()
                 .withEventListener ("other", [&firstListenerCalls] (const juce::var&) { ++firstListenerCalls; })
                 .withEventListener ("other", [] (const juce::var&) { throw std::runtime_error ("listener failed"); });
    AppOnlyBrowser browser (o);
    auto* page = browser.getHeadless();

    browser.injectPageEvent ("toNative", object ({ { "action", "PLAY" }, { "messageId", 1 } }));
    // This takes the longer way in: the raw JSON text is decoded first, and the result says
    // whether it was a valid message. injectPageEvent starts after that step, with the name and
    // payload already apart.
    EXPECT_TRUE (page->injectPageMessage (R"({"eventId":"toNative","payload":{"action":"STOP"}})"));
    EXPECT_FALSE (page->injectPageMessage ("not json"));
    browser.injectPageEvent ("unknownEvent", 1);
    browser.injectPageEvent ("other", 2);   // the second listener replaced the first; its throw is contained

    // Two events came in for toNative, one by each route. The count is asserted, not just
    // expected, because the next lines index into the vector.
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (received[0].getProperty ("action", {}).toString(), "PLAY");
    EXPECT_EQ (received[1].getProperty ("action", {}).toString(), "STOP");
    EXPECT_EQ (firstListenerCalls, 0);
    EXPECT_TRUE (logger.lines.joinIntoString ("\n").contains ("listener failed"));

    // Holds an apostrophe, a backslash, double quotes, a line break and a two-byte character: what
    // a quoted script literal or its JSON could garble if an escape were missing.
    const juce::String tricky = juce::String::fromUTF8 ("it's \\ \"q\"\n\xc3\xb1");
    browser.emitEventIfBrowserIsVisible ("fromNative", object ({ { "action", "A" }, { "text", tricky } }));
    // A native event handed over as a plain script is recognised by its text and listed among the
    // emitted events, just as if it had been emitted directly.
    browser.evaluateJavascript (corvantix::web::scriptForNativeEvent ("fromNative", object ({ { "action", "B" } })));
    browser.evaluateJavascript ("console.log(1);");
    browser.setVisible (false);
    browser.emitEventIfBrowserIsVisible ("fromNative", object ({ { "action", "C" } }));   // hidden still delivers

    const auto& emitted = browser.getEmittedEvents();
    ASSERT_EQ (emitted.size(), 3u);
    EXPECT_EQ (emitted[0].eventId, "fromNative");
    EXPECT_EQ (emitted[0].payload.getProperty ("text", {}).toString(), tricky);
    EXPECT_EQ (emitted[1].payload.getProperty ("action", {}).toString(), "B");
    EXPECT_EQ (emitted[2].payload.getProperty ("action", {}).toString(), "C");
    // Emitted events are delivered as scripts as well, so A, B, the console line and C make 4
    // scripts, while the console line is no event and leaves 3 of those.
    EXPECT_EQ (browser.getEvaluatedScripts().size(), 4);
}

TEST_F (Browser, ResourcesAreFetchedThroughTheProviderFromTheOwnOriginOnly)
{
    AppOnlyBrowser browser (options());
    auto* page = browser.getHeadless();

    // The query and the fragment are cut before the provider is asked: it sees "/index.html", as
    // the list of requested paths below confirms.
    auto index = page->fetch ("juce://juce.backend/index.html?v=3#top");
    EXPECT_EQ (index.status, 200);
    EXPECT_EQ (index.headers["Content-Type"], "text/html");
    EXPECT_EQ (index.headers["Content-Length"], "13");
    // This is the origin given as the last argument of withResourceProvider, not the page's own.
    EXPECT_EQ (index.headers["Access-Control-Allow-Origin"], "http://127.0.0.1:5173");

    EXPECT_EQ (page->fetch ("juce://juce.backend/a%20b.json").status, 200);   // decoded before the provider
    // An address with no scheme or host counts as the page's own origin.
    EXPECT_EQ (page->fetch ("/missing").status, 404);
    EXPECT_EQ (page->fetch ("/throws").status, 404);                          // a throwing provider answers not found
    // Status 0 means the request was refused before reaching the provider, unlike a 404, where the
    // provider was asked and had nothing to give.
    EXPECT_EQ (page->fetch ("https://example.com/index.html").status, 0);
    // The host must match as a whole. A test for a mere prefix would accept this one, since it
    // begins with the own origin.
    EXPECT_EQ (page->fetch ("juce://juce.backend.evil/index.html").status, 0);

    // The order is that of the fetches, and the two refused addresses are absent. It is compared
    // before the calls below, which may ask for more paths.
    EXPECT_EQ (requestedPaths, juce::StringArray ({ "/index.html", "/a b.json", "/missing", "/throws" }));

    // The front returns the resource itself, with no status or headers, so a missing path shows as
    // an empty optional and not as a 404.
    const auto viaFront = browser.fetchResource ("/index.html");
    ASSERT_TRUE (viaFront.has_value());
    EXPECT_EQ (viaFront->data.size(), 13u);
    EXPECT_FALSE (browser.fetchResource ("/missing").has_value());
}

TEST_F (Browser, NavigationKeepsTheOwnOriginSendsWebLinksOutAndBlocksTheRest)
{
    AppOnlyBrowser browser (options());
    auto* page = browser.getHeadless();

    browser.goToURL ("juce://juce.backend/index.html");
    EXPECT_EQ (browser.getLastURL(), "juce://juce.backend/index.html");

    // The result tells whether the page itself may follow the link. False covers both a link
    // passed to the system browser and a blocked one; the opened list and the log tell them apart.
    EXPECT_FALSE (page->followLink ("https://example.com/help"));
    EXPECT_FALSE (page->followLink ("mailto:band@example.com"));
    EXPECT_FALSE (page->followLink ("file:///etc/passwd"));
    EXPECT_TRUE (page->followLink ("about:blank"));
    // Scheme and host are compared without regard to case, yet the last URL keeps the spelling it
    // was given.
    EXPECT_TRUE (page->followLink ("JUCE://Juce.Backend/pantalla.html"));
    EXPECT_EQ (browser.getLastURL(), "JUCE://Juce.Backend/pantalla.html");

    EXPECT_EQ (opened, juce::StringArray ({ "https://example.com/help" }));
    // StringArray::contains compares whole entries, so these log lines are checked to the letter
    // and a change of wording must be made here too.
    EXPECT_TRUE (logger.lines.contains ("[WEBVIEW] navegacion externa desviada al navegador: https://example.com/help"));
    EXPECT_TRUE (logger.lines.contains ("[WEBVIEW] navegacion BLOQUEADA (esquema no web): mailto:band@example.com"));
    EXPECT_TRUE (logger.lines.contains ("[WEBVIEW] navegacion BLOQUEADA (esquema no web): file:///etc/passwd"));

    // New windows: outside links open outside, without a log; own-origin and other schemes do nothing.
    const auto linesBefore = logger.lines.size();
    page->requestNewWindow ("https://example.org/");
    page->requestNewWindow ("juce://juce.backend/index.html");
    page->requestNewWindow ("mailto:x@example.com");
    // The list has been growing since the start of the test, so the first entry comes from the
    // link followed above and just the second from a new window.
    EXPECT_EQ (opened, juce::StringArray ({ "https://example.com/help", "https://example.org/" }));
    EXPECT_EQ (logger.lines.size(), linesBefore);
}

TEST (SystemBrowser, OnlyWebAddressesAreHandedToTheOpener)
{
    juce::StringArray opened;
    // There is no fixture here, and the lambda refers to a local, so the previous opener has to be
    // restored before the test returns. The checks in between are EXPECT, which carry on after a
    // failure and still reach that line.
    const auto previous = corvantix::web::ponerAbridorExterno ([&opened] (const juce::String& url) { opened.add (url); return true; });

    EXPECT_TRUE (corvantix::web::abrirEnElNavegadorDelSistema ("https://example.com"));
    EXPECT_TRUE (corvantix::web::abrirEnElNavegadorDelSistema ("HTTP://example.com"));
    // None of these has an http or https scheme. The final list shows that the opener was not
    // called for them, and that accepted addresses arrive with their case untouched.
    for (const char* refused : { "file:///etc/passwd", "mailto:a@b", "/usr/share/applications/x.desktop", "--help", "" })
        EXPECT_FALSE (corvantix::web::abrirEnElNavegadorDelSistema (refused)) << refused;

    EXPECT_EQ (opened, juce::StringArray ({ "https://example.com", "HTTP://example.com" }));
    corvantix::web::ponerAbridorExterno (previous);
}

TEST (PageBridgeScript, NativeEventScriptsAndPageMessagesRoundTrip)
{
    const auto payload = object ({ { "action", "X" }, { "text", "a'b\\c</script>" } });
    const auto script = corvantix::web::scriptForNativeEvent ("fromNative", payload);
    // The payload travels as JSON inside a single-quoted literal, so an apostrophe in the text
    // must be escaped or it would end the literal early. The decoder depends on this same shape.
    EXPECT_TRUE (script.startsWith ("window.__JUCE__.backend.emitByBackend(\"fromNative\", '"));

    const auto back = corvantix::web::decodeNativeEventScript (script);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->eventId, "fromNative");
    EXPECT_EQ (back->payload.getProperty ("text", {}).toString(), "a'b\\c</script>");
    EXPECT_FALSE (corvantix::web::decodeNativeEventScript ("alert(1);").has_value());

    // The first message has no eventId and the second is an array, not an object; both are valid
    // JSON, so being parseable is not enough.
    EXPECT_FALSE (corvantix::web::decodePageMessage (R"({"payload":1})").has_value());
    EXPECT_FALSE (corvantix::web::decodePageMessage ("[1,2]").has_value());
}

TEST (PageBridgeScript, AMegabyteEventIsDecodedInOnePass)
{
    // Quotes and backslashes all through, and non-ASCII text: every escape path at full length.
    const auto unit = juce::String::fromUTF8 ("a'b\\c\xc3\xb1\"");
    // The unit is 7 characters but 8 bytes in UTF-8, and 131072 copies of it make exactly 1048576
    // bytes. The escapes and the other fields then carry the script past the size asserted below.
    const auto text = juce::String::repeatedString (unit, 1 << 17);
    juce::Array<juce::var> numbers;
    for (int i = 0; i < 20000; ++i)
        numbers.add (i);
    const auto payload = object ({ { "action", "READ_FILE_RESULT" }, { "text", text }, { "numbers", numbers } });
    const auto script = corvantix::web::scriptForNativeEvent ("fromNative", payload);
    ASSERT_GT (script.getNumBytesAsUTF8(), size_t (1 << 20));

    const auto back = corvantix::web::decodeNativeEventScript (script);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->payload.getProperty ("text", {}).toString(), text);
    EXPECT_EQ (back->payload.getProperty ("numbers", {}).size(), 20000);

    // The headless page receives it the same way.
    corvantix::web::HeadlessWebView view;
    corvantix::web::BackendSetup setup;
    setup.nativeIntegration = true;
    // The least a host can be: it allows navigation, ignores windows and events and serves
    // nothing, since this part looks just at what the view records.
    struct NoHost : corvantix::web::WebViewBackend::Host
    {
        bool navigationRequested (const juce::String&) override { return true; }
        void newWindowRequested (const juce::String&) override {}
        void pageEventReceived (const juce::String&, const juce::var&) override {}
        std::optional<corvantix::web::Resource> resourceRequested (const juce::String&) override { return std::nullopt; }
    } host;
    view.attach (host, setup);
    view.emitEvent ("fromNative", payload);
    ASSERT_EQ (view.getEmittedEvents().size(), size_t (1));
    EXPECT_EQ (view.getEmittedEvents()[0].payload.getProperty ("text", {}).toString(), text);
}

TEST (PageBridgeScript, APageMessageTheReaderRefusesNeverReachesTheListener)
{
    // 50,000 levels of nesting, numbers beyond 64 bits and huge exponents: refused with a log line.
    const std::string deep = "{\"eventId\":\"toNative\",\"payload\":" + std::string (50000, '[') + std::string (50000, ']') + "}";
    // A reader that calls itself for each level could exhaust the stack on such input, so the
    // refusal has to come before that depth is reached.
    EXPECT_FALSE (corvantix::web::decodePageMessage (juce::String (deep)).has_value());
    // The number is 2^64 + 5: wrapped to 64 bits it would pass for message 5, so it is refused and
    // not shortened.
    EXPECT_FALSE (corvantix::web::decodePageMessage (R"({"eventId":"toNative","payload":{"action":"STOP","messageId":18446744073709551621}})").has_value());
    // The exponent is 2^31, one more than a 32-bit signed integer can hold.
    EXPECT_FALSE (corvantix::web::decodePageMessage (R"({"eventId":"toNative","payload":{"action":"SEEK","position":1E2147483648}})").has_value());
    // The number is 2^32 + 5, which fits in 64 bits and must arrive whole; cut to 32 bits it would
    // read as 5.
    const auto ok = corvantix::web::decodePageMessage (R"({"eventId":"toNative","payload":{"action":"STOP","messageId":4294967301}})");
    ASSERT_TRUE (ok.has_value());
    EXPECT_EQ ((juce::int64) ok->payload.getProperty ("messageId", {}), 4294967301LL);
}
