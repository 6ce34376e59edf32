#pragma once

#include <juce_core/juce_core.h>

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/reflection_generated.h>

#include <string>
#include <vector>

/** The bridge's tables walked through the schema flatc embeds, so tests need no copy of
    any table's fields. */
namespace typedtest::schema
{
const reflection::Schema& bridge();

/** "corvantix.bridge.Xxx" by its short name. */
const reflection::Object& object (const char* shortName);

/** The table a field's type or a union member points at. */
const reflection::Object& tableAt (int32_t index);

const reflection::Type& typeOf (const reflection::Field& f);
const char* nameOf (const reflection::Field& f);
const char* nameOf (const reflection::Object& o);

/** The short name of a table ("TrackLoadError"). */
juce::String shortName (const reflection::Object& o);

/** "TrackLoadError" -> "TRACK_LOAD_ERROR", the event's JSON name. */
juce::String actionOf (const juce::String& tableName);

/** One member of a payload union: its number and its table. */
struct Member
{
    int64_t type;
    const reflection::Object* table;
};

std::vector<Member> members (const char* unionName);

/** A table's fields in slot order. */
std::vector<const reflection::Field*> fields (const reflection::Object& o);

/** Every field of a table by name in slot order, read as the page reads it: absent texts
    and lists empty, absent numbers at their default. */
juce::var read (const reflection::Object& o, const flatbuffers::Table& t);
} // namespace typedtest::schema
