#pragma once

#include <juce_core/juce_core.h>

namespace corvantix::pads
{
/** Whether a pad address may be fetched: only http and https, and only from this machine (the
    loopback name over either, 127.0.0.1 over http). The host is parsed, so a user part or a
    look-alike name cannot pass for the local machine. */
bool padUrlPermitida (const juce::String& url);
} // namespace corvantix::pads
