#pragma once

#include <cstdint>

/* The functions of the FFmpeg decoder module (corvantix-ffmpeg-decoder.so). The program loads
   it on the first file only FFmpeg can read, so FFmpeg's libraries are not loaded at start.
   Plain C types only: the module links FFmpeg and nothing of the framework. */
extern "C"
{
/** The stream the decoder reads, through the host's callbacks. */
struct CxFfmpegStream
{
    void* opaque;
    int (*read) (void* opaque, uint8_t* into, int n); // bytes read; <= 0 at the end
    int64_t (*position) (void* opaque);
    int64_t (*totalLength) (void* opaque); // < 0 when unknown
    int (*setPosition) (void* opaque, int64_t position); // nonzero when it moved
};

struct CxFfmpegInfo
{
    int channels;
    int sampleRate;
    int64_t lengthInSamples;
};

struct CxFfmpegDecoderApi
{
    int version;
    /** A decoder over the stream, or null when the stream is not one it takes (or is damaged).
        The stream's callbacks must stay valid until close. */
    void* (*open) (const CxFfmpegStream* stream, CxFfmpegInfo* info);
    /** Decodes n frames from pos; *planar points at channels * n floats, channel c from c * n,
        zeros past the frames given, valid until the next call. Returns the frames given. */
    int (*decode) (void* decoder, int64_t pos, int n, const float** planar);
    void (*close) (void* decoder);
};

typedef const CxFfmpegDecoderApi* (*CxFfmpegDecoderEntry) (void);
}

#define CX_FFMPEG_DECODER_ENTRY "corvantix_ffmpeg_decoder_api"
#define CX_FFMPEG_DECODER_VERSION 1
