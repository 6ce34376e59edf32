#include "bridge/NativeBridge.h"
#include "bridge/PageEventScript.h"

#include <gtest/gtest.h>

namespace
{
    struct Recorder : FrontendView
    {
        juce::String script;
        void evaluarScript (const juce::String& s) override { script = s; }
    };

    /** The script the object road gives for {"action", "id", "text"} with these strings. */
    juce::String byObject (const juce::String& id, const juce::String& text)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "SOME_EVENT");
        o->setProperty ("id", id);
        o->setProperty ("text", text);
        Recorder r;
        emitirAlFrontend (r, "fromNative", juce::var (o));
        return r.script;
    }

    /** The same event written in pieces, its text cut into chunks of `chunk` bytes. */
    juce::String byPieces (const std::string& id, const std::string& text, std::size_t chunk)
    {
        PageEventScript s ("fromNative");
        s.syntax (R"({"action": "SOME_EVENT", "id": ")");
        s.stringContent (id);
        s.syntax (R"(", "text": ")");
        for (std::size_t i = 0; i < text.size(); i += chunk)
            s.stringContent (std::string_view (text).substr (i, chunk));
        s.syntax ("\"}");
        return s.finish();
    }
}

TEST (PageEventScript, SameBytesAsTheObjectRoadForEveryKindOfCharacter)
{
    const std::vector<std::string> texts {
        "",
        "plain ASCII, with digits 0123 and ~ at the end~",
        "\"quoted\" and \\back\\slashed\\ and 'single' quotes",
        "\a\b\f\t\r\n and \x01\x1f\x7f controls",
        "Canci\xc3\xb3n \xc3\xb1 \xe2\x80\x87 \xe2\x81\xa0 \xef\xbf\xbd \xef\xbf\xbf",
        "\xf0\x9f\x8e\xb8 guitar \xf4\x8f\xbf\xbf last code point",
        "{\"ok\":true,\"result\":[{\"name\":\"Verso 1\",\"startTime\":8.0}],\"x\":\"a\\\\b\\\"c\"}",
        std::string (300000, 'x').append ("\xc3\xb1 \"long\" past any first room"),
        [] {
            // Quotes and backslashes all through a text longer than any stretch written at once
            std::string t;
            for (int i = 0; i < 3000; ++i)
                t += i % 700 == 0 ? "{\"k\":\"caf\xc3\xa9 \\\"\"}," : "{\"k\":\"a\\b\"},";
            return t;
        }(),
    };
    for (const auto& t : texts)
        for (const std::size_t chunk : { (std::size_t) 1, (std::size_t) 2, (std::size_t) 3, (std::size_t) 1000, (std::size_t) 100000 })
            EXPECT_EQ (byPieces ("id 'x' \xc3\xb1", t, chunk), byObject (juce::String::fromUTF8 ("id 'x' \xc3\xb1"), juce::String::fromUTF8 (t.data(), (int) t.size())))
                << t << " in chunks of " << chunk;
}

TEST (PageEventScript, TruncateWritesAStringAgain)
{
    PageEventScript s ("fromNative");
    s.syntax (R"({"action": "SOME_EVENT", "id": "1", "text": ")");
    const auto mark = s.size();
    s.stringContent ("half of an answer \xc3");   // cut inside a character
    s.truncate (mark);
    s.stringContent ("whole");
    s.syntax ("\"}");
    EXPECT_EQ (s.finish(), byObject ("1", "whole"));
}

// Strings are escaped to ASCII; what is not ASCII can only come in with the event's name or
// syntax, and stays as it came.
TEST (PageEventScript, TextPastAsciiOutsideTheStringsStaysAsItCame)
{
    PageEventScript s (juce::String::fromUTF8 ("ev\xc3\xa9nt"));
    s.syntax ("{\"n\xf0\x9f\x8e\xb8\": \"");
    s.stringContent ("\xc3\xb1");
    s.syntax ("\"}");
    EXPECT_EQ (s.finish().toStdString(), "window.__JUCE__.backend.emitByBackend(\"ev\xc3\xa9nt\", '{\"n\xf0\x9f\x8e\xb8\": \"\\\\u00f1\"}');");
}
