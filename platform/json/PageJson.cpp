#include "platform/json/PageJson.h"

#include "platform/json/TextBytes.h"
#include "platform/json/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>
#include <vector>

namespace corvantix::json
{
const JsonLimits& pageMessageLimits() noexcept
{
    // The scan budget lets a few objects of thousands of keys through and bounds a text made of
    // many such objects to some tens of milliseconds.
    static const JsonLimits limits { (size_t) largestMessageText + (size_t) (16 << 20), 64, (size_t) 1 << 21,
                                     4096, (size_t) 1 << 26, 8192 };
    return limits;
}

namespace
{
    /** Builds the var as the parser reads, with its own stack: no recursion at any depth. */
    class Builder final : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        Builder (const JsonLimits& l, size_t textBytes, const EmbeddedText* e) : limits (l), room (textBytes), embedded (e)
        {
            if (embedded != nullptr)
            {
                withinKey = juce::Identifier (embedded->within);
                embeddedKey = juce::Identifier (embedded->key);
                embeddedAction = juce::String (embedded->action);
            }
        }

        juce::var root;
        juce::String error;

        bool null() override { return add ({}); }
        bool boolean (bool b) override { return add (b); }

        bool number_integer (number_integer_t v) override
        {
            return add (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max() ? juce::var ((int) v) : juce::var ((juce::int64) v));
        }

        bool number_unsigned (number_unsigned_t v) override
        {
            if (v > (number_unsigned_t) std::numeric_limits<juce::int64>::max())
                return fail ("number beyond 64 bits");
            return number_integer ((number_integer_t) v);
        }

        bool number_float (number_float_t v, const string_t& text) override
        {
            // A whole number too long for 64 bits arrives here as a rounded double: refused.
            if (text.find_first_of (".eE") == string_t::npos)
                return fail ("number beyond 64 bits");
            return add (v);
        }

        bool string (string_t& s) override
        {
            if (std::memchr (s.data(), 0, s.size()) != nullptr)
            {
                if (limits.nul == NulInText::refuse)
                    return fail ("text with a NUL character (U+0000)");
                return add (juce::var (new TextBytes (std::move (s))));
            }
            if (keepsEmbedded (s))
                return add (juce::var (new EmbeddedJsonText (std::move (s))));
            // The reader lets through only valid UTF-8.
            auto text = textOfValidUtf8 (s);
            // A long string's bytes are let go as soon as they are copied, not when the text ends.
            if (s.size() >= kLongString)
            {
                s.clear();
                s.shrink_to_fit();
            }
            return add (std::move (text));
        }
        bool binary (binary_t&) override { return fail ("binary value"); }

        bool start_object (std::size_t) override { return open (juce::var (new juce::DynamicObject())); }
        bool start_array (std::size_t) override { return open (juce::var (juce::Array<juce::var>())); }
        bool end_object() override
        {
            if (stack.back().embedded)
                checkEmbedded (stack.back().container);
            return close();
        }
        bool end_array() override { return close(); }

        bool key (string_t& k) override
        {
            makeRoom (k);
            if (limits.nul == NulInText::refuse && std::memchr (k.data(), 0, k.size()) != nullptr)
                return fail ("key with a NUL character (U+0000)");
            auto& top = stack.back();
            if (++top.members > limits.maxMembersPerObject)
                return fail ("object with more than " + juce::String ((juce::int64) limits.maxMembersPerObject) + " members");
            memberScans += top.members;
            if (memberScans > limits.maxMemberScans)
                return fail ("objects too large together (" + juce::String ((juce::int64) memberScans) + " member lookups)");
            if (keyNames.insert (k).second && keyNames.size() > limits.maxDistinctKeys)
                return fail ("more than " + juce::String ((juce::int64) limits.maxDistinctKeys) + " distinct keys");
            top.key = juce::Identifier (juce::String::fromUTF8 (k.data(), (int) k.size()));
            return true;
        }

        bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
        {
            if (error.isEmpty())
                error = juce::String (e.what()) + " at byte " + juce::String ((juce::int64) position);
            return false;
        }

    private:
        static constexpr size_t kLongString = (size_t) 1 << 20;

        struct Frame
        {
            juce::var container;
            juce::Identifier key;
            size_t members = 0;
            bool embedded = false;   // holds an EmbeddedJsonText
        };

        /** Whether the string about to be added is an embedded text to keep: the object's
            "action" read before it names the handler, and the handler reads its own. */
        bool keepsEmbedded (const string_t& s)
        {
            if (embedded == nullptr || stack.size() != 2 || stack.front().key != withinKey || s.size() > embedded->maxBytes)
                return false;
            auto& top = stack.back();
            auto* object = top.container.getDynamicObject();
            if (object == nullptr || top.key != embeddedKey || ! namesHandler (*object))
                return false;
            top.embedded = true;
            return true;
        }

        // As the dispatcher reads it.
        bool namesHandler (const juce::DynamicObject& object) const { return object.getProperty (actionKey).toString() == embeddedAction; }

        /** An "action" written again after the text names another handler: the text becomes
            the string every other handler reads. */
        void checkEmbedded (const juce::var& container)
        {
            auto* object = container.getDynamicObject();
            const auto member = object->getProperty (embeddedKey);
            if (const auto* text = EmbeddedJsonText::in (member); text != nullptr && ! namesHandler (*object))
                object->setProperty (embeddedKey, textOfValidUtf8 (text->text));
        }

        /** The reader grows the buffer it reads each string into a character at a time; room
            for the longest string the text can hold, made once at its first key, spares the
            copies of every doubling of a long one. Only the pages a string fills are touched. */
        void makeRoom (string_t& buffer)
        {
            if (room == 0)
                return;
            try
            {
                buffer.reserve (room);
            }
            catch (const std::bad_alloc&)
            {
                // Only a saving: the reader grows the buffer as it did.
            }
            room = 0;
        }

        bool fail (const juce::String& why)
        {
            if (error.isEmpty())
                error = why;
            return false;
        }

        bool add (juce::var v)
        {
            if (++values > limits.maxValues)
                return fail ("more than " + juce::String ((juce::int64) limits.maxValues) + " values");
            if (stack.empty())
            {
                root = std::move (v);
                return true;
            }
            auto& top = stack.back();
            if (auto* object = top.container.getDynamicObject())
                object->setProperty (top.key, std::move (v));
            else
                top.container.getArray()->add (std::move (v));
            return true;
        }

        bool open (juce::var container)
        {
            if ((int) stack.size() >= limits.maxDepth)
                return fail ("nesting deeper than " + juce::String (limits.maxDepth));
            const auto inner = container;
            if (! add (std::move (container)))
                return false;
            stack.push_back ({ inner, {}, 0 });
            return true;
        }

        bool close()
        {
            stack.pop_back();
            return true;
        }

        const JsonLimits& limits;
        std::vector<Frame> stack;
        std::unordered_set<std::string> keyNames;
        size_t room;
        size_t values = 0, memberScans = 0;
        const EmbeddedText* embedded;
        juce::Identifier withinKey, embeddedKey;
        juce::String embeddedAction;
        const juce::Identifier actionKey { "action" };
    };
} // namespace

namespace
{
    int hexDigit (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** The code of a \uXXXX escape at `at`, or -1. */
    int escapeAt (const std::string& t, size_t at) noexcept
    {
        if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u')
            return -1;
        int v = 0;
        for (size_t i = at + 2; i < at + 6; ++i)
        {
            const int d = hexDigit (t[i]);
            if (d < 0)
                return -1;
            v = v * 16 + d;
        }
        return v;
    }

    /** The text with every lone surrogate escape inside a string as \ufffd: the same length,
        so every other byte stays where it was. False when there was none. */
    bool mendLoneSurrogates (std::string& t)
    {
        bool inString = false, mended = false;
        for (size_t i = 0; i < t.size(); ++i)
        {
            const char c = t[i];
            if (! inString)
            {
                inString = c == '"';
                continue;
            }
            if (c == '"')
            {
                inString = false;
                continue;
            }
            if (c != '\\')
                continue;
            const int code = escapeAt (t, i);
            if (code < 0)
            {
                ++i;   // a two-character escape
                continue;
            }
            if (code >= 0xd800 && code <= 0xdbff)
            {
                const int low = escapeAt (t, i + 6);
                if (low >= 0xdc00 && low <= 0xdfff)
                {
                    i += 11;   // a whole pair
                    continue;
                }
            }
            if (code >= 0xd800 && code <= 0xdfff)
            {
                t.replace (i + 2, 4, "fffd");
                mended = true;
            }
            i += 5;
        }
        return mended;
    }

    DecodedJson decodeOnce (std::string_view utf8, const JsonLimits& limits, const EmbeddedText* embedded)
    {
        Builder builder (limits, utf8.size(), embedded);
        const bool read = nlohmann::json::sax_parse (utf8.begin(), utf8.end(), &builder, nlohmann::json::input_format_t::json, true, false);
        if (! read)
            return { {}, builder.error.isNotEmpty() ? builder.error : juce::String ("unreadable JSON") };
        return { builder.root, {} };
    }

    DecodedJson decode (std::string_view utf8, const JsonLimits& limits, const EmbeddedText* embedded)
    {
        if (utf8.size() > limits.maxBytes)
            return { {}, "text of " + juce::String ((juce::int64) utf8.size()) + " bytes over the cap of " + juce::String ((juce::int64) limits.maxBytes) };

        auto decoded = decodeOnce (utf8, limits, embedded);
        // Only a text the reader refused for a surrogate is copied and read again.
        if (decoded.ok() || ! decoded.error.contains ("surrogate"))
            return decoded;
        std::string mended (utf8);
        if (! mendLoneSurrogates (mended))
            return decoded;
        return decodeOnce (mended, limits, embedded);
    }
} // namespace

DecodedJson decodePageJson (std::string_view utf8, const JsonLimits& limits)
{
    return decode (utf8, limits, nullptr);
}

DecodedJson decodePageJson (std::string_view utf8, const JsonLimits& limits, const EmbeddedText& embedded)
{
    return decode (utf8, limits, &embedded);
}
} // namespace corvantix::json
