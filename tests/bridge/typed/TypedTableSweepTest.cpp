// Every table of the bridge in three forms (every field set, every field zero or empty
// and written, nothing written) through both roads: a command's table to the JSON
// messages its adapter dispatches, an event's JSON message to the scripts the page gets
// and the typed form read back. The outcome is pinned in typed_sweep.json; set
// CORVANTIX_TYPED_SWEEP_WRITE to a path to write it afresh.

#include "bridge/typed/TypedEventEmitter.h"
#include "tests/bridge/typed/TypedCommandSupport.h"
#include "tests/bridge/typed/TypedEventSamples.h"
#include "tests/support/BridgeSchema.h"
#include "tests/support/TypedEventDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
namespace sc = typedtest::schema;
using BT = reflection::BaseType;

// In build, full puts two elements in a vector, zeros writes the vector with no elements, and none
// returns before a field is looked at. So a reader that mixes up an absent field with a zero one
// gives different text for the last two.
enum class Form { full, zeros, none };
// The names are part of the keys in the pinned JSON ("event FILE_SAVED zeros"), so changing one
// here orphans the pinned entries.
constexpr std::array<std::pair<Form, const char*>, 3> forms { { { Form::full, "full" }, { Form::zeros, "zeros" }, { Form::none, "none" } } };

using sc::tableAt;

// A field named title gives "v-title-0-é" for element 0. The accented letter takes two bytes in
// UTF-8, so a step that treats the text as single-byte characters changes the outcome.
juce::String textFor (const reflection::Field& f, int element) { return "v-" + juce::String (sc::nameOf (f)) + "-" + juce::String (element) + juce::String::fromUTF8 ("-\xc3\xa9"); }

/** One distinct value per field and element, in the JSON form of its type. */
juce::var valueFor (const reflection::Field& f, BT type, int element, Form form)
{
    // With field id 4 and element 0 the values are 31 for an int, 4.5 for a float and 4.125 for a
    // double. Deriving them from the id makes swapped neighbours visible.
    const int id = f.id() + element;
    const bool zero = form == Form::zeros;
    switch (type)
    {
    case BT::Bool: return ! zero;
    // Byte types ignore the field id and stay at 1 or 2, which fits both the signed and the
    // unsigned type.
    case BT::Byte: case BT::UByte: return zero ? 0 : 1 + element;
    case BT::Short: case BT::UShort: case BT::Int: return zero ? 0 : id * 7 + 3;
    // 4000000000 is above 2147483647, so a path that squeezes the value through a signed 32-bit
    // int shows up. A juce::var has no unsigned type, hence the juce::int64.
    case BT::UInt: return zero ? (juce::int64) 0 : (juce::int64) 4000000000LL + id;
    // Past the range of 32 bits, so a truncated 64-bit field cannot keep its value.
    case BT::Long: case BT::ULong: return zero ? (juce::int64) 0 : (juce::int64) 5000000000LL + id;
    // Halves and eighths are exact in binary, so going from float to double and to text adds no
    // rounding noise to the pinned file.
    case BT::Float: return zero ? 0.0 : id + 0.5;
    case BT::Double: return zero ? 0.0 : id + 0.125;
    case BT::String: return zero ? juce::String() : textFor (f, element);
    // Tables and vectors get an empty var here; build and eventMessage fill those themselves.
    default: return {};
    }
}

/** A table built field by field from the schema; zeros are written, not left to defaults. */
flatbuffers::uoffset_t build (flatbuffers::FlatBufferBuilder& b, const reflection::Object& o, Form form)
{
    // A table with no field at all, so whoever reads it sees the schema's defaults.
    if (form == Form::none)
        return b.EndTable (b.StartTable());

    // FlatBuffers cannot start a string, vector or table while another table is open. This first
    // pass therefore finishes all children and keeps their offsets by field id, and the second
    // pass opens the table and links them.
    std::map<int, flatbuffers::Offset<void>> offsets;
    for (const auto* f : sc::fields (o))
    {
        const auto type = sc::typeOf (*f).base_type();
        if (type == BT::String)
            offsets[f->id()] = b.CreateString (valueFor (*f, type, 0, form).toString().toStdString()).Union();
        else if (type == BT::Obj)
            offsets[f->id()] = flatbuffers::Offset<void> (build (b, tableAt (sc::typeOf (*f).index()), form));
        else if (type == BT::Vector)
        {
            const auto element = sc::typeOf (*f).element();
            const int count = form == Form::zeros ? 0 : 2;
            if (element == BT::String)
            {
                std::vector<std::string> v;
                // The element number goes into the text, so two strings in the wrong order are
                // noticed.
                for (int i = 0; i < count; ++i)
                    v.push_back (textFor (*f, i).toStdString());
                offsets[f->id()] = b.CreateVectorOfStrings (v).Union();
            }
            else if (element == BT::Obj)
            {
                std::vector<flatbuffers::Offset<flatbuffers::Table>> v;
                // The loop runs only in the full form, since zeros gives a count of 0; the
                // elements are therefore built full.
                for (int i = 0; i < count; ++i)
                    v.push_back (flatbuffers::Offset<flatbuffers::Table> (build (b, tableAt (sc::typeOf (*f).index()), Form::full)));
                offsets[f->id()] = b.CreateVector (v).Union();
            }
            else if (element == BT::Float)
                offsets[f->id()] = b.CreateVector (std::vector<float> (count == 0 ? 0 : 2, 1.5f + (float) f->id())).Union();
            else if (element == BT::Double)
                offsets[f->id()] = b.CreateVector (std::vector<double> (count == 0 ? 0 : 2, 2.25 + f->id())).Union();
            else if (element == BT::Int)
                offsets[f->id()] = b.CreateVector (std::vector<int32_t> { 3, 1 + f->id() }.data(), (size_t) count).Union();
            else
                ADD_FAILURE() << "no filler for a vector in " << sc::nameOf (o);
        }
    }

    // Without this the builder drops a scalar equal to its default, and the zeros form would lose
    // its scalars just as none does. It has to come after the first pass, because a nested build
    // switches it off again when it ends.
    b.ForceDefaults (true);
    const auto start = b.StartTable();
    for (const auto* f : sc::fields (o))
    {
        const auto at = f->offset();
        // For strings, tables and vectors this value goes unused; the default case below takes the
        // finished offset instead.
        const auto v = valueFor (*f, sc::typeOf (*f).base_type(), 0, form);
        switch (sc::typeOf (*f).base_type())
        {
        case BT::Bool: b.AddElement<uint8_t> (at, (bool) v ? 1 : 0, 0); break;
        case BT::Byte: b.AddElement<int8_t> (at, (int8_t) (int) v, 0); break;
        case BT::UByte: b.AddElement<uint8_t> (at, (uint8_t) (int) v, 0); break;
        case BT::Short: b.AddElement<int16_t> (at, (int16_t) (int) v, 0); break;
        case BT::UShort: b.AddElement<uint16_t> (at, (uint16_t) (int) v, 0); break;
        case BT::Int: b.AddElement<int32_t> (at, (int32_t) (int) v, 0); break;
        // Read through juce::int64, because 4000000004 does not fit the int a var would otherwise
        // give.
        case BT::UInt: b.AddElement<uint32_t> (at, (uint32_t) (juce::int64) v, 0); break;
        // Signed and unsigned share a case: 5000000004 is positive, so its eight bytes are the
        // same in both.
        case BT::Long: case BT::ULong: b.AddElement<int64_t> (at, (juce::int64) v, 0); break;
        case BT::Float: b.AddElement<float> (at, (float) (double) v, 0); break;
        case BT::Double: b.AddElement<double> (at, (double) v, 0); break;
        // A field the first pass could not fill has no entry, and at() throws rather than linking
        // a wrong offset.
        default: b.AddOffset (at, offsets.at (f->id())); break;
        }
    }
    const auto end = b.EndTable (start);
    // The caller goes on with the same builder for the enclosing table, which is to be written
    // with the usual dropping of defaults.
    b.ForceDefaults (false);
    return end;
}

/** An event's JSON message with every key of its table (none for Form::none). */
juce::var eventMessage (const reflection::Object& o, Form form)
{
    // A std::function held by reference lets the lambda call itself for nested tables. The
    // reference stays valid because fill is used only inside this method.
    std::function<juce::var (const reflection::Object&, Form)> fill = [&fill] (const reflection::Object& t, Form f) -> juce::var
    {
        // The var on the next line takes shared ownership of the object, so the early return for
        // Form::none does not leak it.
        auto* m = new juce::DynamicObject();
        juce::var result (m);
        if (f == Form::none)
            return result;
        for (const auto* field : sc::fields (t))
        {
            const auto type = sc::typeOf (*field).base_type();
            juce::var value;
            if (type == BT::Vector)
            {
                juce::Array<juce::var> list;
                // As in build, zeros leaves the list empty and tables inside a list are full ones.
                for (int i = 0; i < (f == Form::zeros ? 0 : 2); ++i)
                    list.add (sc::typeOf (*field).element() == BT::Obj ? fill (tableAt (sc::typeOf (*field).index()), Form::full)
                                                                  : valueFor (*field, sc::typeOf (*field).element(), i, f));
                value = list;
            }
            else if (type == BT::Obj)
                value = fill (tableAt (sc::typeOf (*field).index()), f);
            else
                value = valueFor (*field, type, 0, f);
            m->setProperty (sc::nameOf (*field), value);
        }
        return result;
    };
    auto m = fill (o, form);
    // Set last, so it wins over a table field of the same name. In the none form it is the
    // message's only key.
    m.getDynamicObject()->setProperty ("action", sc::actionOf (sc::shortName (o)));
    return m;
}

// The emitter and the bridge write to the same view, so seen keeps the scripts of both in their
// order of arrival, and that order is pinned too.
struct Scripts : FrontendView
{
    juce::StringArray seen;
    void evaluarScript (const juce::String& s) override { seen.add (s); }

    /** Each script, and for a typed one its table read back as the page would. */
    juce::String outcome() const
    {
        juce::StringArray out;
        for (const auto& s : seen)
        {
            out.add (s);
            // The search is for this exact spelling, one space included. A script with other
            // spacing would be listed without its decoded table.
            const juce::String key ("\"data\": \"");
            const auto at = s.indexOf (key);
            if (s.contains ("TYPED_BRIDGE_V1") && at >= 0)
            {
                const auto data = s.substring (at + key.length()).upToFirstOccurrenceOf ("\"", false, false);
                out.add ("  typed " + juce::JSON::toString (typedtest::decodeEvent (data), true));
            }
        }
        return out.joinIntoString ("\n");
    }
};

/** The four events sent straight by their callers, not through the emitter. */
void sendDirect (TypedBridge& bridge, const juce::String& action, const juce::var& m)
{
    using corvantix::typed::sendEvent;
    // A missing key reads as an empty string, so the none form sends the same empty texts as the
    // zeros form.
    const auto text = [&m] (const char* k) { return m.getProperty (k, {}).toString().toStdString(); };
    if (action == "APP_QUIT_REQUEST")
        sendEvent (bridge, corvantix::bridge::AppQuitRequestT {});
    else if (action == "FILE_SAVED")
        sendEvent (bridge, typedtest::fileSaved (text ("id"), text ("path"), text ("url")));
    else if (action == "IMAGE_SAVE_COMPLETE")
        sendEvent (bridge, typedtest::imageSaveComplete (text ("id"), (bool) m.getProperty ("success", false), text ("url"), text ("contentHash"),
                                                         (juce::int64) m.getProperty ("sizeBytes", 0), text ("mimeType"), text ("error")));
    else if (action == "LOCAL_FILES_STATUS")
    {
        std::vector<std::tuple<std::string, bool, int64_t>> items;
        // getArray gives null when the message has no items; the event is then still sent, with an
        // empty list.
        if (const auto* list = m.getProperty ("items", {}).getArray())
            for (const auto& e : *list)
                items.emplace_back (e.getProperty ("trackId", {}).toString().toStdString(), (bool) e.getProperty ("exists", false),
                                    (juce::int64) e.getProperty ("sizeBytes", 0));
        sendEvent (bridge, typedtest::localFilesStatus (text ("id"), items));
    }
}

// Each union member adds three entries, one per form, under keys such as "event FILE_SAVED full".
// The map keeps them sorted, so the outcome does not depend on the order of the schema.
std::map<juce::String, juce::String> sweep()
{
    std::map<juce::String, juce::String> out;
    for (const auto& member : sc::members ("ToNativePayload"))
        for (const auto& [form, formName] : forms)
        {
            flatbuffers::FlatBufferBuilder b;
            const auto table = build (b, *member.table, form);
            // The envelope goes into the same builder, since an offset means nothing in another
            // buffer.
            const auto text = typedtest::envelope (b, (corvantix::bridge::ToNativePayload) member.type, flatbuffers::Offset<void> (table));
            out["command " + sc::shortName (*member.table) + " " + formName] = typedtest::run (text);
        }
    for (const auto& member : sc::members ("FromNativePayload"))
        for (const auto& [form, formName] : forms)
        {
            // A new page and bridge for each case keep scripts and bridge state from reaching the
            // next one. The page is declared first so that it outlives the bridge built on it.
            Scripts page;
            TypedBridge bridge (page);
            const auto message = eventMessage (*member.table, form);
            const auto action = message.getProperty ("action", {}).toString();
            corvantix::typed::emitEvent (page, bridge, "fromNative", message, {});
            sendDirect (bridge, action, message);
            out["event " + action + " " + formName] = page.outcome();
        }
    return out;
}

juce::File pinned() { return juce::File (CORVANTIX_TYPED_SWEEP_FILE); }
} // namespace

TEST (TypedTableSweep, EveryTableOfBothDirectionsGivesThePinnedMessages)
{
    const auto now = sweep();
    // Writing does not skip the comparison below: a run that writes to another path still fails if
    // the pinned file differs.
    if (const char* path = std::getenv ("CORVANTIX_TYPED_SWEEP_WRITE"))
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : now)
            o->setProperty (key, value);
        ASSERT_TRUE (juce::File (path).replaceWithText (juce::JSON::toString (juce::var (o), false) + "\n"));
    }

    const auto expected = juce::JSON::parse (pinned());
    // A missing or broken file does not parse to an object; stopping here keeps the next line from
    // following a null pointer.
    ASSERT_TRUE (expected.isObject()) << pinned().getFullPathName();
    const auto& props = expected.getDynamicObject()->getProperties();
    // The loop below walks the fresh results only, so this count is what catches a pinned entry
    // that is no longer produced.
    EXPECT_EQ ((size_t) props.size(), now.size());
    for (const auto& [key, value] : now)
    {
        ASSERT_TRUE (props.contains (key)) << key;
        EXPECT_EQ (props[key].toString(), value) << key;
    }
}

namespace
{
/** A table's buffer through the generated native form and back: the native forms agree
    and so does every field the page reads. */
template <typename Root>
void expectRoundTrip (const reflection::Object& table, uint8_t type, Form form, const char* formName)
{
    const auto context = sc::shortName (table) + " " + formName;
    flatbuffers::FlatBufferBuilder first;
    const auto built = build (first, table, form);
    // The payload is finished before the root is opened, as nesting is not allowed. The lambda
    // writes the root by hand with the type and offset slots, since the payload's C++ type is not
    // known here.
    first.Finish (flatbuffers::Offset<Root> ([&] {
        const auto start = first.StartTable();
        first.AddElement<uint8_t> (Root::VT_PAYLOAD_TYPE, type, 0);
        first.AddOffset (Root::VT_PAYLOAD, flatbuffers::Offset<void> (built));
        return first.EndTable (start);
    }()));
    const auto* root = flatbuffers::GetRoot<Root> (first.GetBufferPointer());
    // UnPack hands over a raw pointer that the caller owns. The root itself points into the
    // builder's buffer, so both builders must live to the end of the method.
    const auto native = std::unique_ptr<typename Root::NativeTableType> (root->UnPack());

    flatbuffers::FlatBufferBuilder second;
    second.Finish (Root::Pack (second, native.get()));
    const auto* again = flatbuffers::GetRoot<Root> (second.GetBufferPointer());
    const auto nativeAgain = std::unique_ptr<typename Root::NativeTableType> (again->UnPack());

    // Both sides have been through UnPack, so a field that UnPack loses would still compare equal.
    // Comparing the first buffer with the repacked one below covers that gap.
    EXPECT_TRUE (*native == *nativeAgain) << context;
    // An ASSERT, because read interprets the payload by the given table's schema and would misread
    // one of another type.
    ASSERT_EQ ((int) again->payload_type(), (int) type) << context;
    const auto read = [&table] (const Root& r) { return juce::JSON::toString (sc::read (table, *static_cast<const flatbuffers::Table*> (r.payload())), true); };
    EXPECT_EQ (read (*root), read (*again)) << context;
}
} // namespace

// Values are compared, not bytes: Pack leaves out scalars equal to their default, so in the zeros
// form the second buffer is smaller than the first though it means the same.
TEST (TypedTableSweep, EveryTableSurvivesTheGeneratedNativeForm)
{
    for (const auto& [form, formName] : forms)
    {
        for (const auto& member : sc::members ("ToNativePayload"))
            expectRoundTrip<corvantix::bridge::ToNativeMessage> (*member.table, (uint8_t) member.type, form, formName);
        for (const auto& member : sc::members ("FromNativePayload"))
            expectRoundTrip<corvantix::bridge::FromNativeMessage> (*member.table, (uint8_t) member.type, form, formName);
    }
}
