#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdio.h>

/** Swaps two names of one folder in one step (RENAME_EXCHANGE) over and over on a thread of its
    own until it goes: the first name is always there, now the real entry and now the link. */
class NameFlipper
{
public:
    NameFlipper (const juce::File& a, const juce::File& b) : first (a.getFullPathName().toStdString()), second (b.getFullPathName().toStdString())
    {
        worker = std::thread ([this]
        {
            while (! stop.load (std::memory_order_relaxed))
                if (::renameat2 (AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
                    swaps.fetch_add (1, std::memory_order_relaxed);
                else
                    failed.store (true);
        });
    }

    ~NameFlipper()
    {
        stop = true;
        worker.join();
    }

    /** Whether the file system here swaps two names in one step (swapped there and back). */
    static bool swapsHere (const juce::File& a, const juce::File& b)
    {
        const auto x = a.getFullPathName().toStdString(), y = b.getFullPathName().toStdString();
        return ::renameat2 (AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE) == 0
               && ::renameat2 (AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE) == 0;
    }

    long count() const { return swaps.load(); }
    bool everFailed() const { return failed.load(); }

private:
    std::string first, second;
    std::atomic<bool> stop { false }, failed { false };
    std::atomic<long> swaps { 0 };
    std::thread worker;
};
