/*
 * Keeps the song-time window in which automation silences the click and passes it to the click
 * only when it changes. Each tick computes a window; when the user unmutes inside the stored one,
 * it is remembered as dismissed, and later ticks hold back a window with that start until the song
 * time leaves it or another window takes over. The click box's windows live in the click itself
 * and are only disarmed from here. Accent messages are parsed leniently, so bad JSON yields empty
 * results instead of exceptions.
 */
#include "engine/click/ClickMuteWindows.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace
{
    // There is no tolerance, so even a tiny shift of a window is published. NaN matches nothing
    // and therefore counts as a change.
    bool sameExactly (double a, double b) { return ! std::isnan (a) && ! std::isnan (b) && a == b; }
}

ClickMuteWindows::ClickMuteWindows (MetronomeAudioSource* c, std::function<void (const juce::String&)> d)
    : click (c), debug (std::move (d)) {}

ClickMuteWindows::Window ClickMuteWindows::currentWindow() const
{
    const juce::ScopedLock sl (storeLock);
    return stored;
}

void ClickMuteWindows::publishClickAutomationMuteWindow (double t, const Automation& automation)
{
    if (click == nullptr || automation.exportRunning)
        return;
    // A dismissal of 10 to 20 s ends once the song is before 10 s or has reached 20 s, so the
    // window mutes again when it is played anew. An open-ended one ends only by going back before
    // its start.
    if ((dismissed.first >= 0 && t < dismissed.first) || (dismissed.second >= 0 && t >= dismissed.second))
        dismissed = { -1.0, -1.0 };
    if (! automation.inUse || automation.inputsPending || ! automation.compute)
    {
        storeClickAutomationMuteWindow (-1.0, -1.0);
        return;
    }
    const auto [s, e] = automation.compute (t);
    // The start alone identifies a dismissed window, so it stays dismissed even if its end has
    // moved.
    if (s < 0)
        storeClickAutomationMuteWindow (s, e);
    else if (s == dismissed.first)
        storeClickAutomationMuteWindow (-1.0, -1.0);   // the user's unmute still holds for this window
    else
    {
        dismissed = { -1.0, -1.0 };
        storeClickAutomationMuteWindow (s, e);
    }
}

void ClickMuteWindows::storeClickAutomationMuteWindow (double s, double e, bool onMessageThread)
{
    if (click == nullptr)
        return;
    // Comparing, storing and publishing under one lock keeps the stored pair and the click's
    // window in step when two threads store. The early return also spares a log line on every
    // tick.
    const juce::ScopedLock sl (storeLock);
    if (sameExactly (s, stored.first) && sameExactly (e, stored.second))
        return;
    stored = { s, e };
    click->publishMuteWindow (s, e);
    const int m = click->mutedClicks.load();
    const juce::String line = s < 0
        ? "[CLICK-GATE] ventana de mute apagada | golpes frenados en total=" + juce::String (m) + " | siembras de restauracion=" + juce::String (restoreSeeds.load())
        : "[CLICK-GATE] click en mute desde " + juce::String (s, 3) + "s hasta " + (e < 0 ? juce::String ("el final") : juce::String (e, 3) + "s")
              + " | golpes frenados en total=" + juce::String (m);
    if (onMessageThread && debug) debug (line);
    else juce::Logger::writeToLog (line);
}

void ClickMuteWindows::onMetronomeMute (bool mute, bool byUser, double now, bool exportRunning)
{
    if (click == nullptr)
        return;
    const auto w = currentWindow();
    // The end is exclusive: with a window of 10 to 20 s, unmuting at 15 s dismisses it and
    // unmuting at 20 s does not. The copy in w is taken first because the store below overwrites
    // the original.
    if (byUser && ! mute && ! exportRunning && w.first >= 0 && w.first <= now && (w.second < 0 || now < w.second))
    {
        dismissed = w;
        storeClickAutomationMuteWindow (-1.0, -1.0);
    }
    // Any mute, by the user or not, cancels the dismissal, so the next tick can publish the
    // automation's window again.
    if (mute)
        dismissed = { -1.0, -1.0 };
}

// A dismissal left over from the previous context would hold back a new window that happens to
// have the same start.
void ClickMuteWindows::clearForNewContext (bool exportRunning)
{
    if (click == nullptr || exportRunning)
        return;
    dismissed = { -1.0, -1.0 };
    storeClickAutomationMuteWindow (-1.0, -1.0);
}

void ClickMuteWindows::notarEscrituraDeMuteSoloParaVentanas (const juce::String& key, bool value, bool sectionActive, bool countingIn,
                                                             const std::map<juce::String, bool>& asserted)
{
    if (click == nullptr || ! sectionActive || countingIn || asserted.empty())
        return;
    const auto it = asserted.find (key);
    // With click:mute asserted true, writing true agrees and keeps the windows, while writing
    // false disarms them. For a key that is not asserted, click:solo disarms and guide:mute is
    // ignored.
    if (it != asserted.end() ? it->second == value : ! key.startsWith ("click:"))
        return;   // the write agrees with the schedule, or the schedule says nothing of it
    click->disarmBoxWindows();
    if (debug)
        debug (juce::String::fromUTF8 ("[CLICK-GATE] ventanas del recuadro DESARMADAS \xe2\x80\x94 ") + key + "=" + (value ? "Y" : "N")
               + juce::String::fromUTF8 (" contradice el cronograma (manda quien toc\xc3\xb3 \xc3\xbaltimo)"));
}

void ClickMuteWindows::limpiarEstadoDeAutomatizacionDeClick (bool boxAutomationRan)
{
    if (click == nullptr)
        return;
    if (boxAutomationRan && debug)
        debug ("[CLICK-GATE] recuadro cerrado | golpes frenados en total=" + juce::String (click->boxMutedClicks.load())
               + " | siembras de restauracion=" + juce::String (boxRestoreSeeds.load()));
    click->disarmBoxWindows();
}

std::vector<std::pair<double, double>> ClickMuteWindows::parseAccentSuppressRanges (const juce::String& json)
{
    std::vector<std::pair<double, double>> out;
    // With exceptions off, malformed text gives a discarded value that is neither object nor
    // array, so the result is empty. Both a bare array and an object with a ranges array are
    // accepted.
    const auto doc = nlohmann::json::parse (json.toStdString(), nullptr, false);
    const nlohmann::json* list = nullptr;
    if (doc.is_object() && doc.contains ("ranges"))
        list = &doc["ranges"];
    else if (doc.is_array())
        list = &doc;
    if (list == nullptr || ! list->is_array())
        return out;
    // An item without two numeric bounds is skipped and the others are kept.
    for (const auto& item : *list)
        if (item.is_object() && item.contains ("start") && item.contains ("end") && item["start"].is_number() && item["end"].is_number())
            out.emplace_back (item["start"].get<double>(), item["end"].get<double>());
    return out;
}

int ClickMuteWindows::parseNextClickWithoutAccent (const juce::String& json)
{
    const auto doc = nlohmann::json::parse (json.toStdString(), nullptr, false);
    if (! doc.is_object() || ! doc.contains ("clicQueVieneSinAcento"))
        return -1;
    const auto& v = doc["clicQueVieneSinAcento"];
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    // Any nonzero number counts as true; a string or null falls through to -1.
    if (v.is_number())
        return v.get<double>() != 0 ? 1 : 0;
    return -1;
}

void ClickMuteWindows::setClickAccentSuppressRanges (const juce::String& json)
{
    if (click == nullptr)
        return;
    // Each message replaces both settings: unreadable JSON clears the ranges and sets the
    // next-click value to -1.
    const auto ranges = parseAccentSuppressRanges (json);
    click->setAccentSuppressRanges (ranges);
    click->clicQueVieneSinAcento.store (parseNextClickWithoutAccent (json));
    juce::Logger::writeToLog ("AudioEngine: Click accent suppress ranges updated (" + juce::String ((int) ranges.size()) + ").");
}
