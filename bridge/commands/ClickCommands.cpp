/*
 * Converts the page's click, metronome and guide messages into engine calls. Levels arrive in
 * decibels and, for the main click level, leave as linear gain. Small settings are applied inside
 * the handler, while beat maps, accent ranges and the guide handoff are converted first and then
 * posted, so the posted task no longer needs the message.
 */
#include "bridge/commands/ClickCommands.h"
#include "platform/json/JsonWriter.h"

#include "bridge/MessageNumbers.h"

#include <cmath>

namespace corvantix::bridge
{
    float gainFromDb (float db) noexcept
    {
        // The cut at -60 dB gives true silence instead of the 0.001 the formula would yield. Above
        // it, -20 dB gives 0.1, 0 dB gives 1 and +20 dB gives 10, as positive levels are not
        // capped.
        if (std::isnan (db) || db <= -60.0f)
            return 0.0f;
        return std::pow (10.0f, db * 0.05f);
    }
}

namespace
{
    using namespace corvantix::bridge;

    float dbOf (const juce::var& m, const char* key) { return floatNumber (m, key); }

    /** Each element of an array through one of the message conversions. */
    template <typename Convert>
    auto numbersOf (const juce::var& v, Convert convert)
    {
        // The element type is whatever the converter returns, so one template serves both times
        // and beat numbers. Anything but an array gives an empty vector.
        std::vector<decltype (convert (juce::var()))> out;
        if (const auto* a = v.getArray())
            for (const auto& x : *a)
                out.push_back (convert (x));
        return out;
    }
}

void registerClickCommandHandlers (ActionTable& table, ClickCommandsHost& host)
{
    using corvantix::bridge::gainFromDb;

    table.add ("UPDATE_METRONOME", [&host] (const juce::var& m)
    {
        const float volume = dbOf (m, "volume");   // a missing level is 0 dB, not silence
        const auto sound = m.getProperty ("sound", "").toString();
        host.setClickLevel (gainFromDb (volume));
        // The empty braces pick the default ramps of ClickGainRamps. The new level is set first so
        // that this pass can use it.
        host.updateGains ({});
        if (sound.isNotEmpty() && host.hasMetronome())
            host.setClickSound (sound);
        // The accent level alone decides whether the layer volumes are sent, and all four then go
        // together: a layer left out of the message is sent as 0 dB.
        if (m.hasProperty ("accentVol"))
            host.setMetronomeLayerVolumes (dbOf (m, "accentVol"), dbOf (m, "quarterVol"), dbOf (m, "eighthVol"), dbOf (m, "sixteenthVol"));
        if (m.hasProperty ("noAccents") && host.hasMetronome())
            host.setMetronomeNoAccents (flagOr (m, "noAccents", false));
    });

    // Only the exact text "INT" selects the internal source; a missing or different value selects
    // the other one.
    table.add ("SET_CLICK_SOURCE", [&host] (const juce::var& m) { host.setClickSourceInternal (m.getProperty ("source", "").toString() == "INT"); });
    table.add ("SET_GUIDE_SOURCE", [&host] (const juce::var& m) { host.setGuideSourceInternal (m.getProperty ("source", "").toString() == "INT"); });

    table.add ("UPDATE_GUIDE_STATE", [&host] (const juce::var& m)
    {
        host.setGuideState (flagOr (m, "looping", false), flagOr (m, "repeating", false), m.getProperty ("queuedSection", "").toString(),
                            m.hasProperty ("sinProxima") ? (bool) flagOr (m, "sinProxima", false) : false);
    });

    table.add ("SET_TIME_SIGNATURE", [&host] (const juce::var& m)
    {
        const int n = integer (m, "numerator"), d = integer (m, "denominator");
        // The line is logged only when the host reports a changed metre, so repeats of the same
        // one stay quiet.
        if (host.setTimeSignature (n, d))
            host.sendDebugMessage ("[CLICK-CPP] SET_TIME_SIGNATURE received: " + juce::String (n) + "/" + juce::String (d));
    });

    table.add ("SET_TIME_SIGNATURE_MAP", [&host] (const juce::var& m)
    {
        // A missing or non-array map is ignored and makes no engine call, but an empty array is
        // passed on.
        if (m.hasProperty ("map") && m.getProperty ("map", {}).isArray())
            host.setTimeSignatureMap (m.getProperty ("map", {}));
    });

    table.add ("SET_CLICK_ACCENT_SUPPRESS_RANGES", [&host] (const juce::var& m)
    {
        host.post ([&host, json = corvantix::json::jsonText (m, true)] { host.setClickAccentSuppressRanges (json); });
    });

    table.add ("SET_GUIDE_HANDOFF_TRIGGER", [&host] (const juce::var& m)
    {
        const double t = numberOr (m, "triggerTime", 0.0);
        // The guide is looked for when the task runs, not when it is queued, since it may come or
        // go in between.
        host.post ([&host, t] { if (host.hasGuide()) host.setGuideHandoffTrigger (t); });
    });

    table.add ("SET_CUE_BEATMAP", [&host] (const juce::var& m)
    {
        host.post ([&host, times = numbersOf (m.getProperty ("times", {}), [] (const juce::var& x) { return toDouble (x); }),
                    beats = numbersOf (m.getProperty ("beatNums", {}), [] (const juce::var& x) { return toInt (x); })]
                   { if (host.hasGuide()) host.setCueBeatmap (times, beats); });
    });

    table.add ("UPDATE_LIVE_BEATMAP", [&host] (const juce::var& m)
    {
        std::vector<double> times;
        std::vector<int> beats;
        if (const auto* a = m.getProperty ("beatmap", {}).getArray())
            for (const auto& e : *a)
            {
                // Both vectors grow once per element, so index i is the same beat in each and
                // their lengths match.
                times.push_back (number (e, "time"));
                beats.push_back (integer (e, "beatNum"));
            }
        host.post ([&host, times = std::move (times), beats = std::move (beats)] { host.updateLiveBeatmap (times, beats); });
    });
}
