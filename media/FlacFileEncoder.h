#pragma once

#include "platform/linux/WritebackFile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvantix::media
{
/** The library's canonical FLAC written by libFLAC straight to a file: 16 bits, compression
    level 5, the level's block size, and for stereo the adaptive mid-side choice the library's
    files have always had. The file's pieces start on their way to the disk while encoding goes
    on (WritebackFile). Any thread, one at a time. */
class FlacFileEncoder
{
public:
    FlacFileEncoder (const std::string& path, int sampleRate, int channels);
    /** Without finish(): the stream is dropped and the file closed; the caller removes it. */
    ~FlacFileEncoder();
    FlacFileEncoder (const FlacFileEncoder&) = delete;
    FlacFileEncoder& operator= (const FlacFileEncoder&) = delete;

    /** Whether the file could be created, and whether the encoder is ready to take samples. */
    bool fileOpened() const noexcept { return file.openedOk(); }
    bool openedOk() const noexcept { return ready; }
    /** One array per channel of 16-bit samples (right-justified in 32 bits). */
    bool write (const int32_t* const* channels, int frames);
    /** Ends the stream, puts the samples' MD5 (SampleSignature) into its header beside the
        length, flushes the file to disk and closes it; false on any failure. */
    bool finish (const std::array<uint8_t, 16>& md5);

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder;
    files::WritebackFile file;
    bool ready = false;
};

/** The MD5 a FLAC header holds of its 16-bit samples (interleaved, little-endian), taken on
    the thread that makes them, beside the encoder: libFLAC's own would run on the encoder's. */
class SampleSignature
{
public:
    SampleSignature();
    ~SampleSignature();
    SampleSignature (const SampleSignature&) = delete;
    SampleSignature& operator= (const SampleSignature&) = delete;

    void add (const int32_t* const* channels, int numChannels, int frames);
    std::array<uint8_t, 16> digest();

private:
    struct Context;
    std::unique_ptr<Context> context;
    std::vector<unsigned char> bytes;
};

/** What the framework's writers make of a float sample at 16 bits: clipped at full scale,
    rounded to 32 bits, then its top 16 bits (the road imports have always taken). */
int32_t flac16FromFloat (float sample) noexcept;
} // namespace corvantix::media
