#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvantix::files
{
/** A new file written in large pieces whose way to the disk starts as each piece is written,
    so that the flush before the rename waits for the last piece only, not for the whole file.
    Any thread, one at a time. */
class WritebackFile
{
public:
    /** Creates or empties the file (mode 0666 cut by the umask). */
    explicit WritebackFile (const std::string& path);
    /** Without finish(): closed unflushed; the caller removes what is left. */
    ~WritebackFile();
    WritebackFile (const WritebackFile&) = delete;
    WritebackFile& operator= (const WritebackFile&) = delete;

    bool openedOk() const noexcept { return fd >= 0; }
    /** False once any write failed (the disk full, a closed descriptor). */
    bool write (const void* data, size_t size);
    bool seek (uint64_t position);
    uint64_t position() const noexcept { return filePosition + buffer.size(); }
    /** Writes what is held, flushes the file to disk (fsync) and closes it; false on any failure. */
    bool finish();

private:
    bool drain();
    int fd = -1;
    bool failed = false;
    std::vector<unsigned char> buffer;
    uint64_t filePosition = 0;   // where the descriptor stands
    uint64_t handedToDisk = 0;   // bytes whose writeback was started
};
} // namespace corvantix::files
