/*
 * Turns samples into WAV bytes and back, building and parsing the RIFF chunks by hand. The writer
 * emits a fixed 44-byte header and then the frames. The reader loads the whole file, walks its
 * chunks, keeps what the format chunk says and decodes the first data chunk that follows it into
 * one float vector per channel.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

/** WAV files read and written without the framework, for tests that only run the program:
    16-bit PCM stems to give it, and the 16-bit or 32-bit float captures it leaves. */
namespace plainwav
{
struct Audio
{
    double rate = 0;
    std::vector<std::vector<float>> channels;
};

// Writes the low bytes of v, lowest first, as RIFF wants: 0x1234 in 2 bytes goes out as 34 12.
inline void put (std::ofstream& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put ((char) ((v >> (8 * i)) & 0xff));
}

/** Every channel gets the same samples (clipped to full scale). */
inline bool write16 (const std::filesystem::path& file, const std::vector<float>& samples, int numChannels, int rate)
{
    std::filesystem::create_directories (file.parent_path());
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    // One sample takes 2 bytes in each channel: 100 samples in stereo make 400 bytes.
    const auto dataBytes = (std::uint32_t) (samples.size() * (size_t) numChannels * 2);
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36.
    put (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    put (out, 16, 4);
    put (out, 1, 2);
    put (out, (std::uint32_t) numChannels, 2);
    put (out, (std::uint32_t) rate, 4);
    put (out, (std::uint32_t) (rate * numChannels * 2), 4);
    put (out, (std::uint32_t) (numChannels * 2), 2);
    put (out, 16, 2);
    out.write ("data", 4);
    put (out, dataBytes, 4);
    for (const auto s : samples)
    {
        // Scales by 32767 and cuts the fraction, so 0.5 becomes 16383. As read() divides by 32768,
        // it comes back as about 0.49997: compare with a tolerance.
        const auto v = (std::int16_t) (s >= 1.0f ? 32767 : s <= -1.0f ? -32767 : (int) (s * 32767.0f));
        for (int c = 0; c < numChannels; ++c)
            put (out, (std::uint16_t) v, 2);
    }
    return (bool) out;
}

/** PCM 16-bit or IEEE float 32-bit, plain or extensible; empty channels when unreadable. */
inline Audio read (const std::filesystem::path& file)
{
    Audio a;
    std::ifstream in (file, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return a;
    // Joins n bytes, lowest first. It checks no bounds, so the caller must keep at + n within the
    // file.
    auto u = [&] (size_t at, int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= (std::uint32_t) (unsigned char) bytes[at + (size_t) i] << (8 * i);
        return v;
    };
    int format = 0, channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = (size_t) u (at + 4, 4);
        const auto body = at + 8;
        if (std::memcmp (bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size())
        {
            format = (int) u (body, 2);
            channels = (int) u (body + 2, 2);
            a.rate = u (body + 4, 4);
            bits = (int) u (body + 14, 2);
            // An extensible header holds the real format code in the first two bytes of its
            // sub-format, 24 bytes into the chunk.
            if (format == 0xfffe && size >= 26)
                format = (int) u (body + 24, 2);
        }
        else if (std::memcmp (bytes.data() + at, "data", 4) == 0 && channels > 0 && (bits == 16 || bits == 32))
        {
            const auto frameBytes = (size_t) channels * (size_t) bits / 8;
            // A data size larger than what the file holds is cut to the bytes present, and an
            // incomplete last frame is dropped.
            const auto frames = std::min (size, bytes.size() - body) / frameBytes;
            a.channels.assign ((size_t) channels, std::vector<float> (frames));
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                {
                    const auto p = body + f * frameBytes + (size_t) c * (size_t) bits / 8;
                    float v = 0;
                    if (bits == 16)
                        v = (float) (std::int16_t) u (p, 2) / 32768.0f;
                    else if (format == 3)
                    {
                        // The bits are copied as they are, so float captures come back exact.
                        const auto w = u (p, 4);
                        std::memcpy (&v, &w, 4);
                    }
                    a.channels[(size_t) c][f] = v;
                }
            return a;
        }
        // Chunks start on even offsets: a 5-byte body is followed by one pad byte, so the walk
        // moves on by 6.
        at = body + size + (size & 1);
    }
    return a;
}
} // namespace plainwav
