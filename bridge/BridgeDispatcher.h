#pragma once

#include "bridge/ActionTable.h"
#include "bridge/MessageIdMemory.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

/** The frame every bridge message passes before its handler: acknowledgement and
    de-duplication, the one-shot window-painted hook, the engine-readiness gate with
    its deferral and standby parking, the typed envelope and the dispatch itself.
    Message thread only. */
class BridgeDispatcher
{
public:
    /** What the frame needs of its owner. */
    struct Host
    {
        virtual ~Host() = default;
        virtual bool isEngineReady() const = 0;
        virtual bool isEngineLaunched() const = 0;
        virtual void sendDebugMessage (const juce::String& text) = 0;
        /** {"action": "MESSAGE_ACK", "messageId": id}. */
        virtual void sendAcknowledgement (const juce::var& messageId) = 0;
        /** Re-enter the dispatcher with this message after the delay (skipping the acknowledgement). */
        virtual void deferMessage (const juce::var& message, int milliseconds) = 0;
        virtual void handleTypedEnvelope (const std::string& base64Text) = 0;
        /** The envelope's command already decoded where the page's text was read; a host
            without the shorter road takes it as base64 again. */
        virtual void handleTypedBytes (const uint8_t* bytes, size_t size)
        {
            handleTypedEnvelope (juce::Base64::toBase64 (bytes, size).toStdString());
        }
        /** A handler threw: tell the page which action failed and why. */
        virtual void reportHandlerFailure (const juce::String& action, const juce::String& reason) = 0;
        /** A number of the message lay outside its domain and the action was refused. */
        virtual void reportRefusedNumber (const juce::String& action, const juce::String& key, const juce::String& reason)
        {
            juce::ignoreUnused (key);
            reportHandlerFailure (action, reason);
        }
    };

    enum class Entry { fresh, reentry };

    static constexpr size_t maxParked = 64;
    static constexpr int deferralMs = 50;

    explicit BridgeDispatcher (Host& hostToUse) : host (hostToUse) {}
    ~BridgeDispatcher();

    void dispatch (const juce::var& message, Entry entry);

    /** Queues the posted half of a handler on the message thread: it runs after the dispatcher
        has returned, in queue order, under the same exception guard as the handler (labelled
        with the action that posted it), and not at all once the dispatcher is gone. */
    void post (std::function<void()> task);

    /** The posted half's guard without the queue: made on the message thread inside a handler,
        the task runs under the handler's exception guard whenever it is called there, and not at
        all once the dispatcher is gone. */
    std::function<void()> guarded (std::function<void()> task);

    /** The same queue for work running on other threads: made on the message thread (so it
        remembers the action whose handler made it), then callable from any thread. */
    std::function<void (std::function<void()>)> poster();

    /** The messages parked on standby, in arrival order; the queue is left empty. */
    std::vector<juce::var> takeParked();
    size_t numParked() const noexcept { return parked.size(); }

    ActionTable& actions() noexcept { return table; }
    const ActionTable& actions() const noexcept { return table; }
    const juce::String& getLastBridgeAction() const noexcept { return lastBridgeAction; }

    static bool requiresEngineReady (const juce::String& action);

    /** One-shot hook for the page's "VENTANA_PINTADA". */
    std::function<void()> onVentanaPintada;

private:
    bool acknowledge (const juce::var& message);
    bool holdForEngine (const juce::String& action, const juce::var& message);
    void unpackTyped (const juce::var& message);
    void runHandler (const juce::String& action, const juce::var& message);
    /** The one exception guard: a throw from a handler or its posted half becomes a failure report. */
    void runGuarded (const juce::String& action, const std::function<void()>& work);

    Host& host;
    ActionTable table;
    MessageIdMemory seenMessageIds;
    std::deque<juce::var> parked;
    juce::String lastBridgeAction;
    int32_t bridgeGateDeferCount = 0;
    juce::String runningAction;   // the action whose handler is running, for what it posts
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};
