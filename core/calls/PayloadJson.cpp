#include "core/calls/PayloadJson.h"

#include <new>
#include <utility>
#include <vector>

namespace corvantix::cloud
{
    namespace
    {
        using Json = nlohmann::json;

        /** Builds the document as the library's own builder does (the last of a repeated key
            wins, every number keeps its kind, a parse error is thrown as it is raised, no
            recursion at any depth), but keeps the reader's long strings instead of copying them. */
        class MovingBuilder
        {
        public:
            using number_integer_t = Json::number_integer_t;
            using number_unsigned_t = Json::number_unsigned_t;
            using number_float_t = Json::number_float_t;
            using string_t = Json::string_t;
            using binary_t = Json::binary_t;

            MovingBuilder (Json& r, std::size_t textBytes) : root (r), room (textBytes) {}

            bool null() { return put (nullptr); }
            bool boolean (bool b) { return put (b); }
            bool number_integer (number_integer_t v) { return put (v); }
            bool number_unsigned (number_unsigned_t v) { return put (v); }
            bool number_float (number_float_t v, const string_t&) { return put (v); }
            bool binary (binary_t& b) { return put (Json (std::move (b))); }

            bool string (string_t& s)
            {
                // A short one is copied, so the reader keeps the room it has grown.
                if (s.size() >= kKeptFrom)
                    return put (Json (std::move (s)));
                return put (Json (s));
            }

            bool start_object (std::size_t) { return open (Json::value_t::object); }
            bool start_array (std::size_t) { return open (Json::value_t::array); }
            bool end_object() { return close(); }
            bool end_array() { return close(); }

            bool key (string_t& k)
            {
                makeRoom (k);
                member = &(*opened.back())[k];
                return true;
            }

            template <class Exception>
            bool parse_error (std::size_t, const std::string&, const Exception& e)
            {
                throw e;
            }

        private:
            static constexpr std::size_t kKeptFrom = 4096;

            /** The reader grows the buffer it reads each string into a character at a time;
                room for the longest string the text can hold, made once at its first key,
                spares the copies of every doubling of a long one. Only the pages a string
                fills are touched. */
            void makeRoom (string_t& buffer)
            {
                if (room < kKeptFrom)
                    return;
                try
                {
                    buffer.reserve (room);
                }
                catch (const std::bad_alloc&)
                {
                    // Only a saving: the reader grows the buffer as it did.
                }
                room = 0;
            }

            Json* place (Json&& v)
            {
                if (opened.empty())
                {
                    root = std::move (v);
                    return &root;
                }
                if (opened.back()->is_array())
                {
                    opened.back()->get_ref<Json::array_t&>().push_back (std::move (v));
                    return &opened.back()->get_ref<Json::array_t&>().back();
                }
                *member = std::move (v);
                return member;
            }

            bool put (Json&& v)
            {
                place (std::move (v));
                return true;
            }

            bool open (Json::value_t kind)
            {
                opened.push_back (place (Json (kind)));
                return true;
            }

            bool close()
            {
                opened.pop_back();
                return true;
            }

            Json& root;
            std::vector<Json*> opened;
            Json* member = nullptr;
            std::size_t room;
        };
    }

    nlohmann::json parsePayloadJson (std::string_view text)
    {
        Json result;
        MovingBuilder builder (result, text.size());
        Json::sax_parse (text.data(), text.data() + text.size(), &builder, Json::input_format_t::json, true, false);
        return result;
    }
}
