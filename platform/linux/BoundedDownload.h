#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvantix::net
{
    /** What a download may take: a body never larger than the size the server announced (or,
        with none announced, than `capWithoutSize`), done within `deadlineMs`, and once past
        `graceMs` never slower on average than `minBytesPerSecond`. */
    struct DownloadLimits
    {
        juce::int64 capWithoutSize = (juce::int64) 1 << 30;
        juce::int64 hardCap = (juce::int64) 2 << 30;   // even when announced
        int connectTimeoutMs = 15000;
        int redirects = 5;
        double deadlineMs = 120000.0;
        double graceMs = 3000.0;
        double minBytesPerSecond = 64.0 * 1024.0;
    };

    enum class DownloadOutcome { ok, noStream, refused, tooLarge, shortBody, tooSlow, deadline, stopped, empty };

    /** The outcome's words for a log line. */
    const char* describe (DownloadOutcome outcome) noexcept;

    /** Reads the whole body at url into `body` on the calling thread (never the message thread).
        `keepGoing` is asked between reads (false stops it) and told the bytes so far; on any
        outcome but ok the body is left empty. */
    DownloadOutcome downloadBounded (const juce::String& url, juce::MemoryBlock& body, const DownloadLimits& limits,
                                     const std::function<bool (juce::int64 bytesSoFar)>& keepGoing);
}
