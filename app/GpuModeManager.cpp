/*
 * Keeps a small JSON record of boots and counts how many in a row were never marked good.
 * loadAndMarkBoot() reads the last record, raises the count if that boot stayed unmarked, and
 * writes the new boot as not yet good; markBootSuccessful() turns that round. Both change the
 * fields under the lock, take a snapshot as text and leave the disk to a chain of threads, so the
 * file always follows the order of the calls.
 */
#include "app/GpuModeManager.h"
#include "platform/json/JsonWriter.h"

#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"

GpuModeManager::~GpuModeManager()
{
    // A thread that was never started is not joinable, and joining it would throw.
    if (writer.joinable())
        writer.join();
}

GpuModeManager& GpuModeManager::getInstance()
{
    static GpuModeManager instance;
    return instance;
}

juce::File GpuModeManager::getStateFile() const
{
    return corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("gpu-mode.json");
}

juce::File GpuModeManager::getLogFile() const
{
    return corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("logs").getChildFile ("gpu-events.log");
}

juce::String GpuModeManager::formatLogLine (const juce::String& event, const juce::String& details) const
{
    // "BOOT_START" with "consecutiveFailures=0" gives "[time] BOOT_START consecutiveFailures=0";
    // with empty details the line ends after the event.
    auto line = "[" + juce::Time::getCurrentTime().toISO8601 (true) + "] " + event;
    if (details.isNotEmpty())
        line << " " << details;
    return line + "\r\n";
}

juce::String GpuModeManager::buildJsonLocked() const
{
    auto* o = new juce::DynamicObject();
    // The mode is written as "auto" whatever was stored, so a forced mode read at boot does not
    // survive the next write.
    o->setProperty ("mode", "auto");
    o->setProperty ("lastBootSucceeded", lastBootSucceeded);
    o->setProperty ("consecutiveFailures", consecutiveFailures);
    o->setProperty ("lastBootAt", lastBootAt);
    o->setProperty ("lastSuccessAt", lastSuccessAt);
    o->setProperty ("legacyAutoMigrated", legacyAutoMigrated);
    o->setProperty ("cleanupV2Migrated", cleanupV2Migrated);
    return corvantix::json::jsonText (juce::var (o), true);
}

void GpuModeManager::appendLogLine (const juce::String& line) const
{
    const auto file = getLogFile();
    file.getParentDirectory().createDirectory();
    // The null line ending keeps the "\r\n" that formatLogLine() already added.
    file.appendText (line, false, false, nullptr);
}

void GpuModeManager::writeStateString (const juce::String& json) const
{
    const auto file = getStateFile();
    file.getParentDirectory().createDirectory();
    // A failed write keeps the old record, and with it the boot-failure history.
    corvantix::files::writeReplacing (file, json);
}

void GpuModeManager::loadAndMarkBoot()
{
    // It reads the record back: a write still on its way would be read as it was before.
    waitForWrites (5000);
    const juce::ScopedLock sl (lock);

    // Stays empty when the file is missing or is not a JSON object; the fields then keep their
    // defaults, which count as a good previous boot.
    juce::String storedMode;
    const auto file = getStateFile();
    if (file.existsAsFile())
    {
        const auto parsed = juce::JSON::parse (file.loadFileAsString());
        if (auto* o = parsed.getDynamicObject())
        {
            storedMode = o->getProperty ("mode").toString();
            lastBootSucceeded = (bool) o->getProperty ("lastBootSucceeded");
            consecutiveFailures = (int) o->getProperty ("consecutiveFailures");
            lastBootAt = o->getProperty ("lastBootAt").toString();
            lastSuccessAt = o->getProperty ("lastSuccessAt").toString();
            legacyAutoMigrated = (bool) o->getProperty ("legacyAutoMigrated");
            cleanupV2Migrated = (bool) o->getProperty ("cleanupV2Migrated");
        }
    }

    // Runs until the flag is stored once; a forced mode is only logged here, since it is not kept.
    if (! cleanupV2Migrated)
    {
        if (storedMode == "force-software" || storedMode == "force-gpu")
            appendLogLine (formatLogLine ("MIGRATED_V2_RESET_MODE", "previous=" + storedMode));
        cleanupV2Migrated = true;
    }

    // A stored false with a count of 2 becomes 3 here; a stored true leaves the count alone. The
    // limit test keeps the increment from overflowing.
    const bool previousSucceeded = lastBootSucceeded;
    if (! previousSucceeded && consecutiveFailures < std::numeric_limits<int>::max())
        ++consecutiveFailures;

    // Written as failed from the start, so a boot that dies needs no code of its own to be
    // counted.
    lastBootSucceeded = false;
    lastBootAt = juce::Time::getCurrentTime().toISO8601 (true);
    bootStartMs = juce::Time::currentTimeMillis();

    const auto json = buildJsonLocked();
    juce::StringArray lines;
    if (! previousSucceeded)
        lines.add (formatLogLine ("BOOT_FAILED_DETECTED", "consecutiveFailures=" + juce::String (consecutiveFailures)));
    lines.add (formatLogLine ("BOOT_START", "consecutiveFailures=" + juce::String (consecutiveFailures)));

    queueWriteLocked ([this, json, lines]
    {
        writeStateString (json);
        for (const auto& line : lines)
            appendLogLine (line);
    });
}

void GpuModeManager::queueWriteLocked (std::function<void()> job)
{
    {
        // Counted before the thread exists, so waitForWrites() cannot see zero while a write is
        // about to start.
        const std::lock_guard<std::mutex> pl (pendingLock);
        ++pending;
    }
    // The old thread is moved into the new one, which joins it first; assigning over a joinable
    // thread would end the program.
    auto before = std::move (writer);
    writer = std::thread ([this, before = std::move (before), job = std::move (job)]() mutable
    {
        if (before.joinable())
            before.join();
        job();
        const std::lock_guard<std::mutex> pl (pendingLock);
        --pending;
        pendingDone.notify_all();
    });
}

bool GpuModeManager::waitForWrites (int milliseconds)
{
    std::unique_lock<std::mutex> pl (pendingLock);
    // False means the time ran out with writes still pending.
    return pendingDone.wait_for (pl, std::chrono::milliseconds (milliseconds), [this] { return pending == 0; });
}

void GpuModeManager::markBootSuccessful()
{
    const juce::ScopedLock sl (lock);
    lastBootSucceeded = true;
    consecutiveFailures = 0;
    lastSuccessAt = juce::Time::getCurrentTime().toISO8601 (true);
    const auto now = juce::Time::currentTimeMillis();
    // Zero start means no boot was marked in this run, and the elapsed time is logged as 0.
    const auto elapsed = bootStartMs >= 1 ? now - bootStartMs : juce::int64 (0);
    queueWriteLocked ([this, json = buildJsonLocked(), line = formatLogLine ("FRONTEND_READY_OK", "elapsed_ms=" + juce::String (elapsed))]
    {
        writeStateString (json);
        appendLogLine (line);
    });
}
