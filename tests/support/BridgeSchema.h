#pragma once

#include <juce_core/juce_core.h>

#include "bridge/typed/SchemaTables.h"

#include <string>
#include <vector>

/** The bridge's tables walked through the schema flatc embeds, so tests need no copy of
    any table's fields. */
namespace typedtest::schema
{
using corvantix::typed::schema::bridge;
using corvantix::typed::schema::nameOf;
using corvantix::typed::schema::tableAt;
using corvantix::typed::schema::typeOf;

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
inline const std::vector<const reflection::Field*>& fields (const reflection::Object& o) { return corvantix::typed::schema::slotOrder (o); }

/** Every field of a table by name in slot order, read as the page reads it: absent texts
    and lists empty, absent numbers at their default. */
juce::var read (const reflection::Object& o, const flatbuffers::Table& t);
} // namespace typedtest::schema
