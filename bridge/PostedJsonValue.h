#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string_view>

namespace corvantix::bridge
{
/** Where the string whose opening quote is at `at` ends, past its closing quote; none when a
    control character or the end of the text comes first. Escapes are stepped over, not read. */
std::optional<std::size_t> endOfPostedString (std::string_view text, std::size_t at);

/** Where the array or object that opens at `at` ends, past its closing bracket: strings are
    stepped over as above and brackets only counted, nothing else of it read. None when it is
    not closed, closes with the other bracket, or nests deeper than `maxDepth`. */
std::optional<std::size_t> endOfPostedContainer (std::string_view text, std::size_t at, int maxDepth);

/** A value of a posted message only delimited where the text arrives, its JSON kept as it
    stood in the page's text and read, by the capped page reader, only when asked: by the file
    job that needs it, so a long list the page sends is never built on the message thread.
    Any thread. */
class PostedJsonText final : public juce::ReferenceCountedObject
{
public:
    /** `json` lies in the page's own buffer, which `owner` holds, or is copied when nothing does;
        `depth` is how deep in the message it stood, so the reader's cap on nesting is the
        message's own. */
    PostedJsonText (std::string_view json, int depth, std::shared_ptr<const void> owner = {});

    static PostedJsonText* in (const juce::var& member) noexcept { return dynamic_cast<PostedJsonText*> (member.getObject()); }

    struct Read
    {
        juce::var value;
        juce::String error;   // why the page's reader refuses it; empty when it reads
    };
    /** The value, as the page's general reader would have read it in the message. */
    Read read() const;

    using Ptr = juce::ReferenceCountedObjectPtr<PostedJsonText>;

private:
    std::shared_ptr<const void> owner;
    std::string_view json;
    int depth;
};
} // namespace corvantix::bridge
