// Uploads and downloads as the page drives them: the backend configuration, queue jobs,
// snapshots and one-off uploads through bridge messages, against the loopback stand-in of
// the backend over https with a certificate authority made for the run.
#include "tests/app/LibraryTestSupport.h"
#include "tests/cloud/CloudStandIn.h"

#include "storage/TransferLimits.h"
#include "cloud/DownloadPartial.h"
#include "core/crypto/Sha256.h"

namespace
{
class CloudOnTheBridge : public LibraryPage
{
protected:
    void SetUp() override
    {
        // Started before the page, so that its certificate authority is already in the environment
        // when the rest of the fixture comes up.
        standIn = std::make_unique<CloudStandIn> (uniqueTempFolder ("cx-backend"));
        ASSERT_TRUE (standIn->ready());
        LibraryPage::SetUp();
    }

    void TearDown() override
    {
        // The page goes first, so no transfer of its workers is left talking to a backend that has
        // gone.
        LibraryPage::TearDown();
        standIn.reset();
    }

    void configure (const juce::String& token = "tok-1")
    {
        send ("SET_CLOUD_CONFIG", { { "supabaseUrl", standIn->base() }, { "anonKey", "anon-1" }, { "authToken", token }, { "workspaceId", "w1" } });
    }

    /** A file of the library with pseudo-random bytes; its SHA-256. */
    juce::String libraryFile (const juce::String& relative, size_t size, int seed = 1)
    {
        juce::MemoryBlock bytes (size);
        // The same seed and size give the same bytes and hash. Files that must not be taken for
        // duplicates by the backend need different seeds.
        juce::Random r (seed);
        for (size_t i = 0; i < size; ++i)
            static_cast<uint8_t*> (bytes.getData())[i] = (uint8_t) r.nextInt (256);
        const auto f = root.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithData (bytes.getData(), bytes.getSize());
        // Hashed from memory rather than from the file, so a bad write shows up as a mismatch
        // later on.
        return juce::String (corvantix::crypto::aHex (corvantix::crypto::sha256 (static_cast<const uint8_t*> (bytes.getData()), size)));
    }

    // The path travels in base64. The sample rate, channels and duration are fixed figures with no
    // relation to the file, whose bytes are random and no real FLAC.
    void enqueueStem (const juce::String& relative, const juce::String& hash, juce::int64 size, const char* track)
    {
        send ("ENQUEUE_UPLOAD", { { "contentHash", hash }, { "localPathB64", b64 (root.getChildFile (relative).getFullPathName()) },
                                  { "sizeBytes", size }, { "sampleRate", 44100 }, { "channels", 2 }, { "bitDepth", 16 }, { "duration", 1.5 },
                                  { "workspaceId", "w1" }, { "trackId", track }, { "songId", "s1" } });
    }

    // A loaded machine may take long for a transfer; the wait ends as soon as the event is there.
    juce::var lastOf (const juce::String& action, std::function<bool (const juce::var&)> accept, int timeoutMs = 60000)
    {
        // Stays void on a timeout, so callers check isObject. All events so far are read again on
        // each pass: one that came before the call counts too, and among several accepted the last
        // wins. A test with several jobs must therefore accept by track or detail.
        juce::var found;
        pumpUntil ([&]
        {
            for (const auto& e : events (action))
                if (accept (e))
                    found = e;
            return found.isObject();
        }, timeoutMs);
        return found;
    }

    juce::var snapshot (const juce::String& action, const juce::String& reply)
    {
        // A new id for each question, so the answer to an earlier snapshot is never taken for this
        // one.
        const auto id = "q" + juce::String (++messageId);
        send (action, { { "id", id } });
        return waitFor (reply, id);
    }

    // Held by pointer because one test replaces it while the page keeps running.
    std::unique_ptr<CloudStandIn> standIn;
};

// True when each logged request that carried an authorization header came over TLS. An empty log
// also gives true, so callers check separately that a transfer took place.
bool noRequestWithTokenOutsideTls (const juce::var& log)
{
    for (const auto& r : *log.getArray())
        if (r["authorization"].toString().isNotEmpty() && ! (bool) r["tls"])
            return false;
    return true;
}
} // namespace

TEST_F (CloudOnTheBridge, SmallFileIsClaimedSentAndCompletedAndTheQueueSaysDone)
{
    const auto hash = libraryFile ("Songs/s1/t1.flac", 200000);
    configure();
    enqueueStem ("Songs/s1/t1.flac", hash, 200000, "t1");
    const auto done = lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return (bool) e["success"]; });
    ASSERT_TRUE (done.isObject());
    EXPECT_EQ (done["audioFileId"].toString(), "f-" + hash.substring (0, 12));
    EXPECT_FALSE ((bool) done["reintentara"]);
    EXPECT_EQ (done["trackId"].toString(), "t1");
    // The page gets the event in typed form as well; it may arrive a little later, hence the
    // pumping.
    EXPECT_TRUE (pumpUntil ([&] { return ! maintest::typedEventsOf (main->getWebBrowser(), "UPLOAD_COMPLETE").empty(); }));

    const auto state = standIn->state();
    EXPECT_EQ (state["objects"][juce::Identifier ("f-" + hash.substring (0, 12))].toString(), hash);
    EXPECT_EQ (state["completed"][0].toString(), "f-" + hash.substring (0, 12));
    // The message named no format; the claim agrees with the file's extension.
    EXPECT_EQ (state["files"][juce::Identifier ("f-" + hash.substring (0, 12))]["claim"]["p_format"].toString(), "flac");
    EXPECT_TRUE (noRequestWithTokenOutsideTls (standIn->log()));

    const auto snap = snapshot ("GET_UPLOAD_QUEUE", "UPLOAD_QUEUE_SNAPSHOT");
    ASSERT_EQ ((int) snap["count"], 1);
    EXPECT_EQ (snap["jobs"][0]["status"].toString(), "DONE");
    EXPECT_FALSE ((bool) snap["jobs"][0]["inFlight"]);
    EXPECT_FALSE ((bool) snap["jobs"][0]["dead"]);
    // the queue file, written on the queue's own thread, comes to hold the same job, whole
    const auto savedDone = [&]
    {
        const auto saved = juce::JSON::parse (root.getChildFile ("upload-queue.json").loadFileAsString());
        return saved.isArray() && saved.size() == 1 && saved[0]["status"].toString() == "DONE" && saved[0]["contentHash"].toString() == hash;
    };
    ASSERT_TRUE (pumpUntil (savedDone, 60000));

    // the same file again is deduplicated by the backend: no second body
    enqueueStem ("Songs/s1/t1.flac", hash, 200000, "t1b");
    // The first job's success is still among the events, so the second is told apart by its
    // detail.
    const auto deduped = lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return e["detail"].toString() == "deduped"; });
    EXPECT_TRUE (deduped.isObject());
}

TEST_F (CloudOnTheBridge, LargeFileGoesUpInPartsAtMostThreeAtOnce)
{
    // Four full parts of 5242880 bytes and a last one of 1000, which makes the five parts counted
    // below.
    const juce::int64 size = 4 * 5242880 + 1000;
    const auto hash = libraryFile ("Songs/s1/big.flac", (size_t) size, 7);
    // Slowed down so that parts overlap. With instant answers one part could end before the next
    // begins, and the lower bound of two at once would fail by chance.
    standIn->config (CloudStandIn::obj ({ { "slowPartMs", 300 } }));
    configure();
    enqueueStem ("Songs/s1/big.flac", hash, size, "big");
    const auto done = lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return e.hasProperty ("success"); }, 60000);
    ASSERT_TRUE ((bool) done["success"]) << done["detail"].toString();
    const auto state = standIn->state();
    EXPECT_EQ (state["objects"][juce::Identifier ("f-" + hash.substring (0, 12))].toString(), hash);
    EXPECT_LE ((int) state["maxInflight"], 3);
    EXPECT_GE ((int) state["maxInflight"], 2);
    // One request per part: nothing was sent twice on a healthy connection.
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ ((int) state["partPuts"][juce::Identifier (juce::String (n))], 1) << n;
    // The highest figure is taken, so the check does not depend on which event came last.
    int progress = 0;
    for (const auto& e : events ("UPLOAD_PROGRESS"))
        progress = std::max (progress, (int) e["progress"]);
    EXPECT_EQ (progress, 100);
}

TEST_F (CloudOnTheBridge, UploadsByPartsRecoverFromWhatTheBackendAndTheStorageAnswer)
{
    // The fault or config shapes the backend's answers and the rest is the expected result. An
    // empty detailStart matches any detail, singleRequest says whether the body is to go up in one
    // request, and -1 in putsOfPart2 leaves that count unchecked.
    struct Case
    {
        const char* name;
        juce::var fault;
        juce::var config;
        bool success;
        const char* detailStart;
        bool singleRequest;
        int putsOfPart2;
    } cases[] = {
        { "expired", CloudStandIn::obj ({ { "path", "/parts/" }, { "method", "PUT" }, { "status", 403 }, { "body", "<Error>Request has expired</Error>" } }),
          {}, true, "", false, -1 },
        { "lost", CloudStandIn::obj ({ { "path", "/parts/" }, { "method", "PUT" }, { "status", 404 }, { "body", "<Error><Code>NoSuchUpload</Code></Error>" } }),
          {}, true, "", false, -1 },
        { "missing", CloudStandIn::obj ({ { "path", "/functions/v1/audio-upload-partes" }, { "accion", "completar" }, { "status", 409 }, { "body", "{\"error\":\"faltan_partes\",\"faltan\":[2]}" } }),
          {}, true, "", false, 2 },
        { "stuck", {}, CloudStandIn::obj ({ { "verifyAnswers", juce::Array<juce::var> { 100, 100, 100 } } }), false,
          "edge_upload_failed: por partes completar: la verificacion no avanza (100 de ", false, 1 },
        // last: it switches uploads by parts off for every later job of this session
        { "switched off", CloudStandIn::obj ({ { "path", "/functions/v1/audio-upload-partes" }, { "accion", "iniciar" }, { "status", 501 }, { "body", "{\"error\":\"por_partes_apagado\"}" } }),
          {}, true, "", true, 0 },
    };
    int i = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        standIn.reset(); // its authority leaves the environment with it
        standIn = std::make_unique<CloudStandIn> (uniqueTempFolder ("cx-backend"));
        ASSERT_TRUE (standIn->ready());
        if (c.fault.isObject())
            standIn->fault (c.fault);
        if (c.config.isObject())
            standIn->config (c.config);
        // One byte over a full part, the smallest size that needs a second part; part 2 is that
        // single byte.
        const juce::int64 size = 5242880 + 1;
        const auto track = "p" + juce::String (++i);
        // The seed differs in each case (21, 22 and so on), so each file has its own hash.
        const auto hash = libraryFile ("Songs/s1/" + track + ".flac", (size_t) size, 20 + i);
        configure();
        enqueueStem ("Songs/s1/" + track + ".flac", hash, size, track.toRawUTF8());
        // Success and failure are both accepted, so the wait ends with the track's first event. A
        // case expected to succeed has to recover within that attempt; a failure followed by a
        // retry would not pass.
        const auto done = lastOf ("UPLOAD_COMPLETE", [&] (const juce::var& e) { return e["trackId"].toString() == track; }, 30000);
        ASSERT_TRUE (done.isObject());
        EXPECT_EQ ((bool) done["success"], c.success) << done["detail"].toString();
        EXPECT_TRUE (done["detail"].toString().startsWith (c.detailStart)) << done["detail"].toString();
        const auto state = standIn->state();
        if (c.success)
        {
            EXPECT_EQ (state["objects"][juce::Identifier ("f-" + hash.substring (0, 12))].toString(), hash);
        }
        bool single = false;
        // The path must match whole, or the calls to audio-upload-partes would count as well. The
        // log is held in the loop's own variable because getArray points into it.
        for (const auto log = standIn->log(); const auto& r : *log.getArray())
            single = single || r["path"].toString() == "/functions/v1/audio-upload";
        EXPECT_EQ (single, c.singleRequest);
        if (c.putsOfPart2 >= 0)
        {
            // In the "missing" case part 2 is sent once at first and again after the backend names
            // it as missing, hence 2. In the "stuck" case it is sent once and only the
            // verification fails to advance.
            EXPECT_EQ ((int) state["partPuts"]["2"], c.putsOfPart2);
        }
    }
}

TEST_F (CloudOnTheBridge, ARefusedTokenPausesTheQueueUntilANewOneArrives)
{
    const auto hash = libraryFile ("Songs/s1/t1.flac", 5000);
    standIn->config (CloudStandIn::obj ({ { "validToken", "tok-2" } }));
    configure ("tok-1");
    enqueueStem ("Songs/s1/t1.flac", hash, 5000, "t1");
    // The event says the job will be tried again, yet it must wait for a new token rather than for
    // a timer.
    const auto paused = lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return e["detail"].toString() == "sesion_rechazada"; });
    ASSERT_TRUE (paused.isObject());
    EXPECT_TRUE ((bool) paused["reintentara"]);
    // Time for a wrongly scheduled retry to show before the events are counted.
    pumpFor (300);
    EXPECT_EQ (snapshot ("GET_UPLOAD_QUEUE", "UPLOAD_QUEUE_SNAPSHOT")["jobs"][0]["status"].toString(), "PENDING");
    EXPECT_EQ (events ("UPLOAD_COMPLETE").size(), 1u); // paused: no retries with the same token
    // The new token alone sets the waiting job going; it is not queued again.
    configure ("tok-2");
    EXPECT_TRUE (lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return (bool) e["success"]; }).isObject());
}

TEST_F (CloudOnTheBridge, ServerErrorsFailTheJobAndTheBackOffRetriesIt)
{
    const auto hash = libraryFile ("Songs/s1/t1.flac", 5000);
    // The fault applies once, so the second claim gets a normal answer.
    standIn->fault (CloudStandIn::obj ({ { "path", "/rest/v1/rpc/claim_audio_file" }, { "status", 503 }, { "body", "{\"message\":\"down\"}" }, { "times", 1 } }));
    configure();
    enqueueStem ("Songs/s1/t1.flac", hash, 5000, "t1");
    // Accepts either outcome, so a first attempt that succeeded would be caught by the next line
    // instead of running into the timeout.
    const auto failed = lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return e.hasProperty ("success"); });
    EXPECT_FALSE ((bool) failed["success"]);
    EXPECT_TRUE (failed["detail"].toString().startsWith ("claim_failed: HTTP 503: ")) << failed["detail"].toString();
    EXPECT_TRUE ((bool) failed["reintentara"]);
    EXPECT_EQ ((int) failed["intentos"], 1);
    // The ten seconds have to cover the back-off as well as the whole upload.
    EXPECT_TRUE (lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return (bool) e["success"]; }, 10000).isObject());
}

TEST_F (CloudOnTheBridge, APermanentRejectionIsNeverRetried)
{
    const auto hash = libraryFile ("Songs/s1/t1.flac", 5000);
    // The fault stays in place, so a retry would be refused too and leave a second event to count.
    standIn->fault (CloudStandIn::obj ({ { "path", "/functions/v1/audio-upload" }, { "status", 413 }, { "body", "{\"error\":\"audio_file_too_large\"}" }, { "times", -1 } }));
    configure();
    enqueueStem ("Songs/s1/t1.flac", hash, 5000, "t1");
    const auto failed = lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return e.hasProperty ("success"); });
    EXPECT_TRUE (failed["detail"].toString().startsWith ("edge_upload_failed: HTTP 413"));
    EXPECT_FALSE ((bool) failed["reintentara"]);
    // A pause in which a retry would have time to appear; the count after it must still be one.
    pumpFor (2500);
    EXPECT_EQ (events ("UPLOAD_COMPLETE").size(), 1u);
    EXPECT_TRUE ((bool) snapshot ("GET_UPLOAD_QUEUE", "UPLOAD_QUEUE_SNAPSHOT")["jobs"][0]["dead"]);
}

TEST_F (CloudOnTheBridge, DownloadsLandWholeAfterTheirChecks)
{
    // an upload puts the object in the stand-in's store
    const auto hash = libraryFile ("Songs/src/t1.flac", 300000, 3);
    const auto bytes = root.getChildFile ("Songs/src/t1.flac");
    configure();
    enqueueStem ("Songs/src/t1.flac", hash, 300000, "t1");
    ASSERT_TRUE (lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return (bool) e["success"]; }).isObject());
    const auto fileId = "f-" + hash.substring (0, 12);

    // "changed" asks for a hash the bytes do not have, "cut" announces 300000 bytes and ends after
    // 1000, and "missing" answers 404. In each of them the object in the store is intact, so the
    // failure comes from the case alone.
    struct Case
    {
        const char* track;
        juce::String hash;
        juce::var fault;
        const char* detailStart;
    } cases[] = {
        { "good", hash, {}, "" },
        { "changed", juce::String::repeatedString ("0", 64), {}, "download_failed: huella_distinta" },
        { "cut", hash, CloudStandIn::obj ({ { "path", "/objects/" }, { "cut", true }, { "cutLength", 300000 }, { "cutAfter", 1000 } }), "download_failed: truncada: " },
        { "missing", hash, CloudStandIn::obj ({ { "path", "/objects/" }, { "status", 404 }, { "body", "<Error/>" } }), "download_failed: HTTP 404" },
    };
    for (const auto& c : cases)
    {
        if (c.fault.isObject())
            standIn->fault (c.fault);
        send ("ENQUEUE_DOWNLOAD", { { "audioFileId", fileId }, { "songId", "s2" }, { "trackId", c.track }, { "contentHash", c.hash }, { "expectedBytes", 300000 } });
        const auto done = lastOf ("DOWNLOAD_COMPLETE", [&] (const juce::var& e) { return e["trackId"].toString() == c.track; });
        ASSERT_TRUE (done.isObject()) << c.track;
        // A download lands in Songs, in the folder of its song, under its track id.
        const auto target = root.getChildFile ("Songs/s2").getChildFile (juce::String (c.track) + ".flac");
        if (juce::String (c.detailStart).isEmpty())
        {
            EXPECT_TRUE ((bool) done["success"]) << done["detail"].toString();
            EXPECT_EQ (done["localUrl"].toString(), "file://" + target.getFullPathName());
            EXPECT_EQ (sha256sum (target), hash);
        }
        else
        {
            EXPECT_FALSE ((bool) done["success"]);
            EXPECT_TRUE (done["detail"].toString().startsWith (c.detailStart)) << done["detail"].toString();
            EXPECT_FALSE (target.exists()) << c.track;
        }
        // Checked after success and failure alike: the partial file is either moved into place or
        // removed.
        EXPECT_FALSE (corvantix::downloads::partialOf (target).exists()) << c.track;
        // Takes the job away before the next case, so a failed one cannot retry and use up the
        // fault meant for its successor.
        send ("CANCEL_DOWNLOAD", { { "audioFileId", fileId }, { "songId", "s2" }, { "trackId", c.track } });
    }
    EXPECT_FALSE (maintest::typedEventsOf (main->getWebBrowser(), "DOWNLOAD_COMPLETE").empty());
    EXPECT_TRUE (noRequestWithTokenOutsideTls (standIn->log()));
    (void) bytes;
}

TEST_F (CloudOnTheBridge, TheFirstConfigurationSweepsWhatADownloadLeftAndNoImportsWorkInProgress)
{
    // The leftovers and the files of a running import share one folder and the ending .part, so
    // the sweep has to tell them apart by more than that.
    const auto songs = root.getChildFile ("Songs/s3");
    ASSERT_TRUE (songs.createDirectory());
    // What an import has open while it runs: the transcoder's FLAC, its raw fallback, a file move's copy.
    const juce::File others[] = { songs.getChildFile ("take_t1.flac.part"), songs.getChildFile ("t2_take.wav.part"),
                                  songs.getChildFile (".t3.wav.1a2b3c4d5e6f7a8b.part") };
    for (const auto& f : others)
        ASSERT_TRUE (f.replaceWithText ("in progress"));
    // What a download cut off by the end of the program left.
    const auto dead = corvantix::downloads::partialOf (songs.getChildFile ("t4.flac"));
    ASSERT_TRUE (dead.replaceWithText ("half"));
    libraryFile ("Songs/s3/here.flac", 1000);

    configure();
    // The sweep runs before the first job: once a job is done, it has run.
    send ("ENQUEUE_DOWNLOAD", { { "audioFileId", "f-here" }, { "songId", "s3" }, { "trackId", "here" }, { "expectedBytes", 1000 } });
    const auto done = lastOf ("DOWNLOAD_COMPLETE", [] (const juce::var& e) { return e["trackId"].toString() == "here"; });
    ASSERT_TRUE (done.isObject());
    EXPECT_TRUE ((bool) done["success"]) << done["detail"].toString();
    EXPECT_FALSE (dead.exists());
    for (const auto& f : others)
        EXPECT_EQ (f.loadFileAsString(), "in progress") << f.getFileName();
}

TEST_F (CloudOnTheBridge, APlainHttpSignedUrlIsNeverFetched)
{
    const auto id = juce::String ("f-plain");
    // Placed in the store directly, so the object exists and the only thing wrong is the scheme of
    // its signed address.
    standIn->control ("POST", "/__object", CloudStandIn::obj ({ { "id", id }, { "text", "hello" } }));
    standIn->config (CloudStandIn::obj ({ { "signed", CloudStandIn::obj ({ { "f-plain", standIn->plainBase() + "/objects/f-plain" } }) } }));
    configure();
    send ("ENQUEUE_DOWNLOAD", { { "audioFileId", id }, { "songId", "s3" }, { "trackId", "t" } });
    const auto done = lastOf ("DOWNLOAD_COMPLETE", [] (const juce::var&) { return true; });
    EXPECT_EQ (done["detail"].toString(), "signed_url_failed: signed_url_no_https");
    // The refusal has to come before any connection; an error after fetching would leave an entry
    // for the object here.
    for (const auto log = standIn->log(); const auto& r : *log.getArray())
        EXPECT_FALSE (r["path"].toString().startsWith ("/objects/"));

    const auto snap = snapshot ("GET_DOWNLOAD_QUEUE", "DOWNLOAD_QUEUE_SNAPSHOT");
    EXPECT_EQ ((int) snap["count"], 1);
    // The snapshot still counts the failed job as in flight.
    EXPECT_EQ ((int) snap["inFlight"], 1);
    EXPECT_EQ (snap["jobs"][0]["status"].toString(), "FAILED");
}

TEST_F (CloudOnTheBridge, UploadsByPathStayInsideTheLibraryAndGoOnlyToHttps)
{
    libraryFile ("Songs/s1/t1.flac", 70000);
    const auto outside = base.getChildFile ("outside.flac");
    outside.replaceWithText ("secret");
    configure();
    const auto inside = root.getChildFile ("Songs/s1/t1.flac").getFullPathName();
    // "put" writes the scheme in capitals, which must still pass as https. "dots" starts with the
    // library's own path and then climbs out of it, so comparing the beginning of the text would
    // not be enough to refuse it.
    struct Case
    {
        const char* id;
        juce::String url, path;
        bool ok;
        const char* detail;
    } cases[] = {
        { "put", standIn->base().replace ("https://", "HTTPS://") + "/signed/t1?X-Sig=a%2Fb", inside, true, "" },
        { "plain", standIn->plainBase() + "/signed/t1", inside, false, "url_no_https" },
        { "outside", standIn->base() + "/signed/o", outside.getFullPathName(), false, "ruta_fuera_de_la_biblioteca" },
        { "dots", standIn->base() + "/signed/o", root.getFullPathName() + "/Songs/../../outside.flac", false, "ruta_fuera_de_la_biblioteca" },
    };
    // The requests go out together and may finish in any order, so each answer is picked by its id
    // further down.
    for (const auto& c : cases)
        send ("SUBIR_ARCHIVO_A_URL_POR_RUTA", { { "id", c.id }, { "path", c.path }, { "url", c.url }, { "contentType", " audio/flac " } });
    // The second road names a file id and a token instead of an address; it has to keep to the
    // library in the same way, as "fnout" checks.
    send ("SUBIR_ARCHIVO_POR_RUTA", { { "id", "fn" }, { "pathB64", b64 (inside) }, { "audioFileId", "f-direct" }, { "token", "tok-1" } });
    send ("SUBIR_ARCHIVO_POR_RUTA", { { "id", "fnout" }, { "path", outside.getFullPathName() }, { "audioFileId", "f-out" }, { "token", "tok-1" } });
    for (const auto& c : cases)
    {
        const auto r = waitFor ("SUBIDA_POR_RUTA_RESULTADO", c.id);
        ASSERT_TRUE (r.isObject()) << c.id;
        EXPECT_EQ ((bool) r["ok"], c.ok) << c.id << " " << r["detalle"].toString();
        EXPECT_EQ (r["detalle"].toString(), c.detail) << c.id;
        if (c.ok)
        {
            EXPECT_EQ ((int) r["httpStatus"], 200);
            EXPECT_EQ ((juce::int64) r["sizeBytes"], 70000);
        }
        else
            EXPECT_EQ ((juce::int64) r["sizeBytes"], -1);
    }
    const auto fn = waitFor ("SUBIDA_POR_RUTA_RESULTADO", "fn");
    EXPECT_TRUE ((bool) fn["ok"]) << fn["detalle"].toString();
    EXPECT_EQ ((juce::int64) fn["sizeBytes"], 70000);
    EXPECT_EQ (waitFor ("SUBIDA_POR_RUTA_RESULTADO", "fnout")["detalle"].toString(), "ruta_fuera_de_la_biblioteca");
    EXPECT_FALSE (waitFor ("SUBIDA_POR_RUTA_AVANCE", "put").isVoid());

    bool sawPut = false, sawOutside = false;
    for (const auto log = standIn->log(); const auto& r : *log.getArray())
    {
        // The query must arrive with its %2F still encoded, since decoding it would change a
        // signed address. The content type was sent with blanks around it and arrives without
        // them.
        sawPut = sawPut || (r["path"].toString() == "/signed/t1?X-Sig=a%2Fb" && r["contentType"].toString() == "audio/flac");
        // Both refused paths used an address starting with /signed/o, so this one check covers
        // them.
        sawOutside = sawOutside || r["path"].toString().startsWith ("/signed/o");
    }
    EXPECT_TRUE (sawPut);
    EXPECT_FALSE (sawOutside);
}

TEST_F (CloudOnTheBridge, AWaitingAnswerIsReportedEveryFiveSecondsAndACancelledRunReportsNoResult)
{
    libraryFile ("Songs/s1/slow.flac", 100000);
    libraryFile ("Songs/s1/long.flac", 8 << 20, 9);
    // 5600 ms is just over the five seconds between notices, so at least one is due before the
    // answer arrives.
    standIn->fault (CloudStandIn::obj ({ { "path", "/signed/slow" }, { "delayMs", 5600 }, { "status", 200 }, { "body", "" } }));
    // Eight mebibytes taken in slowly keep this run going until the cancel below.
    standIn->fault (CloudStandIn::obj ({ { "path", "/signed/long" }, { "trickle", true }, { "times", -1 } }));
    configure();
    send ("SUBIR_ARCHIVO_A_URL_POR_RUTA", { { "id", "slow" }, { "path", root.getChildFile ("Songs/s1/slow.flac").getFullPathName() },
                                            { "url", standIn->base() + "/signed/slow" }, { "contentType", "audio/flac" } });
    send ("SUBIR_ARCHIVO_A_URL_POR_RUTA", { { "id", "long" }, { "path", root.getChildFile ("Songs/s1/long.flac").getFullPathName() },
                                            { "url", standIn->base() + "/signed/long" }, { "contentType", "audio/flac" } });
    // The first progress event shows that the upload has begun; a cancel sent earlier might test a
    // job still waiting to start.
    ASSERT_TRUE (waitFor ("SUBIDA_POR_RUTA_AVANCE", "long").isObject());
    send ("CANCEL_SUBIR_ARCHIVO_POR_RUTA", { { "id", "long" } });
    // An id that belongs to no run must be ignored and leave "slow" alone.
    send ("CANCEL_SUBIR_ARCHIVO_POR_RUTA", { { "id", "nobody" } });

    const auto result = waitFor ("SUBIDA_POR_RUTA_RESULTADO", "slow");
    ASSERT_TRUE ((bool) result["ok"]) << result["detalle"].toString();
    bool waiting = false;
    for (const auto& e : events ("SUBIDA_POR_RUTA_AVANCE"))
        if (e["id"] == "slow" && (bool) e["esperando"])
        {
            waiting = true;
            // While waiting, the whole file has been sent, so the figure is its full size.
            EXPECT_EQ ((juce::int64) e["enviados"], 100000);
        }
    EXPECT_TRUE (waiting);
    // Leaves time for a late result of the cancelled run before checking that there is none.
    pumpFor (1500);
    for (const auto& e : events ("SUBIDA_POR_RUTA_RESULTADO"))
        EXPECT_NE (e["id"].toString(), "long");
}

TEST_F (CloudOnTheBridge, ACoverGoesThroughTheImageClaimAndNeedsNoCompletion)
{
    const auto hash = libraryFile ("Covers/s1/cover.png", 3000);
    configure();
    // Here the path goes as plain text in localPath, where enqueueStem sends it in base64.
    send ("ENQUEUE_UPLOAD", { { "contentHash", hash }, { "localPath", root.getChildFile ("Covers/s1/cover.png").getFullPathName() }, { "sizeBytes", 3000 },
                              { "workspaceId", "w1" }, { "kind", "image" }, { "refKind", "song_cover" }, { "songId", "s1" }, { "mimeType", "image/png" },
                              { "imageWidth", 64 }, { "imageHeight", 64 }, { "prioridad", "ahora" } });
    const auto done = lastOf ("UPLOAD_COMPLETE", [] (const juce::var& e) { return e.hasProperty ("success"); });
    EXPECT_TRUE ((bool) done["success"]) << done["detail"].toString();
    const auto state = standIn->state();
    // The stem test above finds its id in this list; for a cover it stays empty although the job
    // succeeded.
    EXPECT_EQ (state["completed"].size(), 0);
    EXPECT_EQ ((int) state["files"][juce::Identifier ("f-" + hash.substring (0, 12))]["claim"]["p_width"], 64);
    bool sawImage = false;
    for (const auto log = standIn->log(); const auto& r : *log.getArray())
        sawImage = sawImage || (r["path"].toString() == "/functions/v1/image-upload" && r["contentType"].toString() == "image/png");
    EXPECT_TRUE (sawImage);
}

TEST_F (CloudOnTheBridge, RejectedJobsAreNotQueued)
{
    configure();
    // Unlike the cover accepted in the test before, this job carries no mime type, dimensions or
    // size. The next one is a stem without a track, and the download names no song.
    send ("ENQUEUE_UPLOAD", { { "contentHash", "h" }, { "localPath", "/x" }, { "workspaceId", "w" }, { "kind", "image" }, { "refKind", "song_cover" }, { "songId", "s" } });
    send ("ENQUEUE_UPLOAD", { { "contentHash", "h" }, { "localPath", "/x" }, { "workspaceId", "w" }, { "refKind", "stem" } });
    send ("ENQUEUE_DOWNLOAD", { { "audioFileId", "a" }, { "trackId", "t" } });
    // A finished upload stays in the queue as DONE, so a count of 0 means the jobs never entered
    // it.
    EXPECT_EQ ((int) snapshot ("GET_UPLOAD_QUEUE", "UPLOAD_QUEUE_SNAPSHOT")["count"], 0);
    EXPECT_EQ ((int) snapshot ("GET_DOWNLOAD_QUEUE", "DOWNLOAD_QUEUE_SNAPSHOT")["count"], 0);
}

TEST_F (CloudOnTheBridge, EndlessLongSlowAndCancelledBodiesStopAndLeaveNoPartialFile)
{
    // These limits hold for the whole process, so they are kept here and put back for the tests
    // that follow.
    const auto saved = corvantix::limits::transferencias();
    const auto savedCap = corvantix::limits::limiteSinTamano();
    const auto body = juce::String::repeatedString ("a", 200000);
    standIn->control ("POST", "/__object", CloudStandIn::obj ({ { "id", "f-big" }, { "text", body } }));
    configure();

    // The first two cases keep the usual limits and break the size rules. The last two bring
    // limits of their own and a body that drips, so that time and not size ends them.
    struct Case
    {
        const char* track;
        juce::var fault;
        bool noSize;
        corvantix::limits::Transferencia limits;
        const char* detailStart;
    } cases[] = {
        { "endless", CloudStandIn::obj ({ { "path", "/objects/" }, { "endless", true } }), true, saved, "download_failed: demasiado_grande:" },
        { "longer", CloudStandIn::obj ({ { "path", "/objects/" }, { "extra", 5000 } }), false, saved, "download_failed: copia_distinta_de_lo_anotado:" },
        { "trickle", CloudStandIn::obj ({ { "path", "/objects/" }, { "drip", 16 } }), false, { 0, 4096, 800 }, "download_failed: ritmo_minimo_no_alcanzado" },
        { "deadline", CloudStandIn::obj ({ { "path", "/objects/" }, { "drip", 2000 } }), false, { 1500, 0, 0 }, "download_failed: plazo_total_agotado" },
    };
    // One mebibyte is the most a body without an announced size may reach, which ends the endless
    // one quickly.
    corvantix::limits::setLimiteSinTamano (1 << 20);
    for (const auto& c : cases)
    {
        corvantix::limits::setTransferencias (c.limits);
        standIn->config (CloudStandIn::obj ({ { "noSize", c.noSize } }));
        standIn->fault (c.fault);
        send ("ENQUEUE_DOWNLOAD", { { "audioFileId", "f-big" }, { "songId", "s5" }, { "trackId", c.track } });
        const auto done = lastOf ("DOWNLOAD_COMPLETE", [&] (const juce::var& e) { return e["trackId"].toString() == c.track; });
        ASSERT_TRUE (done.isObject()) << c.track;
        EXPECT_FALSE ((bool) done["success"]) << c.track;
        EXPECT_TRUE (done["detail"].toString().startsWith (c.detailStart)) << c.track << ": " << done["detail"].toString();
        const auto target = root.getChildFile ("Songs/s5").getChildFile (juce::String (c.track) + ".flac");
        EXPECT_FALSE (target.exists()) << c.track;
        EXPECT_FALSE (corvantix::downloads::partialOf (target).exists()) << c.track;
        send ("CANCEL_DOWNLOAD", { { "audioFileId", "f-big" }, { "songId", "s5" }, { "trackId", c.track } });
    }
    corvantix::limits::setTransferencias (saved);

    // A body of no announced size stops before the disk would keep less than its margin free.
    const auto savedMargin = corvantix::limits::margenDeDisco();
    // The margin is 64 MiB more than the volume has free, so the check fails on a disk of any
    // size, even if some space is freed in the meantime.
    corvantix::limits::setMargenDeDisco (root.getBytesFreeOnVolume() + (64 << 20));
    // Raised to one gibibyte so that the disk margin, and not this cap, is what stops the body.
    corvantix::limits::setLimiteSinTamano ((juce::int64) 1 << 30);
    standIn->config (CloudStandIn::obj ({ { "noSize", true } }));
    standIn->fault (CloudStandIn::obj ({ { "path", "/objects/" }, { "endless", true } }));
    send ("ENQUEUE_DOWNLOAD", { { "audioFileId", "f-big" }, { "songId", "s5" }, { "trackId", "full" } });
    const auto full = lastOf ("DOWNLOAD_COMPLETE", [] (const juce::var& e) { return e["trackId"].toString() == "full"; });
    // Put back before the assertion, which would otherwise leave the method with the margin still
    // changed.
    corvantix::limits::setMargenDeDisco (savedMargin);
    ASSERT_TRUE (full.isObject());
    EXPECT_FALSE ((bool) full["success"]);
    EXPECT_TRUE (full["detail"].toString().startsWith ("download_failed: sin-espacio")) << full["detail"].toString();
    EXPECT_FALSE (corvantix::downloads::partialOf (root.getChildFile ("Songs/s5/full.flac")).exists());
    send ("CANCEL_DOWNLOAD", { { "audioFileId", "f-big" }, { "songId", "s5" }, { "trackId", "full" } });

    // A cancel mid-transfer removes the partial file at once, not when the body would have ended.
    corvantix::limits::setLimiteSinTamano ((juce::int64) 1 << 30);
    standIn->config (CloudStandIn::obj ({ { "noSize", true } }));
    // The pauses slow the endless body, so the one gibibyte cap stays far off while the test waits
    // to cancel.
    standIn->fault (CloudStandIn::obj ({ { "path", "/objects/" }, { "endless", true }, { "pauseMs", 5 } }));
    send ("ENQUEUE_DOWNLOAD", { { "audioFileId", "f-big" }, { "songId", "s5" }, { "trackId", "cancelled" } });
    const auto partial = corvantix::downloads::partialOf (root.getChildFile ("Songs/s5/cancelled.flac"));
    // More than a mebibyte on disk shows that the transfer is really under way when the cancel is
    // sent.
    ASSERT_TRUE (pumpUntil ([&] { return partial.getSize() > (1 << 20); }, 60000));
    send ("CANCEL_DOWNLOAD", { { "audioFileId", "f-big" }, { "songId", "s5" }, { "trackId", "cancelled" } });
    // The body has no end of its own, so the file can only vanish in time if the cancel interrupts
    // the transfer.
    EXPECT_TRUE (pumpUntil ([&] { return ! partial.exists(); }, 10000));
    EXPECT_TRUE (pumpUntil ([&] { return (int) snapshot ("GET_DOWNLOAD_QUEUE", "DOWNLOAD_QUEUE_SNAPSHOT")["count"] == 0; }, 10000));
    // A short wait on purpose: with the job already gone from the queue, a completion event would
    // have to show up soon or not at all.
    EXPECT_FALSE (lastOf ("DOWNLOAD_COMPLETE", [] (const juce::var& e) { return e["trackId"].toString() == "cancelled"; }, 200).isObject());
    corvantix::limits::setLimiteSinTamano (savedCap);
}
