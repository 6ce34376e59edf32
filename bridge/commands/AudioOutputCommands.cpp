/*
 * Checks and copies the page's output device and routing settings, then hands them to the engine.
 * Work on the device or the routing is posted, so it runs once the dispatcher has returned, while
 * the split monitor and the performance level are set directly inside the handler. Posted tasks
 * hold the host by reference and their values by copy, so the host must still exist when they run.
 */
#include "bridge/commands/AudioOutputCommands.h"

#include "bridge/MessageNumbers.h"

void registerAudioOutputHandlers (ActionTable& table, AudioOutputCommandsHost& host)
{
    using namespace corvantix::bridge;

    table.add ("SET_AUDIO_DRIVER", [&host] (const juce::var& m)
    {
        const auto driver = m.getProperty ("driver", {}).toString();
        host.post ([&host, driver] { host.setAudioDriver (driver); });
    });
    table.add ("SET_AUDIO_DEVICE", [&host] (const juce::var& m)
    {
        const auto device = m.getProperty ("device", {}).toString();
        host.post ([&host, device] { host.setAudioDevice (device); });
    });
    table.add ("SET_SAMPLE_RATE", [&host] (const juce::var& m)
    {
        const double rate = number (m, "sampleRate");
        // The upper bound is inclusive: 48000 and 768000 pass, while 0 and 768001 are logged and
        // dropped before anything is posted.
        if (! (rate > 0.0 && rate <= 768000.0))   // NaN fails too
        {
            host.sendDebugMessage ("[CFG-FIX] SET_SAMPLE_RATE ignorado: rate invalido=" + juce::String (rate));
            return;
        }
        host.post ([&host, rate] { host.setDeviceSampleRate (rate); });
    });
    table.add ("SET_BUFFER_SIZE", [&host] (const juce::var& m)
    {
        const int size = integer (m, "bufferSize");
        // Sizes from 1 to 65536 pass; a 0 stops here, so no device call is queued for it.
        if (size < 1 || size > 65536)
        {
            host.sendDebugMessage ("[CFG-FIX] SET_BUFFER_SIZE ignorado: size invalido=" + juce::String (size));
            return;
        }
        host.post ([&host, size] { host.setDeviceBufferSize (size); });
    });
    table.add ("OPEN_ASIO_PANEL", [&host] (const juce::var&) { host.post ([&host] { host.openAsioControlPanel(); }); });
    table.add ("REINICIAR_EL_AUDIO", [&host] (const juce::var&) { host.post ([&host] { host.reiniciarElAudio(); }); });
    table.add ("SET_SPLIT_MONITOR", [&host] (const juce::var& m)
    {
        const bool enabled = flag (m, "enabled");
        host.sendDebugMessage (juce::String ("[BRIDGE-IN] SET_SPLIT_MONITOR enabled=") + (enabled ? "Y" : "N")
                               + juce::String::fromUTF8 (" (solo flags en splitRouter/multiBusRouter — no reconfigura el device)"));
        host.setSplitMonitor (enabled);
    });
    table.add ("SET_PERFORMANCE_LEVEL", [&host] (const juce::var& m) { host.setPerformanceLevel (m.getProperty ("level", {}).toString()); });
    table.add ("SET_BUS_ROUTING", [&host] (const juce::var& m)
    {
        host.sendDebugMessage ("[BRIDGE-IN] SET_BUS_ROUTING received (will reach setBusRouting via callAsync)");
        // Copying a juce::var that holds an array or object shares the contents, so a deep clone
        // keeps the posted task apart from later changes to the message.
        const auto routing = m.getProperty ("routing", {}).clone();
        host.post ([&host, routing] { host.setBusRouting (routing); });
    });
    table.add ("SET_CHANNEL_OVERRIDES", [&host] (const juce::var& m)
    {
        const auto overrides = m.getProperty ("overrides", {}).clone();
        host.post ([&host, overrides] { host.setChannelOverrides (overrides); });
    });
}
