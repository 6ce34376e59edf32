// Recorded indications of the spoken guide: held at the device rate, played on a schedule (or on
// the schedule armed for a jump's landing) and cut short with a 30 ms fade where an entry says so.
#include "engine/click/CueAudioSource.h"
#include "platform/json/MessageNumbers.h"

#include "platform/json/PageJson.h"

#include <algorithm>
#include <cmath>

namespace
{
// The fade ends at the truncation point, so it begins this long before it.
constexpr double fadeSeconds = 0.03;
}

// Returns 0 when loaded, 1 when no reader opens the file, 2 when the id is no longer registered
// with this file and 3 when it is sounding; 2 and 3 arise only with onlyIfRegistered. Decoding and
// resampling are done before the lock, which then covers just the table changes.
int CueAudioSource::loadIndicationFromFile (const juce::String& id, const juce::File& file, juce::AudioFormatManager& formats, bool onlyIfRegistered)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        juce::Logger::writeToLog ("Indication load FAILED (no reader): " + id + " at " + file.getFullPathName());
        return 1;
    }
    // Caps the length at 67,108,864 frames, so the cast to int cannot overflow; a longer file is
    // cut there.
    const auto length = (int) juce::jlimit<juce::int64> (0, 1 << 26, reader->lengthInSamples);
    auto decoded = std::make_shared<juce::AudioBuffer<float>> ((int) reader->numChannels, length);
    reader->read (decoded.get(), 0, length, 0, true, true);
    const double fileRate = reader->sampleRate;

    const double deviceRate = getDeviceRate();
    Buffer next = resampleBufferToRate (decoded, fileRate, deviceRate);
    // Without a known device rate the file's own rate is noted as the rate of the buffer.
    const double recorded = deviceRate > 0 ? deviceRate : fileRate;

    Buffer replaced;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        const auto current = indicationBuffers.find (id);
        // Compared by buffer address, since the playing voice holds a plain pointer and not the
        // id.
        const bool sounding = current != indicationBuffers.end() && indication.playing && indication.buffer == current->second.get();
        if (onlyIfRegistered)
        {
            const auto f = indicationFiles.find (id);
            if (f == indicationFiles.end() || f->second.file != file)
                return 2;
            if (sounding)
                return 3;   // never replaced while it sounds
        }
        // The buffer was made for deviceRate. If the guide runs at another rate by now, the flag
        // records that a reread is needed.
        if (deviceRate > 0 && sampleRate != deviceRate)
            needsReread = true;
        indicationFiles[id] = { file, recorded };
        if (current != indicationBuffers.end())
        {
            // Moving the old buffer out keeps it alive past the swap, because indication.buffer
            // may still point to it.
            replaced = std::move (current->second);
            current->second = std::move (next);
        }
        else
        {
            indicationBuffers.emplace (id, std::move (next));
        }
    }
    if (replaced != nullptr)
        retired.push_back (std::move (replaced));   // it may still be sounding: the tick lets it go
    soltarBuffersRetirados();
    juce::Logger::writeToLog ("Indication loaded: " + id + " (" + juce::String (length) + " samples, " + juce::String (fileRate) + " Hz)");
    return 0;
}

// Unlike a reload, this cuts the indication if it is sounding. The voice has to stop before the
// table gives up its buffer, or its plain pointer could outlive the samples.
void CueAudioSource::unloadIndication (const juce::String& id)
{
    Buffer removed;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        indicationFiles.erase (id);
        if (auto it = indicationBuffers.find (id); it != indicationBuffers.end())
        {
            if (indication.buffer == it->second.get())
                indication.stop();
            removed = std::move (it->second);
            indicationBuffers.erase (it);
        }
    }
}   // freed here, after the lock

// Copies the table under the lock and builds the list afterwards, so the lock is not held while
// the vector grows. The result is in id order.
std::vector<std::pair<juce::String, juce::File>> CueAudioSource::archivosDeIndicacionesCargadas() const
{
    std::map<juce::String, DatosDeIndicacion> files;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        files = indicationFiles;
    }
    std::vector<std::pair<juce::String, juce::File>> out;
    for (const auto& [id, d] : files)
        out.emplace_back (id, d.file);
    return out;
}

// The caller becomes a co-owner, so the samples stay valid even if the id is unloaded afterwards.
// An unknown id gives null.
CueAudioSource::Buffer CueAudioSource::getIndicationBuffer (const juce::String& id) const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    const auto it = indicationBuffers.find (id);
    return it != indicationBuffers.end() ? it->second : nullptr;
}

// The tables are swapped into locals declared outside the locked block, so their contents are
// freed after the lock is released. The voice is stopped within the same hold, so it cannot read a
// buffer about to go.
void CueAudioSource::clearAllIndications()
{
    std::map<juce::String, DatosDeIndicacion> files;
    std::map<juce::String, Buffer> buffers;
    std::vector<IndicationEntry> schedule, jump;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        files.swap (indicationFiles);
        buffers.swap (indicationBuffers);
        schedule.swap (activeSchedule);
        jump.swap (jumpSchedule);
        jumpArmed = false;
        jumpDestination = -1.0;
        nextIndication = 0;
        indication.stop();
    }
}

// Anything but an array gives an empty schedule. Entries must come out in ascending time, because
// fireIndications stops at the first one that lies ahead; entries with equal times keep the order
// they were given in.
std::vector<CueAudioSource::IndicationEntry> CueAudioSource::leerHorario (const juce::var& value)
{
    std::vector<IndicationEntry> out;
    if (const auto* a = value.getArray())
        for (const auto& e : *a)
        {
            const auto truncate = e.getProperty ("truncateAtSec", {});
            // A missing truncateAtSec becomes -1, which plays the recording to its end. A given 0
            // does the same, since mixIndication cuts only above zero.
            out.push_back ({ e.getProperty ("markerId", "").toString(), e.getProperty ("indicationId", "").toString(),
                             corvantix::json::toDouble (e.getProperty ("playbackPositionSec", 0.0), 0.0),
                             truncate.isVoid() || truncate.isUndefined() ? -1.0 : (double) truncate });
        }
    std::stable_sort (out.begin(), out.end(), [] (const IndicationEntry& a, const IndicationEntry& b) { return a.playbackPositionSec < b.playbackPositionSec; });
    return out;
}

void CueAudioSource::setIndicationSchedule (const juce::var& value)
{
    auto next = leerHorario (value);
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        activeSchedule.swap (next);
        // The index refers to the table just swapped in, so both change under one hold of the
        // lock. Entries before the current song time are not played late.
        nextIndication = firstIndicationFrom (songTimeOf (position.load()));
    }
}

// Text that is not an object with a "schedule" property leaves the current schedule as it is,
// while an empty schedule array clears it.
void CueAudioSource::setIndicationScheduleDesdeTexto (const juce::String& json)
{
    const auto parsed = corvantix::json::decodePageJson (json).value;   // page text: read with the bridge's caps and exact numbers
    if (parsed.isObject() && parsed.hasProperty ("schedule"))
        setIndicationSchedule (parsed.getProperty ("schedule", {}));
}

void CueAudioSource::setHorarioAlSaltar (const juce::var& message)
{
    // A missing or negative destination disarms the jump, and the armed table is then replaced by
    // an empty one.
    const bool valid = message.hasProperty ("destinoSec") && corvantix::json::toDouble (message.getProperty ("destinoSec", -1.0), -1.0) >= 0;
    auto next = valid ? leerHorario (message.getProperty ("schedule", {})) : std::vector<IndicationEntry>();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        jumpSchedule.swap (next);
        jumpArmed = valid;
        jumpDestination = valid ? corvantix::json::toDouble (message.getProperty ("destinoSec", -1.0), -1.0) : -1.0;
    }
}

//==============================================================================
// Audio thread, lock held

void CueAudioSource::takeJumpSchedule (double landing) noexcept
{
    // The landing may miss the announced destination by up to 0.05 s: armed for 42.00, a landing
    // at 42.03 takes the schedule, while one at 42.08 leaves it armed.
    if (! jumpArmed || std::abs (landing - jumpDestination) > 0.05)
        return;
    activeSchedule.swap (jumpSchedule);   // the old active schedule waits in the jump slot: nothing freed
    jumpArmed = false;
    jumpDestination = -1.0;
    nextIndication = firstIndicationFrom (songTimeOf (position.load (std::memory_order_relaxed)));
}

// Plays the entries that fall in this block's span of song time, from l to just before h. With a
// span of 10.00 to 10.01, an entry at 9.9995 still plays thanks to the 1 ms margin, one at 9.99 is
// passed over and one at 10.01 waits for the next block.
void CueAudioSource::fireIndications (double l, double h) noexcept
{
    while (nextIndication < (int) activeSchedule.size())
    {
        const auto& e = activeSchedule[(size_t) nextIndication];
        const double t = e.playbackPositionSec;
        if (! (t < h))
            return;
        // Advanced before the checks below, so an entry that is late, suppressed or without a
        // buffer is not looked at again in the next block.
        ++nextIndication;
        if (t < l - 0.001)
            continue;
        if (consumeSuppressedMarker (e.markerId))
            continue;   // the count's prelude already played it
        if (const auto it = indicationBuffers.find (e.indicationId); it != indicationBuffers.end() && it->second != nullptr)
        {
            indication.start (it->second.get());   // an indication still sounding is cut
            indicationTruncateAt = e.truncateAtSec;
        }
    }
}

// Adds the sounding indication to the output: a part at full level, then the fade if it reaches
// into this block. l and h are the song times of the block's start and end, and dividing by
// ratio() turns song time into device time.
void CueAudioSource::mixIndication (const juce::AudioSourceChannelInfo& info, int n, double l, double h) noexcept
{
    if (! indication.playing || indication.buffer == nullptr)
        return;
    const auto& b = *indication.buffer;
    // The recording may end inside the block, so no more than its remaining frames are read.
    const int k = juce::jmin (n, b.getNumSamples() - indication.offset);
    const int channels = b.getNumChannels();
    const double r = ratio();
    const double u = indicationTruncateAt;
    int w = -1, v = -1;
    const bool truncating = u > 0 && sampleRate > 0 && r > 0;
    const double f = u - fadeSeconds;
    if (truncating)
    {
        // w is the frame where the fade begins and v the one where the sound ends; -1 means not in
        // this block. With a cut at 5.00, a block starting at 4.96, ratio 1, 48000 Hz and 512
        // frames, w is about 480 and v stays -1, so the last 32 or so frames are ramped. If the
        // fade began in an earlier block, w is limited to 0.
        if (h > f) w = juce::jlimit (0, juce::jmax (k, 0), (int) ((f - l) / r * sampleRate));
        if (h > u) v = juce::jlimit (0, juce::jmax (k, 0), (int) ((u - l) / r * sampleRate));
    }
    const int full = w >= 0 ? w : k;
    const int end = v >= 0 ? v : k;
    // The gain is worked out from song time, 1 where the fade starts and 0 at the cut, so the
    // ramps of successive blocks join without a step.
    auto gainAt = [&] (int s) { return (float) juce::jlimit (0.0, 1.0, 1.0 - (l + s / sampleRate * r - f) / fadeSeconds); };
    if (channels > 0)
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
        {
            // Outputs beyond the recording's channels repeat its last one, so a mono indication
            // reaches every output.
            const int src = juce::jmin (c, channels - 1);
            if (full > 0)
                info.buffer->addFrom (c, info.startSample, b, src, indication.offset, full);
            if (w >= 0 && w < end)
            {
                const float g0 = gainAt (w), g1 = gainAt (end);
                if (g0 == g1)
                    info.buffer->addFrom (c, info.startSample + w, b, src, indication.offset + w, end - w, g0);
                else
                    info.buffer->addFromWithRamp (c, info.startSample + w, b.getReadPointer (src, indication.offset + w), end - w, g0, g1);
            }
        }
    indication.offset += juce::jmax (end, 0);
    // Reaching the cut ends the voice even when the recording has frames left.
    if (v >= 0 || indication.offset >= b.getNumSamples())
        indication.stop();   // its table or the retired list still owns the buffer
}
