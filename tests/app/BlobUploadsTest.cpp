#include "storage/BlobUploads.h"
#include "storage/LibraryFileStore.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace blobuploads
{

namespace
{
juce::String b64 (const char* text) { return juce::Base64::toBase64 (text, std::strlen (text)); }

int blobFilesOnDisk()
{
    return corvantix::storage::carpetaDeBlobs().getNumberOfChildFiles (juce::File::findFiles, juce::String (corvantix::storage::prefijoDeBlob) + "*");
}
} // namespace

TEST (BlobUploads, ForgottenBlobsAreClosedAndDeleted)
{
    const ScopedTemporaryFolder temporary ("blobs");
    const auto before = blobFilesOnDisk();
    juce::int64 clock = 1000000;
    {
        BlobUploads blobs;
        blobs.now = [&clock] { return clock; };

        // A blob idle for longer than the limit goes when the next chunk of any blob arrives.
        EXPECT_EQ (blobs.write ({ "idle", b64 ("x"), false, ".bin", 0 }).kind, BlobUploads::Answer::Kind::ack);
        clock += BlobUploads::idleLimitMs + 1;
        EXPECT_EQ (blobs.write ({ "fresh", b64 ("y"), false, ".bin", 0 }).kind, BlobUploads::Answer::Kind::ack);
        EXPECT_EQ (blobs.numOpen(), 1u);
        EXPECT_EQ (blobFilesOnDisk(), before + 1);

        // Its id then starts again from the first chunk; a later index alone is refused.
        EXPECT_EQ (blobs.write ({ "idle", b64 ("z"), false, ".bin", 1 }).error, "Chunk out of order: expected 0, got 1");

        // Never more than the cap open at once: the longest idle makes room.
        for (int i = 0; i < (int) BlobUploads::maxOpenBlobs + 5; ++i)
        {
            ++clock;
            blobs.write ({ "many" + juce::String (i), b64 ("m"), false, ".bin", 0 });
        }
        EXPECT_EQ (blobs.numOpen(), BlobUploads::maxOpenBlobs);
        EXPECT_EQ (blobFilesOnDisk(), before + (int) BlobUploads::maxOpenBlobs);
    }
    EXPECT_EQ (blobFilesOnDisk(), before);
}

} // namespace blobuploads
