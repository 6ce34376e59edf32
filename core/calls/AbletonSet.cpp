/*
 * Turns the bytes of a set into tempo, metre, length and sections. The container's first bytes
 * tell gzip from zlib, its header and trailer are cut away, and the raw deflate data between them
 * is inflated and handed on as XML text. Tempo is read first, because metre changes, length and
 * locators are all placed in beats and become seconds through a table built from the finished
 * tempo map. Sections come last, since the final one takes its duration from the length. Input
 * refused on the way gives a default result with parsed still false.
 */
#include "core/calls/AbletonSet.h"

#include "core/song/SectionTypes.h"

#include <pugixml.hpp>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace corvantix::song
{
    namespace
    {
        using Metre = timing::TimeSignature;

        // Tests the node itself before searching below it depth first, so the first match in
        // document order wins. A null node gives a null node, which lets callers chain lookups.
        pugi::xml_node findFirstDescendant (pugi::xml_node node, const char* name)
        {
            if (! node)
                return {};
            if (std::strcmp (node.name(), name) == 0)
                return node;
            return node.find_node ([name] (pugi::xml_node n) { return std::strcmp (n.name(), name) == 0; });
        }

        // The code packs both halves of the metre: the remainder by 99 is the numerator less one,
        // the quotient the denominator's power of two. For 201 the quotient is 2 and the remainder
        // 3, which gives 4/4.
        std::optional<Metre> decodeMetreCode (long long v)
        {
            // Division truncates toward zero, so -1 would otherwise pass as quotient 0 with a
            // numerator of 0.
            if (v < 0)
                return std::nullopt;
            const long long q = v / 99;
            if (q > 4)
                return std::nullopt;   // denominators above 16
            return Metre { static_cast<std::int32_t> (v % 99 + 1), static_cast<std::int32_t> (1 << q) };
        }

        std::optional<Metre> metreFromAttribute (pugi::xml_attribute value)
        {
            // A missing attribute would read as 0, and 0 decodes to a valid 1/1, so absence has to
            // be told apart first.
            if (! value)
                return std::nullopt;
            return decodeMetreCode (value.as_llong());
        }

        /** "Numerator" / "Denominator" as text from their own "Value" or their "Manual" child's;
            a text that is not a number raises std::invalid_argument, which the gateway reports. */
        std::string twoValuePart (pugi::xml_node part, const char* fallback)
        {
            if (auto v = part.attribute ("Value"))
                return v.value();
            if (auto v = part.child ("Manual").attribute ("Value"))
                return v.value();
            return fallback;
        }

        // Denominators 0 to 5 are read as powers of two, so 3 means 8; from 6 up the number stands
        // as written, so 8 also means 8. With both parts absent the fallbacks give 4/4.
        Metre twoValueMetre (pugi::xml_node node)
        {
            const int numerator = std::stoi (twoValuePart (node.child ("Numerator"), "4"));
            const int d = std::stoi (twoValuePart (node.child ("Denominator"), "2"));
            return { numerator, d >= 0 && d < 6 ? (1 << d) : d };
        }

        double timeOf (pugi::xml_node event, double fallback = 0.0)
        {
            const auto a = event.attribute ("Time");
            return a ? a.as_double() : fallback;
        }

        // The vector holds pugixml handles, not copies of the nodes, so it is valid only while the
        // document lives.
        std::vector<pugi::xml_node> childrenNamed (pugi::xml_node parent, const char* name)
        {
            std::vector<pugi::xml_node> out;
            for (auto n : parent.children (name))
                out.push_back (n);
            return out;
        }

        // Automation can sit in two places: inside the parameter itself, or in an envelope of the
        // track that points to the parameter by id. Both lists are gathered and the fuller one is
        // returned.
        std::vector<pugi::xml_node> eventosDeAutomatizacion (pugi::xml_node track, pugi::xml_node parameter, const char* eventName)
        {
            if (! parameter)
                return {};
            const auto a = childrenNamed (parameter.child ("ArrangerAutomation").child ("Events"), eventName);

            std::vector<pugi::xml_node> b;
            // Ids are compared as text, and the first envelope that points to this parameter ends
            // the search.
            if (const auto id = parameter.child ("AutomationTarget").attribute ("Id"))
                for (auto envelope : track.child ("AutomationEnvelopes").child ("Envelopes").children ("AutomationEnvelope"))
                    if (std::strcmp (envelope.child ("EnvelopeTarget").child ("PointeeId").attribute ("Value").value(), id.value()) == 0)
                    {
                        b = childrenNamed (envelope.child ("Automation").child ("Events"), eventName);
                        break;
                    }

            // Events before beat 0 are left out of the count because they only carry a starting
            // value, not a change on the timeline.
            const auto counted = [] (const std::vector<pugi::xml_node>& list) {
                return std::count_if (list.begin(), list.end(), [] (pugi::xml_node e) { return timeOf (e) >= 0.0; });
            };
            // With three counted events in the parameter and one in the envelope, the parameter's
            // list wins. On a tie the envelope's list is used unless it is empty.
            if (counted (b) < counted (a))
                return a;
            return b.empty() ? a : b;
        }

        // The result is a view into the caller's text, which has to outlive it.
        std::string_view trimmed (std::string_view s)
        {
            const auto blank = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
            while (! s.empty() && blank (s.front()))
                s.remove_prefix (1);
            while (! s.empty() && blank (s.back()))
                s.remove_suffix (1);
            return s;
        }

        template <typename List>
        void putFirst (List& list, typename List::value_type value)
        {
            // Rotating the appended element to the front leaves the others in their order, so a
            // sorted list stays sorted if the value belongs first.
            list.push_back (value);
            std::rotate (list.begin(), list.end() - 1, list.end());
        }

        bool isErrorName (std::string_view s)
        {
            if (s.size() != 5)
                return false;
            // Setting bit 0x20 folds ASCII capitals to small letters, so 'E' (0x45) becomes 'e'
            // (0x65). The length test above keeps both indexes in range.
            for (std::size_t i = 0; i < 5; ++i)
                if ((s[i] | 0x20) != "error"[i])
                    return false;
            return true;
        }
    }

    std::string inflateRawDeflate (const std::uint8_t* data, std::size_t length, std::size_t cap)
    {
        // zlib counts input in an unsigned int, so a longer length could not be passed on without
        // being cut.
        if (data == nullptr || length == 0 || length > UINT_MAX)
            return {};

        // Negative window bits tell zlib to expect neither header nor checksum, which is why
        // parseAbletonFile strips both beforehand.
        z_stream stream {};
        if (inflateInit2 (&stream, -MAX_WBITS) != Z_OK)
            return {};

        std::string out;
        // Eight times the input is only a first guess to spare reallocations; the loop grows the
        // text as needed, up to the cap.
        out.reserve (std::min (cap, length * 8));
        stream.next_in = const_cast<Bytef*> (data);
        stream.avail_in = static_cast<uInt> (length);

        constexpr std::size_t chunk = 65536;
        int status = Z_OK;
        while (status == Z_OK)
        {
            if (out.size() >= cap)
                break;   // more output than a set can hold: refused below
            const auto before = out.size();
            const auto room = std::min (chunk, cap - before);
            out.resize (before + room);
            stream.next_out = reinterpret_cast<Bytef*> (out.data() + before);
            stream.avail_out = static_cast<uInt> (room);
            status = inflate (&stream, Z_NO_FLUSH);
            // Drops the part of the chunk that inflate left unused. With 65536 bytes before, a
            // room of 65536 and 60000 still free, the text shrinks to 71072 bytes.
            out.resize (before + (room - stream.avail_out));
            if (status == Z_BUF_ERROR && stream.avail_in == 0)
                break;   // truncated stream
        }
        // Comes before the status test so that a refused stream releases zlib's state too.
        inflateEnd (&stream);

        // Reaching the cap, running out of input and corrupt data all leave a status other than
        // Z_STREAM_END, so partial text is not returned.
        if (status != Z_STREAM_END)
            return {};
        return out;
    }

    AbletonParseResult parseAbletonFile (const std::vector<std::uint8_t>& bytes)
    {
        const auto size = bytes.size();
        if (size < 2)
            return {};

        std::size_t begin = 0, end = 0;
        if (bytes[0] == 0x1F && bytes[1] == 0x8B)
        {
            // The fixed gzip header takes ten bytes, and method 8 is deflate.
            if (size <= 9 || bytes[2] != 8)
                return {};
            const auto flags = bytes[3];
            std::size_t pos = 10;
            if (flags & 0x04)
            {
                if (size < 12)
                    return {};
                // The optional extra field starts with its own length, low byte first. Bytes 05 00
                // give 12 + 5, so reading goes on at 17.
                pos = 12 + (static_cast<std::size_t> (bytes[10]) | (static_cast<std::size_t> (bytes[11]) << 8));
                if (pos > size)
                    return {};
            }
            // File name and comment are zero-terminated and stored in this order, each present
            // only if its flag is set. Both must be walked through to find where the data starts.
            for (const std::uint8_t flag : { std::uint8_t (0x08), std::uint8_t (0x10) })
                if (flags & flag)
                {
                    while (pos < size && bytes[pos] != 0)
                        ++pos;
                    if (pos >= size)
                        return {};
                    ++pos;
                }
            // Skips the two-byte header checksum.
            if (flags & 0x02)
                pos += 2;
            // The last eight bytes are the gzip checksum and length, so at least one more must
            // remain. Testing pos first keeps the unsigned subtraction from wrapping.
            if (pos >= size || size - pos <= 8)
                return {};
            begin = pos;
            end = size - 8;
        }
        else if ((bytes[0] & 0x0F) == 8)
        {
            // A zlib stream has two header bytes and a four-byte checksum at the end; something
            // must lie between them.
            if (size - 2 <= 4)
                return {};
            begin = 2;
            end = size - 4;
        }
        else
        {
            return {};
        }

        const auto xml = inflateRawDeflate (bytes.data() + begin, end - begin);
        if (xml.empty())
            return {};
        return parseAbletonXML (xml);
    }

    AbletonParseResult parseAbletonXML (std::string_view xmlText)
    {
        AbletonParseResult result;
        // A plain text search turns away unrelated input before a document tree is built.
        if (xmlText.size() < 8 || xmlText.find ("<LiveSet") == std::string_view::npos)
            return result;

        pugi::xml_document doc;
        if (! doc.load_buffer (xmlText.data(), xmlText.size(), pugi::parse_default))
            return result;
        // Set as soon as the XML loads: a set without a master track still counts as parsed and
        // gets a tempo map, at 120 if no tempo is found.
        result.parsed = true;

        auto master = findFirstDescendant (doc, "MasterTrack");
        if (! master)
            master = findFirstDescendant (doc, "MainTrack");
        // Lookups on a null pugixml node give null nodes, so the chains below need no test for a
        // missing mixer.
        const auto mixer = master ? findFirstDescendant (master, "Mixer") : pugi::xml_node();

        // Tempo, in beats.
        const auto tempoParameter = mixer.child ("Tempo");
        auto manual = tempoParameter.child ("Manual");
        if (! manual)
            manual = findFirstDescendant (doc, "Tempo").child ("Manual");
        double baseTempo = manual.attribute ("Value") ? manual.attribute ("Value").as_double() : 120.0;

        auto& tempo = result.tempoMap;
        if (master)
            for (auto e : eventosDeAutomatizacion (master, tempoParameter, "FloatEvent"))
            {
                const double time = timeOf (e);
                const double value = e.attribute ("Value") ? e.attribute ("Value").as_double() : 120.0;
                // An event before beat 0 sets the opening tempo as long as no point has been kept.
                // With 95 at beat -1 and 120 at beat 16, the map becomes 95 at 0 and 120 at 16. A
                // time that is NaN fails both tests and is dropped.
                if (time >= 0.0)
                    tempo.push_back ({ time, value });
                else if (time < 0.0 && tempo.empty())
                    baseTempo = value;
            }
        // Stability matters for an abrupt jump, where two points share a beat and must keep their
        // document order.
        std::stable_sort (tempo.begin(), tempo.end(), [] (const auto& a, const auto& b) { return a.time < b.time; });
        if (tempo.empty() || tempo.front().time > 0.0)
            putFirst (tempo, { 0.0, baseTempo });

        // One table for every conversion: a set may hold thousands of tempo points and locators.
        const timing::PreciseTimes preciseTimes (tempo);
        const auto seconds = [&preciseTimes] (double beats) { return preciseTimes.at (beats); };

        // The set's metre.
        std::optional<Metre> setMetre;
        if (master)
            setMetre = metreFromAttribute (mixer.child ("TimeSignature").child ("Manual").attribute ("Value"));
        if (! setMetre)
        {
            const auto nodes = doc.select_nodes ("//TimeSignature/TimeSignatures/RemoteableTimeSignature");
            if (! nodes.empty())
            {
                // The first entry stands in unless another has a Time of 0 or a Time without a
                // value, which marks the metre at the start.
                auto chosen = nodes.first().node();
                for (const auto& n : nodes)
                    if (const auto t = n.node().child ("Time"); t && (! t.attribute ("Value") || t.attribute ("Value").as_double() == 0.0))
                    {
                        chosen = n.node();
                        break;
                    }
                if (chosen.child ("Numerator") && chosen.child ("Denominator"))
                    setMetre = twoValueMetre (chosen);
            }
        }

        // Its changes, in seconds.
        std::optional<Metre> initialMetre;
        timing::TimeSignatureMap changes;
        if (master)
        {
            for (auto e : eventosDeAutomatizacion (master, mixer.child ("TimeSignature"), "EnumEvent"))
            {
                const auto metre = metreFromAttribute (e.attribute ("Value"));
                if (! metre)
                    continue;
                const double time = timeOf (e);
                if (time >= 0.0)
                    changes.push_back ({ seconds (time), *metre });
                else if (time < 0.0)
                    initialMetre = metre;
            }

            // The two-value form is consulted only when automation yielded no change, so the two
            // sources are not mixed.
            if (changes.empty())
                for (const auto& n : master.select_nodes ("Mixer/TimeSignature/TimeSignatures/RemoteableTimeSignature"))
                {
                    const auto node = n.node();
                    if (! node.child ("Time") || ! node.child ("Numerator") || ! node.child ("Denominator"))
                        continue;
                    const double time = node.child ("Time").attribute ("Value").as_double (0.0);
                    // Written as a negation so that NaN is refused along with negative times.
                    if (! (time >= 0.0))
                        continue;
                    changes.push_back ({ seconds (time), twoValueMetre (node) });
                }
        }

        // The stretch before the first change needs a metre too: the one from before beat 0, else
        // the set's own, else the default.
        if (! changes.empty() && changes.front().time > 0.01)
            putFirst (changes, { 0.0, initialMetre ? *initialMetre : (setMetre ? *setMetre : Metre {}) });
        std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.time < b.time; });

        // Repeated entries of one metre are no change: 4/4, 4/4, 4/4 leaves the map empty, while
        // 4/4, 3/4 fills it.
        const bool metreChanges = changes.size() >= 2
                                  && std::any_of (changes.begin(), changes.end(),
                                                  [&] (const auto& c) { return c.timeSignature != changes.front().timeSignature; });
        if (metreChanges)
        {
            // Must be read before the next line moves the list away.
            result.timeSignature = changes.front().timeSignature;
            result.timeSignatureMap = std::move (changes);
        }
        else
        {
            result.timeSignature = setMetre ? setMetre : initialMetre;
        }

        // Length.
        double lengthBeats = 0.0;
        // The loop's end is a substitute only when the length element is absent; an element that
        // says 0 leaves the duration at 0.
        if (const auto length = findFirstDescendant (doc, "ArrangementLength"))
            lengthBeats = length.attribute ("Value").as_double (0.0);
        else if (master)
            lengthBeats = findFirstDescendant (master, "ArrangementLoop").child ("End").attribute ("Value").as_double (0.0);
        if (lengthBeats > 0.0)
            result.duration = seconds (lengthBeats);

        // Locators as sections.
        for (const auto& n : doc.select_nodes ("//Locator"))
        {
            const auto locator = n.node();
            const auto time = locator.child ("Time");
            if (! time)
                continue;
            const auto nameValue = locator.child ("Name").attribute ("Value");
            const std::string name = nameValue ? nameValue.value() : "Marker";
            const auto bare = trimmed (name);
            // The trimmed text serves only this test; the full name goes to the section mapping.
            if (bare.empty() || isErrorName (bare))
                continue;
            const double start = seconds (time.attribute ("Value").as_double (0.0));
            if (! std::isfinite (start))
                continue;   // a time that is not a number has no place on the timeline
            auto mapping = mapMarkerToSectionType (name);
            result.sections.push_back ({ std::move (mapping.cleanName), std::move (mapping.type), start, 0.0 });
        }

        auto& sections = result.sections;
        // Each duration is the gap to the next start, so sorting has to come first. Of two
        // locators at one time, the earlier in the document gets duration 0.
        std::stable_sort (sections.begin(), sections.end(), [] (const auto& a, const auto& b) { return a.startTime < b.startTime; });
        for (std::size_t i = 0; i < sections.size(); ++i)
        {
            // The last section runs to the end of the set, but for at least 1 s: in a set of 180
            // s, a start at 170 gives 10 and a start at 200 gives 1. Without a known length it
            // gets 8 s.
            if (i + 1 < sections.size())
                sections[i].duration = sections[i + 1].startTime - sections[i].startTime;
            else
                sections[i].duration = result.duration > 0.0 ? std::max (result.duration - sections[i].startTime, 1.0) : 8.0;
        }
        return result;
    }
}
