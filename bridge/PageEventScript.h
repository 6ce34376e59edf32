#pragma once

#include "bridge/ScriptBytes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

/** The script of one native event, written a piece at a time into its final text: the same
    bytes emitirAlFrontend gives for the event as an object, without building the object, its
    JSON text and its quoted copy one after another. Pieces are the event's JSON syntax and
    the contents of its strings (UTF-8), escaped as the program's JSON writer escapes them:
    every control character and DEL as \u00XX (a NUL too: it ends no string), every character
    past '~' as \uXXXX (a surrogate pair past U+FFFF); and all of it quoted for the
    single-quoted argument. */
class PageEventScript
{
public:
    explicit PageEventScript (const juce::String& eventId);

    /** JSON punctuation, keys and plain values of the event, as they are. */
    void syntax (std::string_view json);
    /** Bytes inside a JSON string of the event; a character may be split between calls. */
    void stringContent (std::string_view utf8);

    /** Bytes already in the script's form (as stringContent or syntax wrote them), as they are. */
    void verbatim (std::string_view bytes);
    /** The bytes stringContent writes as they are. */
    static constexpr bool passesUnchanged (unsigned char c) noexcept { return c >= 32 && c < 127 && c != '"' && c != '\\' && c != '\''; }
    /** What has been written since `from`. */
    std::string_view writtenSince (std::size_t from) const noexcept { return text.view().substr (std::min (from, text.size())); }

    void reserve (std::size_t moreBytes) { text.reserve (moreBytes); }
    std::size_t size() const noexcept { return text.size(); }
    /** Back to an earlier size, as when a string's contents are written again. */
    void truncate (std::size_t size);

    /** The whole script; the writer is empty after it. */
    juce::String finish();

private:
    void codePoint (char32_t c);
    void endString();
    void escaped (unsigned value);

    ScriptBytes text;
    char32_t partial = 0;   // a character split between calls of stringContent
    int missing = 0;        // its continuation bytes still to come
};
