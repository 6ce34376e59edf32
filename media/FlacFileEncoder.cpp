#include "media/FlacFileEncoder.h"

#include <FLAC/stream_encoder.h>
#include <juce_core/juce_core.h>

#include <limits>

namespace corvantix::media
{
struct FlacFileEncoder::Encoder
{
    FLAC__StreamEncoder* handle = FLAC__stream_encoder_new();
    ~Encoder()
    {
        if (handle != nullptr)
            FLAC__stream_encoder_delete (handle);
    }
};

namespace
{
FLAC__StreamEncoderWriteStatus writeTo (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* file)
{
    return static_cast<files::WritebackFile*> (file)->write (buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                            : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seekTo (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* file)
{
    return static_cast<files::WritebackFile*> (file)->seek (offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                    : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tellOf (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* file)
{
    *offset = static_cast<files::WritebackFile*> (file)->position();
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}
} // namespace

FlacFileEncoder::FlacFileEncoder (const std::string& path, int sampleRate, int channels)
    : encoder (std::make_unique<Encoder>()), file (path)
{
    auto* e = encoder->handle;
    if (e == nullptr || ! file.openedOk() || channels < 1 || sampleRate <= 0)
        return;
    FLAC__stream_encoder_set_compression_level (e, 5);
    FLAC__stream_encoder_set_do_mid_side_stereo (e, channels == 2);
    FLAC__stream_encoder_set_loose_mid_side_stereo (e, channels == 2);
    FLAC__stream_encoder_set_channels (e, (uint32_t) channels);
    FLAC__stream_encoder_set_bits_per_sample (e, 16);
    FLAC__stream_encoder_set_sample_rate (e, (uint32_t) sampleRate);
    FLAC__stream_encoder_set_blocksize (e, 0);
    FLAC__stream_encoder_set_do_escape_coding (e, true);
    // With a seek the library writes the finished header itself (length, frame sizes, MD5).
    ready = FLAC__stream_encoder_init_stream (e, writeTo, seekTo, tellOf, nullptr, &file) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
}

FlacFileEncoder::~FlacFileEncoder() = default;

bool FlacFileEncoder::write (const int32_t* const* channels, int frames)
{
    return ready && frames >= 0 && FLAC__stream_encoder_process (encoder->handle, channels, (uint32_t) frames);
}

bool FlacFileEncoder::finish()
{
    if (! ready)
        return false;
    ready = false;
    const bool ended = FLAC__stream_encoder_finish (encoder->handle);
    return file.finish() && ended;
}

int32_t flac16FromFloat (float sample) noexcept
{
    const double s = sample;
    const int full = s <= -1.0 ? std::numeric_limits<int>::min()
                   : s >= 1.0  ? std::numeric_limits<int>::max()
                               : juce::roundToInt (std::numeric_limits<int>::max() * s);
    return full >> 16;
}
} // namespace corvantix::media
