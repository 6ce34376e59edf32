/*
 * Reads FLAC through libFLAC, comparing every decoded frame with the stream's header before its
 * samples are copied. The library pulls bytes and delivers headers and frames through static
 * callbacks that get the reader back from their client pointer. Opening takes the header, tries
 * some or all of the frames, then rewinds; reading afterwards copies from a reservoir holding one
 * decoded block and refills it by seeking or by decoding the next frame. A frame that disagrees
 * with the header marks the reader broken for good.
 */
#include "media/CheckedFlacAudioFormat.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace corvantix
{
namespace
{
// Frames decoded at open to check them before anyone reads.
constexpr int framesCheckedAtOpen = 16;

class CheckedFlacReader final : public juce::AudioFormatReader
{
public:
    explicit CheckedFlacReader (juce::InputStream* in) : juce::AudioFormatReader (in, "FLAC file")
    {
        lengthInSamples = 0;
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return;
        // The order counts: processing the metadata calls back into useInfo, which sets haveInfo,
        // sampleRate and the reservoir that the last two tests and all later decoding rely on.
        ok = FLAC__stream_decoder_init_stream (decoder, readCb, seekCb, tellCb, lengthCb, eofCb, writeCb, metadataCb, errorCb, this)
             == FLAC__STREAM_DECODER_INIT_STATUS_OK
             && FLAC__stream_decoder_process_until_end_of_metadata (decoder) && haveInfo && sampleRate > 0;
        if (! ok)
            return;

        const auto bytes = input->getTotalLength();
        if (lengthInSamples == 0)
        {
            // No length in the header: count the frames, checking every one.
            scanningForLength = true;
            // While scanning, useFrame adds up block sizes and stores no samples, so the reservoir
            // stays empty.
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
            scanningForLength = false;
            const auto counted = lengthInSamples;
            ok = ok && ! broken && FLAC__stream_decoder_reset (decoder) && FLAC__stream_decoder_process_until_end_of_metadata (decoder);
            // Reading the metadata again after the reset ran useInfo, which put the header's 0
            // back; the counted length has to be restored.
            lengthInSamples = counted;
        }
        else if (bytes >= 0 && ! flacLengthFitsTheFile (lengthInSamples, bytes))
        {
            // For example, 6,000,000 frames in a file of 1,000 bytes: 6,000,000 / 5462 is 1098,
            // more than 1,000, so it is refused. A stream of unknown length skips this test.
            ok = false;
        }
        else
        {
            for (int i = 0; ok && ! broken && i < framesCheckedAtOpen; ++i)
            {
                // Stopping early is no failure in itself: a file of 3 frames ends here and still
                // opens, unless useFrame has set broken.
                if (! FLAC__stream_decoder_process_single (decoder))
                    break;
                const auto state = FLAC__stream_decoder_get_state (decoder);
                if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                    break;
            }
            // The trial frames moved the decoder on. The reset takes the stream back to its start,
            // and passing the metadata again leaves the decoder at the first frame.
            ok = ok && ! broken && FLAC__stream_decoder_reset (decoder) && FLAC__stream_decoder_process_until_end_of_metadata (decoder);
            // The reservoir still counts the last trial frame as held; emptied, it cannot pass
            // that frame off as the start of the file.
            bufferedStart = bufferedLength = 0;
        }
        ok = ok && ! broken;
    }

    ~CheckedFlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool isOk() const noexcept { return ok; }

    bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // Zeroes from a file position to the end of the request: with 500 samples asked from 1000
        // and `from` at 1200, it skips 200 and clears 300.
        auto silence = [&] (juce::int64 from)
        {
            for (int i = numDestChannels; --i >= 0;)
                if (dest[i] != nullptr)
                    std::fill_n (dest[i] + startOffsetInDestBuffer + (from - startSampleInFile), (size_t) (startSampleInFile + numSamples - from), 0);
        };
        if (! ok || broken)
        {
            silence (startSampleInFile);
            return false;
        }
        auto at = startSampleInFile;
        const auto end = startSampleInFile + numSamples;
        while (at < end)
        {
            if (at >= bufferedStart && at < bufferedStart + bufferedLength)
            {
                // A request may span blocks. With 4096 samples held from 4096 and 8000 to 8500
                // asked, this copies 8192 - 8000 = 192 from reservoir index 3904; the next round
                // decodes the block at 8192 and copies the other 308.
                const auto n = std::min (end, bufferedStart + bufferedLength) - at;
                const auto from = (size_t) (at - bufferedStart);
                const auto to = startOffsetInDestBuffer + (at - startSampleInFile);
                for (int i = std::min (numDestChannels, (int) reservoir.size()); --i >= 0;)
                    if (dest[i] != nullptr)
                        std::memcpy (dest[i] + to, reservoir[(size_t) i].data() + from, (size_t) n * sizeof (int));
                at += n;
                continue;
            }
            if (at >= lengthInSamples)
                break;
            // As the framework's reader: a seek lands on a multiple of 512, a read just past
            // what is held decodes the next frame.
            if (at < bufferedStart || std::max (bufferedStart + bufferedLength, bufferedStart + 511) < at)
            {
                // Position 10,000 gives 9,728. The seek itself calls writeCb with samples starting
                // at the one sought, so the reservoir's index 0 is bufferedStart.
                bufferedStart = at & ~(juce::int64) 511;
                // Cleared before decoding, here and below, so that a call that delivers nothing
                // leaves the reservoir empty instead of showing old samples under a new position.
                bufferedLength = 0;
                FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) bufferedStart);
            }
            else
            {
                bufferedStart += bufferedLength;
                bufferedLength = 0;
                FLAC__stream_decoder_process_single (decoder);
            }
            if (broken)
            {
                // What was copied before the bad frame stays; the rest of the request is cleared
                // and the read fails.
                silence (at);
                return false;
            }
            // If the stream ends before the length its header gives, decoding leaves
            // bufferedLength at 0, and without this exit the loop would spin at the same position.
            // The rest becomes silence and the read still succeeds.
            if (bufferedLength == 0 || at < bufferedStart || at >= bufferedStart + bufferedLength)
                break;
        }
        if (at < end)
            silence (at);
        return true;
    }

private:
    FLAC__StreamDecoder* decoder = nullptr;
    // One vector per file channel, its samples already shifted to 32 bits; only the first
    // bufferedLength entries are valid, and index 0 is file position bufferedStart.
    std::vector<std::vector<int>> reservoir;
    juce::int64 bufferedStart = 0, bufferedLength = 0;
    // Once set, broken is not cleared: each later read gives silence and returns false.
    bool ok = false, haveInfo = false, broken = false, scanningForLength = false;

    void useInfo (const FLAC__StreamMetadata_StreamInfo& info)
    {
        sampleRate = info.sample_rate;
        bitsPerSample = info.bits_per_sample;
        lengthInSamples = (juce::int64) info.total_samples;
        numChannels = info.channels;
        reservoir.assign (numChannels, std::vector<int> (2 * (size_t) info.max_blocksize));
        haveInfo = true;
    }

    bool useFrame (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        // The loop below takes one buffer for each of the header's channels and shifts by the
        // header's bits, so a frame with fewer channels would have it read buffers that are not
        // there. Returning false makes writeCb abort the decoder.
        if (! haveInfo || frame.header.channels != numChannels || frame.header.bits_per_sample != bitsPerSample)
        {
            broken = true;
            return false;
        }
        const auto n = (size_t) frame.header.blocksize;
        if (scanningForLength)
        {
            lengthInSamples += (juce::int64) n;
            return true;
        }
        // Samples are left-aligned in 32 bits: at 16 bits the shift is 16 and a value of 1 becomes
        // 65536. Shifting as unsigned keeps negative samples well defined.
        const int shift = 32 - (int) bitsPerSample;
        for (size_t c = 0; c < reservoir.size(); ++c)
        {
            auto& into = reservoir[c];
            // The reservoir is sized from the header's largest block; a frame that exceeds it
            // grows the vector rather than writing past its end.
            if (into.size() < n)
                into.resize (n);
            const FLAC__int32* src = buffer[c];
            for (size_t j = 0; j < n; ++j)
                into[j] = (int) ((juce::uint32) src[j] << shift);
        }
        bufferedLength = (juce::int64) n;
        return true;
    }

    static CheckedFlacReader& of (void* client) { return *static_cast<CheckedFlacReader*> (client); }

    static FLAC__StreamDecoderReadStatus readCb (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        // The stream's read takes an int, so the library's size_t request is capped at 1 << 30
        // before the cast.
        const int got = of (client).input->read (buffer, (int) std::min<size_t> (*bytes, 1 << 30));
        *bytes = (size_t) std::max (got, 0);
        return *bytes == 0 && of (client).input->isExhausted() ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                                                               : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus seekCb (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        return of (client).input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus tellCb (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = (FLAC__uint64) of (client).input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus lengthCb (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        const auto total = of (client).input->getTotalLength();
        // A negative length means unknown, and cast to unsigned it would become an enormous file
        // size.
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eofCb (const FLAC__StreamDecoder*, void* client) { return of (client).input->isExhausted(); }
    static FLAC__StreamDecoderWriteStatus writeCb (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                                   void* client)
    {
        return of (client).useFrame (*frame, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    static void metadataCb (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client)
    {
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
            of (client).useInfo (m->data.stream_info);
    }
    // libFLAC refuses to initialise without an error callback. Nothing is recorded here: broken is
    // set by useFrame alone.
    static void errorCb (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};
} // namespace

juce::AudioFormatReader* CheckedFlacAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    auto reader = std::make_unique<CheckedFlacReader> (sourceStream);
    if (reader->isOk())
        return reader.release();
    // The reader owns the stream from its construction and deletes it when destroyed; clearing
    // input first leaves the stream with the caller.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}
} // namespace corvantix
