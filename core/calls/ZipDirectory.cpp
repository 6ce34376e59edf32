/*
 * Lists the entries of a ZIP archive through a read callback, without unpacking anything. The
 * search from the tail finds the end record, which gives the entry count and the directory offset;
 * that offset is checked and perhaps corrected, and the directory is then walked record by record
 * through a sliding buffer. Names are decoded on the way. A failed read gives no result at all,
 * while a walk that reaches the end of the archive or the size limit keeps the entries gathered so
 * far.
 */
#include "core/calls/ZipDirectory.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvantix::storage
{
    namespace
    {
        constexpr std::uint32_t kEndSignature = 0x06054b50;
        constexpr std::uint32_t kRecordSignature = 0x02014b50;
        constexpr std::int64_t kSearchSpan = 0x100000;
        // Smallest refill of the directory buffer, 1 MiB, so that many short records share one
        // call to the callback.
        constexpr std::size_t kChunk = 1u << 20;

        // Code page 850, bytes 0x80 to 0xFF.
        constexpr std::array<char16_t, 128> kCp850 { {
            0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
            0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
            0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
            0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
            0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
            0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
            0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
            0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
            0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
            0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
            0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
            0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
            0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
            0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
            0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
            0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,        } };

        // ZIP numbers are little-endian: the bytes 34 12 give 0x1234, whatever the byte order of
        // the machine.
        std::uint16_t u16 (const std::uint8_t* p) { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }
        std::uint32_t u32 (const std::uint8_t* p)
        {
            // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more
            // shifted by 24 would not fit.
            return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8) | (static_cast<std::uint32_t> (p[2]) << 16)
                   | (static_cast<std::uint32_t> (p[3]) << 24);
        }

        // Strict check that decides between UTF-8 and code page 850, so a loose match here would
        // garble old names. Plain ASCII passes, as does an empty range.
        bool wellFormedUtf8 (const std::uint8_t* s, std::size_t n)
        {
            for (std::size_t i = 0; i < n;)
            {
                const auto c = s[i];
                if (c < 0x80)
                {
                    ++i;
                    continue;
                }
                std::size_t len = 0;
                std::uint8_t lo = 0x80, hi = 0xBF;   // bounds of the second byte
                // C0 and C1 are left out because they could only start overlong forms, and a stray
                // continuation byte ends in the final else. The narrowed bounds do the same work
                // for longer forms: E0 80 80 fails because its second byte is below A0.
                if (c >= 0xC2 && c <= 0xDF) len = 2;
                else if (c == 0xE0) { len = 3; lo = 0xA0; }
                else if (c >= 0xE1 && c <= 0xEC) len = 3;
                else if (c == 0xED) { len = 3; hi = 0x9F; }   // no surrogates
                else if (c >= 0xEE && c <= 0xEF) len = 3;
                else if (c == 0xF0) { len = 4; lo = 0x90; }
                else if (c >= 0xF1 && c <= 0xF3) len = 4;
                else if (c == 0xF4) { len = 4; hi = 0x8F; }   // nothing above U+10FFFF
                else return false;

                // Must come before the continuation bytes are looked at: a sequence cut off by the
                // end of the name is rejected, not read past.
                if (i + len > n)
                    return false;
                if (s[i + 1] < lo || s[i + 1] > hi)
                    return false;
                for (std::size_t k = 2; k < len; ++k)
                    if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                        return false;
                i += len;
            }
            return true;
        }

        // Handles one 16-bit code point, so three bytes are the most it writes: 0x00E9 becomes C3
        // A9 and 0x2591 becomes E2 96 91. It does not join surrogate pairs, and the table holds no
        // surrogates.
        void appendUtf8 (std::string& out, char16_t cp)
        {
            if (cp < 0x80)
            {
                out += static_cast<char> (cp);
            }
            else if (cp < 0x800)
            {
                out += static_cast<char> (0xC0 | (cp >> 6));
                out += static_cast<char> (0x80 | (cp & 0x3F));
            }
            else
            {
                out += static_cast<char> (0xE0 | (cp >> 12));
                out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char> (0x80 | (cp & 0x3F));
            }
        }

        /** Reads the directory in chunks as the walk reaches them. */
        class Chunks
        {
        public:
            Chunks (const LectorDeZip& r, std::uint64_t end) : read (r), archiveEnd (end) {}

            /** The bytes [offset, offset + length), or null when they lie past the end or the read fails. */
            const std::uint8_t* at (std::uint64_t offset, std::size_t length)
            {
                // The order of the tests matters: once offset is known not to exceed archiveEnd,
                // the subtraction cannot wrap, whereas offset + length could.
                if (offset > archiveEnd || length > archiveEnd - offset)
                    return nullptr;
                // Refill unless the whole range is already buffered. A range that straddles the
                // end of the buffer is read again from its own start, so the caller gets it in one
                // piece.
                if (offset < bufferStart || offset + length > bufferStart + buffer.size())
                {
                    // At least a full chunk, or more when one request is larger, but cut at the
                    // end of the archive so the callback is not asked for bytes beyond it.
                    const auto want = std::min<std::uint64_t> (std::max (length, kChunk), archiveEnd - offset);
                    buffer.resize (static_cast<std::size_t> (want));
                    bufferStart = offset;
                    if (! read (offset, buffer.size(), buffer.data()))
                    {
                        // Dropping the buffer keeps half-filled bytes from being served later, and
                        // the flag lets the caller tell a failed read from a range past the end,
                        // since both return null.
                        buffer.clear();
                        failed = true;
                        return nullptr;
                    }
                }
                // The pointer is good only until the next call, which may resize or refill the
                // buffer.
                return buffer.data() + (offset - bufferStart);
            }

            bool failed = false;

        private:
            // Held by reference, so the callback has to outlive this object.
            const LectorDeZip& read;
            std::uint64_t archiveEnd;
            std::vector<std::uint8_t> buffer;
            std::uint64_t bufferStart = 0;
        };

        bool signatureAt (const LectorDeZip& read, std::uint64_t offset, std::uint64_t size, std::uint32_t signature)
        {
            // The range is tested first, so a wild offset counts as no match and causes no read.
            if (offset + 4 > size)
                return false;
            std::uint8_t b[4];
            return read (offset, 4, b) && u32 (b) == signature;
        }

        /** Where the end record starts: the search walks 22-byte windows down from the end of
            the archive, each also seeing the 3 bytes above it, and takes the lowest match in
            the first window that has one. The whole searched tail is read at once. */
        std::optional<std::int64_t> findEndRecord (const LectorDeZip& read, std::int64_t size)
        {
            const std::int64_t floor = size > kSearchSpan ? size - kSearchSpan : 0;
            std::vector<std::int64_t> starts;
            // A file of 100 bytes gives the starts 78, 56, 34, 12 and 0. The step to 0 below 23
            // keeps the start from going negative, and a file shorter than 22 bytes gets the
            // single start 0.
            for (std::int64_t s = std::max<std::int64_t> (size - 22, 0);; s = s < 23 ? 0 : s - 22)
            {
                starts.push_back (s);
                if (s <= floor)
                    break;
            }

            // The starts descend, so the last one is the lowest and one read from there covers
            // every window. It may lie up to 21 bytes below the floor.
            const auto low = starts.back();
            std::vector<std::uint8_t> tail (static_cast<std::size_t> (size - low));
            if (! read (static_cast<std::uint64_t> (low), tail.size(), tail.data()))
                return std::nullopt;

            for (const auto s : starts)
            {
                const auto from = static_cast<std::size_t> (s - low);
                // 25 is the 22 starts of a window plus the 3 more bytes that a signature beginning
                // at its last position needs. At the end of the archive fewer remain, and the
                // loop's second condition then stops it early.
                const auto available = std::min<std::size_t> (25, tail.size() - from);
                for (std::size_t off = 0; off < 22 && off + 4 <= available; ++off)
                    if (u32 (tail.data() + from + off) == kEndSignature)
                        return s + static_cast<std::int64_t> (off);
            }
            return std::nullopt;
        }
    }

    std::string nombreDeEntradaDelZip (const std::vector<std::uint8_t>& bytes, bool)
    {
        const auto zero = std::find (bytes.begin(), bytes.end(), std::uint8_t (0));
        const auto n = static_cast<std::size_t> (zero - bytes.begin());
        if (n == 0)
            return {};
        // Returned byte for byte, so pure ASCII names take this way too.
        if (wellFormedUtf8 (bytes.data(), n))
            return std::string (reinterpret_cast<const char*> (bytes.data()), n);

        std::string out;
        // Only a first guess at the size: the box-drawing characters take three bytes each, and
        // the string grows if needed.
        out.reserve (n * 2);
        // Bytes below 0x80 are ASCII in both encodings; the others index the table from 0x80. A
        // lone 82 is not UTF-8, so it looks up entry 2, 0x00E9, and comes out as é.
        for (std::size_t i = 0; i < n; ++i)
            appendUtf8 (out, bytes[i] < 0x80 ? char16_t (bytes[i]) : kCp850[bytes[i] - 0x80]);
        return out;
    }

    std::optional<std::vector<EntradaDelZip>> entradasDelZip (const LectorDeZip& read, std::int64_t tamanoDelArchivo)
    {
        // Calling an empty std::function would throw, so a missing callback is turned away here,
        // as is a size that would not survive the cast to unsigned.
        if (tamanoDelArchivo <= 0 || ! read)
            return std::nullopt;
        const auto size = static_cast<std::uint64_t> (tamanoDelArchivo);

        const auto end = findEndRecord (read, tamanoDelArchivo);
        // The signature can match in the last bytes of the file, where a full 22-byte record no
        // longer fits.
        if (! end || static_cast<std::uint64_t> (*end) + 22 > size)
            return std::nullopt;
        std::uint8_t record[22];
        if (! read (static_cast<std::uint64_t> (*end), sizeof (record), record))
            return std::nullopt;
        const auto count = u16 (record + 10);
        // Kept in 64 bits so that the sums made from it below cannot wrap.
        const std::uint64_t stored = u32 (record + 16);

        std::uint64_t start = stored;
        // Below 4 the subtraction would wrap. With a stored offset of 1004 and a record that
        // begins at 1000, the first test fails, the second matches and start becomes 1000. The
        // stored value wins when it matches, and stays when neither does.
        if (stored >= 4)
        {
            if (signatureAt (read, stored, size, kRecordSignature))
                start = stored;
            else if (signatureAt (read, stored - 4, size, kRecordSignature))
                start = stored - 4;   // some writers store the offset 4 bytes too high
        }
        if (start >= size)
            return std::nullopt;   // ZIP64's 0xFFFFFFFF lands here

        std::vector<EntradaDelZip> entries;
        Chunks chunks (read, size);
        std::uint64_t pos = start;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            // Measured from the start of the directory and tested before each record; passing the
            // limit ends the list without discarding it.
            if (pos - start > kMaxDirectoryBytes)
                break;
            const auto* fixed = chunks.at (pos, 46);
            if (fixed == nullptr)
                break;
            // All fixed fields are taken out before the name is requested, because that request
            // may refill the buffer and leave this pointer dangling.
            const std::uint16_t nameLength = u16 (fixed + 28), extraLength = u16 (fixed + 30), commentLength = u16 (fixed + 32);

            EntradaDelZip e;
            const auto flags = u16 (fixed + 8);
            e.banderaUtf8 = (flags & 0x0800) != 0;
            e.metodo = u16 (fixed + 10);
            e.tamanoComprimido = u32 (fixed + 20);
            e.tamano = u32 (fixed + 24);
            e.atributosExternos = u32 (fixed + 38);
            e.desplazamientoLocal = u32 (fixed + 42);

            const auto* name = chunks.at (pos + 46, nameLength);
            if (name == nullptr && nameLength > 0)
                break;
            e.nombre = nombreDeEntradaDelZip (std::vector<std::uint8_t> (name, name + nameLength), e.banderaUtf8);
            entries.push_back (std::move (e));
            // Extra field and comment are stepped over without being looked at. A record with an
            // 8-byte name and neither of them advances pos by 54.
            pos += 46u + nameLength + extraLength + commentLength;
        }
        if (chunks.failed)
            return std::nullopt;   // a read that fails is a damaged archive, as in one whole read
        return entries;
    }
}
