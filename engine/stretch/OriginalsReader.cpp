#include "engine/stretch/OriginalsReader.h"

namespace corvantix::stretch
{
OriginalsReader::OriginalsReader (ReaderFactory r) : readers (std::move (r)) {}

OriginalsReader::~OriginalsReader()
{
    alive->store (false);
    stop();
}

void OriginalsReader::stop()
{
    stopFlag.store (true);
    if (worker.joinable())
        worker.join();
    stopFlag.store (false);
}

std::unique_ptr<std::vector<Int16Channel>> OriginalsReader::readAsInt16 (juce::AudioFormatReader& reader,
                                                                        const std::function<bool()>& shouldStop)
{
    if (reader.usesFloatingPointData || reader.bitsPerSample < 1 || reader.bitsPerSample > 16 || reader.lengthInSamples < 1
        || reader.numChannels < 1)
        return nullptr;
    const int channels = (int) reader.numChannels;
    auto out = std::make_unique<std::vector<Int16Channel>>();
    for (int c = 0; c < channels; ++c)
        out->emplace_back (reader.lengthInSamples);
    constexpr int block = 131072;
    std::vector<std::vector<int>> scratch ((size_t) channels, std::vector<int> (block));
    std::vector<int*> ptrs;
    for (auto& s : scratch)
        ptrs.push_back (s.data());
    for (juce::int64 p = 0; p < reader.lengthInSamples; p += block)
    {
        if (shouldStop && shouldStop())
            return nullptr;
        const int n = (int) std::min<juce::int64> (block, reader.lengthInSamples - p);
        if (! reader.read (ptrs.data(), channels, p, n, false))
            return nullptr;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                (*out)[(size_t) c].datos[(size_t) (p + i)] = (int16_t) (scratch[(size_t) c][(size_t) i] >> 16);
    }
    return out;
}

void OriginalsReader::start (std::vector<Request> requests, std::function<void (Originals)> done)
{
    stop();
    worker = std::thread ([this, requests = std::move (requests), done = std::move (done), a = alive]
    {
        auto originals = std::make_shared<Originals>();
        const auto stopping = [this] { return stopFlag.load(); };
        for (const auto& r : requests)
        {
            if (stopping())
                return;
            const auto path = r.url.startsWith ("file://") ? r.url.substring (7) : r.url;
            if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || originals->count (r.trackId) > 0)
                continue;
            if (auto reader = readers (juce::File (path)))
                if (auto data = readAsInt16 (*reader, stopping))
                    (*originals)[r.trackId] = std::move (data);
        }
        if (stopping())
            return;
        juce::MessageManager::callAsync ([a, done, originals] { if (a->load()) done (std::move (*originals)); });
    });
}
} // namespace corvantix::stretch
