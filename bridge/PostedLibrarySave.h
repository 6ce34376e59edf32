#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace corvantix::bridge
{
/** The index of a posted SAVE_LIBRARY as the page quoted it: its "data" member holds one of
    these in place of the text, and the text is unquoted only when asked, by the file job that
    writes it, so the largest text the page sends is never worked through on the message thread.
    Any thread. */
class PostedIndexText final : public juce::ReferenceCountedObject
{
public:
    /** The JSON string as it stood in the page's text, quotes included: kept in the page's own
        buffer, which `owner` holds, or copied when nothing holds it. */
    explicit PostedIndexText (std::string_view quotedJson, std::shared_ptr<const void> owner = {});

    struct Unquoted
    {
        juce::String text;
        juce::String error;   // why the page's reader would refuse it; empty when it reads
    };
    /** The text, in one pass; one the quick pass leaves (half of a character, a NUL) is read
        as the page's general reader reads it, which reads a lone half as U+FFFD and refuses
        a NUL. */
    Unquoted unquote() const;
    bool isEmpty() const noexcept { return quoted.size() <= 2; }

    /** The same text handed to `put` in pieces, in order, as the quick pass unquotes it, with no
        copy of the whole made: `put` returns false to stop. `unreadable` when the quick pass
        leaves it (then unquote() says what the page's reader makes of it). */
    enum class Pieces { done, stopped, unreadable };
    Pieces unquoteInPieces (const std::function<bool (std::string_view)>& put) const;

    using Ptr = juce::ReferenceCountedObjectPtr<PostedIndexText>;

private:
    std::shared_ptr<const void> owner;
    std::string_view quoted;
};

/** The payload of a "toNative" event carrying a "SAVE_LIBRARY", read straight from the text the
    page posts: {"eventId": "toNative", "payload": {"action": "SAVE_LIBRARY", "data": "...",
    "id": "...", "messageId": n}}, keys in any order, "id" and "messageId" optional. The index
    in "data" is the handler's only need: it is only delimited here (a PostedIndexText), and
    unquoted later, once, in one pass over runs of plain bytes, never lexed as JSON on the way.

    Any other text gives nothing, and so does one this reader would read otherwise than the
    general road does (an escape or another form in the envelope, a repeated or unknown key, a
    "data" that is not well-formed or holds a NUL or half of a character): the general reader
    then takes it as before. `owner`, when given, keeps `text`'s bytes for the index to be read
    from where they lie. */
std::optional<juce::var> readPostedLibrarySave (std::string_view text, const std::shared_ptr<const void>& owner = {});
} // namespace corvantix::bridge
