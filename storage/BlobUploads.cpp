/*
 * Assembles base64 chunks into temporary files, one open entry per blob id. Each write first
 * discards idle blobs, then checks the size, finds or creates the entry, checks the position and
 * appends. The last chunk closes the stream, removes the entry and hands the file to the caller,
 * so from then on this class no longer deletes it.
 */
#include "storage/BlobUploads.h"
#include "storage/ChosenPaths.h"

#include "storage/LibraryFileStore.h"
#include "platform/json/BridgeLimits.h"

BlobUploads::~BlobUploads()
{
    for (auto& [id, blob] : open)
    {
        blob.stream.reset();
        blob.file.deleteFile();
    }
}

juce::String BlobUploads::cleanSuffix (const juce::String& suffix)
{
    // The suffix ends a name in a shared folder: no separators, no climbing, nothing long.
    auto clean = juce::File::createLegalFileName (suffix).removeCharacters ("/\\:").substring (0, 32);
    // A suffix of dots alone becomes ".bin", an empty one stays empty, and "../a.wav" ends up as
    // "..a.wav".
    if (clean.containsOnly (".") && clean.isNotEmpty())
        clean = ".bin";
    return clean;
}

void BlobUploads::abandon (const juce::String& id)
{
    const auto it = open.find (id);
    if (it == open.end())
        return;
    it->second.stream.reset();
    it->second.file.deleteFile();
    // id may refer to the map's own key, as when room is made for a new blob, so it must not be
    // read after this erase.
    open.erase (it);
}

void BlobUploads::abandonIdle()
{
    const auto t = now();
    for (auto it = open.begin(); it != open.end();)
    {
        if (t - it->second.lastChunkMs > idleLimitMs)
        {
            juce::Logger::writeToLog ("WRITE_BLOB_TEMP_CHUNK: blob " + it->first + " abandonado tras inactividad -> " + it->second.file.getFullPathName());
            it->second.stream.reset();
            it->second.file.deleteFile();
            it = open.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

BlobUploads::Answer BlobUploads::write (const Chunk& chunk)
{
    const auto fail = [this, &chunk] (const juce::String& text, bool abandonBlob)
    {
        if (abandonBlob)
            abandon (chunk.id);
        return Answer { Answer::Kind::error, {}, text };
    };

    abandonIdle();

    if (corvantix_bridge_limits::exceedsCap (chunk.dataBase64, chunkCap, "WRITE_BLOB_TEMP_CHUNK"))
        return fail ("Chunk exceeds bridge size limit", true);

    auto it = open.find (chunk.id);
    if (it == open.end())
    {
        // A blob starts with index 0 or with none given (-1). There is no entry to abandon yet.
        if (chunk.chunkIndex > 0)
            return fail ("Chunk out of order: expected 0, got " + juce::String (chunk.chunkIndex), false);
        if (open.size() >= maxOpenBlobs)
        {
            // The longest-idle blob makes room: a page that forgets its blobs cannot pile them up.
            auto oldest = open.begin();
            for (auto o = open.begin(); o != open.end(); ++o)
                if (o->second.lastChunkMs < oldest->second.lastChunkMs)
                    oldest = o;
            abandon (oldest->first);
        }
        const auto file = corvantix::storage::carpetaDeBlobs().getNonexistentChildFile (
            corvantix::storage::prefijoDeBlob + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), cleanSuffix (chunk.suffix), false);
        corvantix::storage::ApunteDeTemporal apunte (file);
        auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
        if (! stream->openedOk())
            return fail ("Cannot create temp file: " + file.getFullPathName(), false);
        // This lets rutaDeLaPaginaPermitida accept the file although it may lie outside the
        // library root.
        corvantix::storage::recordarEscritaPorElPrograma (file);
        it = open.emplace (chunk.id, Open { file, std::move (stream), 0, now(), std::move (apunte) }).first;
    }
    auto& blob = it->second;

    // A repeated chunk counts as out of order too: sending index 0 again when 1 is expected
    // abandons the blob. Negative indexes skip the check.
    if (chunk.chunkIndex >= 0 && chunk.chunkIndex != blob.nextIndex)
        return fail ("Chunk out of order: expected " + juce::String (blob.nextIndex) + ", got " + juce::String (chunk.chunkIndex), true);

    if (chunk.dataBase64.isNotEmpty())
    {
        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64 (bytes, chunk.dataBase64))
            return fail ("Base64 decode failed", true);
        if (! blob.stream->write (bytes.getData(), bytes.getDataSize()))
            return fail ("Disk write failed", true);
    }
    // An empty chunk also advances the position and renews the idle time.
    ++blob.nextIndex;
    blob.lastChunkMs = now();

    if (! chunk.isLast)
        return {};

    blob.stream->flush();
    const bool flushed = blob.stream->getStatus().wasOk();
    blob.stream.reset();
    // Copied because erasing the entry destroys what blob refers to.
    const auto file = blob.file;
    open.erase (it);
    if (! flushed)
    {
        file.deleteFile();
        // The entry is already gone and the file deleted, so nothing remains to abandon.
        return fail ("Disk write failed", false);
    }
    return Answer { Answer::Kind::complete, file, {} };
}
