/*
 * Reads the page's pad messages and hands them to PadCommandsHost. Pad updates and the continue
 * flags are read during the dispatch but applied in a posted task, while preloading and releasing
 * call the host directly.
 */
#include "bridge/commands/PadCommands.h"

#include "bridge/MessageNumbers.h"

PadRequest PadRequest::fromMessage (const juce::var& m)
{
    using namespace corvantix::bridge;
    PadRequest r;
    r.enabled = flag (m, "enabled");
    r.volume = floatNumber (m, "volume");
    r.fadeTime = floatNumber (m, "fadeTime");
    r.file = m.getProperty ("file", "").toString();
    // The parser gets the whole message, so pad settings sit beside "file" and "volume", not in a
    // nested object.
    r.ajustes = corvantix::pads::AjustesDePad::desdeJson (m);
    return r;
}

void registerPadCommandHandlers (ActionTable& table, PadCommandsHost& host)
{
    // One body serves both actions: slot 1 for "UPDATE_PAD", slot 2 for "UPDATE_PAD2". The slot is
    // captured by value because the loop variable is gone when a message arrives.
    for (int slot : { 1, 2 })
        table.add (slot == 1 ? "UPDATE_PAD" : "UPDATE_PAD2", [&host, slot] (const juce::var& m)
        {
            // The request is parsed as the lambda is built, so the task owns its copy and never
            // touches the message.
            host.post ([&host, slot, r = PadRequest::fromMessage (m)] { host.updatePad (slot, r); });
        });

    table.add ("SET_CONTINUE_PAD", [&host] (const juce::var& m)
    {
        const bool pad1 = corvantix::bridge::flag (m, "pad1"), pad2 = corvantix::bridge::flag (m, "pad2");
        host.post ([&host, pad1, pad2] { host.setContinuePads (pad1, pad2); });
    });
    table.add ("PRELOAD_PAD", [&host] (const juce::var& m) { host.preloadPad (m.getProperty ("file", "").toString()); });
    table.add ("RELEASE_PAD", [&host] (const juce::var& m) { host.releasePad (m.getProperty ("file", "").toString()); });
    table.add ("RELEASE_ALL_PADS", [&host] (const juce::var&) { host.releaseAllPads(); });
}
