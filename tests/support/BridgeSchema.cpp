#include "tests/support/BridgeSchema.h"

#include "corvantix_bridge_bfbs_generated.h"

#include <algorithm>

namespace typedtest::schema
{
namespace
{
using BT = reflection::BaseType;

juce::String text (const flatbuffers::String* s) { return s == nullptr ? juce::String() : juce::String::fromUTF8 (s->data(), (int) s->size()); }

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
    case BT::UInt: return (juce::int64) get.template operator()<uint32_t>();
    case BT::Long: return (juce::int64) get.template operator()<int64_t>();
    case BT::ULong: return (juce::int64) get.template operator()<uint64_t>();
    case BT::Float: return (double) get.template operator()<float>();
    case BT::Double: return get.template operator()<double>();
    default: return {};
    }
}

template <typename T>
void numbersOf (const flatbuffers::Table& t, flatbuffers::voffset_t at, juce::Array<juce::var>& out)
{
    if (const auto* v = t.GetPointer<const flatbuffers::Vector<T>*> (at))
        for (const auto x : *v)
            out.add ((double) x);
}
} // namespace

template <typename T>
const T& must (const T* p)
{
    if (p == nullptr)
        throw std::runtime_error ("the embedded schema lacks a part");
    return *p;
}

const reflection::Schema& bridge() { return must (reflection::GetSchema (corvantix::bridge::ToNativeMessageBinarySchema::data())); }

const reflection::Object& object (const char* name)
{
    const auto* o = must (bridge().objects()).LookupByKey ((std::string ("corvantix.bridge.") + name).c_str());
    if (o == nullptr)
        throw std::runtime_error (std::string ("no table ") + name);
    return *o;
}

const reflection::Type& typeOf (const reflection::Field& f) { return must (f.type()); }
const char* nameOf (const reflection::Field& f) { return must (f.name()).c_str(); }
const char* nameOf (const reflection::Object& o) { return must (o.name()).c_str(); }

const reflection::Object& tableAt (int32_t index) { return must (must (bridge().objects()).Get ((flatbuffers::uoffset_t) index)); }

juce::String shortName (const reflection::Object& o) { return juce::String (nameOf (o)).fromLastOccurrenceOf (".", false, false); }

juce::String actionOf (const juce::String& name)
{
    juce::String out;
    for (int i = 0; i < name.length(); ++i)
    {
        if (i > 0 && juce::CharacterFunctions::isUpperCase (name[i]))
            out << "_";
        out << juce::String::charToString (name[i]).toUpperCase();
    }
    return out;
}

std::vector<Member> members (const char* unionName)
{
    std::vector<Member> out;
    const auto& e = must (must (bridge().enums()).LookupByKey ((std::string ("corvantix.bridge.") + unionName).c_str()));
    for (const auto* v : must (e.values()))
        if (v->value() != 0)
            out.push_back ({ v->value(), &tableAt (must (v->union_type()).index()) });
    return out;
}

std::vector<const reflection::Field*> fields (const reflection::Object& o)
{
    const auto& all = must (o.fields());
    std::vector<const reflection::Field*> out (all.begin(), all.end());
    std::sort (out.begin(), out.end(), [] (auto* a, auto* b) { return a->id() < b->id(); });
    return out;
}

juce::var read (const reflection::Object& o, const flatbuffers::Table& t)
{
    auto* out = new juce::DynamicObject();
    juce::var result (out);
    for (const auto* f : fields (o))
    {
        const auto at = f->offset();
        const auto type = typeOf (*f).base_type();
        const auto name = juce::Identifier (nameOf (*f));
        if (isWholeNumber (type) || type == BT::Float || type == BT::Double)
        {
            out->setProperty (name, scalar (type, [&]<typename T>() {
                return isWholeNumber (type) ? t.GetField<T> (at, static_cast<T> (f->default_integer())) : t.GetField<T> (at, static_cast<T> (f->default_real()));
            }));
        }
        else if (type == BT::String)
            out->setProperty (name, text (t.GetPointer<const flatbuffers::String*> (at)));
        else if (type == BT::Obj)
        {
            const auto* nested = t.GetPointer<const flatbuffers::Table*> (at);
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
            default: break;
            }
            out->setProperty (name, list);
        }
    }
    return result;
}
} // namespace typedtest::schema
