/*
 * Turns a flatbuffers table into a juce::var by walking its reflection schema, so tests can look
 * at a message without generated accessors. read goes through the fields of one table, hands
 * numbers to scalar and numeric vectors to numbersOf, and calls itself for nested tables. members
 * supplies the tables a union can hold, and the name helpers convert schema names to juce strings.
 */
#include "tests/support/BridgeSchema.h"

#include <algorithm>

namespace typedtest::schema
{
namespace
{
using BT = reflection::BaseType;

// The length comes from the buffer, not from a terminator; an absent string reads as an empty one.
juce::String text (const flatbuffers::String* s) { return s == nullptr ? juce::String() : juce::String::fromUTF8 (s->data(), (int) s->size()); }

// Relies on the order of reflection::BaseType, where Bool to ULong are consecutive. UType lies
// before Bool, so a union's type field is not taken as a number.
bool isWholeNumber (BT t) { return t >= BT::Bool && t <= BT::ULong; }

/** Narrow numbers as int, wide and unsigned 32-bit ones as int64, reals as double. */
template <typename Get>
juce::var scalar (BT type, Get get)
{
    switch (type)
    {
    case BT::Bool: return get.template operator()<uint8_t>() != 0;
    case BT::Byte: return (int) get.template operator()<int8_t>();
    case BT::UByte: return (int) get.template operator()<uint8_t>();
    case BT::Short: return (int) get.template operator()<int16_t>();
    case BT::UShort: return (int) get.template operator()<uint16_t>();
    case BT::Int: return (int) get.template operator()<int32_t>();
    // Up to 4294967295, which an int cannot hold.
    case BT::UInt: return (juce::int64) get.template operator()<uint32_t>();
    case BT::Long: return (juce::int64) get.template operator()<int64_t>();
    case BT::ULong: return (juce::int64) get.template operator()<uint64_t>();
    case BT::Float: return (double) get.template operator()<float>();
    case BT::Double: return get.template operator()<double>();
    default: return {};
    }
}

// Adds each element as a double, so a Bool vector gives 1.0 and 0.0. An absent vector adds nothing
// and looks like an empty one.
template <typename T>
void numbersOf (const flatbuffers::Table& t, flatbuffers::voffset_t at, juce::Array<juce::var>& out)
{
    if (const auto* v = t.GetPointer<const flatbuffers::Vector<T>*> (at))
        for (const auto x : *v)
            out.add ((double) x);
}
} // namespace

// "a.b.Name" gives "Name"; a name without a dot is kept whole.
juce::String shortName (const reflection::Object& o) { return juce::String (nameOf (o)).fromLastOccurrenceOf (".", false, false); }

juce::String actionOf (const juce::String& name) { return corvantix::typed::schema::actionOf (name.toStdString()); }

std::vector<Member> members (const char* unionName)
{
    std::vector<Member> out;
    // A union's type is one byte and 0 means NONE, which leaves 1 to 255. Numbers without a table
    // are skipped and do not end the search.
    for (int64_t type = 1; type < 256; ++type)
        if (const auto* table = corvantix::typed::schema::memberTable (unionName, type))
            out.push_back ({ type, table });
    return out;
}

// Fields of a kind not handled below, such as unions and their type fields, get no property.
juce::var read (const reflection::Object& o, const flatbuffers::Table& t)
{
    auto* out = new juce::DynamicObject();
    // The var holds the reference-counted object from here on, while out is used to fill it.
    juce::var result (out);
    for (const auto* f : fields (o))
    {
        const auto at = f->offset();
        const auto type = typeOf (*f).base_type();
        const auto name = juce::Identifier (nameOf (*f));
        if (isWholeNumber (type) || type == BT::Float || type == BT::Double)
        {
            out->setProperty (name, scalar (type, [&]<typename T>() {
                // A field absent from the buffer yields its schema default, which reflection keeps
                // separately for whole numbers and reals.
                return isWholeNumber (type) ? t.GetField<T> (at, static_cast<T> (f->default_integer())) : t.GetField<T> (at, static_cast<T> (f->default_real()));
            }));
        }
        else if (type == BT::String)
            out->setProperty (name, text (t.GetPointer<const flatbuffers::String*> (at)));
        else if (type == BT::Obj)
        {
            const auto* nested = t.GetPointer<const flatbuffers::Table*> (at);
            // An absent table still gets its property, with a void value, so it differs from a
            // table that is present.
            out->setProperty (name, nested == nullptr ? juce::var() : read (tableAt (typeOf (*f).index()), *nested));
        }
        else if (type == BT::Vector)
        {
            juce::Array<juce::var> list;
            switch (typeOf (*f).element())
            {
            case BT::String:
                if (const auto* v = t.GetPointer<const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>*> (at))
                    for (const auto* s : *v)
                        list.add (text (s));
                break;
            case BT::Obj:
                if (const auto* v = t.GetPointer<const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::Table>>*> (at))
                    for (const auto* e : *v)
                        list.add (read (tableAt (typeOf (*f).index()), *e));
                break;
            case BT::Bool: case BT::UByte: numbersOf<uint8_t> (t, at, list); break;
            case BT::Byte: numbersOf<int8_t> (t, at, list); break;
            case BT::Short: numbersOf<int16_t> (t, at, list); break;
            case BT::UShort: numbersOf<uint16_t> (t, at, list); break;
            case BT::Int: numbersOf<int32_t> (t, at, list); break;
            case BT::UInt: numbersOf<uint32_t> (t, at, list); break;
            case BT::Long: numbersOf<int64_t> (t, at, list); break;
            case BT::ULong: numbersOf<uint64_t> (t, at, list); break;
            case BT::Float: numbersOf<float> (t, at, list); break;
            case BT::Double: numbersOf<double> (t, at, list); break;
            // Other element kinds leave the list empty, and the property is still set.
            default: break;
            }
            out->setProperty (name, list);
        }
    }
    return result;
}
} // namespace typedtest::schema
