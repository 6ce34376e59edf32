#include "bridge/typed/adapters/FieldsByName.h"

#include "corvantix_bridge_bfbs_generated.h"

#include <flatbuffers/reflection_generated.h>

#include <algorithm>
#include <array>
#include <vector>

namespace corvantix::typed
{
namespace
{
using BT = reflection::BaseType;

struct Field
{
    juce::Identifier key;
    BT type;
    flatbuffers::voffset_t at;
    int64_t wholeDefault; // an absent field reads as its schema default
    double realDefault;
};

template <typename T>
const T& must (const T* p)
{
    // The schema is flatc's own output, built in; a gap in it is a build fault.
    if (p == nullptr)
        throw std::logic_error ("the embedded bridge schema lacks a part");
    return *p;
}

// Out of line, so the compiler does not follow the schema's offsets into the array itself.
[[gnu::noinline]] const reflection::Schema& bridgeSchema()
{
    return must (reflection::GetSchema (corvantix::bridge::ToNativeMessageBinarySchema::data()));
}

/** Each command table's fields but requestId, in slot order, read once from the schema. */
std::vector<Field> fieldsOf (corvantix::bridge::ToNativePayload type)
{
    const auto& schema = bridgeSchema();
    const auto& payloads = must (must (schema.enums()).LookupByKey ("corvantix.bridge.ToNativePayload"));
    const auto& value = must (must (payloads.values()).LookupByKey (static_cast<int64_t> (type)));
    const auto& table = must (must (schema.objects()).Get (static_cast<flatbuffers::uoffset_t> (must (value.union_type()).index())));
    std::vector<const reflection::Field*> sorted (must (table.fields()).begin(), must (table.fields()).end());
    std::sort (sorted.begin(), sorted.end(), [] (auto* a, auto* b) { return a->id() < b->id(); });

    std::vector<Field> out;
    for (const auto* f : sorted)
        if (must (f->name()).str() != "requestId")
            out.push_back ({ juce::Identifier (must (f->name()).c_str()), must (f->type()).base_type(), f->offset(), f->default_integer(), f->default_real() });
    return out;
}

const std::vector<Field>& fieldsFor (corvantix::bridge::ToNativePayload type)
{
    static const auto all = [] {
        std::array<std::vector<Field>, 256> tables;
        for (int t = 1; t <= corvantix::bridge::ToNativePayload_MAX; ++t)
            if (*corvantix::bridge::EnumNameToNativePayload (static_cast<corvantix::bridge::ToNativePayload> (t)) != 0)
                tables[(size_t) t] = fieldsOf (static_cast<corvantix::bridge::ToNativePayload> (t));
        return tables;
    }();
    return all[type];
}

juce::var valueOf (const flatbuffers::Table& t, const Field& f)
{
    switch (f.type)
    {
    case BT::String:
    {
        const auto* s = t.GetPointer<const flatbuffers::String*> (f.at);
        return s == nullptr ? juce::String() : juce::String::fromUTF8 (s->data(), (int) s->size());
    }
    case BT::Bool: return t.GetField<uint8_t> (f.at, static_cast<uint8_t> (f.wholeDefault)) != 0;
    case BT::Int: return (int) t.GetField<int32_t> (f.at, static_cast<int32_t> (f.wholeDefault));
    case BT::UInt: return (juce::int64) t.GetField<uint32_t> (f.at, static_cast<uint32_t> (f.wholeDefault));
    case BT::Long: return (juce::int64) t.GetField<int64_t> (f.at, f.wholeDefault);
    case BT::Float: return (double) t.GetField<float> (f.at, static_cast<float> (f.realDefault));
    case BT::Double: return t.GetField<double> (f.at, f.realDefault);
    default: return {};
    }
}
} // namespace

bool readsByName (corvantix::bridge::ToNativePayload type)
{
    const auto& fields = fieldsFor (type);
    return std::all_of (fields.begin(), fields.end(), [] (const Field& f) {
        return f.type == BT::String || f.type == BT::Bool || f.type == BT::Int || f.type == BT::UInt || f.type == BT::Long || f.type == BT::Float
               || f.type == BT::Double;
    });
}

juce::var messageByName (const char* action, corvantix::bridge::ToNativePayload type, const void* table)
{
    const auto& t = *static_cast<const flatbuffers::Table*> (table);
    auto* o = new juce::DynamicObject();
    juce::var message (o);
    o->setProperty ("action", action);
    for (const auto& f : fieldsFor (type))
        o->setProperty (f.key, valueOf (t, f));
    return message;
}
} // namespace corvantix::typed
