/*
 * Unpacks an archive into a newly named folder below the given temporary folder. What the archive
 * declares is checked first, then the entries are written one by one in the order of its central
 * directory. Two readers look at the same archive: entradasDelZip gives names, sizes and offsets,
 * while juce::ZipFile is compared with it and gives the file times. The directory reading, the
 * ZIP64 check and the entry writer share one input stream, so each seeks before it reads. A
 * refusal inside extraerZip's try block travels as a Failure and ends as the error text of the
 * result.
 */
#include "storage/ZipExtraction.h"

#include "storage/FileMove.h"
#include "storage/StorageRoot.h"
#include "storage/TransferLimits.h"
#include "core/calls/ZipDirectory.h"
#include "platform/linux/RegularFile.h"
#include "platform/linux/SystemServices.h"
#include "platform/json/Utf8Text.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace corvantix::storage
{
namespace
{
// The catch in extraerZip handles this type alone, so a helper called from its try block has to
// report a refusal by throwing this.
struct Failure
{
    juce::String message;
};

// Zip fields are little-endian and may lie at odd addresses, so they are put together byte by
// byte: 0x34 0x12 gives 0x1234.
std::uint16_t u16 (const std::uint8_t* p) { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }
// The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted by
// 24, would reach the sign bit.
std::uint32_t u32 (const std::uint8_t* p) { return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24); }

// All or nothing: a short read counts as failure, although out may then be partly filled. The call
// moves the position of the shared stream.
bool readAt (juce::FileInputStream& in, std::uint64_t offset, std::size_t length, std::uint8_t* out)
{
    // The stream takes its count as an int, so a length above the largest int is refused before
    // the cast.
    if (length > 2147483647u || ! in.setPosition ((juce::int64) offset))
        return false;
    return in.read (out, (int) length) == (int) length;
}

/** A ZIP64 archive carries a locator 20 bytes before its end record, or entries whose sizes or
    offsets are the 0xFFFFFFFF marker. */
bool usaZip64 (juce::FileInputStream& in, const std::vector<EntradaDelZip>& entries)
{
    for (const auto& e : entries)
        if (e.tamano == 0xFFFFFFFFu || e.tamanoComprimido == 0xFFFFFFFFu || e.desplazamientoLocal == 0xFFFFFFFFu)
            return true;
    const auto size = in.getTotalLength();
    // The end record has 22 bytes and a comment of at most 65535, and the locator takes 20 more,
    // so this window reaches both wherever they are. A shorter archive is read whole.
    const auto span = (juce::int64) juce::jmin<juce::int64> (size, 65535 + 22 + 20);
    std::vector<std::uint8_t> tail ((size_t) span);
    if (! readAt (in, (std::uint64_t) (size - span), tail.size(), tail.data()))
        return false;
    // Goes backwards from the last place where 22 bytes fit, so the signature nearest the end
    // decides. A tail of 100 bytes starts at 78; one under 22 bytes starts below zero and skips
    // the loop. The test for i >= 20 keeps the locator read inside the buffer.
    for (auto i = (std::int64_t) tail.size() - 22; i >= 0; --i)
        if (u32 (tail.data() + i) == 0x06054b50u)
            return i >= 20 && u32 (tail.data() + i - 20) == 0x07064b50u;
    return false;
}

// Writes one entry to a temporary file and renames it to target once its size has proved right, so
// target never shows half an entry. Sizes and method come from the central directory; the local
// header serves for its signature, the encryption flag and the lengths of its variable fields.
void escribirEntrada (juce::FileInputStream& in, const EntradaDelZip& e, const juce::File& target, const std::atomic<bool>& stop)
{
    std::uint8_t local[30];
    if (! readAt (in, e.desplazamientoLocal, sizeof (local), local) || u32 (local) != 0x04034b50u)
        throw Failure { "Failed to open the zip file for reading" };
    if ((u16 (local + 6) & 1u) != 0)
        throw Failure { "Entry " + corvantix::json::textFromUtf8Checked (e.nombre) + " is encrypted" };
    // The local header's own lengths are used because its extra field may differ from the central
    // one. With offset 100, a name of 5 bytes and an extra field of 28, the data starts at 163.
    const std::uint64_t dataStart = (std::uint64_t) e.desplazamientoLocal + 30u + u16 (local + 26) + u16 (local + 28);
    // Method 0 is stored and 8 is deflate.
    if (e.metodo != 0 && e.metodo != 8)
        throw Failure { "Unsupported compression method " + juce::String (e.metodo) + " for entry " + corvantix::json::textFromUtf8Checked (e.nombre) };

    const auto temporary = files::temporaryBeside (target);
    {
        // The enclosing block ends this stream's life before the rename, so the file is closed by
        // the time it takes the target's name.
        juce::FileOutputStream out (temporary, 16384);
        if (! out.openedOk())
            throw Failure { "Failed to write to target file: " + target.getFullPathName() };

        std::vector<std::uint8_t> input (1 << 16), output (1 << 16);
        std::uint64_t remainingIn = e.tamanoComprimido, written = 0;
        if (! in.setPosition ((juce::int64) dataStart) || (e.metodo == 0 && e.tamanoComprimido != e.tamano))
        {
            temporary.deleteFile();
            throw Failure { "Failed to open the zip file for reading" };
        }

        bool failed = false;
        if (e.metodo == 0)
        {
            while (remainingIn > 0 && ! failed)
            {
                // 150000 stored bytes are copied as 65536, 65536 and 18928.
                const auto want = (int) juce::jmin<std::uint64_t> (input.size(), remainingIn);
                const int got = in.read (input.data(), want);
                failed = stop.load (std::memory_order_acquire) || got != want || ! out.write (input.data(), (size_t) got);
                // The clamp keeps a negative count from becoming a huge unsigned one.
                remainingIn -= (std::uint64_t) juce::jmax (0, got);
                written += (std::uint64_t) juce::jmax (0, got);
            }
        }
        else
        {
            z_stream z {};
            // Negative window bits select raw deflate, since zip entries carry no zlib header or
            // trailer. From here the loop leaves by break and not by throw, so that inflateEnd is
            // reached.
            if (inflateInit2 (&z, -MAX_WBITS) != Z_OK)
                throw Failure { "Failed to open the zip file for reading" };
            int rc = Z_OK;
            while (rc != Z_STREAM_END && ! failed)
            {
                if (stop.load (std::memory_order_acquire))
                {
                    failed = true;
                    break;
                }
                if (z.avail_in == 0)
                {
                    const auto want = (int) juce::jmin<std::uint64_t> (input.size(), remainingIn);
                    // Once the declared compressed bytes are used up want is 0, which keeps the
                    // reading out of the entry that follows.
                    const int got = want > 0 ? in.read (input.data(), want) : 0;
                    if (got <= 0)
                    {
                        failed = true;   // the compressed data ended before the stream did
                        break;
                    }
                    remainingIn -= (std::uint64_t) got;
                    z.next_in = input.data();
                    z.avail_in = (uInt) got;
                }
                z.next_out = output.data();
                z.avail_out = (uInt) output.size();
                rc = inflate (&z, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END)
                {
                    failed = true;
                    break;
                }
                // The output buffer is offered empty on each pass, so with 1000 bytes left over
                // 64536 were produced.
                const auto produced = output.size() - z.avail_out;
                written += produced;
                // Never past the declared size: an entry that lies about it is refused.
                failed = written > e.tamano || ! out.write (output.data(), produced);
            }
            inflateEnd (&z);
        }
        // Buffered bytes are pushed out before the status is read, so a failure of the last write
        // is seen too.
        out.flush();
        // The size must match exactly: a stream that ends properly after 90 of 100 declared bytes
        // leaves failed false and is still refused here.
        if (failed || written != e.tamano || out.getStatus().failed())
        {
            temporary.deleteFile();
            throw Failure { "Failed to write to target file: " + target.getFullPathName() };
        }
    }
    // A later entry of the same name replaces the earlier one in one step.
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        throw Failure { "Failed to write to target file: " + target.getFullPathName() };
    }
}
} // namespace

// Compares whole pieces, so "a/../b" and "a\..\b" are refused while "a..b" passes. A colon in
// second place, as in "C:x", counts as absolute. An empty name is accepted here; extraerZip skips
// it beforehand.
bool nombreDelZipAceptable (const juce::String& name)
{
    if (name.startsWithChar ('/') || name.startsWithChar ('\\') || (name.length() >= 2 && name[1] == ':'))
        return false;
    for (const auto& piece : juce::StringArray::fromTokens (name, "/\\", {}))
        if (piece == "..")
            return false;
    return true;
}

ResultadoDelZip extraerZip (const juce::File& archive, const juce::String& pagePath, const juce::File& tmpFolder, const std::atomic<bool>& stop,
                            const AvisoDelZip& progress, limits::Archivo limites)
{
    ResultadoDelZip r;
    if (! files::isRegularFile (archive))
    {
        r.error = "Archivo ZIP no encontrado: " + pagePath;
        return r;
    }

    juce::ZipFile zip (archive);
    juce::FileInputStream in (archive);
    std::optional<std::vector<EntradaDelZip>> list;
    if (in.openedOk())
        list = entradasDelZip ([&in] (std::uint64_t offset, std::size_t length, std::uint8_t* out) { return readAt (in, offset, length, out); },
                               in.getTotalLength());
    // The order matters: usaZip64 gets the list only after it is known to exist.
    if (zip.getNumEntries() == 0 || ! list || list->empty() || usaZip64 (in, *list))
    {
        r.error = juce::String::fromUTF8 (zipVacioODanado);
        return r;
    }

    // The destination goes into the result before any entry is tried, so a failed result still
    // tells where the earlier files lie.
    r.destination = tmpFolder.getChildFile ("unzip-" + juce::Uuid().toString());
    r.destination.createDirectory();
    std::size_t longest = 0;
    for (const auto& e : *list)
        longest = std::max (longest, e.nombre.size());
    const auto destPath = rutaConPrefijoDeWindows (r.destination.getFullPathName().toStdString());
    const juce::File dest (corvantix::json::textFromUtf8Checked (destPath));

    juce::int64 written = 0;
    try
    {
        // Too many entries are refused before the loop over them; the content is passed as 0
        // because it is not summed yet. A limit of 0 or less turns this early check off.
        if (limites.maxEntradas > 0 && (juce::int64) list->size() > limites.maxEntradas)
            throw Failure { limits::archivoExcesivo (archive.getSize(), (juce::int64) list->size(), 0, limites) };
        // The two lists are paired by index below, here for the sizes and later for the times, so
        // their counts have to agree first.
        if ((size_t) zip.getNumEntries() != list->size())
            throw Failure { juce::String::fromUTF8 (zipVacioODanado) };
        std::uint64_t declared = 0;
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            const auto* z = zip.getEntry (i);
            if (z == nullptr || (std::uint64_t) z->uncompressedSize != (*list)[(size_t) i].tamano)
                throw Failure { juce::String::fromUTF8 (zipVacioODanado) };
            declared += (*list)[(size_t) i].tamano;
        }
        // What the archive declares is all it may write (each entry is held to its size): a
        // bomb or a flood of entries is refused before the first byte.
        if (const auto excess = limits::archivoExcesivo (archive.getSize(), (juce::int64) list->size(), (juce::int64) declared, limites); excess.isNotEmpty())
            throw Failure { excess };
        const auto space = mac::espacioEnDisco (dest.getFullPathName().toStdString());
        // When the free space cannot be found out, the extraction goes on without this check.
        if (space.ok && declared > (std::uint64_t) space.libresBytes)
            throw Failure { "not enough free space: the archive holds " + juce::String ((juce::int64) declared) + " bytes" };

        for (size_t i = 0; i < list->size(); ++i)
        {
            const auto& e = (*list)[i];
            // Reports the entries before this one, skipped ones included. Three entries give 1 and
            // 2 here and 3 after the loop.
            if (progress && i > 0)
                progress ((int) i, (int) list->size(), written);
            if (esEnlaceDelZip (e.atributosExternos))
                continue;
            const auto name = corvantix::json::textFromUtf8Checked (e.nombre);
            if (name.isEmpty())
                continue;
            // getChildFile resolves the name, so the resulting path is tested as well as the text
            // of the name.
            const auto target = dest.getChildFile (name);
            if (! nombreDelZipAceptable (name) || ! target.isAChildOf (dest))
                throw Failure { "Entry " + name + " is outside the target directory" };
            if (name.endsWithChar ('/') || name.endsWithChar ('\\'))
            {
                const auto made = target.createDirectory();
                if (made.failed())
                    throw Failure { made.getErrorMessage() };
                continue;
            }
            // An archive may list a file without, or ahead of, an entry for its folder, so the
            // parent is made on demand.
            const auto parent = target.getParentDirectory();
            if (! parent.isDirectory() && parent.createDirectory().failed())
                throw Failure { "Failed to create target folder: " + parent.getFullPathName() };
            // After "a/b" has made "a" a folder, an entry named "a" cannot become a file.
            if (target.isDirectory())
                throw Failure { "Failed to write to target file: " + target.getFullPathName() };
            escribirEntrada (in, e, target, stop);
            // The declared size can be added because escribirEntrada throws unless it wrote
            // exactly that much.
            written += e.tamano;
            const auto time = zip.getEntry ((int) i)->fileTime;
            // The times are set last, since writing the content would change them again.
            target.setCreationTime (time);
            target.setLastModificationTime (time);
            target.setLastAccessTime (time);
        }
    }
    catch (const Failure& f)
    {
        r.error = "Error descomprimiendo ZIP: " + f.message;
        return r;
    }

    if (progress)
        progress ((int) list->size(), (int) list->size(), written);
    // Listing the disk gives one path for a repeated name and leaves out folders and skipped
    // links.
    for (const auto& entry : juce::RangedDirectoryIterator (r.destination, true, "*", juce::File::findFiles))
        r.paths.add (entry.getFile().getFullPathName());
    r.ok = true;
    return r;
}
} // namespace corvantix::storage
