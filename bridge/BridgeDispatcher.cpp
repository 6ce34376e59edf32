/*
 * Takes each message from the page through a fixed series of steps: acknowledgement and duplicate
 * check, the paint notice, the engine gate, then either the typed envelope or the handler found in
 * the table. A gated action that arrives before the engine is ready is deferred through the host
 * or parked here until takeParked collects it. Handlers and the tasks they queue run through
 * runGuarded, which turns exceptions into host reports. Queued tasks share the alive flag, which
 * the destructor clears, and carry the name of the action that created them.
 */
#include "bridge/BridgeDispatcher.h"

#include "bridge/PageNumberDomains.h"
#include "platform/json/BridgeLimits.h"
#include "platform/json/NumberDomains.h"
#include "platform/sonda/TareaMedida.h"
#include "platform/json/Utf8Text.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace
{
// The size must match the list: a larger one still compiles and leaves null pointers for
// requiresEngineReady to compare with.
constexpr std::array<const char*, 24> gatedActions {
    "LOAD_SONG", "TRANSPORT_CONTROL", "PRELOAD_SONG", "PRELOAD_PAD", "RELEASE_PAD", "SET_BPM", "SET_PITCH",
    "SET_BUS_ROUTING", "SET_SPLIT_MONITOR", "SET_PERFORMANCE_LEVEL", "SET_AUDIO_DRIVER", "SET_AUDIO_DEVICE",
    "SET_SAMPLE_RATE", "SET_BUFFER_SIZE", "OPEN_ASIO_PANEL", "START_CLICK_SECTION", "CANCEL_CLICK_SECTION",
    "CLICK_SECTION_DEACTIVATE_LOOP", "CLICK_SECTION_REACTIVATE_LOOP", "SET_CLICK_SECTION_REPEAT",
    "SET_CLICK_SECTION_LOOP", "SET_CLICK_SECTION_NEXT_SEEK_TARGET", "ESTIRAR_EN_VIVO", "EXPORT_MIX" };
} // namespace

bool BridgeDispatcher::requiresEngineReady (const juce::String& action)
{
    for (auto* name : gatedActions)
        if (action == name)
            return true;
    return false;
}

void BridgeDispatcher::dispatch (const juce::var& message, Entry entry)
{
    // A message that is not an object gets an empty action, which is not gated.
    const auto action = message.isObject() ? message.getProperty ("action", {}).toString() : juce::String();
    corvantix::sonda::TareaMedida task ("orden", action);

    // The envelope's own name is kept out, so the task label built after unpacking can show the
    // command recorded meanwhile.
    if (action != "TYPED_BRIDGE_V1")
        lastBridgeAction = action;

    // Only fresh entries are checked: a held message whose id was already recorded would be
    // dropped as a repeat if it came back as fresh.
    if (entry == Entry::fresh && ! acknowledge (message))
        return;

    if (action == "VENTANA_PINTADA")
    {
        // Moved out and cleared before the call, so it runs once and may install a successor
        // without losing it.
        auto callback = std::move (onVentanaPintada);
        onVentanaPintada = nullptr;
        if (callback)
            callback();
        return;
    }

    if (holdForEngine (action, message))
        return;

    if (action == "TYPED_BRIDGE_V1")
    {
        unpackTyped (message);
        task.reetiquetar ("sobre tipado con "
                          + (lastBridgeAction.isEmpty() ? juce::String ("una orden que no se pudo leer") : lastBridgeAction));
        return;
    }

    runHandler (action, message);
}

bool BridgeDispatcher::acknowledge (const juce::var& message)
{
    // Without an id, or with a negative one, the message is processed but neither acknowledged nor
    // checked for repeats.
    if (! message.isObject() || ! message.hasProperty ("messageId"))
        return true;
    const auto raw = message.getProperty ("messageId", {});
    const auto id = MessageId::of (raw);
    if (id.negative())
        return true;
    const bool repeat = seenMessageIds.seenBefore (id);
    // The id goes back as the page can compare it: a whole number, or as sent when beyond 64 bits.
    const auto exact = id.asInt64();
    // An id of 7 goes back as an int; 3000000000 does not survive the cast to int and goes as 64
    // bits. A repeat is acknowledged too, though it is not run again.
    host.sendAcknowledgement (! exact ? raw : (*exact == (int) *exact ? juce::var ((int) *exact) : juce::var (*exact)));
    return ! repeat;
}

bool BridgeDispatcher::holdForEngine (const juce::String& action, const juce::var& message)
{
    const bool ready = host.isEngineReady();
    if (! ready && requiresEngineReady (action))
    {
        if (host.isEngineLaunched())
        {
            const auto before = bridgeGateDeferCount++;
            // Logs the 1st deferral, then the 50th, the 100th and so on. The counter counts
            // deferrals, so one message deferred twice adds two.
            if (before == 0 || bridgeGateDeferCount % 50 == 0)
                host.sendDebugMessage ("[BRIDGE-GATE] DEFERRING action=" + action
                                       + " \xe2\x80\x94 engine not ready (initialise() en curso) | deferidos="
                                       + juce::String (bridgeGateDeferCount));
            host.deferMessage (message, deferralMs);
            return true;
        }

        if (parked.size() >= maxParked)
        {
            host.sendDebugMessage (juce::String::fromUTF8 ("[BRIDGE-GATE] motor en espera y estacionamiento LLENO \xe2\x80\x94 se descarta el m\xc3\xa1s viejo para dejar entrar ")
                                   + action);
            parked.pop_front();
        }
        // A deep copy, so later changes to the sender's object do not reach the parked message.
        parked.push_back (message.clone());
        host.sendDebugMessage (juce::String::fromUTF8 ("[BRIDGE-GATE] ESTACIONADO action=") + action
                               + juce::String::fromUTF8 (" \xe2\x80\x94 motor en espera (\xc3\xbaltimo modo Charts) | estacionados=")
                               + juce::String ((int) parked.size()));
        return true;
    }

    // The first message to get here once the engine is ready, gated or not, reports the total and
    // resets it.
    if (ready && bridgeGateDeferCount > 0)
    {
        host.sendDebugMessage (juce::String::fromUTF8 ("[BRIDGE-GATE] gate liberado \xe2\x80\x94 ") + juce::String (bridgeGateDeferCount)
                               + " deferral(s) durante initialise() (re-encolados y procesados)");
        bridgeGateDeferCount = 0;
    }
    return false;
}

void BridgeDispatcher::unpackTyped (const juce::var& message)
{
    // Read where the page's text was read: the bytes themselves, not a copy of them.
    auto* object = message.getDynamicObject();
    const auto* member = object != nullptr ? object->getProperties().getVarPointer ("data") : nullptr;
    // The bytes still belong to the message; borrowing them works because runGuarded calls the
    // work before returning.
    if (const auto* bytes = member != nullptr ? member->getBinaryData() : nullptr)
    {
        lastBridgeAction = {};
        runGuarded ("TYPED_BRIDGE_V1", [this, bytes] { host.handleTypedBytes (static_cast<const uint8_t*> (bytes->getData()), bytes->getSize()); });
        return;
    }
    const auto data = message.getProperty ("data", {}).toString();
    // Checked before toStdString, so an oversized envelope is not copied again.
    if (corvantix_bridge_limits::exceedsCap (data, corvantix_bridge_limits::typedEnvelopeCap, "TYPED_BRIDGE_V1"))
        return;
    lastBridgeAction = {};
    // The intake and its adapters run outside any handler's guard: what they throw
    // (running out of memory on a huge command) must not end the process either.
    runGuarded ("TYPED_BRIDGE_V1", [this, &data] { host.handleTypedEnvelope (data.toStdString()); });
}

void BridgeDispatcher::runHandler (const juce::String& action, const juce::var& message)
{
    const auto* handler = table.find (action);
    if (handler == nullptr)
        return;

    // Saved and restored so that a handler run inside another leaves the outer name in place.
    // runGuarded catches what the handler throws, so the restore below is still reached.
    const auto outer = std::exchange (runningAction, action);
    runGuarded (action, [handler, &action, &message]
    {
        // Runs inside the guard and ahead of the handler: a refused number is reported and the
        // handler does not start.
        corvantix::bridge::refuseNumbersOutsideTheirDomains (action, message);
        (*handler) (message);
    });
    runningAction = outer;
}

void BridgeDispatcher::runGuarded (const juce::String& action, const std::function<void()>& work)
{
    // Nothing a page sends may end the process: a handler that throws becomes an error event.
    try
    {
        work();
    }
    catch (const corvantix::json::NumberOutsideItsDomain& e)
    {
        host.reportRefusedNumber (action, e.key, corvantix::json::textFromUtf8Checked (e.what()));
    }
    catch (const std::exception& e)
    {
        host.reportHandlerFailure (action, corvantix::json::textFromUtf8Checked (e.what()));
    }
    catch (...)
    {
        host.reportHandlerFailure (action, "excepcion desconocida");
    }
}

BridgeDispatcher::~BridgeDispatcher() { alive->store (false); }

void BridgeDispatcher::post (std::function<void()> task)
{
    // The name is captured now because runningAction will have been restored by the time the task
    // runs. The shared flag outlives the dispatcher, so it can be read before this is touched.
    juce::MessageManager::callAsync ([this, alive = alive, action = runningAction, task = std::move (task)]
    {
        if (alive->load())
            runGuarded (action, task);
    });
}

std::function<void()> BridgeDispatcher::guarded (std::function<void()> task)
{
    // Unlike post, nothing is queued: the task runs on whichever thread calls the result, and
    // liveness is checked at that moment.
    return [this, alive = alive, action = runningAction, task = std::move (task)]
    {
        if (alive->load())
            runGuarded (action, task);
    };
}

std::function<void (std::function<void()>)> BridgeDispatcher::poster()
{
    // Only the copies made here are touched off the message thread; the dispatcher itself is
    // reached inside the queued call, after its liveness was checked there.
    return [this, alive = alive, action = runningAction] (std::function<void()> task)
    {
        juce::MessageManager::callAsync ([this, alive, action, task = std::move (task)]
        {
            if (alive->load())
                runGuarded (action, task);
        });
    };
}

std::vector<juce::var> BridgeDispatcher::takeParked()
{
    // Oldest first, in arrival order; the list is left empty, so a second call returns nothing
    // unless more were parked.
    std::vector<juce::var> out (parked.begin(), parked.end());
    parked.clear();
    return out;
}
