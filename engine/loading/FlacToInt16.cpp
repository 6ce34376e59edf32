#include "engine/loading/FlacToInt16.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace corvantix::loading
{
    namespace
    {
        struct Decoding
        {
            std::vector<Int16Channel>* channels = nullptr;
            juce::int64 padFrames = 0, at = 0, total = 0;   // at: next output frame, pad included
            juce::int64 fileBytes = 0;
            juce::int64 capacity = 0;   // frames the channels hold so far; total once all arrived
            unsigned numChannels = 0, bits = 0;
            const std::function<bool()>* shouldStop = nullptr;
            bool haveInfo = false, bad = false, disagree = false;
        };

        struct DecoderDeleter
        {
            void operator() (FLAC__StreamDecoder* d) const noexcept { FLAC__stream_decoder_delete (d); }
        };

        void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client)
        {
            auto& d = *static_cast<Decoding*> (client);
            if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
            const auto& info = m->data.stream_info;
            d.numChannels = info.channels;
            d.bits = info.bits_per_sample;
            const auto frames = (juce::int64) info.total_samples;
            if (frames <= 0 || d.bits < 1 || d.bits > 16 || d.numChannels == 0 || ! flacLengthFitsTheFile (frames, d.fileBytes))
            {
                d.bad = true;
                return;
            }
            d.total = d.padFrames + frames;
            // A length as ordinary audio compresses to is taken at its word; beyond that the
            // channels grow as the frames arrive, so a header that lies costs no more than
            // the frames the file really holds until its end is reached.
            d.capacity = std::min (d.total, d.padFrames + std::max<juce::int64> (65536, d.fileBytes * 8));
            try
            {
                d.channels->clear();
                d.channels->reserve (d.numChannels);
                for (unsigned c = 0; c < d.numChannels; ++c)
                    d.channels->emplace_back (d.capacity, Int16Channel::uninitialised);
            }
            catch (const std::bad_alloc&)
            {
                d.bad = true;
                return;
            }
            for (auto& ch : *d.channels)
                std::fill (ch.datos.get(), ch.datos.get() + d.padFrames, (int16_t) 0);
            d.at = d.padFrames;
            d.haveInfo = true;
        }

        /** Room for `frames` frames in every channel, the frames written so far kept. */
        bool makeRoom (Decoding& d, juce::int64 frames)
        {
            if (frames <= d.capacity)
                return true;
            for (auto& ch : *d.channels)
                if (! ch.growTo (frames))
                    return false;
            d.capacity = frames;
            return true;
        }

        FLAC__StreamDecoderWriteStatus onFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                                void* client)
        {
            auto& d = *static_cast<Decoding*> (client);
            if (! d.haveInfo || d.bad || frame->header.channels != d.numChannels || frame->header.bits_per_sample != d.bits)
            {
                d.disagree = d.haveInfo && ! d.bad;
                d.bad = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
            if (*d.shouldStop && (*d.shouldStop)())
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            const auto count = (int) std::min<juce::int64> (frame->header.blocksize, d.total - d.at);
            if (d.at + count > d.capacity && ! makeRoom (d, std::min (d.total, std::max (d.at + count, d.capacity * 2))))
            {
                d.bad = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
            // As the framework's reader and our 16-bit conversion after it: to the top of 32 bits, then down 16.
            const int up = 32 - (int) d.bits;
            for (unsigned c = 0; c < d.numChannels; ++c)
            {
                const FLAC__int32* src = buffer[c];
                int16_t* dst = (*d.channels)[c].datos.get() + d.at;
                if (up == 16)
                    for (int i = 0; i < count; ++i) dst[i] = (int16_t) src[i];
                else
                    for (int i = 0; i < count; ++i) dst[i] = (int16_t) ((int32_t) ((uint32_t) src[i] << up) >> 16);
            }
            d.at += std::max (count, 0);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
        {
            // A lost sync is skipped by the decoder as the framework's reader lets it; a frame
            // that decodes wrong leaves its place silent below.
            juce::ignoreUnused (client);
        }
    }

    bool decodeFlacToInt16 (const juce::File& file, juce::int64 padFrames, std::vector<Int16Channel>& channels,
                            const std::function<bool()>& shouldStop, bool* framesDisagree)
    {
        std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
        if (decoder == nullptr) return false;
        Decoding d;
        d.channels = &channels;
        d.padFrames = std::max<juce::int64> (0, padFrames);
        d.shouldStop = &shouldStop;
        d.fileBytes = file.getSize();
        FLAC__stream_decoder_set_md5_checking (decoder.get(), false);
        if (FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), onFrame, onMetadata, onError, &d)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        const bool ran = FLAC__stream_decoder_process_until_end_of_stream (decoder.get()) != 0;
        FLAC__stream_decoder_finish (decoder.get());
        if (framesDisagree != nullptr)
            *framesDisagree = d.disagree;
        if (! ran || d.bad || ! d.haveInfo) return false;
        // A file shorter than its header says plays silence after its last frame, as the reader's does.
        if (! makeRoom (d, d.total)) return false;
        for (auto& ch : channels)
            std::fill (ch.datos.get() + d.at, ch.datos.get() + d.total, (int16_t) 0);
        return true;
    }
}
