#pragma once

#include "platform/linux/WritebackFile.h"

#include <cstdint>
#include <memory>
#include <string>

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
    /** Ends the stream (its header gets the length and MD5), flushes the file to disk and
        closes it; false on any failure. */
    bool finish();

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder;
    files::WritebackFile file;
    bool ready = false;
};

/** What the framework's writers make of a float sample at 16 bits: clipped at full scale,
    rounded to 32 bits, then its top 16 bits (the road imports have always taken). */
int32_t flac16FromFloat (float sample) noexcept;
} // namespace corvantix::media
