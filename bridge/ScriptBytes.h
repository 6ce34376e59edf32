#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

/** A script's bytes written straight into the storage of the framework's string that carries
    it to the page, so the finished text is handed over without a copy the size of the script.
    The bytes are the writer's to keep valid UTF-8; the string ends at the first NUL, as
    juce::String::fromUTF8 would read it. */
class ScriptBytes
{
public:
    void append (const char* bytes, std::size_t count)
    {
        room (count);
        std::memcpy (start + used, bytes, count);
        used += count;
    }
    void append (std::string_view bytes) { append (bytes.data(), bytes.size()); }
    /** Room for `count` more bytes at the end, for the caller to fill in. */
    char* extend (std::size_t count)
    {
        room (count);
        auto* at = start + used;
        used += count;
        return at;
    }
    void push_back (char c)
    {
        room (1);
        start[used++] = c;
    }

    std::size_t size() const noexcept { return used; }
    std::string_view view() const noexcept { return { start, used }; }
    void reserve (std::size_t more) { room (more); }
    void truncate (std::size_t size) noexcept { used = std::min (size, used); }

    /** The text so far; the writer is empty after it. */
    juce::String take()
    {
        room (0);
        start[used] = 0;
        auto done = std::move (text);
        text = {};
        start = nullptr;
        used = capacity = 0;
        return done;
    }

private:
    void room (std::size_t more)
    {
        if (start != nullptr && used + more <= capacity)
            return;
        // Room for the NUL the finished string ends with; the framework keeps what was written.
        capacity = std::max (used + more, capacity + capacity / 2 + 64);
        text.preallocateBytes (capacity + 1);
        start = text.getCharPointer().getAddress();
    }

    juce::String text;
    char* start = nullptr;
    std::size_t used = 0, capacity = 0;
};
