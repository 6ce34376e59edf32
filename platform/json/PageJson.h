#pragma once

#include "platform/json/TextBytes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>

/** Reading JSON from outside (a page's bridge messages and scripts, a typed message's text, a
    peer's frame) into a var.
    The framework's reader recurses once per nesting level, takes time quadratic in the keys of
    an object and misreads numbers beyond 64 bits; this one runs in time linear in the text,
    bounded by the limits below, which are checked before and while parsing, and reads every
    number exactly (a whole number as an int or int64, anything else as the nearest double) or
    refuses the text. */
namespace corvantix::json
{
    /** What a NUL character (U+0000) in a text becomes: the framework's string ends at one. */
    enum class NulInText
    {
        refuse,   // the text is refused, with a reason
        keep      // the string is a TextBytes with every byte
    };

    struct JsonLimits
    {
        size_t maxBytes;
        int maxDepth;
        size_t maxValues;             // every value, members and elements included
        size_t maxMembersPerObject;   // an object's members are kept in a list searched per key
        size_t maxMemberScans;        // so the k-th member of an object costs k: their sum over the text
        size_t maxDistinctKeys;       // key names are pooled process-wide, one sorted insert each
        NulInText nul = NulInText::refuse;
    };

    /** Room for the largest text a message may carry (the transcode upload), nesting far deeper
        than any message has, and objects and key names of any size a message needs. */
    const JsonLimits& pageMessageLimits() noexcept;

    /** The largest text one message may carry: the transcode upload's base64. */
    constexpr size_t largestMessageText = 1500000000;

    struct DecodedJson
    {
        juce::var value;
        juce::String error;   // empty when the text was read
        bool ok() const noexcept { return error.isEmpty(); }
    };

    /** A lone surrogate escape (what JSON.stringify writes for half of a character cut by a
        slice) is read as U+FFFD in its string; nothing else of the text changes. */
    DecodedJson decodePageJson (std::string_view utf8, const JsonLimits& limits = pageMessageLimits());

    /** A string member that holds JSON text of its own, for one message's handler to read: the
        member `key` of the message in the member `within` of the text's object, when the
        message's "action" is `action`, of at most `maxBytes` bytes. */
    struct EmbeddedText
    {
        const char* within;
        const char* action;
        const char* key;
        size_t maxBytes;
    };

    /** Such a member's text as the reader unescaped it, in place of a juce::String copy of it:
        its bytes are handed over, not copied, and read once more only by the handler's parse. */
    class EmbeddedJsonText final : public TextBytes
    {
    public:
        using TextBytes::TextBytes;

        /** What a message's member holds, or null when it is anything else. */
        static const EmbeddedJsonText* in (const juce::var& member) noexcept { return dynamic_cast<const EmbeddedJsonText*> (member.getObject()); }
    };

    /** decodePageJson, with the members `embedded` names kept as EmbeddedJsonText. One in an
        object whose final "action" is another stays a string. */
    DecodedJson decodePageJson (std::string_view utf8, const JsonLimits& limits, const EmbeddedText& embedded);
    inline DecodedJson decodePageJson (const juce::String& text, const JsonLimits& limits = pageMessageLimits())
    {
        // The C library finds the text's end at once; the framework counts it a character at a time.
        return decodePageJson (std::string_view (text.toRawUTF8()), limits);
    }
}
