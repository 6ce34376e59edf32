/*
 * Rebuilds a song's nested value from flat columns: one of kinds and one each for counts, numbers,
 * texts and keys. A reader made for a single call walks the kinds depth first, and each kind says
 * which other column gives up its next entry. The cursors only move forward, so the columns must
 * be filled in that same order. The first failure is kept and stops the walk, and the caller then
 * gets the reason and no value. Caps on values, depth, members and distinct names bound the work a
 * message can cause.
 */
#include "bridge/typed/adapters/SongFields.h"

#include "platform/json/PageJson.h"
#include "platform/json/Utf8Text.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvantix::typed
{
namespace
{
namespace cb = corvantix::bridge;

// The kinds column holds these as bare numbers, from null at 0 to object at 7. Reordering or
// inserting an entry changes the meaning of songs already written by the sender.
enum class SongKind { null = 0, isFalse, isTrue, number, whole, text, list, object };

/** Takes the fields' values in order, each vector through its own cursor. */
class SongFieldsReader
{
public:
    explicit SongFieldsReader (const cb::SongFields& f) : fields (f), limits (corvantix::json::pageMessageLimits()) {}

    SongFromFields read()
    {
        SongFromFields out;
        const auto* kinds = fields.kinds();
        if (kinds == nullptr || kinds->size() == 0)
            return out;   // the table's default: nothing was sent
        out.value = value (0);
        // The root takes its own kinds and those of its children; any kind left after it means the
        // counts and the kinds disagree.
        if (error.isEmpty() && nextKind < kinds->size())
            fail ("values left over after the song");
        out.error = error;
        // A failure deep inside leaves a half-built tree, which is dropped so that an error never
        // comes with a value.
        if (! out.ok())
            out.value = juce::var();
        return out;
    }

private:
    bool fail (const juce::String& why)
    {
        // Later failures met while the recursion unwinds do not replace the first reason, which is
        // the one that explains the rest.
        if (error.isEmpty())
            error = why;
        return false;
    }

    // Moves the cursor past the entry it grants, which is why callers read at the cursor minus 1.
    // When it returns true the vector is not null and that index is in range; a missing vector
    // counts as an empty one.
    template <typename Vector>
    bool take (const Vector* v, flatbuffers::uoffset_t& at, const char* what)
    {
        if (v == nullptr || at >= v->size())
            return fail (juce::String ("song fields: more values than ") + what);
        ++at;
        return true;
    }

    juce::String textAt (const flatbuffers::String* s)
    {
        if (s == nullptr)
            return {};
        // Bytes from outside: only valid UTF-8 becomes text, as from the page's JSON.
        const std::string_view bytes (s->data(), s->size());
        if (! corvantix::json::isUtf8Text (bytes))
        {
            fail ("song fields: text that is not UTF-8");
            return {};
        }
        return corvantix::json::textFromUtf8Checked (bytes);
    }

    /** A member's name. A song repeats a few names once per track: each distinct one is looked
        up in the framework's pool of names once, not once per member. */
    juce::Identifier keyAt (const flatbuffers::String* s)
    {
        if (s == nullptr || s->size() == 0)
            return {};
        const std::string_view bytes (s->data(), s->size());
        // The views point into the message buffer, which must stay in place while the reader
        // lives. The list stops at 64 names, so this linear search stays short; names beyond those
        // go through the set and the pool each time.
        for (const auto& [seen, id] : recentKeys)
            if (seen == bytes)
                return id;
        // Names are pooled for the whole run: a song of endless distinct names is refused.
        if (distinctKeys.insert (bytes).second && distinctKeys.size() > limits.maxDistinctKeys)
        {
            fail ("song fields: too many distinct keys");
            return {};
        }
        const auto name = textAt (s);
        if (name.isEmpty())
            return {};
        const juce::Identifier id (name);
        if (recentKeys.size() < 64)
            recentKeys.emplace_back (bytes, id);
        return id;
    }

    // Takes one kind, then what that kind needs, and calls itself for children. The song {"a":
    // [5]} has kinds 7, 6, 4, counts 1, 1, key "a" and number 5: the object takes count 1 and the
    // key, the list takes the other count, and the whole number takes 5.
    juce::var value (int depth)
    {
        const auto* kinds = fields.kinds();
        if (! error.isEmpty() || ! take (kinds, nextKind, "kinds"))
            return {};
        if (++values > limits.maxValues)
            return fail ("song fields: too many values"), juce::var();
        switch ((SongKind) kinds->Get (nextKind - 1))
        {
        case SongKind::null: return {};
        case SongKind::isFalse: return false;
        case SongKind::isTrue: return true;
        case SongKind::number:
        case SongKind::whole:
        {
            if (! take (fields.numbers(), nextNumber, "numbers"))
                return {};
            const double d = fields.numbers()->Get (nextNumber - 1);
            if ((SongKind) kinds->Get (nextKind - 1) == SongKind::number)
                return d;
            // Written as a negated "less than" so that NaN, which fails every comparison, is
            // refused too. The bound is 2^53, below which doubles hold each whole number exactly,
            // and it keeps the cast below in range.
            if (! (std::abs (d) < 9007199254740992.0) || d != std::floor (d))
                return fail ("song fields: a whole number that is not whole"), juce::var();
            const auto i = (juce::int64) d;
            // Small numbers become int and larger ones int64: 5 is an int, 3000000000 an int64.
            return i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max() ? juce::var ((int) i) : juce::var (i);
        }
        case SongKind::text:
            if (! take (fields.texts(), nextText, "texts"))
                return {};
            return textAt (fields.texts()->Get (nextText - 1));
        case SongKind::list:
        case SongKind::object:
        {
            const bool isObject = (SongKind) kinds->Get (nextKind - 1) == SongKind::object;
            // The root is at depth 0 and only lists and objects are tested: a cap of 2 would allow
            // a list in the root object, but no list inside that list.
            if (depth + 1 > limits.maxDepth)
                return fail ("song fields: nested too deep"), juce::var();
            if (! take (fields.counts(), nextCount, "counts"))
                return {};
            const int count = fields.counts()->Get (nextCount - 1);
            // Every item takes a kind: a count past the kinds left cannot add up.
            if (count < 0 || (size_t) count > fields.kinds()->size() - nextKind)
                return fail ("song fields: a count past the values given"), juce::var();
            if (isObject && (size_t) count > limits.maxMembersPerObject)
                return fail ("song fields: an object with too many members"), juce::var();
            if (! isObject)
            {
                juce::Array<juce::var> items;
                // Reserving is bounded by then: the count has been checked against the kinds that
                // really came.
                items.ensureStorageAllocated (count);
                for (int k = 0; k < count && error.isEmpty(); ++k)
                    items.add (value (depth + 1));
                return items;
            }
            juce::DynamicObject::Ptr o (new juce::DynamicObject());
            // setProperty searches the members already there, so n members cost about n(n+1)/2
            // steps: 4 cost 10, 100 cost 5050. The sum runs over the whole song, so many middling
            // objects are capped as well as one huge one.
            memberScans += (size_t) count * (size_t) (count + 1) / 2;
            if (memberScans > limits.maxMemberScans)
                return fail ("song fields: objects too large together"), juce::var();
            for (int k = 0; k < count && error.isEmpty(); ++k)
            {
                if (! take (fields.keys(), nextKey, "keys"))
                    break;
                const auto key = keyAt (fields.keys()->Get (nextKey - 1));
                if (! key.isValid())
                {
                    fail ("song fields: an empty key");
                    break;
                }
                // The key is taken before its value, so an outer name stands ahead of the names
                // nested under it in the column. A repeated key keeps the last value.
                o->setProperty (key, value (depth + 1));
            }
            return juce::var (o.get());
        }
        default:
            return fail ("song fields: a kind of value that does not exist"), juce::var();
        }
    }

    const cb::SongFields& fields;
    const corvantix::json::JsonLimits& limits;
    juce::String error;
    // One cursor per column, each pointing at the next entry not yet taken.
    flatbuffers::uoffset_t nextKind = 0, nextCount = 0, nextNumber = 0, nextText = 0, nextKey = 0;
    size_t values = 0, memberScans = 0;
    std::vector<std::pair<std::string_view, juce::Identifier>> recentKeys;
    std::unordered_set<std::string_view> distinctKeys;
};
} // namespace

SongFromFields readSongFields (const cb::SongFields& fields)
{
    return SongFieldsReader (fields).read();
}
} // namespace corvantix::typed
