#pragma once

#include <juce_core/juce_core.h>

#include <FLAC/stream_encoder.h>

#include <cmath>
#include <vector>

/** A FLAC stream of `frames` samples in blocks of `block`, each frame's bytes on record. */
struct EncodedFlac
{
    juce::MemoryBlock bytes;
    std::vector<size_t> frameStarts;   // offsets of the audio frames, then the stream's end
};

/** The sample of channel c at frame i that every test file holds: a ramp the channels tell apart. */
inline int splicedFlacSample (int c, int i, int bits) { return (int) (((i * 37 + c * 1000) % 20000) - 10000) >> (16 - juce::jmin (bits, 16)); }

inline EncodedFlac encodeFlac (int channels, int frames, int block = 1024, int bits = 16, int rate = 44100)
{
    EncodedFlac out;
    auto* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (enc, (unsigned) channels);
    FLAC__stream_encoder_set_bits_per_sample (enc, (unsigned) bits);
    FLAC__stream_encoder_set_sample_rate (enc, (unsigned) rate);
    FLAC__stream_encoder_set_blocksize (enc, (unsigned) block);
    FLAC__stream_encoder_set_total_samples_estimate (enc, (FLAC__uint64) frames);
    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples, uint32_t, void* client)
    {
        auto& o = *static_cast<EncodedFlac*> (client);
        if (samples > 0 && (o.frameStarts.empty() || o.frameStarts.back() != o.bytes.getSize()))
            o.frameStarts.push_back (o.bytes.getSize());
        o.bytes.append (buffer, bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    // No seek callback: the header keeps the estimate, which is the real length here.
    FLAC__stream_encoder_init_stream (enc, write, nullptr, nullptr, nullptr, &out);
    std::vector<FLAC__int32> interleaved ((size_t) frames * (size_t) channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) (i * channels + c)] = splicedFlacSample (c, i, bits);
    FLAC__stream_encoder_process_interleaved (enc, interleaved.data(), (unsigned) frames);
    FLAC__stream_encoder_finish (enc);
    FLAC__stream_encoder_delete (enc);
    out.frameStarts.push_back (out.bytes.getSize());
    return out;
}

/** A stereo FLAC whose frame `at` is the same frame of a mono stream: a frame with fewer
    channels than its header, every checksum right. */
inline juce::MemoryBlock flacWithAMonoFrame (int frames, int at, int block = 1024)
{
    const auto stereo = encodeFlac (2, frames, block);
    const auto mono = encodeFlac (1, frames, block);
    const auto* s = static_cast<const char*> (stereo.bytes.getData());
    const auto* m = static_cast<const char*> (mono.bytes.getData());
    juce::MemoryBlock out;
    out.append (s, stereo.frameStarts[(size_t) at]);
    out.append (m + mono.frameStarts[(size_t) at], mono.frameStarts[(size_t) at + 1] - mono.frameStarts[(size_t) at]);
    out.append (s + stereo.frameStarts[(size_t) at + 1], stereo.bytes.getSize() - stereo.frameStarts[(size_t) at + 1]);
    return out;
}
