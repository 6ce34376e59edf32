// A headless program the kill tests run as a child and end with SIGKILL at random moments:
//   queue <file>                : keeps adding and changing jobs in the queue of that file
//   listed <file>               : keeps adding jobs, printing each one once the list the page reads shows it
//   upload <file> <base> <path> : uploads one large library file through the queue and worker
#include "cloud/UploadQueue.h"
#include "cloud/UploadWorker.h"

#include <cstdio>
#include <mutex>

namespace
{
UploadQueue::Job stem (int i)
{
    UploadQueue::Job j;
    j.jobId = "job-" + juce::String (i);
    j.contentHash = "h-" + juce::String (i);
    j.localPath = "/lib/t-" + juce::String (i) + ".flac";
    j.workspaceId = "w1";
    j.trackId = "t-" + juce::String (i);
    return j;
}

int runQueue (const juce::File& file)
{
    UploadQueue queue (file);
    int next = (int) queue.getAll().size();
    juce::Random random;
    for (;;)
    {
        queue.enqueue (stem (next));
        if (next > 0)
        {
            // the same file again under another id: the queue must keep one job for it
            auto twin = stem (random.nextInt (next));
            twin.jobId = "twin-" + juce::String (next);
            queue.enqueue (twin);
            queue.updateStatus ("job-" + juce::String (random.nextInt (next)), random.nextBool() ? UploadQueue::UPLOADING : UploadQueue::FAILED,
                                random.nextInt (101), "e", false);
        }
        ++next;
        juce::Thread::sleep (1);
    }
}

int runListed (const juce::File& file)
{
    UploadQueue queue (file);
    for (int next = (int) queue.getAll().size();; ++next)
    {
        const auto job = stem (next);
        queue.enqueue (job);
        for (const auto& j : queue.getAllSaved())
            if (j.jobId == job.jobId)
            {
                std::printf ("listed %s\n", job.jobId.toRawUTF8());
                std::fflush (stdout);
            }
        juce::Thread::sleep (1);
    }
}

int runUpload (const juce::File& file, const juce::String& base, const juce::File& library)
{
    UploadQueue queue (file);
    std::mutex out;
    UploadWorker worker (queue);
    worker.setEventSink ([&out] (const juce::String&, const juce::var& m)
    {
        const std::lock_guard<std::mutex> l (out);
        std::printf ("%s\n", juce::JSON::toString (m, true).toRawUTF8());
        std::fflush (stdout);
    });
    worker.motorSonando = [] { return false; };
    worker.descargasActivas = [] { return 0; };
    if (queue.getAll().empty())
    {
        UploadQueue::Job j;
        j.jobId = "big";
        j.contentHash = "abcdef0123456789";
        j.localPath = library.getFullPathName();
        j.sizeBytes = library.getSize();
        j.workspaceId = "w1";
        j.trackId = "big";
        queue.enqueue (j);
    }
    worker.setCloudConfig (base, "anon-1", "tok-1", "w1");
    for (;;)
        juce::Thread::sleep (100);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 3 && juce::String (argv[1]) == "queue")
        return runQueue (juce::File (argv[2]));
    if (argc >= 3 && juce::String (argv[1]) == "listed")
        return runListed (juce::File (argv[2]));
    if (argc >= 5 && juce::String (argv[1]) == "upload")
        return runUpload (juce::File (argv[2]), argv[3], juce::File (argv[4]));
    std::fprintf (stderr, "usage: queue <file> | upload <file> <base> <path>\n");
    return 2;
}
