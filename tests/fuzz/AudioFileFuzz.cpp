// A song or pad file as a stranger hands it over: the program's own whole-file FLAC decode, then
// every format the program registers. The first byte may be a mode byte: the rest is tried too.
#include "engine/loading/FlacToInt16.h"
#include "media/AppAudioFormats.h"

#include <cstdint>
#include <cstring>

namespace
{
void readThrough (juce::AudioFormatManager& formats, const uint8_t* data, size_t size)
{
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));
    // Any channel count the formats let through: they refuse one no stage file has at open.
    if (reader == nullptr || reader->numChannels == 0)
        return;
    // A bounded read: the start, and a block at the end the header claims.
    juce::AudioBuffer<float> block ((int) reader->numChannels, 4096);
    for (juce::int64 at = 0; at < std::min<juce::int64> (reader->lengthInSamples, 1 << 16); at += 4096)
        reader->read (&block, 0, 4096, at, true, true);
    if (reader->lengthInSamples > 4096)
        reader->read (&block, 0, 4096, reader->lengthInSamples - 4096, true, true);
}

void decodeWholeFlac (const uint8_t* data, size_t size)
{
    if (size < 4 || std::memcmp (data, "fLaC", 4) != 0)
        return;
    juce::TemporaryFile file (".flac");
    if (! file.getFile().replaceWithData (data, size))
        return;
    std::vector<Int16Channel> channels;
    (void) corvantix::loading::decodeFlacToInt16 (file.getFile(), 0, channels, [] { return false; });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return 0;
    static juce::AudioFormatManager formats;
    static const bool registered = [] { corvantix::registerAppAudioFormats (formats); return true; }();
    (void) registered;
    decodeWholeFlac (data, size);
    readThrough (formats, data, size);
    if (size > 1)
    {
        decodeWholeFlac (data + 1, size - 1);
        readThrough (formats, data + 1, size - 1);
    }
    return 0;
}
