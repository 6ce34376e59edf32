/*
 * Encodes float blocks to MP3 through LAME and writes the bytes to a file stream. The constructor
 * leaves the encoder and the stream both set or both null, write() appends what LAME hands back,
 * and finish() drains the encoder before it goes back to fill in the first frame.
 */
#include "engine/export/Mp3Writer.h"

#include <lame/lame.h>

struct Mp3Writer::Encoder
{
    lame_global_flags* flags = nullptr;
    ~Encoder() { if (flags != nullptr) lame_close (flags); }
};

Mp3Writer::Mp3Writer (const juce::File& file, double sampleRate, int numChannels, int kbps)
{
    // FileOutputStream appends to a file that exists, so old content would otherwise stay ahead of
    // the new frames.
    file.deleteFile();
    stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (! stream->openedOk())
    {
        stream.reset();
        return;
    }
    encoder = std::make_unique<Encoder>();
    encoder->flags = lame_init();
    if (encoder->flags == nullptr)
    {
        encoder.reset();
        stream.reset();
        return;
    }
    // MPEG-1 layer III stops at 48 kHz: faster devices are resampled by the encoder.
    const int inRate = (int) sampleRate;
    // 96000 comes out as 48000, while 44100 stays as it is.
    outputRate = inRate > 48000 ? 48000 : inRate;
    lame_set_in_samplerate (encoder->flags, inRate);
    lame_set_num_channels (encoder->flags, numChannels);
    lame_set_out_samplerate (encoder->flags, outputRate);
    lame_set_brate (encoder->flags, kbps);
    lame_set_mode (encoder->flags, STEREO);
    lame_set_quality (encoder->flags, 2);
    lame_set_VBR (encoder->flags, vbr_off);
    lame_set_bWriteVbrTag (encoder->flags, 1);
    if (lame_init_params (encoder->flags) < 0)
    {
        encoder.reset();
        stream.reset();
        return;
    }
    buffer.assign (65536, 0);
}

Mp3Writer::~Mp3Writer() { finish(); }

bool Mp3Writer::write (const float* left, const float* right, int numFrames)
{
    if (! isUsable())
        return false;
    // LAME's worst case is 1.25 times the frames plus 7200 bytes: a full slot of 16384 frames
    // needs 27680 of the 65536 here.
    const int n = lame_encode_buffer_ieee_float (encoder->flags, left, right, numFrames, buffer.data(), (int) buffer.size());
    if (n < 0)
        return false;
    // Zero bytes is no failure: LAME holds samples back until a frame is complete.
    return n == 0 || stream->write (buffer.data(), (size_t) n);
}

// The destructor calls this again after an explicit call; with both pointers already reset, the
// second call does nothing.
void Mp3Writer::finish()
{
    if (encoder != nullptr)
    {
        const int n = lame_encode_flush (encoder->flags, buffer.data(), (int) buffer.size());
        if (n > 0 && stream != nullptr)
            stream->write (buffer.data(), (size_t) n);
        if (stream != nullptr)
        {
            // The first frame was left empty for this tag; it can only be filled in now.
            const auto tag = lame_get_lametag_frame (encoder->flags, buffer.data(), buffer.size());
            if (tag > 0 && tag <= buffer.size())
            {
                const auto end = stream->getPosition();
                if (stream->setPosition (0))
                    stream->write (buffer.data(), tag);
                stream->setPosition (end);
            }
        }
        encoder.reset();
    }
    if (stream != nullptr)
    {
        stream->flush();
        stream.reset();
    }
}
