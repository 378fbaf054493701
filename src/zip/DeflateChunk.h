// DeflateChunk: deflates whole buffers with libdeflate, one compressor per level, for one thread.
// A buffer that is one piece of a longer entry is made joinable, so the pieces of a large file,
// deflated apart on several cores, join into the one deflate stream of its entry.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

struct libdeflate_compressor;
struct z_stream_s;

class DeflateChunk {
public:
    DeflateChunk();
    ~DeflateChunk();
    DeflateChunk(const DeflateChunk&) = delete;
    DeflateChunk& operator=(const DeflateChunk&) = delete;

    // Deflates size bytes at level 1..9 into out as raw deflate data. With last false the data
    // ends without a final block, on a byte boundary (as zlib's full flush leaves it), so that the
    // next piece's data can follow it directly. Returns false when memory or libdeflate fails.
    bool Deflate(const char* data, std::size_t size, int level, bool last, std::vector<char>& out);

private:
    bool MakeJoinable(std::vector<char>& out);

    std::array<libdeflate_compressor*, 10> Compressors{};
    z_stream_s* Inflater = nullptr;  // reads a piece back to find where its final block begins
    std::vector<char> Scratch;
};
