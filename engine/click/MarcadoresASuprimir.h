#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

/** Up to 16 hashes of marker ids whose indications the spoken guide skips once (a count prelude
    already spoke them). Fixed size, so it is copied on the audio thread without allocating. */
struct MarcadoresASuprimir
{
    std::array<std::uint64_t, 16> hashes {};
    std::int32_t count = 0;

    /** Splits on "|", trims, skips empty pieces and zero hashes, keeps the first 16 in order. */
    static MarcadoresASuprimir desdeTexto (const juce::String& text)
    {
        MarcadoresASuprimir m;
        for (const auto& piece : juce::StringArray::fromTokens (text, "|", ""))
        {
            const auto t = piece.trim();
            if (t.isEmpty() || m.count >= 16)
                continue;
            if (const auto h = (std::uint64_t) t.hashCode64(); h != 0)
                m.hashes[(size_t) m.count++] = h;
        }
        return m;
    }
};
