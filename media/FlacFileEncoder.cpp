/*
 * Writes 16-bit FLAC through libFLAC, whose three callbacks write, move and query the
 * WritebackFile, while SampleSignature hashes samples separately. The constructor configures the
 * encoder, write feeds it, and finish lets libFLAC complete the header before putting the caller's
 * MD5 into its field. ready admits write and finish only after a successful setup, and finish
 * clears it again.
 */
#include "media/FlacFileEncoder.h"

#include <FLAC/stream_encoder.h>
#include <juce_core/juce_core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>

// Exported by libFLAC but left out of its headers; its maintainers name a prototype of one's
// own as the way to reach it.
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5 (FLAC__StreamEncoder* encoder, FLAC__bool value);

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
    // The level is a preset that also sets the stereo options, so it comes first and the calls
    // below override it. All settings must precede init, after which libFLAC refuses them.
    FLAC__stream_encoder_set_compression_level (e, 5);
    FLAC__stream_encoder_set_do_mid_side_stereo (e, channels == 2);
    FLAC__stream_encoder_set_loose_mid_side_stereo (e, channels == 2);
    FLAC__stream_encoder_set_channels (e, (uint32_t) channels);
    FLAC__stream_encoder_set_bits_per_sample (e, 16);
    FLAC__stream_encoder_set_sample_rate (e, (uint32_t) sampleRate);
    FLAC__stream_encoder_set_blocksize (e, 0);
    FLAC__stream_encoder_set_do_escape_coding (e, true);
    // The MD5 comes from SampleSignature on the thread that makes the samples.
    FLAC__stream_encoder_set_do_md5 (e, false);
    // With a seek the library writes the finished header itself (length, frame sizes, MD5).
    ready = FLAC__stream_encoder_init_stream (e, writeTo, seekTo, tellOf, nullptr, &file) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
}

FlacFileEncoder::~FlacFileEncoder() = default;

bool FlacFileEncoder::write (const int32_t* const* channels, int frames)
{
    return ready && frames >= 0 && FLAC__stream_encoder_process (encoder->handle, channels, (uint32_t) frames);
}

bool FlacFileEncoder::finish (const std::array<uint8_t, 16>& md5)
{
    if (! ready)
        return false;
    // Cleared before any step can fail, so a second finish or a late write returns false.
    ready = false;
    // "fLaC", the block's own header, then 18 bytes of the stream's figures before the MD5.
    constexpr uint64_t md5Offset = 4 + 4 + 18;
    // libFLAC's finish seeks back to rewrite the header, MD5 field included, so the MD5 has to
    // follow it. The 16 bytes land at offsets 26 to 41.
    const bool ended = FLAC__stream_encoder_finish (encoder->handle) && file.seek (md5Offset) && file.write (md5.data(), md5.size());
    // file.finish() stands on the left so that it runs even when ended is false.
    return file.finish() && ended;
}

struct SampleSignature::Context
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md != nullptr && EVP_DigestInit_ex (md, EVP_md5(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free (md); }
};

SampleSignature::SampleSignature() : context (std::make_unique<Context>()) {}
SampleSignature::~SampleSignature() = default;

// The hash carries on across calls, so how the frames are split into blocks does not change it.
// The cast keeps the low 16 bits in two's complement: -2 becomes 0xFFFE and is stored as FE FF.
void SampleSignature::add (const int32_t* const* channels, int numChannels, int frames)
{
    bytes.resize ((size_t) std::max (0, frames) * (size_t) numChannels * 2);
    auto* out = bytes.data();
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            const auto v = (uint16_t) channels[c][i];
            *out++ = (unsigned char) (v & 0xff);
            *out++ = (unsigned char) (v >> 8);
        }
    context->ok = context->ok && EVP_DigestUpdate (context->md, bytes.data(), bytes.size()) == 1;
}

std::array<uint8_t, 16> SampleSignature::digest()
{
    std::array<uint8_t, 16> md5 {};
    unsigned int length = 0;
    if (! context->ok || EVP_DigestFinal_ex (context->md, md5.data(), &length) != 1 || length != md5.size())
        md5.fill (0);   // a header without an MD5 says it has none
    // A finished digest takes no more data; with ok cleared, later add calls skip the hash and
    // another digest gives zeros.
    context->ok = false;
    return md5;
}

int32_t flac16FromFloat (float sample) noexcept
{
    const double s = sample;
    // The limits are handled before rounding, so 1.0 gives 32767 and -1.0 gives -32768. 0.25
    // becomes 536870912 and shifts down to 8192. The shift rounds down, not toward zero, so a tiny
    // negative sample such as -1e-9 gives -1.
    const int full = s <= -1.0 ? std::numeric_limits<int>::min()
                   : s >= 1.0  ? std::numeric_limits<int>::max()
                               : juce::roundToInt (std::numeric_limits<int>::max() * s);
    return full >> 16;
}
} // namespace corvantix::media
