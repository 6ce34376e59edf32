#include "bridge/typed/TypedEventEmitter.h"

#include "platform/sonda/TareaMedida.h"
#include "bridge/typed/SchemaTables.h"
#include "corvantix_bridge_generated.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <cmath>
#include <limits>
#include <string_view>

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

template <size_t N>
bool contains (const std::array<std::string_view, N>& names, const juce::String& action)
{
    const auto utf8 = action.toRawUTF8();
    for (const auto name : names)
        if (name == utf8)
            return true;
    return false;
}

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

struct Reader
{
    const juce::var& m;

    std::string text (const char* key) const { return m.getProperty (key, {}).toString().toStdString(); }
    int32_t i32 (const char* key, int32_t fallback = 0) const { return m.hasProperty (key) ? wholeNumber<int32_t> (m.getProperty (key, {})) : fallback; }
    int64_t i64 (const char* key) const { return wholeNumber<juce::int64> (m.getProperty (key, 0)); }
    double number (const char* key) const { return (double) m.getProperty (key, 0.0); }
    bool flag (const char* key) const { return (bool) m.getProperty (key, false); }
    bool present (const char* key) const { return m.hasProperty (key); }

    std::vector<std::string> texts (const char* key) const
    {
        std::vector<std::string> out;
        if (const auto* a = m.getProperty (key, {}).getArray())
            for (const auto& e : *a)
                out.push_back (e.toString().toStdString());
        return out;
    }

    template <typename T>
    std::vector<T> numbers (const char* key) const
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

    std::vector<int32_t> integers (const char* key) const
    {
        std::vector<int32_t> out;
        if (const auto* a = m.getProperty (key, {}).getArray())
            for (const auto& e : *a)
                out.push_back (wholeNumber<int32_t> (e));
        return out;
    }

    int64_t truncatedNumber (const char* key) const { return wholeNumber<juce::int64> (juce::var (number (key))); }
};
} // namespace

bool isTypedOnlyAction (const juce::String& action) { return contains (typedOnly, action); }
bool isDualAction (const juce::String& action) { return contains (dual, action); }

ServerStatus readServerStatus (const juce::var& message)
{
    const Reader r { message };
    return { r.flag ("running") && r.text ("mode") == "session", r.i32 ("port") };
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

/** One table from the JSON object, every field under its own name: texts and lists always
    written, absent numbers at their default. "hasX" says whether the key "x" was given.
    Fields go in as flatc's own builders add them (widest first, last slot first), so the
    bytes are those of the generated code. */
flatbuffers::uoffset_t writeTable (flatbuffers::FlatBufferBuilder& b, const reflection::Object& table, const Reader& r)
{
    const std::string_view tableName (schema::nameOf (table));
    const auto& fields = schema::slotOrder (table);
    std::vector<flatbuffers::uoffset_t> offsets (fields.size(), 0);
    for (size_t i = 0; i < fields.size(); ++i)
    {
        const auto* key = schema::nameOf (*fields[i]);
        const auto& type = schema::typeOf (*fields[i]);
        if (type.base_type() == BT::String)
        {
            // The remote command travels as its JSON text; an event answers no request, so a
            // requestId slot stays empty whatever the message holds.
            const bool asJson = tableName == "corvantix.bridge.SessionRemoteCommand" && std::string_view (key) == "command";
            const bool empty = std::string_view (key) == "requestId";
            offsets[i] = b.CreateString (empty ? std::string() : asJson ? juce::JSON::toString (r.m.getProperty (key, {}), false, 15).toStdString() : r.text (key)).o;
        }
        else if (type.base_type() == BT::Vector)
        {
            switch (type.element())
            {
            case BT::String: offsets[i] = b.CreateVectorOfStrings (r.texts (key)).o; break;
            case BT::Float: offsets[i] = b.CreateVector (r.numbers<float> (key)).o; break;
            case BT::Double: offsets[i] = b.CreateVector (r.numbers<double> (key)).o; break;
            case BT::Int: offsets[i] = b.CreateVector (r.integers (key)).o; break;
            case BT::Obj:
            {
                std::vector<flatbuffers::Offset<flatbuffers::Table>> entries;
                if (const auto* list = r.m.getProperty (key, {}).getArray())
                    for (const auto& e : *list)
                        entries.emplace_back (writeTable (b, schema::tableAt (type.index()), Reader { e }));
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
            const auto& f = *fields[i];
            const auto type = schema::typeOf (f).base_type();
            if (slotSize (type) != size)
                continue;
            const auto* key = schema::nameOf (f);
            const auto at = f.offset();
            const bool given = r.present (key);
            switch (type)
            {
            case BT::String: case BT::Vector: case BT::Obj: b.AddOffset (at, flatbuffers::Offset<void> (offsets[i])); break;
            case BT::Bool:
            {
                const std::string_view name (key);
                bool value = r.flag (key);
                if (name.size() > 3 && name.substr (0, 3) == "has" && std::isupper ((unsigned char) name[3]))
                {
                    auto flagged = std::string (name.substr (3));
                    flagged[0] = (char) std::tolower ((unsigned char) flagged[0]);
                    value = r.present (flagged.c_str());
                }
                b.AddElement<uint8_t> (at, value ? 1 : 0, (uint8_t) f.default_integer());
                break;
            }
            case BT::Int: b.AddElement<int32_t> (at, r.i32 (key, (int32_t) f.default_integer()), (int32_t) f.default_integer()); break;
            case BT::UInt: b.AddElement<uint32_t> (at, static_cast<uint32_t> (static_cast<uint64_t> (r.i64 (key))), (uint32_t) f.default_integer()); break;
            case BT::Long:
            {
                // The sample counts of a click section come as reals and are cut toward zero.
                const bool viaReal = tableName == "corvantix.bridge.ClickSectionStarted";
                b.AddElement<int64_t> (at, viaReal ? r.truncatedNumber (key) : r.i64 (key), f.default_integer());
                break;
            }
            case BT::Double: b.AddElement<double> (at, given ? r.number (key) : f.default_real(), f.default_real()); break;
            case BT::Float: b.AddElement<float> (at, (float) (given ? r.number (key) : f.default_real()), (float) f.default_real()); break;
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
    const auto name = action.toStdString();
    for (const auto& e : eventTables())
        if (e.action == name)
        {
            flatbuffers::FlatBufferBuilder b (firstCapacity (message));
            const auto table = writeTable (b, *e.table, Reader { message });
            b.Finish (cb::CreateFromNativeMessage (b, e.type, flatbuffers::Offset<void> (table)));
            bridge.emitEnvelope (b.GetBufferPointer(), b.GetSize());
            return true;
        }
    return false;
}

void emitEvent (FrontendView& view, TypedBridge& bridge, const juce::String& eventId, const juce::var& message,
                const std::function<void (const ServerStatus&)>& onSessionServerStatus)
{
    g_bridgeEmitCount.fetch_add (1, std::memory_order_relaxed);

    const bool ordinary = eventId == "fromNative" && message.isObject();
    const auto action = ordinary ? message.getProperty ("action", {}).toString() : juce::String();
    corvantix::sonda::TareaMedida task ("aviso", action.isNotEmpty() ? action : eventId);

    if (! isTypedOnlyAction (action))
        emitirAlFrontend (view, juce::Identifier (eventId), message);

    if (! ordinary)
        return;

    sendTypedForm (bridge, action, message);

    if (action == "SESSION_SERVER_STATUS" && onSessionServerStatus)
        onSessionServerStatus (readServerStatus (message));
}
} // namespace corvantix::typed
