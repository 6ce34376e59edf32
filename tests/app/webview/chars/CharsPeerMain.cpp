// The roads a text takes to the page and the phones, driven line by line by chars_test.js, which
// reads what comes out with the page's own bridge script and JavaScript's parser.
//
// In, one per line:  "page <the text the page posts>"  or  "lan <base64 of a server's text>".
// Out, per line in:  "<road> <base64 of what the reader gets>" lines, then "--". The roads:
//   userscript   the page's bridge script (first line of all)
//   refused      the answer to a page message that could not be read
//   engine       an engine event carrying the text
//   link         the backup link's relay of it after the peer read it, or
//   link-refused the answer when its control text is too long for one frame
//   section      the phones' SECTION message
//   result       the phones' COMMAND_RESULT
//   lan          SESSION_WS_MESSAGE of the LAN client
#include "app/webview/PageBridgeScript.h"
#include "bridge/NativeBridge.h"
#include "bridge/commands/SessionCommands.h"
#include "net/redundancy/ControlFrames.h"
#include "net/redundancy/ControlJson.h"
#include "net/session/SessionClientNative.h"
#include "platform/json/PageJson.h"

#include <iostream>
#include <string>

namespace
{
void out (const char* road, const juce::String& text)
{
    std::cout << road << ' ' << juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8()) << '\n';
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : members)
        o->setProperty (k, v);
    return juce::var (o);
}

void page (std::string_view posted)
{
    corvantix::web::RefusedPageMessage refused;
    const auto event = corvantix::web::decodePageMessage (posted, &refused);
    if (! event)
    {
        out ("refused", corvantix::puente::scriptDelEvento ("fromNative", corvantix::web::answerForUnreadMessage (refused.action, refused.reason)));
        return;
    }
    const auto& m = event->payload;
    const auto text = m.getProperty ("state", {});
    out ("engine", corvantix::puente::scriptDelEvento ("fromNative", object ({ { "action", "ENGINE_TEXT" }, { "text", text } })));

    // As RedundancyEngine writes its control message, and as the peer reads it and relays it.
    const auto control = corvantix::redundancy::jsonDeControl (object ({ { "type", "STATE" }, { "token", 7 }, { "state", text } }));
    if (! corvantix::redundancy::cabeEnUnaTrama (control.size()))
        out ("link-refused", juce::String ((juce::int64) control.size()));
    else
    {
        const auto read = corvantix::json::decodePageJson (std::string_view (control));
        out ("link", corvantix::puente::scriptDelEvento ("fromNative", object ({ { "action", "REDUNDANCY_STATE_RECEIVED" },
                                                                                { "state", read.value.getProperty ("state", {}).toString() } })));
    }

    out ("section", phoneMessage ("SECTION", object ({ { "name", text } })));
    out ("result", phoneCommandResult (object ({ { "commandId", "c1" }, { "success", false }, { "error", text } })));
}

void lan (const std::string& base64)
{
    juce::MemoryOutputStream bytes;
    juce::Base64::convertFromBase64 (bytes, base64);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "SESSION_WS_MESSAGE");
    SessionClientNative::describeMessage (*o, std::string (static_cast<const char*> (bytes.getData()), bytes.getDataSize()));
    out ("lan", corvantix::puente::scriptDelEvento ("fromNative", juce::var (o)));
}
} // namespace

int main()
{
    std::ios::sync_with_stdio (false);
    out ("userscript", corvantix::web::pageBridgeUserScript (juce::var (new juce::DynamicObject())));
    std::cout << "--\n";
    std::string line;
    while (std::getline (std::cin, line))
    {
        if (line.rfind ("page ", 0) == 0)
            page (std::string_view (line).substr (5));
        else if (line.rfind ("lan ", 0) == 0)
            lan (line.substr (4));
        std::cout << "--\n";
    }
    return 0;
}
