// The queue file and a resumable upload survive SIGKILL at any moment: the child program is
// killed at random times and the file is checked after each kill.
#include "tests/cloud/CloudStandIn.h"
#include "tests/support/TempFolder.h"

#include "cloud/PartsVocabulary.h"
#include "core/crypto/Sha256.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
pid_t startChild (std::vector<std::string> args, const juce::File& output = {})
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (output != juce::File())
        {
            if (FILE* f = std::fopen (output.getFullPathName().toRawUTF8(), "a"))
                ::dup2 (::fileno (f), 1);
        }
        std::freopen ("/dev/null", "w", stderr);
        std::vector<char*> argv;
        static std::string program = CORVANTIX_CLOUD_CHILD;
        argv.push_back (program.data());
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        ::execv (program.c_str(), argv.data());
        ::_exit (127);
    }
    return pid;
}

void killHard (pid_t pid)
{
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}
} // namespace

TEST (QueueUnderKill, AfterEveryKillTheFileIsValidAndNoJobIsLostOrDoubled)
{
    const auto dir = uniqueTempFolder ("cx-kill");
    dir.createDirectory();
    const auto file = dir.getChildFile ("upload-queue.json");
    std::set<juce::String> seen;
    juce::Random random;
    int kills = 0;
    // a hundred kills at the least, and on until the children got somewhere: a loaded machine
    // starts them slowly, and a kill before the first few writes checks little
    for (int round = 0; round < 100 || (seen.size() <= 10 && round < 1000); ++round)
    {
        const pid_t pid = startChild ({ "queue", file.getFullPathName().toStdString() });
        juce::Thread::sleep (20 + random.nextInt (130));
        killHard (pid);
        ++kills;
        if (! file.exists())
            continue; // killed before its first write
        const auto parsed = juce::JSON::parse (file.loadFileAsString());
        ASSERT_TRUE (parsed.isArray()) << "round " << round;
        std::set<juce::String> ids, tracks;
        for (const auto& j : *parsed.getArray())
        {
            const auto id = j["jobId"].toString();
            EXPECT_TRUE (ids.insert (id).second) << "doubled id " << id;
            EXPECT_TRUE (tracks.insert (j["trackId"].toString()).second) << "the same file twice: " << j["trackId"].toString();
            EXPECT_TRUE (id.startsWith ("job-")) << "a twin was kept: " << id;
        }
        for (const auto& id : seen)
            EXPECT_EQ (ids.count (id), 1u) << "lost " << id << " in round " << round;
        for (int i = 0; i < (int) ids.size(); ++i)
            EXPECT_EQ (ids.count ("job-" + juce::String (i)), 1u) << "gap at job-" << i;
        seen = ids;
    }
    EXPECT_GE (kills, 100);
    EXPECT_GT (seen.size(), 10u); // the runs got somewhere: the checks above looked at real files
    // temporaries of killed writers are cleared by the next start
    const pid_t last = startChild ({ "queue", file.getFullPathName().toStdString() });
    juce::Thread::sleep (50);
    killHard (last);
    EXPECT_LE (dir.findChildFiles (juce::File::findFiles, false, ".upload-queue.json.*.tmp").size(), 1);
    dir.deleteRecursively();
}

TEST (QueueUnderKill, AJobOnceListedIsInTheFileAfterAKill)
{
    const auto dir = uniqueTempFolder ("cx-kill-listed");
    dir.createDirectory();
    const auto file = dir.getChildFile ("upload-queue.json");
    const auto out = dir.getChildFile ("listed.out");
    juce::Random random;
    size_t listedInAll = 0;
    for (int round = 0; round < 60; ++round)
    {
        out.deleteFile();
        const pid_t pid = startChild ({ "listed", file.getFullPathName().toStdString() }, out);
        // Once it lists (a slow start under a sanitizer says nothing yet), the kill lands
        // anywhere in the 8 to 116 ms after a list in which jobs were lost.
        for (int i = 0; i < 1000 && ! out.loadFileAsString().contains ("listed "); ++i)
            juce::Thread::sleep (10);
        juce::Thread::sleep (random.nextInt (120));
        killHard (pid);
        std::set<juce::String> onDisk;
        if (file.exists())
        {
            const auto parsed = juce::JSON::parse (file.loadFileAsString());
            ASSERT_TRUE (parsed.isArray()) << "round " << round;
            for (const auto& j : *parsed.getArray())
                onDisk.insert (j["jobId"].toString());
        }
        // Only whole lines: the kill may cut the last one.
        const auto text = out.loadFileAsString();
        juce::StringArray lines;
        lines.addLines (text.upToLastOccurrenceOf ("\n", false, false));
        for (const auto& line : lines)
        {
            if (! line.startsWith ("listed "))
                continue;
            ++listedInAll;
            EXPECT_EQ (onDisk.count (line.fromFirstOccurrenceOf ("listed ", false, false)), 1u) << line << " lost in round " << round;
        }
    }
    EXPECT_GT (listedInAll, 10u);
    dir.deleteRecursively();
}

TEST (UploadUnderKill, AKilledUploadByPartsResumesResendingOnlyThePartsInFlight)
{
    const auto dir = uniqueTempFolder ("cx-kill-up");
    dir.createDirectory();
    CloudStandIn standIn (dir.getChildFile ("backend"));
    ASSERT_TRUE (standIn.ready());
    standIn.config (CloudStandIn::obj ({ { "slowPartMs", 250 } }));
    const auto library = dir.getChildFile ("big.flac");
    {
        juce::MemoryBlock bytes (8 * 5242880 + 77);
        juce::Random r (11);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            static_cast<uint8_t*> (bytes.getData())[i] = (uint8_t) r.nextInt (256);
        ASSERT_TRUE (library.replaceWithData (bytes.getData(), bytes.getSize()));
    }
    const auto queueFile = dir.getChildFile ("upload-queue.json");
    const auto args = std::vector<std::string> { "upload", queueFile.getFullPathName().toStdString(), standIn.base().toStdString(),
                                                 library.getFullPathName().toStdString() };
    // The parts the queue file holds as done: what a resumed run knows, whatever the backend saw.
    const auto savedParts = [&]
    {
        std::set<int> parts;
        const auto saved = juce::JSON::parse (queueFile.loadFileAsString());
        if (saved.isArray() && saved.size() > 0)
            for (const int n : corvantix::cloud::decodificarRangos (saved[0]["partesHechas"].toString().toStdString()))
                parts.insert (n);
        return parts;
    };
    const auto putsOf = [] (const juce::var& state, int part) { return (int) state["partPuts"][juce::Identifier (juce::String (part))]; };

    pid_t pid = startChild (args, dir.getChildFile ("first.out"));
    // generous limits: a sanitizer build under a full parallel run sends its parts slowly
    for (int i = 0; i < 2400 && savedParts().size() < 4; ++i)
        juce::Thread::sleep (25);
    killHard (pid);
    const auto kept = savedParts();
    ASSERT_GE (kept.size(), 4u);
    const auto saved = juce::JSON::parse (queueFile.loadFileAsString());
    ASSERT_TRUE (saved.isArray());
    EXPECT_FALSE (saved[0]["partesUploadId"].toString().isEmpty());
    const auto first = standIn.state();

    pid = startChild (args, dir.getChildFile ("second.out"));
    bool done = false;
    for (int i = 0; i < 4800 && ! done; ++i, juce::Thread::sleep (25))
        done = standIn.state()["completed"].size() > 0;
    killHard (pid);
    ASSERT_TRUE (done);
    const auto s = standIn.state();
    // A part the file held as done is never sent again; one it did not (in flight, or finished
    // after the last save) is sent once more at the most.
    for (int n = 1; n <= 9; ++n)
    {
        const int before = putsOf (first, n), after = putsOf (s, n);
        EXPECT_GE (after, 1) << n;
        if (kept.count (n) > 0)
        {
            EXPECT_EQ (after, before) << "part " << n << " was saved as done and sent again";
        }
        else if (before > 0)
        {
            EXPECT_LE (after - before, 1) << "part " << n;
        }
    }
    // the stored object is the file, byte for byte
    juce::MemoryBlock data;
    library.loadFileAsData (data);
    const auto digest = juce::String (corvantix::crypto::aHex (corvantix::crypto::sha256 (static_cast<const uint8_t*> (data.getData()), data.getSize())));
    bool matches = false;
    if (auto* o = s["objects"].getDynamicObject())
        for (const auto& p : o->getProperties())
            matches = matches || p.value.toString() == digest;
    EXPECT_TRUE (matches);
    dir.deleteRecursively();
}
