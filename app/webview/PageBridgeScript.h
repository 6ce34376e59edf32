#pragma once

#include "app/webview/WebViewBackend.h"

#include <memory>
#include <string_view>

namespace corvantix::web
{
/** window.__JUCE__.backend.emitByBackend("id", '<json>'); the JSON on one line, its
    backslashes and single quotes escaped. */
juce::String scriptForNativeEvent (const juce::String& eventId, const juce::var& payload);

/** Reads back a script made by scriptForNativeEvent, as the page's bridge would. */
std::optional<PageEvent> decodeNativeEventScript (const juce::String& script);

/** The script installed at document start: gives the page window.__JUCE__ with
    initialisationData, backend.addEventListener(id, fn) -> token,
    backend.removeEventListener(token), backend.emitEvent(id, payload) (posted to the
    native side as {"eventId", "payload"} on the message handler "__JUCE__") and
    backend.emitByBackend(id, json), which the native side calls. */
juce::String pageBridgeUserScript (const juce::var& initialisationData);

/** Why a posted message was not read, and the action it names when that can be seen. */
struct RefusedPageMessage
{
    juce::String action;
    juce::String reason;
};

/** The page's answer to a message it posted that could not be read: "BRIDGE_ERROR" with the
    action and "json-rechazado: " and the reason, as for a refused typed command. */
juce::var answerForUnreadMessage (const juce::String& action, const juce::String& reason);

/** A message the page posted through backend.emitEvent; empty when it is not one, with the
    reason in `refused` when given. `owner`, when given, keeps the text's bytes, so its largest
    value can be read later from where it lies instead of being copied first. */
std::optional<PageEvent> decodePageMessage (std::string_view utf8, RefusedPageMessage* refused = nullptr,
                                            const std::shared_ptr<const void>& owner = {});
inline std::optional<PageEvent> decodePageMessage (const juce::String& json, RefusedPageMessage* refused = nullptr)
{
    // The framework's string shares its bytes: holding a copy of it holds them.
    return decodePageMessage (std::string_view (json.toRawUTF8()), refused, std::make_shared<const juce::String> (json));
}
inline std::optional<PageEvent> decodePageMessage (const char* utf8, RefusedPageMessage* refused = nullptr)
{
    return decodePageMessage (std::string_view (utf8), refused);
}
} // namespace corvantix::web
