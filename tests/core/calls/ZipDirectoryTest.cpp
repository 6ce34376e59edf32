/*
 * Checks the reading of a ZIP file's central directory and the decoding of its entry names. The
 * parser pulls bytes through a reader callback, here backed by a buffer or by a generated pattern.
 * Sample archives come from Python's zipfile and Info-ZIP, whose own listings serve as the
 * reference. Other tests alter the end record of such an archive, from which the directory is
 * located.
 */
#include "core/calls/ZipDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace corvantix::storage;
using Bytes = std::vector<std::uint8_t>;

namespace
{
    // Returns what the command writes to standard output. The exit status is dropped, so a failure
    // has to show in the text itself.
    std::string run (const std::string& command)
    {
        std::string out;
        if (auto* pipe = popen (command.c_str(), "r"))
        {
            char buffer[4096];
            std::size_t n;
            while ((n = fread (buffer, 1, sizeof (buffer), pipe)) > 0)
                out.append (buffer, n);
            pclose (pipe);
        }
        return out;
    }

    Bytes readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return Bytes (std::istreambuf_iterator<char> (in), {});
    }

    // The reader holds the buffer by reference, so the bytes must outlive it.
    LectorDeZip overBytes (const Bytes& bytes, std::uint64_t* requested = nullptr)
    {
        return [&bytes, requested] (std::uint64_t offset, std::size_t length, std::uint8_t* out) {
            if (requested != nullptr)
                *requested += length;
            // Subtracts rather than adds: offset + length could wrap around for a huge offset,
            // while size - offset cannot once the first test has passed.
            if (offset > bytes.size() || length > bytes.size() - offset)
                return false;
            std::memcpy (out, bytes.data() + offset, length);
            return true;
        };
    }

    std::optional<std::vector<EntradaDelZip>> entries (const Bytes& bytes)
    {
        return entradasDelZip (overBytes (bytes), static_cast<std::int64_t> (bytes.size()));
    }

    // Writes the low byte first, as ZIP stores its numbers: 0x01020304 becomes 04 03 02 01.
    void patchU32 (Bytes& b, std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (v >> (8 * i));
    }

    // Searches backwards from the last place the 22-byte end record can start. In mixed the
    // 12-byte comment puts it at size - 34. The buffer must contain a record, as finding one is
    // what ends the loop.
    std::size_t endRecord (const Bytes& b)
    {
        for (std::size_t i = b.size() - 22;; --i)
            if (b[i] == 0x50 && b[i + 1] == 0x4b && b[i + 2] == 5 && b[i + 3] == 6)
                return i;
    }

    // Archives made by Python's zipfile: UTF-8 names (which it flags), a name stored in code
    // page 850 as DOS-era tools write it, a deflated entry, a folder, a symbolic link, a
    // comment. It also lists what zipfile itself reads from them.
    const char* kMaker = R"PY(
import json, sys, zipfile
out = sys.argv[1]
path = out + '/mixed.zip'
with zipfile.ZipFile(path, 'w') as z:
    z.comment = b'set of songs'
    z.writestr('Set/', b'')
    z.writestr(zipfile.ZipInfo('Set/Canci_n.wav'), b'RIFF' * 10)
    z.writestr('Set/Se\u00f1al/Caf\u00e9 \u266b.wav', b'x' * 1000, compress_type=zipfile.ZIP_DEFLATED)
    link = zipfile.ZipInfo('Set/link')
    link.external_attr = (0o120777 << 16)
    z.writestr(link, b'Canci_n.wav')
    z.writestr('Set/plain.flac', b'fLaC')
data = bytearray(open(path, 'rb').read())
i = data.find(b'Canci_n.wav')
while i >= 0:
    data[i + 5] = 0xA2   # o acute in code page 850
    i = data.find(b'Canci_n.wav', i + 1)
open(path, 'wb').write(bytes(data))
rows = []
for info in zipfile.ZipFile(path, metadata_encoding='cp850').infolist():
    rows.append({'name': info.filename, 'flag': info.flag_bits, 'method': info.compress_type, 'csize': info.compress_size,
                 'size': info.file_size, 'offset': info.header_offset, 'attr': info.external_attr,
                 'raw': list(info.filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp850'))})
print(json.dumps(rows))
)PY";

    // A new fixture is set up for each test, so the archive is made again every time and removed
    // afterwards.
    class ZipDirectory : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = testing::TempDir() + "/zipdir-" + std::to_string (::getpid());
            run ("mkdir -p '" + folder + "'");
            std::ofstream (folder + "/maker.py") << kMaker;
            // The script writes the archive and then prints the listing, so this has to run before
            // mixed is read.
            listing = nlohmann::json::parse (run (std::string (CORVANTIX_PYTHON3) + " '" + folder + "/maker.py' '" + folder + "'"));
            mixed = readFile (folder + "/mixed.zip");
        }

        void TearDown() override { run ("rm -rf '" + folder + "'"); }

        std::string folder;
        nlohmann::json listing;
        Bytes mixed;
    };
}

TEST_F (ZipDirectory, EntriesAsPythonsZipfileReadsThem)
{
    const auto list = entries (mixed);
    ASSERT_TRUE (list);
    ASSERT_EQ (list->size(), listing.size());
    for (std::size_t i = 0; i < list->size(); ++i)
    {
        const auto& e = (*list)[i];
        const auto& p = listing[i];
        EXPECT_EQ (e.nombre, p["name"].get<std::string>());
        EXPECT_EQ (e.banderaUtf8, (p["flag"].get<int>() & 0x800) != 0);
        EXPECT_EQ (e.metodo, p["method"].get<int>());
        EXPECT_EQ (e.tamanoComprimido, p["csize"].get<std::uint32_t>());
        EXPECT_EQ (e.tamano, p["size"].get<std::uint32_t>());
        EXPECT_EQ (e.desplazamientoLocal, p["offset"].get<std::uint32_t>());
        EXPECT_EQ (e.atributosExternos, p["attr"].get<std::uint32_t>());
    }
    // Stored with the single byte 0xA2 and no UTF-8 flag, so the name has to be read as code page
    // 850.
    EXPECT_EQ ((*list)[1].nombre, "Set/Canci\xc3\xb3n.wav");
    EXPECT_FALSE ((*list)[1].banderaUtf8);
    // The upper 16 bits hold the Unix mode; 0o120777 is 0xA1FF, and its top four bits, 0xA, mark a
    // symbolic link.
    EXPECT_EQ ((*list)[3].atributosExternos >> 28, 0xAu);   // the link, for the extractor to skip
}

TEST_F (ZipDirectory, NamesMatchZipinfo)
{
    // zipinfo prints names as stored; each must be the stored bytes of the name we decoded.
    const auto printed = run ("zipinfo -1 '" + folder + "/mixed.zip'");
    std::string expected;
    for (const auto& p : listing)
    {
        for (const auto& b : p["raw"])
            expected += static_cast<char> (b.get<int>());
        expected += '\n';
    }
    EXPECT_EQ (printed, expected);

    // Info-ZIP's own zip stores UTF-8 names as they are; they pass unchanged.
    run ("cd '" + folder + "' && mkdir -p 'Acci\xc3\xb3n' && echo x > 'Acci\xc3\xb3n/Gu\xc3\xad" "a.wav' && zip -qr info.zip 'Acci\xc3\xb3n'");
    const auto info = readFile (folder + "/info.zip");
    const auto list = entries (info);
    ASSERT_TRUE (list);
    std::string ours;
    for (const auto& e : *list)
        ours += e.nombre + "\n";
    EXPECT_EQ (ours, run ("zipinfo -1 '" + folder + "/info.zip'"));
}

TEST (ZipEntryNames, Utf8OrCodePage850)
{
    // A name that is not valid UTF-8 throughout is read as code page 850 as a whole. ED A0 80
    // would be U+D800 and F4 90 80 80 would be U+110000, neither of which UTF-8 may encode. A zero
    // byte ends the name.
    const std::pair<Bytes, std::string> cases[] = {
        { { 'C', 'a', 'n', 'c', 'i', 0xA2, 'n' }, "Canci\xc3\xb3n" },
        { { 'C', 'a', 'n', 'c', 'i', 0xC3, 0xB3, 'n' }, "Canci\xc3\xb3n" },
        { { 0xC3, 0xA9 }, "\xc3\xa9" },                      // valid UTF-8 wins, even if meant as CP850
        { { 'a', 0, 'b' }, "a" },
        { { 0 }, "" },
        { { 0xC0, 0x80 }, "\xe2\x94\x94\xc3\x87" },          // overlong: the whole name is CP850
        { { 0xED, 0xA0, 0x80 }, "\xc3\x9d\xc3\xa1\xc3\x87" },  // surrogate
        { { 0xF4, 0x90, 0x80, 0x80 }, "\xc2\xb6\xc3\x89\xc3\x87\xc3\x87" },  // above U+10FFFF
        { { 0xE2, 0x82 }, "\xc3\x94\xc3\xa9" },              // cut short
        { { 0xF0, 0x9F, 0x8E, 0xB5 }, "\xf0\x9f\x8e\xb5" },
        { { 0xFF, 0xD5 }, "\xc2\xa0\xc4\xb1" },
    };
    for (const auto& [bytes, name] : cases)
        for (const bool flag : { false, true })
            EXPECT_EQ (nombreDeEntradaDelZip (bytes, flag), name);
}

TEST_F (ZipDirectory, EndRecordSearchStopsAfterOneMebibyte)
{
    auto near = mixed;
    // The record already starts 34 bytes before the end, so it is now 1048454 + 34 = 1048488 bytes
    // from it, 88 short of the limit. The added bytes are not counted in the stored comment
    // length, and the archive is still read.
    near.insert (near.end(), (1u << 20) - 22 - 100, 'c');
    EXPECT_TRUE (entries (near));

    auto far = mixed;
    far.insert (far.end(), (1u << 20) + 1, 'c');
    EXPECT_FALSE (entries (far));
    EXPECT_FALSE (entries ({}));
    // One byte less than the smallest end record.
    EXPECT_FALSE (entries (Bytes (21, 0)));
}

TEST_F (ZipDirectory, StoredOffsetsAsWritersGetThemWrong)
{
    const auto eocd = endRecord (mixed);
    // Bytes 16 to 19 hold the directory's offset. The top byte is widened first because a shift by
    // 24 could overflow a signed int.
    const std::uint32_t offset = mixed[eocd + 16] | (mixed[eocd + 17] << 8) | (mixed[eocd + 18] << 16) | (static_cast<std::uint32_t> (mixed[eocd + 19]) << 24);

    auto high = mixed;
    patchU32 (high, eocd + 16, offset + 4);   // 4 bytes too high
    ASSERT_TRUE (entries (high));
    EXPECT_EQ (entries (high)->size(), listing.size());

    auto beyond = mixed;
    patchU32 (beyond, eocd + 16, static_cast<std::uint32_t> (mixed.size()));
    EXPECT_FALSE (entries (beyond));

    auto zip64 = mixed;
    // All ones is the Zip64 mark for an offset kept elsewhere, so the archive is refused.
    patchU32 (zip64, eocd + 16, 0xFFFFFFFFu);
    EXPECT_FALSE (entries (zip64));

    auto counted = mixed;
    counted[eocd + 10] = 0xFF;   // more records promised than present: those that fit
    ASSERT_TRUE (entries (counted));
    EXPECT_GE (entries (counted)->size(), listing.size());

    auto none = mixed;
    // Zero records give an empty list, which differs from the missing list of a refused archive.
    none[eocd + 10] = none[eocd + 11] = 0;
    ASSERT_TRUE (entries (none));
    EXPECT_TRUE (entries (none)->empty());
}

TEST_F (ZipDirectory, Zip64ArchivesAreNotRead)
{
    run ("cd '" + folder + "' && echo hi > a.txt && zip -q -fz z64.zip a.txt");
    EXPECT_FALSE (entries (readFile (folder + "/z64.zip")));
}

TEST (ZipDirectoryBounds, ACraftedOffsetReadsOnlyWhatTheWalkNeeds)
{
    // A 3 GiB archive that is never held: its bytes come from a pattern, its end record
    // promises 65535 records from offset 0.
    constexpr std::uint64_t size = 3ull << 30;
    // With 0x00 a record is just its 46 fixed bytes, so 65535 of them take about 3 MB. With 0xFF
    // its three length fields are 65535 each, so one record spans 46 + 3 * 65535 = 196651 bytes,
    // and the promised total of about 12.9 GB has to be stopped early.
    for (const std::uint8_t fill : { std::uint8_t (0x00), std::uint8_t (0xFF) })
    {
        std::uint64_t requested = 0;
        const LectorDeZip reader = [&] (std::uint64_t offset, std::size_t length, std::uint8_t* out) {
            // Counted before the bounds check, so refused reads add to the total as well.
            requested += length;
            if (offset > size || length > size - offset)
                return false;
            for (std::size_t i = 0; i < length; ++i)
            {
                const auto at = offset + i;
                std::uint8_t b = fill;
                if (at >= size - 22)
                {
                    // The bytes not listed are zero, so the directory offset and the comment
                    // length are 0 while both record counts are 65535.
                    static const std::uint8_t eocd[22] = { 0x50, 0x4b, 5, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF };
                    b = eocd[at - (size - 22)];
                }
                out[i] = b;
            }
            return true;
        };
        const auto list = entradasDelZip (reader, static_cast<std::int64_t> (size));
        ASSERT_TRUE (list);
        EXPECT_GT (list->size(), 0u);
        // The 8 MiB on top of the directory cap leave room for the end record search, which may
        // itself cover 1 MiB.
        EXPECT_LE (requested, kMaxDirectoryBytes + (8u << 20)) << int (fill);
    }
}
