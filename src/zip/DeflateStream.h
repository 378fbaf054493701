// DeflateStream: one raw deflate stream that ZlibZip keeps from entry to entry, so that an entry
// costs a reset instead of a fresh quarter megabyte of compressor state.
#pragma once

#include <memory>
#include <minizip/zip.h>

class DeflateStream {
public:
    DeflateStream() = default;
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // Makes the stream ready for a new entry at level 1..9 (or -1, zlib's default).
    // Returns Z_OK or zlib's error code.
    int Begin(int level);

    // Compresses size bytes and writes every filled output block into the entry open in archive.
    // Returns 0, zlib's error code, or minizip's code of the failed write.
    int Write(zipFile archive, const char* data, unsigned size);

    // Writes the rest of the compressed data of the entry. Returns as Write does.
    int Finish(zipFile archive);

private:
    int Pump(zipFile archive, int flush);

    z_stream Stream{};
    bool Initialised = false;
    int Level = 0;
    std::unique_ptr<char[]> Output;
};
