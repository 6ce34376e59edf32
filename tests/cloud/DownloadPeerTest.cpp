// The download worker asks the paired backup peer first: a stand-in of the peer's library
// server on loopback that enciphers with the pairing keystream, and the cloud stand-in after it.
#include "cloud/DownloadWorker.h"
#include "cloud/DownloadPartial.h"
#include "tests/cloud/CloudStandIn.h"

#include "storage/StorageRoot.h"
#include "core/crypto/Pairing.h"
#include "core/crypto/Sha256.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace
{
/** Answers GET /lib/<hash> with the file enciphered under the pairing key, when the token matches. */
class StandInPeer
{
public:
    // The key, token and hash are what this peer expects. A test provokes a refusal by giving the
    // worker a different token.
    StandInPeer (std::array<uint8_t, 32> k, juce::uint32 t, std::string h, std::string body) : key (k), token (t), hash (std::move (h)), bytes (std::move (body))
    {
        // Port 0 lets the system pick a free one. Listening starts before the thread and before
        // the constructor returns, so port() can be used at once.
        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { serve(); });
    }

    ~StandInPeer()
    {
        // The order matters: the flag ends the loop in serve(), join waits for it, and only then
        // is the listener closed, as the thread uses it until the end.
        stop = true;
        thread.join();
        listener.close();
    }

    int port() const { return listener.getBoundPort(); }
    std::atomic<int> requests { 0 };

private:
    void serve()
    {
        while (! stop)
        {
            // The wait is cut to 50 ms so that the thread notices stop even when nobody connects.
            if (listener.waitUntilReady (true, 50) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> c (listener.waitForNextConnection());
            if (c == nullptr)
                continue;
            std::string head;
            char ch = 0;
            // Reads one byte at a time up to the blank line that ends the headers. A GET has no
            // body, so nothing after it is needed.
            while (head.find ("\r\n\r\n") == std::string::npos && c->read (&ch, 1, true) == 1)
                head += ch;
            // Counted before the token is checked, so a refused request counts too. It is atomic
            // because the test reads it from another thread.
            ++requests;
            // The line end belongs to the match: without it token 424 would also accept a header
            // with 4242. The space after the hash does the same for the path.
            const bool tokenOk = head.find ("X-Corvantix-Token: " + std::to_string (token) + "\r\n") != std::string::npos;
            const bool pathOk = head.rfind ("GET /lib/" + hash + " ", 0) == 0;
            std::string body = bytes;
            // Enciphers a copy in place, from offset 0, so bytes stays plain for the next request.
            corvantix::crypto::aplicarFlujo (key, hash, 0, reinterpret_cast<uint8_t*> (body.data()), body.size());
            const auto status = ! tokenOk ? "401 Unauthorized" : (pathOk ? "200 OK" : "404 Not Found");
            // A refusal goes out with an empty body and Content-Length 0. The token is judged
            // first, so a wrong one gives 401 even for an unknown path.
            if (! tokenOk || ! pathOk)
                body.clear();
            const auto answer = std::string ("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            c->write (answer.data(), (int) answer.size());
        }
    }

    juce::StreamingSocket listener;
    std::array<uint8_t, 32> key;
    juce::uint32 token;
    std::string hash, bytes;
    std::atomic<bool> stop { false };
    std::thread thread;
};

class PeerFetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = corvantix::storage::getRoot();
        root.createDirectory();
        standIn = std::make_unique<CloudStandIn> (root.getSiblingFile ("backend-" + juce::Uuid().toString().substring (0, 6)));
        // Stops here if the backend didn't start; the test body is then not run.
        ASSERT_TRUE (standIn->ready());
        // The fixed seed gives the same 200000 bytes, and so the same hash, on every run.
        juce::Random r (5);
        for (int i = 0; i < 200000; ++i)
            content += (char) r.nextInt (256);
        hash = corvantix::crypto::aHex (corvantix::crypto::sha256 (content));
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = (uint8_t) (i * 7 + 1);
        // Events are stored under the lock because completion() reads the list while the worker
        // may still be adding to it.
        worker.setEventSink ([this] (const juce::String&, const juce::var& m)
        {
            const std::lock_guard<std::mutex> l (eventsLock);
            events.push_back (m);
        });
    }

    void TearDown() override { root.getChildFile ("Songs").deleteRecursively(); }

    // Returns the first completion recorded for the track, so two downloads in one test need
    // different track names. On timeout it returns a void var, whose "success" reads as false, and
    // the test fails instead of hanging.
    juce::var completion (const juce::String& track, int timeoutMs = 15000)
    {
        // The sleep sits in the loop's step, after the guard has gone out of scope, so the sink
        // can take the lock between polls.
        for (int waited = 0; waited < timeoutMs; waited += 20, juce::Thread::sleep (20))
        {
            const std::lock_guard<std::mutex> l (eventsLock);
            for (const auto& e : events)
                if (e["action"] == "DOWNLOAD_COMPLETE" && e["trackId"].toString() == track)
                    return e;
        }
        return {};
    }

    DownloadWorker::Job job (const char* track) const
    {
        DownloadWorker::Job j;
        j.audioFileId = "f-peer";
        j.songId = "s9";
        j.trackId = track;
        j.contentHash = juce::String (hash);
        j.expectedBytes = (juce::int64) content.size();
        return j;
    }

    bool askedTheCloud() const
    {
        // log is held in the loop's own initialiser because getArray() points into it. The log
        // covers the whole test, so once this is true a later download can't be told apart by it.
        for (const auto log = standIn->log(); const auto& r : *log.getArray())
            if (r["path"].toString() == "/functions/v1/audio-download-url")
                return true;
        return false;
    }

    juce::File root;
    std::unique_ptr<CloudStandIn> standIn;
    std::string content, hash;
    std::array<uint8_t, 32> key {};
    std::mutex eventsLock;
    std::vector<juce::var> events;
    // Declared last so that it is destroyed first, while the event list and the lock its sink uses
    // still exist.
    DownloadWorker worker;
};
} // namespace

TEST_F (PeerFetch, APairedPeerIsAskedFirstAndItsBytesAreDeciphered)
{
    StandInPeer peer (key, 4242, hash, content);
    worker.setLanSource ({ true, "127.0.0.1", peer.port(), 4242, key });
    worker.setCloudConfig (standIn->base(), "anon-1", "tok-1");
    worker.enqueue (job ("fromPeer"));
    const auto done = completion ("fromPeer");
    ASSERT_TRUE ((bool) done["success"]) << done["detail"].toString();
    const auto target = root.getChildFile ("Songs/s9/fromPeer.flac");
    juce::MemoryBlock got;
    ASSERT_TRUE (target.loadFileAsData (got));
    // The peer sent enciphered bytes, so equality with the plain content shows they were
    // deciphered before reaching the target.
    EXPECT_EQ (std::string (static_cast<const char*> (got.getData()), got.getSize()), content);
    EXPECT_EQ (peer.requests.load(), 1);
    EXPECT_FALSE (askedTheCloud());
}

TEST_F (PeerFetch, AClosedGateOrAWrongTokenLeadsToTheCloud)
{
    // The cloud needs its own copy of the file for the fallback. Group size 0 writes the hex
    // without spaces.
    standIn->control ("POST", "/__object", CloudStandIn::obj ({ { "id", "f-peer" }, { "hex", juce::String::toHexString (content.data(), (int) content.size(), 0) } }));
    StandInPeer peer (key, 4242, hash, content);
    // With the gate answering false the peer must not even be contacted, which the count of 0
    // below checks.
    worker.setTransferenciaPermitida ([] { return false; });
    worker.setLanSource ({ true, "127.0.0.1", peer.port(), 4242, key });
    worker.setCloudConfig (standIn->base(), "anon-1", "tok-1");
    worker.enqueue (job ("gated"));
    EXPECT_TRUE ((bool) completion ("gated")["success"]);
    EXPECT_EQ (peer.requests.load(), 0);
    EXPECT_TRUE (askedTheCloud());

    // An empty function takes the gate away again, so the next job does reach the peer.
    worker.setTransferenciaPermitida ({});
    // The peer expects 4242 and answers 9999 with a 401. Its count rises to 1, yet the job still
    // succeeds, with the file at its full size.
    worker.setLanSource ({ true, "127.0.0.1", peer.port(), 9999, key });
    worker.enqueue (job ("wrongToken"));
    const auto done = completion ("wrongToken");
    EXPECT_TRUE ((bool) done["success"]) << done["detail"].toString();
    EXPECT_EQ (peer.requests.load(), 1);
    EXPECT_EQ (root.getChildFile ("Songs/s9/wrongToken.flac").getSize(), (juce::int64) content.size());
}

TEST_F (PeerFetch, TheStartSweepTouchesOnlyItsOwnFilesInItsOwnFoldersAndFollowsNoLink)
{
    const auto songs = root.getChildFile ("Songs/s1");
    songs.createDirectory();
    // This is the one file the sweep should remove. It is placed, like the others, before
    // setCloudConfig, so that the worker finds them all there.
    corvantix::downloads::partialOf (songs.getChildFile ("t.flac")).replaceWithText ("half");
    const auto elsewhere = root.getSiblingFile ("elsewhere-" + juce::Uuid().toString().substring (0, 6));
    elsewhere.createDirectory();
    elsewhere.getChildFile ("keep.part").replaceWithText ("not ours");
    // keep.part can be reached from the library only through this link, so its survival shows that
    // the sweep doesn't descend into links.
    songs.getChildFile ("link").createSymbolicLink (elsewhere, true);
    root.getChildFile ("voz").createDirectory();
    root.getChildFile ("voz/model.zip.part").replaceWithText ("installer's");
    // This one lies in a folder the sweep does visit and ends in .part, so an overly broad match
    // on the ending would delete it.
    songs.getChildFile ("take_t.flac.part").replaceWithText ("the transcoder's");
    worker.setCloudConfig (standIn->base(), "anon-1", "tok-1");
    // Waits up to 100 * 20 ms = 2 seconds for the partial to go. The checks that the other files
    // survive come after this, when the sweep has demonstrably run.
    for (int i = 0; i < 100 && corvantix::downloads::partialOf (songs.getChildFile ("t.flac")).exists(); ++i)
        juce::Thread::sleep (20);
    EXPECT_FALSE (corvantix::downloads::partialOf (songs.getChildFile ("t.flac")).exists());
    EXPECT_TRUE (elsewhere.getChildFile ("keep.part").exists());
    EXPECT_TRUE (root.getChildFile ("voz/model.zip.part").exists());
    EXPECT_TRUE (songs.getChildFile ("take_t.flac.part").exists());
    // TearDown clears only Songs, so these two folders have to be removed here.
    elsewhere.deleteRecursively();
    root.getChildFile ("voz").deleteRecursively();
}
