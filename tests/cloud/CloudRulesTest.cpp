// The pure rules of the cloud transfers: range text, answer classes, priorities, references,
// retry rules and download targets.
#include "storage/StorageRoot.h"
#include "cloud/DownloadWorker.h"
#include "cloud/HttpClient.h"
#include "cloud/PartsVocabulary.h"
#include "cloud/TransferRules.h"

#include <gtest/gtest.h>

using namespace corvantix::cloud;
using corvantix::transfer::Reintento;

TEST (CloudRangeText, WritesRunsAndReadsOnlyWellFormedPieces)
{
    // Input order, repeats and non-positive numbers don't matter to the writer: 0 and -3 are
    // dropped, the second 7 is merged, and what is left, 1 2 3 5 7 8, is written as ascending
    // runs. Two neighbours are already a run, hence "7-8" and not "7,8".
    EXPECT_EQ (codificarRangos ({ 8, 7, 7, 0, -3, 1, 2, 3, 5 }), "1-3,5,7-8");
    EXPECT_EQ (codificarRangos ({}), "");
    EXPECT_EQ (codificarRangos ({ 0, -1 }), "");
    // A bad piece is skipped without spoiling its neighbours: "x", the reversed "9-7", " 4" with
    // its leading space and 10001, one above the highest number accepted, all vanish, while 1-3
    // and 5 stay.
    EXPECT_EQ (decodificarRangos ("1-3,5,x,9-7, 4,10001"), (std::vector<int> { 1, 2, 3, 5 }));
    EXPECT_EQ (decodificarRangos ("3-3"), (std::vector<int> { 3 }));
    EXPECT_EQ (decodificarRangos ("10000").size(), 1u);
    EXPECT_EQ (decodificarRangos ("1-10000").size(), 10000u);
    // "0000005" is refused although its value would be 5, so a piece is judged by its form as well
    // as its value.
    EXPECT_TRUE (decodificarRangos ("0,1000000,0000005,1-2-3,,-").empty());
    // The round trip holds for lists that are already ascending, positive and free of repeats.
    // Other lists come back normalised and would not compare equal.
    for (const auto& v : { std::vector<int> { 1 }, { 2, 4, 6 }, { 1, 2, 3, 4, 9999, 10000 } })
        EXPECT_EQ (decodificarRangos (codificarRangos (v)), v);
}

TEST (CloudAnswerClasses, FollowTheTable)
{
    using A = AccionPorPartes;
    using C = ClaseDeRespuesta;
    // The status alone doesn't decide the class. A 401 is sesionRechazada for firmar but otroFallo
    // for parte, and an empty 500 is puertaSinError for firmar but otroFallo for abortar.
    struct Case
    {
        A accion;
        int status;
        // Error words count when they stand in double quotes: a 400 to iniciar with
        // disposicion_invalida quoted gives noAplica, and the same word bare gives otroFallo. For
        // a 403 to parte, SignatureDoesNotMatch outranks AccessDenied, so a text holding both is
        // apagado and not firmaVencida.
        const char* text;
        C expected;
    } cases[] = {
        { A::iniciar, 0, "", C::otroFallo },
        { A::firmar, 401, "", C::sesionRechazada },
        { A::parte, 401, "", C::otroFallo },
        { A::completar, 202, "{\"estado\":\"verificando\"}", C::verificando },
        { A::completar, 202, "{}", C::aceptada },
        { A::iniciar, 400, "{\"error\":\"disposicion_invalida\"}", C::noAplica },
        { A::iniciar, 400, "disposicion_invalida", C::otroFallo },
        { A::estado, 404, "{\"error\":\"x\"}", C::otroFallo },
        { A::estado, 404, "not found", C::apagado },
        { A::completar, 409, "{\"error\":\"faltan_partes\"}", C::faltanPartes },
        { A::completar, 409, "{}", C::otroFallo },
        { A::estado, 410, "\"subida_por_partes_perdida\"", C::perdida },
        { A::iniciar, 422, "\"por_partes_no_aplica\"", C::noAplica },
        { A::iniciar, 501, "\"por_partes_apagado\"", C::apagado },
        { A::iniciar, 501, "", C::puertaSinError },
        { A::abortar, 500, "", C::otroFallo },
        { A::firmar, 500, "", C::puertaSinError },
        { A::firmar, 503, "{\"error\":\"boom\"}", C::otroFallo },
        { A::iniciar, 302, "", C::otroFallo },
        { A::parte, 100, "", C::otroFallo },
        { A::parte, 200, "", C::aceptada },
        { A::parte, 404, "<Code>NoSuchUpload</Code>", C::perdida },
        { A::parte, 403, "SignatureDoesNotMatch AccessDenied", C::apagado },
        { A::parte, 403, "Request has expired", C::firmaVencida },
        { A::parte, 403, "AccessDenied", C::firmaVencida },
    };
    // One line checks the whole table, so the message has to name the failing row. EXPECT lets the
    // later rows run after a failure.
    for (const auto& c : cases)
        EXPECT_EQ (clasificarRespuestaPorPartes (c.accion, c.status, c.text), c.expected) << palabraDeAccion (c.accion) << " " << c.status << " " << c.text;
}

TEST (CloudTransferRules, PrioritiesReferencesRejectionsAndFormats)
{
    using namespace corvantix::transfer;
    EXPECT_EQ (leerPrioridad ("ahora"), 0);
    EXPECT_EQ (leerPrioridad ("pedido"), 1);
    // The match is case-sensitive, and an unknown word gets the same 2 as an empty one instead of
    // an error.
    EXPECT_EQ (leerPrioridad ("Ahora"), 2);
    EXPECT_EQ (leerPrioridad (""), 2);
    // An upload of a stem needs no third value, but a download of one does: the same reference
    // with that place empty is refused below.
    EXPECT_TRUE (referenciasDeSubidaSonValidas ({ "audio", "stem", "", "t1", "", "", "" }));
    EXPECT_FALSE (referenciasDeSubidaSonValidas ({ "image", "song_cover", "", "", "", "", "" }));
    // The id is present here. The row fails because song_cover doesn't go with "audio".
    EXPECT_FALSE (referenciasDeSubidaSonValidas ({ "audio", "song_cover", "s1", "", "", "", "" }));
    EXPECT_TRUE (referenciasDeDescargaSonValidas ({ "audio", "stem", "s1", "t1", "", "", "", "" }));
    EXPECT_FALSE (referenciasDeDescargaSonValidas ({ "audio", "stem", "", "t1", "", "", "", "" }));
    EXPECT_FALSE (referenciasDeDescargaSonValidas ({ "audio", "other", "s1", "t1", "", "", "", "" }));
    EXPECT_TRUE (referenciasDeDescargaSonValidas ({ "audio", "indication", "", "", "", "", "i1", "" }));
    // The word may stand anywhere in the text, but it counts with the 409. With a 500 or a 0 the
    // same word leaves the job open to another try.
    EXPECT_TRUE (esRechazoPermanente (409, "x size_mismatch y"));
    EXPECT_FALSE (esRechazoPermanente (500, "size_mismatch"));
    EXPECT_FALSE (esRechazoPermanente (0, "size_mismatch"));
    EXPECT_EQ (formatoDeNubeParaSubida ("/a/b.WAV"), "wav");
    // Without an extension, or with nothing after the dot, the format falls back to flac.
    EXPECT_EQ (formatoDeNubeParaSubida ("/a/b"), "flac");
    EXPECT_EQ (formatoDeNubeParaSubida ("/a/b."), "flac");
    EXPECT_EQ (formatoDeNubeParaSubida ("/a/b.cxop"), "cxop");
}

TEST (CloudTransferRules, FailedJobsAreGivenUpAfterEightFailuresAndFifteenQuietMinutes)
{
    using namespace corvantix::transfer;
    // Times are in milliseconds. The value is far above the 900000 of the quiet period, so a
    // referencia of 0 further down counts as very old.
    const int64_t now = 10'000'000'000;
    Reintento r;
    r.failed = true;
    r.attempts = 8;
    // One millisecond past fifteen minutes (15 * 60 * 1000 = 900000). At exactly 900000 the job is
    // still alive, so the comparison is strict.
    r.referencia = now - 900001;
    EXPECT_TRUE (agotado (r, now));
    EXPECT_FALSE (sigueEnVuelo (r, now));
    r.referencia = now - 900000;
    EXPECT_FALSE (agotado (r, now));
    // Age alone isn't enough: seven failures keep the job going however old its referencia is.
    r.attempts = 7;
    r.referencia = 0;
    EXPECT_FALSE (agotado (r, now));
    // A permanent rejection ends the job at seven failures, without waiting for the eighth.
    r.rechazoPermanente = true;
    EXPECT_TRUE (agotado (r, now));
    // The wait doubles with each attempt, 1000 * 2^n, and stops growing at n = 10: 1000 * 1024 =
    // 1024000, about 17 minutes. Attempt 30 gets the same.
    EXPECT_EQ (esperaDeReintento (0), 1000);
    EXPECT_EQ (esperaDeReintento (1), 2000);
    EXPECT_EQ (esperaDeReintento (10), 1024000);
    EXPECT_EQ (esperaDeReintento (30), 1024000);
}

TEST (CloudHttp, CredentialsGoOnlyToHttpsOrThisMachine)
{
    using namespace corvantix::cloud::http;
    EXPECT_TRUE (isSecureOrLoopback ("https://backend.example/rest"));
    EXPECT_TRUE (isSecureOrLoopback ("HTTPS://backend.example"));
    EXPECT_TRUE (isSecureOrLoopback ("http://127.0.0.1:8080/x"));
    EXPECT_TRUE (isSecureOrLoopback ("http://localhost/x"));
    EXPECT_TRUE (isSecureOrLoopback ("http://[::1]:80/x"));
    EXPECT_FALSE (isSecureOrLoopback ("http://backend.example/x"));
    EXPECT_FALSE (isSecureOrLoopback ("http://127.0.0.1.evil.example/x"));
    EXPECT_FALSE (isSecureOrLoopback ("http://user@evil.example/x"));
    EXPECT_FALSE (isSecureOrLoopback ("file:///etc/passwd"));
    // isHttps is the stricter of the two: loopback doesn't make up for a plain scheme.
    EXPECT_FALSE (isHttps ("http://127.0.0.1/x"));
    EXPECT_EQ (hostOf ("https://u:p@h.example:9/a?b"), "h.example:9");
}

TEST (CloudDownloadTargets, LibraryPathsAndRefusedIds)
{
    const auto root = corvantix::storage::getRoot();
    DownloadWorker::Job j;
    j.songId = "s1";
    j.trackId = "t1";
    EXPECT_EQ (DownloadWorker::rutaDeSalida (j, false), root.getChildFile ("Songs/s1/t1.flac"));
    j.refKind = "song_original";
    EXPECT_EQ (DownloadWorker::rutaDeSalida (j, false), root.getChildFile ("Songs/s1/original.flac"));
    j.refKind = "pad_file";
    j.padId = "p1";
    j.padFileId = "f1";
    EXPECT_EQ (DownloadWorker::rutaDeSalida (j, false), root.getChildFile ("Pads/p1/f1.flac"));
    // An unrecognised refKind falls back to the song and track path, and the pad ids still set on
    // the job are ignored.
    j.refKind = "other";
    EXPECT_EQ (DownloadWorker::rutaDeSalida (j, false), root.getChildFile ("Songs/s1/t1.flac"));
    // Ids become parts of a path, so separators, a colon, an empty id and names made of dots would
    // lead out of the folder or name no file. The answer is an empty File, which callers must take
    // as a refusal.
    for (const char* bad : { "..", "a/b", "c:d", "", "..." })
    {
        j.refKind = "stem";
        j.trackId = bad;
        EXPECT_EQ (DownloadWorker::rutaDeSalida (j, false), juce::File()) << bad;
    }
    DownloadWorker::Job cover;
    cover.kind = "image";
    cover.refKind = "event_cover";
    cover.eventId = "e1";
    cover.extensionDeImagen = "webp";
    EXPECT_EQ (DownloadWorker::rutaDeSalida (cover, false), root.getChildFile ("Covers/e1/cover.webp"));
    // The job still has its eventId, but song_cover needs a songId and doesn't borrow the other
    // id.
    cover.refKind = "song_cover";
    EXPECT_EQ (DownloadWorker::rutaDeSalida (cover, false), juce::File());

    using namespace corvantix::indications;
    EXPECT_EQ (nombreDelWav ("intro"), "intro.wav");
    EXPECT_EQ (nombreDelWav (".x"), ".x.wav");
    for (const char* bad : { "..", "a/b", "c:d", "" })
        EXPECT_EQ (nombreDelWav (bad), "") << bad;
    EXPECT_EQ (rutaRelativaDelWav ("intro"), "indications/intro.wav");
    // The three flags go in by position, so a change in the order of the fields would alter these
    // cases without a compile error.
    EXPECT_EQ (decidirAccion ({ "a", true, true, false }), 0);
    EXPECT_EQ (decidirAccion ({ "a", true, false, true }), 1);
    EXPECT_EQ (decidirAccion ({ "a", false, true, false }), 2);
    // 32 times "ab" makes the 64 digits of a SHA-256 in hex. Upper case is refused though it
    // spells the same number.
    EXPECT_TRUE (DownloadWorker::esHashValido (juce::String::repeatedString ("ab", 32)));
    EXPECT_FALSE (DownloadWorker::esHashValido (juce::String::repeatedString ("AB", 32)));
}
