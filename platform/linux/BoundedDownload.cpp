/*
 * Fetches a URL into memory while holding the server to limits on size, time and speed. The status
 * and announced length are judged before the body is read; after that each turn of the loop asks
 * the caller, checks the clock, reads a chunk and checks the size before storing it.
 */
#include "platform/linux/BoundedDownload.h"

namespace corvantix::net
{
    const char* describe (DownloadOutcome outcome) noexcept
    {
        switch (outcome)
        {
            case DownloadOutcome::ok:        return "ok";
            case DownloadOutcome::noStream:  return "sin respuesta del servidor";
            case DownloadOutcome::refused:   return "el servidor no la dio";
            case DownloadOutcome::tooLarge:  return "mas grande que lo anunciado o que el tope";
            case DownloadOutcome::shortBody: return "mas corta que lo anunciado";
            case DownloadOutcome::tooSlow:   return "demasiado lenta";
            case DownloadOutcome::deadline:  return "fuera de plazo";
            case DownloadOutcome::stopped:   return "detenida";
            case DownloadOutcome::empty:     return "cuerpo vacio";
        }
        return "?";
    }

    DownloadOutcome downloadBounded (const juce::String& url, juce::MemoryBlock& body, const DownloadLimits& limits,
                                     const std::function<bool (juce::int64)>& keepGoing)
    {
        body.reset();
        // Used once bytes may have been stored; the earlier returns need no clearing because the
        // body was reset above.
        auto fail = [&body] (DownloadOutcome o) { body.reset(); return o; };
        const double start = juce::Time::getMillisecondCounterHiRes();
        int status = 0;
        auto stream = juce::URL (url).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                             .withConnectionTimeoutMs (limits.connectTimeoutMs)
                                                             .withNumRedirectsToFollow (limits.redirects)
                                                             .withStatusCode (&status));
        if (stream == nullptr)
            return DownloadOutcome::noStream;
        if (status < 200 || status >= 300)
            return DownloadOutcome::refused;
        const juce::int64 announced = stream->getTotalLength();
        if (announced > limits.hardCap)
            return DownloadOutcome::tooLarge;
        // A negative length means the server announced none; it also passes the hardCap test
        // above.
        const juce::int64 cap = announced >= 0 ? announced : limits.capWithoutSize;

        // Nothing is set aside for the announced size: memory grows with the bytes that came.
        juce::HeapBlock<char> chunk (65536);
        juce::int64 total = 0;
        for (;;)
        {
            if (keepGoing && ! keepGoing (total))
                return fail (DownloadOutcome::stopped);
            // The clock started before connecting, so a slow connection counts against both the
            // deadline and the average speed.
            const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
            if (elapsed > limits.deadlineMs)
                return fail (DownloadOutcome::deadline);
            // With the default limits, 4 seconds in, at least 262144 bytes must have come.
            if (elapsed > limits.graceMs && (double) total / (elapsed / 1000.0) < limits.minBytesPerSecond)
                return fail (DownloadOutcome::tooSlow);
            const int got = stream->read (chunk.get(), 65536);
            if (got <= 0)
                break;
            if (total + got > cap)
                return fail (DownloadOutcome::tooLarge);
            // Doubling keeps the copies few: with full chunks and no announced size, 300000 bytes
            // grow the block through 65536, 131072, 262144 and 524288. The growth must come before
            // copyFrom, which writes only within the block's present size.
            if ((size_t) (total + got) > body.getSize())
                body.ensureSize (juce::jmax ((size_t) (total + got), juce::jmin (body.getSize() * 2, (size_t) cap)));
            body.copyFrom (chunk.get(), (size_t) total, (size_t) got);
            total += got;
        }
        // The loop ends the same way on a read error and at the end of the body; the announced
        // size tells them apart.
        if (announced >= 0 && total < announced)
            return fail (DownloadOutcome::shortBody);
        if (total == 0)
            return fail (DownloadOutcome::empty);
        // Cuts off the room that doubling left over, 524288 back to 300000 in the example above.
        body.setSize ((size_t) total);
        return DownloadOutcome::ok;
    }
}
