/*
 * Looks up tables, union members and fields in the bridge's built-in schema. Pointers read from it
 * pass through must, so a gap throws instead of being followed. Table and field references point
 * into the embedded schema itself, and slotOrder knows a table by that address.
 */
#include "bridge/typed/SchemaTables.h"

#include "corvantix_bridge_bfbs_generated.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace corvantix::typed::schema
{
namespace
{
template <typename T>
const T& must (const T* p)
{
    // The schema is flatc's own output, built in; a gap in it is a build fault.
    if (p == nullptr)
        throw std::logic_error ("the embedded bridge schema lacks a part");
    return *p;
}
} // namespace

// Out of line, so the compiler does not follow the schema's offsets into the array itself.
[[gnu::noinline]] const reflection::Schema& bridge()
{
    return must (reflection::GetSchema (corvantix::bridge::ToNativeMessageBinarySchema::data()));
}

// index must come from an object type: another type's default of -1 would turn into a huge
// unsigned position.
const reflection::Object& tableAt (int32_t index) { return must (must (bridge().objects()).Get (static_cast<flatbuffers::uoffset_t> (index))); }

const reflection::Object* memberTable (const char* unionName, int64_t type)
{
    // The schema keys enums by full name, so the namespace is put in front. A union it lacks
    // throws, while an unknown number gives null.
    const auto& members = must (must (bridge().enums()).LookupByKey ((std::string ("corvantix.bridge.") + unionName).c_str()));
    const auto* value = must (members.values()).LookupByKey (type);
    // 0 is tested apart because a union's NONE is a listed value with no table.
    if (value == nullptr || type == 0)
        return nullptr;
    return &tableAt (must (value->union_type()).index());
}

const std::vector<const reflection::Field*>& slotOrder (const reflection::Object& table)
{
    // Built once, read only after: every table's fields sorted by slot.
    static const auto sorted = [] {
        std::unordered_map<const reflection::Object*, std::vector<const reflection::Field*>> out;
        for (const auto* o : must (bridge().objects()))
        {
            const auto& all = must (o->fields());
            auto& fields = out[o];
            fields.assign (all.begin(), all.end());
            // flatc stores fields ordered by name, as LookupByKey needs, so they are sorted again
            // by id.
            std::sort (fields.begin(), fields.end(), [] (auto* x, auto* y) { return x->id() < y->id(); });
        }
        return out;
    }();
    const auto found = sorted.find (&table);
    if (found == sorted.end())
        throw std::logic_error ("a table outside the embedded bridge schema");
    return found->second;
}

std::string actionOf (std::string_view table)
{
    std::string out;
    for (size_t i = 0; i < table.size(); ++i)
    {
        // Every capital but the first character gets its own underscore, so "TrackID" gives
        // "TRACK_I_D". The casts matter because isupper and toupper are undefined for a negative
        // char.
        if (i > 0 && std::isupper ((unsigned char) table[i]))
            out.push_back ('_');
        out.push_back ((char) std::toupper ((unsigned char) table[i]));
    }
    return out;
}

const reflection::Type& typeOf (const reflection::Field& f) { return must (f.type()); }
const char* nameOf (const reflection::Field& f) { return must (f.name()).c_str(); }
const char* nameOf (const reflection::Object& o) { return must (o.name()).c_str(); }
} // namespace corvantix::typed::schema
