#pragma once

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/reflection_generated.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/** The bridge's tables as flatc describes them in the schema it builds in: what lets one
    piece of code read or write every table by its fields' names. */
namespace corvantix::typed::schema
{
const reflection::Schema& bridge();

/** The table a union member or a field's type points at. */
const reflection::Object& tableAt (int32_t index);

/** The table of one member of "ToNativePayload" or "FromNativePayload"; null for a number
    that names none. */
const reflection::Object* memberTable (const char* unionName, int64_t type);

/** A table's fields in slot order, sorted once for every table of the schema. */
const std::vector<const reflection::Field*>& slotOrder (const reflection::Object& table);

/** "TrackLoadError" -> "TRACK_LOAD_ERROR": an event table's JSON name. */
std::string actionOf (std::string_view tableName);

const reflection::Type& typeOf (const reflection::Field& f);
const char* nameOf (const reflection::Field& f);
const char* nameOf (const reflection::Object& o);
} // namespace corvantix::typed::schema
