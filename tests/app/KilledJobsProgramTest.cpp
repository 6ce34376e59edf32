// The built program killed in the middle of its long jobs, as a power cut or a crash would:
// an export, a tempo render, an import and a blob, each started by the page through bridge messages
// and killed once its temporary is on disk. At the next start every temporary the killed jobs
// left is gone, the files finished before stay whole, and the jobs of the new run keep theirs.
#include "tests/app/ProgramHarness.h"

#include <functional>
#include <set>

namespace
{
class KilledJobsUnderXvfb : public ProgramUnderXvfb
{
protected:
    void SetUp() override
    {
        ProgramUnderXvfb::SetUp();
        // The page reads typed events with the console's own reader.
        const auto source = home / "frontend-src";
        fs::copy (CORVANTIX_JOBS_FRONTEND, source, fs::copy_options::recursive);
        for (const char* reader : { "flatbuffers.js", "typed-events.js" })
            fs::copy_file (fs::path (CORVANTIX_CONSOLE_SOURCE) / reader, source / reader);
        program = installWithFrontEnd (source);
        ASSERT_FALSE (program.empty()) << readFile (home / "packer.log");
        storage = home / "Music" / "Corvantix";
        exports = storage / "exports";
        sources = storage / "import-sources";
        songFolder = storage / "Songs" / "k";
        for (const auto& d : { storage / "Songs", exports, sources, songFolder })
            fs::create_directories (d);
        std::ofstream (storage / "library.json") << "{\"canciones\":[]}";
        // Two stems long enough that each job runs for seconds, and import sources.
        ASSERT_TRUE (sox ("-r 44100 -c 2 -b 16", songFolder / "a.wav", 240, "sine 440 sine 660"));
        ASSERT_TRUE (sox ("-r 44100 -c 2 -b 16", songFolder / "b.wav", 240, "pinknoise"));
        ASSERT_TRUE (sox ("-r 48000 -c 2 -b 24", sources / "long.wav", 600, "pinknoise"));
        ASSERT_TRUE (sox ("-r 48000 -c 2 -b 16", sources / "short.wav", 3, "sine 330"));
    }

    static bool sox (const std::string& format, const fs::path& file, int seconds, const std::string& synth)
    {
        const auto command = "sox -n " + format + " " + shellQuoted (file.string()) + " synth " + std::to_string (seconds) + " " + synth
                             + " vol 0.3 > /dev/null 2>&1";
        return std::system (command.c_str()) == 0;
    }

    /** The page's messages for this run, as the console's front end sends them. */
    void writeSteps (const std::string& json) { std::ofstream (storage / "cx-jobs.json") << json; }

    std::string loadSong() const
    {
        std::string tracks;
        for (const char* name : { "a", "b" })
            tracks += std::string (tracks.empty() ? "" : ", ") + R"({"id": "k_)" + name + R"(", "name": ")" + name + R"(", "url": ")"
                      + (songFolder / (std::string (name) + ".wav")).string() + R"(", "instrumentType": "KEYS", "volume": -6})";
        return R"({"send": {"action": "LOAD_SONG", "songId": "k", "name": "Kill", "tracks": [)" + tracks
               + R"(], "bpm": 120, "duration": 240}}, {"wait": "SESSION_LOADED"})";
    }

    std::string exportMix (const std::string& name, double end) const
    {
        return R"({"send": {"action": "EXPORT_MIX", "songId": "k", "folder": ")" + exports.string() + R"(", "filename": ")" + name
               + R"(", "format": "wav", "sourceStartTimeSec": 0, "sourceEndTimeSec": )" + std::to_string (end) + "}}";
    }

    std::string import (const std::string& id, const std::string& source) const
    {
        return R"({"send": {"action": "SAVE_AND_TRANSCODE_FROM_PATH", "id": ")" + id + R"(", "trackId": "t)" + id
               + R"(", "subfolder": "Songs/k", "path": ")" + (sources / source).string() + R"(", "filename": ")" + source + "\"}}";
    }

    using Candidates = std::function<std::vector<fs::path>()>;

    /** Starts the program and, with `wanted`, polls for one of its files from the moment it
        runs: its jobs may finish within the time a hand-over takes to show. Gives the file found,
        or nothing after the timeout. */
    fs::path start (Child& running, const Candidates& wanted = {}, std::chrono::seconds timeout = std::chrono::seconds (60))
    {
        fs::path found;
        // While the previous instance of this test is still going, a new one hands over and ends.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            launch (running, false, "run" + std::to_string (runs) + ".log", program, { "CORVANTIX_AUDIO_DEVICE=virtual" });
            const auto launched = std::chrono::steady_clock::now();
            bool handedOver = false;
            while (std::chrono::steady_clock::now() - launched < (wanted ? std::chrono::milliseconds (timeout) : std::chrono::milliseconds (1500)))
            {
                if (wanted && ! (found = firstWithBytes (wanted)).empty())
                    break;
                int status = 0;
                if (waitpid (running.pid, &status, WNOHANG) == running.pid)
                {
                    running.pid = -1;
                    handedOver = true;
                    break;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            if (! handedOver)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
        }
        log = home / ("run" + std::to_string (runs++) + ".log");
        return found;
    }

    /** kill -9, and the process reaped, as the desktop's session would. Until it is reaped its
        pid still names a live writer, whose temporaries the next start rightly keeps: a busy
        machine took over ten seconds to tear one down. */
    static void killHard (Child& running)
    {
        kill (running.pid, SIGKILL);
        ASSERT_NE (running.waitFor (std::chrono::seconds (120)), -1) << "the killed program was never reaped";
    }

    bool said (const std::string& text, int seconds = 60) { return waitForText (log, "Received Frontend Action: CX_JOB_" + text, std::chrono::seconds (seconds)); }

    /** The first of the files that exists with at least one byte in it, or nothing. */
    static fs::path firstWithBytes (const Candidates& candidates)
    {
        for (const auto& f : candidates())
        {
            std::error_code e;
            if (fs::file_size (f, e) > 0 && ! e)
                return f;
        }
        return {};
    }

    static std::vector<fs::path> filesEndingIn (const fs::path& folder, const std::string& end)
    {
        std::vector<fs::path> found;
        std::error_code e;
        for (const auto& entry : fs::recursive_directory_iterator (folder, e))
        {
            const auto name = entry.path().filename().string();
            if (name.size() > end.size() && name.compare (name.size() - end.size(), end.size(), end) == 0)
                found.push_back (entry.path());
        }
        return found;
    }

    /** Every file under the folders whose name marks it as a temporary of a job. */
    std::set<std::string> temporaries() const
    {
        std::set<std::string> all;
        for (const auto& folder : { storage, home / ".config" / "Corvantix" })
            for (const char* end : { ".parcial", ".tmp", ".part" })
                for (const auto& f : filesEndingIn (folder, end))
                    all.insert (f.string());
        return all;
    }

    /** The frames a finished file holds by its header, -1 when the system's tools do not read
        it whole (a FLAC is decoded and checked against its checksum). */
    long long framesOf (const fs::path& file) const
    {
        const auto out = (home / "frames.txt").string();
        auto command = "soxi -s " + shellQuoted (file.string()) + " > " + shellQuoted (out) + " 2>/dev/null";
        if (file.extension() == ".flac")
            command += " && flac -t -s " + shellQuoted (file.string()) + " 2>/dev/null";
        const bool ok = std::system (command.c_str()) == 0;
        const auto text = readFile (out);
        return ok && ! text.empty() ? std::stoll (text) : -1;
    }

    std::string program;
    fs::path storage, exports, sources, songFolder, log;
    int runs = 0;
};
} // namespace

TEST_F (KilledJobsUnderXvfb, TemporariesOfKilledJobsGoAtTheNextStartAndFinishedFilesStayWhole)
{
    // First run: a short export and a short import finish; a whole-song export is killed.
    writeSteps ("[" + loadSong() + ", " + exportMix ("done.wav", 2.0) + R"(, {"wait": "EXPORT_MIX_COMPLETE"}, )" + import ("1", "short.wav")
                + R"(, {"wait": "TRANSCODE_COMPLETE"}, )" + exportMix ("whole.wav", 240.0) + "]");
    Child first;
    const auto partial = start (first, [&] { return std::vector<fs::path> { exports / "whole.wav.parcial" }; });
    const auto firstPid = first.pid;
    ASSERT_FALSE (partial.empty()) << readFile (log);
    const auto beforeTheFirstKill = fs::file_time_type::clock::now();
    killHard (first);
    ASSERT_TRUE (fs::exists (partial)) << "the export was still writing when it was killed";
    EXPECT_FALSE (fs::exists (exports / "whole.wav"));
    const auto finishedExport = readFile (exports / "done.wav");
    const auto imported = songFolder / "short_t1.flac";
    const auto finishedImport = readFile (imported);
    const auto exportedFrames = framesOf (exports / "done.wav");
    ASSERT_GT (exportedFrames, 0);
    ASSERT_GE ((long long) finishedExport.size(), exportedFrames * 4) << "a whole stereo 16-bit file";
    ASSERT_EQ (framesOf (imported), 3 * 44100);
    auto runLog = log;

    // Second run: the export's partial file goes; a tempo render is killed.
    writeSteps ("[" + loadSong() + R"(, {"send": {"action": "SET_COUNT_IN", "enabled": false}}, )"
                + R"({"send": {"action": "APPLY_STRETCH", "bpm": 96, "semitones": 0, "trabajo": 7}}])");
    Child second;
    const auto render = start (second, [&] { return filesEndingIn (songFolder / "stretched", ".tmp"); });
    ASSERT_FALSE (render.empty()) << readFile (log);
    EXPECT_TRUE (waitForText (log, "[TMP] al arrancar se borraron ", std::chrono::seconds (10))) << readFile (log);
    EXPECT_FALSE (fs::exists (partial)) << readFile (log);
    killHard (second);
    ASSERT_TRUE (fs::exists (render)) << "the render was still writing when it was killed";

    // Third run: the render's temporary goes; an import of ten minutes is killed, and a blob the
    // page has sent the first of its chunks of.
    writeSteps (R"([{"send": {"action": "WRITE_BLOB_TEMP_CHUNK", "id": "b1", "dataBase64": "Y3V0", "chunkIndex": 0, "isLast": false, "suffix": ".bin"}}, )"
                + import ("2", "long.wav") + "]");
    Child third;
    const auto part = start (third, [&] { return std::vector<fs::path> { songFolder / "long_t2.flac.part" }; });
    ASSERT_FALSE (part.empty()) << readFile (log);
    // The blob lies in the system's temporary folder, named in the job's note.
    fs::path blob;
    for (const auto& entry : fs::directory_iterator (home / ".config" / "Corvantix" / "temporales"))
        if (const auto named = readFile (entry.path()); entry.path().filename().string().rfind (std::to_string (third.pid) + "-", 0) == 0
                                                         && named.find ("corvantix-blob-") != std::string::npos)
            blob = named;
    ASSERT_FALSE (blob.empty()) << readFile (log);
    ASSERT_TRUE (fs::exists (blob));
    EXPECT_TRUE (waitForText (log, "[TMP] al arrancar se borraron ", std::chrono::seconds (10))) << readFile (log);
    EXPECT_FALSE (fs::exists (render)) << readFile (log);
    killHard (third);
    ASSERT_TRUE (fs::exists (part)) << "the import was still writing when it was killed";
    EXPECT_FALSE (fs::exists (songFolder / "long_t2.flac"));

    // A live session file cut by the first kill, and temporaries whose writer still runs (this
    // test stands in for it): the one goes, the others stay.
    const auto data = home / ".config" / "Corvantix";
    const auto cutSession = data / (".sesion-viva.json." + std::to_string (firstPid) + "-0.tmp");
    const auto heldSession = data / (".sesion-viva.json." + std::to_string (getpid()) + "-0.tmp");
    const auto heldExport = exports / "held.wav.parcial";
    fs::create_directories (data / "temporales");
    for (const auto& f : { cutSession, heldSession, heldExport })
        std::ofstream (f) << "cut";
    // Written before its writer was killed, as a cut file is: its pid, taken again since by
    // whatever a busy machine started, belongs to a process younger than the file.
    fs::last_write_time (cutSession, beforeTheFirstKill);
    std::ofstream (data / "temporales" / (std::to_string (getpid()) + "-0.nota")) << heldExport.string();
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));

    // Fourth run: the import's temporary goes while a new import runs, whose own is left alone
    // and becomes its file.
    writeSteps ("[" + import ("3", "short.wav") + R"(, {"wait": "TRANSCODE_COMPLETE"}])");
    Child fourth;
    start (fourth);
    ASSERT_TRUE (said ("EV_TRANSCODE_COMPLETE_3")) << readFile (log);
    ASSERT_TRUE (said ("STEPS_DONE")) << readFile (log);
    EXPECT_TRUE (waitForText (log, "[TMP] al arrancar se borraron ", std::chrono::seconds (10))) << readFile (log);
    EXPECT_FALSE (fs::exists (part)) << readFile (log);
    EXPECT_FALSE (fs::exists (blob)) << readFile (log);
    EXPECT_EQ (framesOf (songFolder / "short_t3.flac"), 3 * 44100);
    EXPECT_FALSE (fs::exists (cutSession));
    EXPECT_EQ (temporaries(), (std::set<std::string> { heldExport.string(), heldSession.string() })) << readFile (log);

    // What finished before the kills is as it was.
    EXPECT_EQ (readFile (exports / "done.wav"), finishedExport);
    EXPECT_EQ (readFile (imported), finishedImport);
    EXPECT_NE (readFile (runLog).find ("CX_JOB_EV_EXPORT_MIX_COMPLETE"), std::string::npos);
    kill (fourth.pid, SIGTERM);
    EXPECT_EQ (fourth.waitFor (std::chrono::seconds (15)), 0) << readFile (log);
}
