/*
 * Opens WAV files through a stream that overlays corrected bytes on the source, so the framework's
 * reader parses headers whose sizes and speaker mask have been put within bounds. A walk over the
 * chunk headers records the corrections as patches by absolute position, and the overlay applies
 * them on each read; the file itself is not changed. The walk shares the source with the overlay
 * and moves it, so it has to finish, and the position be put back, before the framework starts to
 * read.
 */
#include "media/CheckedWavAudioFormat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace corvantix
{
namespace
{
constexpr juce::uint32 speakerBits = 0x3ffff;   // the 18 speaker positions a channel mask may name
constexpr int maxChunks = 65536;                 // beyond this, the rest of the file is not looked at

/** A stream that shows its source with a few byte ranges replaced. */
class PatchedStream : public juce::InputStream
{
public:
    // Takes ownership of the source, and deletes it on destruction unless letGoOfSource was
    // called.
    explicit PatchedStream (juce::InputStream* s) : source (s) {}
    ~PatchedStream() override
    {
        if (! ownsSource)
            source.release();
    }

    void patch (juce::int64 at, const void* bytes, size_t size)
    {
        const auto* b = static_cast<const char*> (bytes);
        for (size_t i = 0; i < size; ++i)
            patches[at + (juce::int64) i] = b[i];
    }
    void letGoOfSource() { ownsSource = false; }
    bool hasPatches() const { return ! patches.empty(); }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }
    int read (void* dest, int n) override
    {
        const auto from = source->getPosition();
        const int got = source->read (dest, n);
        // Only patches inside the bytes really read are applied: with bytes 40 to 43 patched, a
        // read of 8 from 38 changes dest[2] to dest[5].
        if (got > 0)
            for (auto it = patches.lower_bound (from); it != patches.end() && it->first < from + got; ++it)
                static_cast<char*> (dest)[it->first - from] = it->second;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::map<juce::int64, char> patches;
    bool ownsSource = true;
};

juce::uint32 littleEndian32 (const unsigned char* b) { return (juce::uint32) b[0] | (juce::uint32) b[1] << 8 | (juce::uint32) b[2] << 16 | (juce::uint32) b[3] << 24; }
juce::uint64 littleEndian64 (const unsigned char* b) { return (juce::uint64) littleEndian32 (b) | (juce::uint64) littleEndian32 (b + 4) << 32; }

bool readAt (juce::InputStream& s, juce::int64 at, void* into, int n) { return s.setPosition (at) && s.read (into, n) == n; }

/** Walks the chunk headers from `start` and records what the framework's reader must not see. */
void checkChunks (juce::InputStream& source, PatchedStream& view, juce::int64 start)
{
    const auto fileEnd = source.getTotalLength();
    unsigned char head[12];
    if (fileEnd < 0 || ! readAt (source, start, head, 12) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return;
    const bool rf64 = std::memcmp (head, "RF64", 4) == 0;
    if (! rf64 && std::memcmp (head, "RIFF", 4) != 0)
        return;

    juce::int64 pos = start + 12;
    juce::int64 ds64DataField = -1;
    juce::uint64 ds64Data = 0;
    for (int chunks = 0; chunks < maxChunks && pos + 8 <= fileEnd; ++chunks)
    {
        unsigned char chunk[8];
        if (! readAt (source, pos, chunk, 8))
            return;
        const auto body = pos + 8;
        // Cannot go below zero: the loop's condition guarantees that the 8 header bytes end within
        // the file.
        const auto available = (juce::uint64) (fileEnd - body);
        juce::uint64 size = littleEndian32 (chunk + 4);
        if (std::memcmp (chunk, "ds64", 4) == 0 && rf64 && size >= 28)
        {
            unsigned char sizes[16];
            if (readAt (source, body, sizes, 16))
            {
                // The 64-bit data size follows the 64-bit RIFF size; its place is kept because the
                // data chunk, met later, may need it lowered.
                ds64DataField = body + 8;
                ds64Data = littleEndian64 (sizes + 8);
            }
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (rf64 && ds64Data > 0)
            {
                // In RF64 the size in ds64 replaces the chunk's own 32-bit field, so a correction
                // has to go into ds64 too.
                size = ds64Data;
                if (size > available && ds64DataField >= 0)
                {
                    const auto fits = juce::ByteOrder::swapIfBigEndian ((juce::uint64) available);
                    view.patch (ds64DataField, &fits, 8);
                    size = available;
                }
            }
            else if (size > available)
            {
                // The cast loses nothing, since available is below a 32-bit size here. A chunk
                // declaring 1,000,000 bytes with 600 left is shown as 600.
                const auto fits = juce::ByteOrder::swapIfBigEndian ((juce::uint32) available);
                view.patch (pos + 4, &fits, 4);
                size = available;
            }
        }
        else if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            // A format cut by the file's end describes nothing: without it the file is refused.
            if (size > available)
            {
                view.patch (pos, "JUNK", 4);
                return;
            }
            unsigned char format[24];
            if (size >= 40 && readAt (source, body, format, 24) && format[0] == 0xfe && format[1] == 0xff)
            {
                // The leading bytes fe ff are the extensible format tag, whose channel mask sits
                // at byte 20. A mask of 0x80000003 is shown as 0x3.
                const auto mask = littleEndian32 (format + 20);
                if ((mask & ~speakerBits) != 0)
                {
                    const auto speakers = juce::ByteOrder::swapIfBigEndian (mask & speakerBits);
                    view.patch (body + 20, &speakers, 4);
                }
            }
        }
        else
        {
            // Every other chunk is renamed so the framework passes over it, and whatever metadata
            // it holds does not reach the reader. A chunk the reader should parse needs its own
            // branch above, with its sizes checked.
            view.patch (pos, "JUNK", 4);
        }
        if (size > available)
            return;   // it runs past the file's end: the reader stops there
        // An odd body is followed by a padding byte: a size of 5 moves on by 6.
        pos = body + (juce::int64) size + (juce::int64) (size & 1);
    }
}
} // namespace

juce::AudioFormatReader* CheckedWavAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    const auto start = sourceStream->getPosition();
    auto view = std::make_unique<PatchedStream> (sourceStream);
    checkChunks (*sourceStream, *view, start);
    sourceStream->setPosition (start);
    // Passing false keeps the view ours on failure. On success the reader owns the view, and
    // through it the source, hence the release.
    if (auto* reader = juce::WavAudioFormat::createReaderFor (view.get(), false))
    {
        view.release();
        return reader;
    }
    // Without this the view's destructor would delete a stream the caller still holds.
    if (! deleteStreamIfOpeningFails)
        view->letGoOfSource();
    return nullptr;
}
} // namespace corvantix
