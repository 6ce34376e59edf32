#include "bridge/typed/TypedEventEmitter.h"
#include "platform/json/JsonWriter.h"
#include "platform/json/TextBytes.h"

#include "platform/sonda/TareaMedida.h"
#include "bridge/typed/SchemaTables.h"
#include "platform/json/Utf8Text.h"
#include "corvantix_bridge_generated.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

std::atomic<std::uint64_t> g_bridgeEmitCount { 0 };

namespace corvantix::typed
{
namespace
{
namespace cb = corvantix::bridge;

constexpr std::array<std::string_view, 32> typedOnly {
    "EXPORT_MIX_PROGRESS", "EXPORT_MIX_COMPLETE", "EXPORT_MIX_CANCELLED", "EXPORT_MIX_ERROR", "STRETCH_STARTED",
    "STRETCH_PROGRESS", "STRETCH_COMPLETE", "DEBUG_LOG", "LOOP_TRIGGERED", "BOUNDARY_SEEK_TRIGGERED",
    "CLICK_SECTION_STARTED", "CLICK_SECTION_WARNING_START", "CLICK_SECTION_REPEAT_FIRED", "CLICK_SECTION_COMPLETE",
    "AUDIO_DEVICES_LIST", "AUDIO_DEVICE_LOST", "AUDIO_CONFIG_ERROR", "SESSION_SERVER_STATUS", "SESSION_CLIENT_CONNECTED",
    "SESSION_CLIENT_DISCONNECTED", "SESSION_CLIENT_REQUEST", "SESSION_REMOTE_COMMAND", "REDUNDANCY_STATUS",
    "REDUNDANCY_FAILOVER", "REDUNDANCY_SONG_SYNC", "MIDI_DEVICES_LIST", "MIDI_INPUT_DEVICES_LIST", "MIDI_INPUT_MESSAGE",
    "LOAD_PROGRESS", "PRELOAD_PROGRESS", "PRELOAD_COMPLETE", "TRACK_LOAD_ERROR" };

constexpr std::array<std::string_view, 8> dual { "SESSION_LOADED", "TRANSCODE_PROGRESS", "TRANSCODE_COMPLETE", "WAVEFORM_UPDATE",
                                                 "UPLOAD_PROGRESS", "UPLOAD_COMPLETE", "DOWNLOAD_PROGRESS", "DOWNLOAD_COMPLETE" };

/** A set of action names looked up by hash. */
template <size_t N>
std::unordered_set<std::string_view> setOf (const std::array<std::string_view, N>& names)
{
    return { names.begin(), names.end() };
}

std::string_view utf8Of (const juce::String& s) { return std::string_view (s.toRawUTF8()); }

/** The framework's conversion to an integer, except that a number beyond the range is
    clamped (and not-a-number reads 0) instead of being undefined. */
template <typename Int>
Int wholeNumber (const juce::var& v)
{
    if (v.isDouble())
    {
        const double d = v;
        if (! std::isfinite (d))
            return 0;
        constexpr auto lo = (double) std::numeric_limits<Int>::min();
        constexpr auto hi = (double) std::numeric_limits<Int>::max();
        if (d <= lo)
            return std::numeric_limits<Int>::min();
        if (d >= hi)
            return std::numeric_limits<Int>::max();
        return static_cast<Int> (d);
    }
    if (v.isString())
        return wholeNumber<Int> (juce::var (v.toString().trim().getLargeIntValue()));
    const auto wide = static_cast<juce::int64> (v);
    if constexpr (sizeof (Int) < sizeof (juce::int64))
        return static_cast<Int> (juce::jlimit<juce::int64> (std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), wide));
    else
        return static_cast<Int> (wide);
}

/** The values of one JSON object, by keys made once (a key built from text is looked up in
    the framework's pool every time). */
struct Reader
{
    const juce::var& m;
    using Key = juce::Identifier;

    std::string text (const Key& key) const { return corvantix::json::bytesOfText (m.getProperty (key, {})); }
    int32_t i32 (const Key& key, int32_t fallback = 0) const { return m.hasProperty (key) ? wholeNumber<int32_t> (m.getProperty (key, {})) : fallback; }
    int64_t i64 (const Key& key) const { return wholeNumber<juce::int64> (m.getProperty (key, 0)); }
    double number (const Key& key) const { return (double) m.getProperty (key, 0.0); }
    bool flag (const Key& key) const { return (bool) m.getProperty (key, false); }
    bool present (const Key& key) const { return m.hasProperty (key); }

    std::vector<std::string> texts (const Key& key) const
    {
        std::vector<std::string> out;
        if (const auto* a = m.getProperty (key, {}).getArray())
            for (const auto& e : *a)
                out.push_back (e.toString().toStdString());
        return out;
    }

    template <typename T>
    std::vector<T> numbers (const Key& key) const
    {
        std::vector<T> out;
        if (const auto* a = m.getProperty (key, {}).getArray())
        {
            out.reserve ((size_t) a->size());
            for (const auto& e : *a)
                out.push_back (static_cast<T> ((double) e));
        }
        return out;
    }

    std::vector<int32_t> integers (const Key& key) const
    {
        std::vector<int32_t> out;
        if (const auto* a = m.getProperty (key, {}).getArray())
            for (const auto& e : *a)
                out.push_back (wholeNumber<int32_t> (e));
        return out;
    }

    int64_t truncatedNumber (const Key& key) const { return wholeNumber<juce::int64> (juce::var (number (key))); }
};

const juce::Identifier actionKey ("action");
} // namespace

bool isTypedOnlyAction (const juce::String& action)
{
    static const auto names = setOf (typedOnly);
    return names.count (utf8Of (action)) != 0;
}

bool isDualAction (const juce::String& action)
{
    static const auto names = setOf (dual);
    return names.count (utf8Of (action)) != 0;
}

ServerStatus readServerStatus (const juce::var& message)
{
    static const juce::Identifier running ("running"), mode ("mode"), port ("port");
    const Reader r { message };
    return { r.flag (running) && r.text (mode) == "session", r.i32 (port) };
}

namespace
{
using BT = reflection::BaseType;

// Sent straight by their callers after the JSON form, never through here.
constexpr std::array<std::string_view, 4> sentByCaller { "APP_QUIT_REQUEST", "FILE_SAVED", "IMAGE_SAVE_COMPLETE", "LOCAL_FILES_STATUS" };

struct EventTable
{
    std::string action;
    cb::FromNativePayload type;
    const reflection::Object* table;
};

/** Each event's JSON name, union number and table, read once from the schema. */
const std::vector<EventTable>& eventTables()
{
    static const auto all = [] {
        std::vector<EventTable> out;
        out.reserve (cb::FromNativePayload_MAX);
        for (int t = 1; t <= cb::FromNativePayload_MAX; ++t)
            if (const auto* table = schema::memberTable ("FromNativePayload", t))
            {
                const std::string_view name (schema::nameOf (*table));
                auto action = schema::actionOf (name.substr (name.rfind ('.') + 1));
                if (std::find (sentByCaller.begin(), sentByCaller.end(), action) == sentByCaller.end())
                    out.push_back ({ std::move (action), static_cast<cb::FromNativePayload> (t), table });
            }
        return out;
    }();
    return all;
}

/** The row of an action, by hash; null for an action with none. */
const EventTable* eventTableOf (std::string_view action)
{
    static const auto byAction = [] {
        std::unordered_map<std::string_view, const EventTable*> out;
        for (const auto& e : eventTables())
            out.emplace (e.action, &e);
        return out;
    }();
    const auto found = byAction.find (action);
    return found == byAction.end() ? nullptr : found->second;
}

size_t slotSize (BT type)
{
    switch (type)
    {
    case BT::Bool: case BT::Byte: case BT::UByte: return 1;
    case BT::Short: case BT::UShort: return 2;
    case BT::Long: case BT::ULong: case BT::Double: return 8;
    default: return 4; // 32-bit numbers and the offsets of texts, lists and tables
    }
}

/** A field of an event table as the writer needs it, read once from the schema. */
struct EventField
{
    juce::Identifier key;
    juce::Identifier givenKey; // of a flag "hasX": the key "x" whose presence it tells
    BT type;
    BT element;
    const reflection::Object* entries; // the table of a list's entries
    flatbuffers::voffset_t at;
    int64_t wholeDefault;
    double realDefault;
    bool asJson;    // the remote command travels as its JSON text
    bool empty;     // an event answers no request: its requestId stays empty
    bool viaReal;   // the sample counts of a click section come as reals and are cut toward zero
};

/** Every table's fields in slot order, for all the schema's tables at once. */
const std::vector<EventField>& fieldsOf (const reflection::Object& table)
{
    static const auto all = [] {
        std::unordered_map<const reflection::Object*, std::vector<EventField>> out;
        const auto* objects = schema::bridge().objects();
        if (objects == nullptr)
            throw std::logic_error ("the embedded bridge schema lacks its tables");
        for (const auto* o : *objects)
        {
            const std::string_view tableName (schema::nameOf (*o));
            auto& fields = out[o];
            for (const auto* f : schema::slotOrder (*o))
            {
                const std::string_view name (schema::nameOf (*f));
                const auto& type = schema::typeOf (*f);
                EventField e { juce::Identifier (corvantix::json::textFromUtf8Checked (name)), {}, type.base_type(), type.element(), nullptr,
                               f->offset(), f->default_integer(), f->default_real(),
                               tableName == "corvantix.bridge.SessionRemoteCommand" && name == "command", name == "requestId",
                               tableName == "corvantix.bridge.ClickSectionStarted" };
                if (e.type == BT::Vector && e.element == BT::Obj)
                    e.entries = &schema::tableAt (type.index());
                if (e.type == BT::Bool && name.size() > 3 && name.substr (0, 3) == "has" && std::isupper ((unsigned char) name[3]))
                {
                    auto flagged = std::string (name.substr (3));
                    flagged[0] = (char) std::tolower ((unsigned char) flagged[0]);
                    e.givenKey = juce::Identifier (flagged);
                }
                fields.push_back (std::move (e));
            }
        }
        return out;
    }();
    return all.at (&table);
}

/** One table from the JSON object, every field under its own name: texts and lists always
    written, absent numbers at their default. "hasX" says whether the key "x" was given.
    Fields go in as flatc's own builders add them (widest first, last slot first), so the
    bytes are those of the generated code. */
flatbuffers::uoffset_t writeTable (flatbuffers::FlatBufferBuilder& b, const reflection::Object& table, const Reader& r)
{
    const auto& fields = fieldsOf (table);
    flatbuffers::uoffset_t small[16] {};
    std::vector<flatbuffers::uoffset_t> more;
    auto* offsets = small;
    if (fields.size() > std::size (small))
    {
        more.assign (fields.size(), 0);
        offsets = more.data();
    }
    for (size_t i = 0; i < fields.size(); ++i)
    {
        const auto& f = fields[i];
        if (f.type == BT::String)
            offsets[i] = b.CreateString (f.empty ? std::string() : f.asJson ? corvantix::json::jsonOf (r.m.getProperty (f.key, {}), true) : r.text (f.key)).o;
        else if (f.type == BT::Vector)
        {
            switch (f.element)
            {
            case BT::String: offsets[i] = b.CreateVectorOfStrings (r.texts (f.key)).o; break;
            case BT::Float: offsets[i] = b.CreateVector (r.numbers<float> (f.key)).o; break;
            case BT::Double: offsets[i] = b.CreateVector (r.numbers<double> (f.key)).o; break;
            case BT::Int: offsets[i] = b.CreateVector (r.integers (f.key)).o; break;
            case BT::Obj:
            {
                std::vector<flatbuffers::Offset<flatbuffers::Table>> entries;
                if (const auto* list = r.m.getProperty (f.key, {}).getArray())
                    for (const auto& e : *list)
                        entries.emplace_back (writeTable (b, *f.entries, Reader { e }));
                offsets[i] = b.CreateVector (entries).o;
                break;
            }
            default: jassertfalse; break;
            }
        }
    }

    const auto start = b.StartTable();
    for (size_t size = 8; size > 0; size /= 2)
        for (size_t i = fields.size(); i-- > 0;)
        {
            const auto& f = fields[i];
            if (slotSize (f.type) != size)
                continue;
            const auto& key = f.key;
            const auto at = f.at;
            switch (f.type)
            {
            case BT::String: case BT::Vector: case BT::Obj: b.AddOffset (at, flatbuffers::Offset<void> (offsets[i])); break;
            case BT::Bool:
            {
                const bool value = f.givenKey.isValid() ? r.present (f.givenKey) : r.flag (key);
                b.AddElement<uint8_t> (at, value ? 1 : 0, (uint8_t) f.wholeDefault);
                break;
            }
            case BT::Int: b.AddElement<int32_t> (at, r.i32 (key, (int32_t) f.wholeDefault), (int32_t) f.wholeDefault); break;
            case BT::UInt: b.AddElement<uint32_t> (at, static_cast<uint32_t> (static_cast<uint64_t> (r.i64 (key))), (uint32_t) f.wholeDefault); break;
            case BT::Long: b.AddElement<int64_t> (at, f.viaReal ? r.truncatedNumber (key) : r.i64 (key), f.wholeDefault); break;
            case BT::Double: b.AddElement<double> (at, r.present (key) ? r.number (key) : f.realDefault, f.realDefault); break;
            case BT::Float: b.AddElement<float> (at, (float) (r.present (key) ? r.number (key) : f.realDefault), (float) f.realDefault); break;
            default: jassertfalse; break;
            }
        }
    return b.EndTable (start);
}

/** Room for an ordinary event in one block, lists (the waveform's peaks) on top. */
size_t firstCapacity (const juce::var& message)
{
    size_t size = 256;
    if (auto* o = message.getDynamicObject())
        for (const auto& p : o->getProperties())
            if (const auto* list = p.value.getArray())
                size += (size_t) list->size() * sizeof (double);
    return size;
}
} // namespace

bool sendTypedForm (TypedBridge& bridge, const juce::String& action, const juce::var& message)
{
    const auto* e = eventTableOf (utf8Of (action));
    if (e == nullptr)
        return false;
    flatbuffers::FlatBufferBuilder b (firstCapacity (message));
    const auto table = writeTable (b, *e->table, Reader { message });
    b.Finish (cb::CreateFromNativeMessage (b, e->type, flatbuffers::Offset<void> (table)));
    bridge.emitEnvelope (b.GetBufferPointer(), b.GetSize());
    return true;
}

void emitEvent (FrontendView& view, TypedBridge& bridge, const juce::String& eventId, const juce::var& message,
                const std::function<void (const ServerStatus&)>& onSessionServerStatus)
{
    g_bridgeEmitCount.fetch_add (1, std::memory_order_relaxed);

    const bool ordinary = eventId == "fromNative" && message.isObject();
    const auto action = ordinary ? message.getProperty (actionKey, {}).toString() : juce::String();
    corvantix::sonda::TareaMedida task ("aviso", action.isNotEmpty() ? action : eventId);

    if (! isTypedOnlyAction (action))
    {
        static const juce::Identifier fromNative ("fromNative");
        emitirAlFrontend (view, ordinary ? fromNative : juce::Identifier (eventId), message);
    }

    if (! ordinary)
        return;

    sendTypedForm (bridge, action, message);

    if (action == "SESSION_SERVER_STATUS" && onSessionServerStatus)
        onSessionServerStatus (readServerStatus (message));
}
} // namespace corvantix::typed
