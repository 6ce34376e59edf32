/*
 * Checks the entry counts of an AIFF file's marker and comment chunks before the framework's
 * reader gets the stream. Both stream overloads run one scan of the chunk headers first, and the
 * file overload goes through the second of them. The scan reads a chunk's header and its count,
 * not the entries, so its cost follows the number of chunks and not the counts they declare.
 */
#include "media/CheckedAiffAudioFormat.h"

#include <cstdint>
#include <cstring>

namespace corvantix
{
namespace
{
    // The least an entry takes: a marker's id, place and a Pascal string of no characters
    // padded to even; a comment's time, marker id and text length.
    constexpr juce::int64 kLeastMarker = 8, kLeastComment = 8;

    bool readId (juce::InputStream& in, char (&id)[4]) { return in.read (id, 4) == 4; }
    bool is (const char (&id)[4], const char* name) { return std::memcmp (id, name, 4) == 0; }
} // namespace

bool CheckedAiffAudioFormat::declaredCountsFit (juce::InputStream& in)
{
    const auto start = in.getPosition();
    const auto total = in.getTotalLength();
    bool fits = true;
    char id[4];
    if (readId (in, id) && is (id, "FORM"))
    {
        in.readIntBigEndian();
        if (readId (in, id) && (is (id, "AIFF") || is (id, "AIFC")))
        {
            while (! in.isExhausted())
            {
                if (! readId (in, id))
                    break;
                // Widened through uint32_t so that a size above 0x7fffffff stays positive; a
                // negative one would send the walk backwards.
                const auto declared = (juce::int64) (uint32_t) in.readIntBigEndian();
                const auto body = in.getPosition();
                // What the chunk holds is what it declares, at most what the file still has.
                const auto held = total >= 0 ? juce::jmin (declared, total - body) : declared;
                if (is (id, "MARK") || is (id, "COMT"))
                {
                    const auto count = (juce::int64) (uint16_t) in.readShortBigEndian();
                    const auto least = is (id, "MARK") ? kLeastMarker : kLeastComment;
                    // The count itself takes two bytes: 3 markers need 2 + 3 * 8 = 26, so a chunk
                    // holding 20 is refused.
                    if (2 + count * least > held)
                    {
                        fits = false;
                        break;
                    }
                }
                // Chunks are padded to even: a body of 5 bytes puts the next header at body + 6.
                const auto next = body + declared + (declared & 1);
                if (total >= 0 && next >= total)
                    break;
                if (! in.setPosition (next))
                    break;
            }
        }
    }
    in.setPosition (start);
    return fits;
}

juce::AudioFormatReader* CheckedAiffAudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    if (stream != nullptr && ! declaredCountsFit (*stream))
    {
        if (deleteStreamIfOpeningFails)
            delete stream;
        return nullptr;
    }
    return juce::AiffAudioFormat::createReaderFor (stream, deleteStreamIfOpeningFails);
}

juce::MemoryMappedAudioFormatReader* CheckedAiffAudioFormat::createMemoryMappedReader (const juce::File& file)
{
    // A file that cannot be opened gives a null stream, which skips the check and goes on to the
    // framework.
    return createMemoryMappedReader (file.createInputStream().release());
}

juce::MemoryMappedAudioFormatReader* CheckedAiffAudioFormat::createMemoryMappedReader (juce::FileInputStream* stream)
{
    if (stream != nullptr && ! declaredCountsFit (*stream))
    {
        // No flag here leaves the stream with the caller, so a refusal deletes it.
        delete stream;
        return nullptr;
    }
    return juce::AiffAudioFormat::createMemoryMappedReader (stream);
}
} // namespace corvantix
