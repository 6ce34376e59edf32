#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace corvantix
{
    /** A short text held inline, so records that carry an id can be copied on the audio
        thread without touching the heap. Longer texts keep their first Capacity bytes. */
    template <std::size_t Capacity>
    class FixedText
    {
    public:
        FixedText() noexcept = default;
        explicit FixedText (std::string_view text) noexcept { assign (text); }

        void assign (std::string_view text) noexcept
        {
            length = std::min (text.size(), Capacity);
            if (length > 0)
                std::memcpy (bytes, text.data(), length);
        }

        void clear() noexcept { length = 0; }

        [[nodiscard]] std::string_view view() const noexcept { return { bytes, length }; }
        [[nodiscard]] std::string toString() const { return std::string (view()); }
        [[nodiscard]] bool empty() const noexcept { return length == 0; }
        [[nodiscard]] std::size_t size() const noexcept { return length; }

        static constexpr std::size_t capacity() noexcept { return Capacity; }

        friend bool operator== (const FixedText& a, const FixedText& b) noexcept { return a.view() == b.view(); }
        friend bool operator== (const FixedText& a, std::string_view b) noexcept { return a.view() == b; }

    private:
        char bytes[Capacity] {};
        std::size_t length = 0;
    };
}
