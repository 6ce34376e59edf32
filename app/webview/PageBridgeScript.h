#pragma once

#include "app/webview/WebViewBackend.h"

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

/** A message the page posted through backend.emitEvent; empty when it is not one. */
std::optional<PageEvent> decodePageMessage (std::string_view utf8);
inline std::optional<PageEvent> decodePageMessage (const juce::String& json) { return decodePageMessage (std::string_view (json.toRawUTF8())); }
inline std::optional<PageEvent> decodePageMessage (const char* utf8) { return decodePageMessage (std::string_view (utf8)); }
} // namespace corvantix::web
