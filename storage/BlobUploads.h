#pragma once

#include "storage/TemporaryNotes.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

/** Blobs the page uploads in chunks into temporary files, by blob id. Each chunk may carry its
    position ("chunkIndex", from 0): a chunk out of order abandons the blob instead of writing
    its bytes in the wrong place. A blob that is abandoned, or left unfinished for longer than
    the idle limit, or still open when this object goes, has its stream closed and its file
    deleted: nothing leaks. Message thread only. */
class BlobUploads
{
public:
    struct Chunk
    {
        juce::String id;
        juce::String dataBase64;
        bool isLast = false;
        juce::String suffix = ".bin";
        int chunkIndex = -1;   // -1 when the chunk does not say
    };

    struct Answer
    {
        enum class Kind { ack, complete, error } kind = Kind::ack;
        juce::File file;      // complete
        juce::String error;   // error
    };

    static constexpr int chunkCap = 4194304;
    static constexpr juce::int64 idleLimitMs = 10 * 60 * 1000;
    static constexpr size_t maxOpenBlobs = 64;

    BlobUploads() = default;
    ~BlobUploads();

    Answer write (const Chunk& chunk);

    size_t numOpen() const noexcept { return open.size(); }

    /** Time source for the idle limit (tests). */
    std::function<juce::int64()> now = [] { return juce::Time::currentTimeMillis(); };

private:
    struct Open
    {
        juce::File file;
        std::unique_ptr<juce::FileOutputStream> stream;
        int nextIndex = 0;
        juce::int64 lastChunkMs = 0;
        corvantix::storage::ApunteDeTemporal apunte;   // while it is written: a killed run's blob goes at the next start
    };

    void abandon (const juce::String& id);
    void abandonIdle();
    static juce::String cleanSuffix (const juce::String& suffix);

    std::map<juce::String, Open> open;

    JUCE_DECLARE_NON_COPYABLE (BlobUploads)
};
