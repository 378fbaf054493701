#include "zip/DeflateChunk.h"

#include <libdeflate.h>
#include <zlib.h>

#include <new>

namespace {
constexpr std::size_t ScratchSize = 256 * 1024;
// An empty stored block's length fields: LEN 0 and its complement.
constexpr unsigned char SyncTail[] = {0x00, 0x00, 0xFF, 0xFF};
}  // namespace

DeflateChunk::DeflateChunk() = default;

DeflateChunk::~DeflateChunk()
{
    for (libdeflate_compressor* compressor : Compressors)
        libdeflate_free_compressor(compressor);
    if (Inflater) {
        inflateEnd(Inflater);
        delete Inflater;
    }
}

bool DeflateChunk::Deflate(const char* data, std::size_t size, int level, bool last,
                           std::vector<char>& out)
{
    if (level < 1 || level > 9)
        return false;
    libdeflate_compressor*& compressor = Compressors[std::size_t(level)];
    if (!compressor)
        compressor = libdeflate_alloc_compressor(level);
    if (!compressor)
        return false;
    out.resize(libdeflate_deflate_compress_bound(compressor, size) + sizeof SyncTail + 1);
    const std::size_t produced = libdeflate_deflate_compress(compressor, data, size, out.data(), out.size());
    if (produced == 0)
        return false;
    out.resize(produced);
    return last || MakeJoinable(out);
}

// libdeflate always marks its last block final. Reading the piece back block by block finds where
// that block begins and where it ends: the final mark is cleared, and an empty stored block after
// it brings the stream to a byte boundary.
bool DeflateChunk::MakeJoinable(std::vector<char>& out)
{
    if (!Inflater) {
        Inflater = new (std::nothrow) z_stream{};
        if (!Inflater)
            return false;
        if (inflateInit2(Inflater, -MAX_WBITS) != Z_OK) {
            delete Inflater;
            Inflater = nullptr;
            return false;
        }
        Scratch.resize(ScratchSize);
    } else if (inflateReset(Inflater) != Z_OK) {
        return false;
    }
    Inflater->next_in = reinterpret_cast<Bytef*>(out.data());
    Inflater->avail_in = uInt(out.size());
    std::size_t lastStart = 0;  // bit position of the block being read
    std::size_t end = 0;        // bit position just after the final block
    for (;;) {
        Inflater->next_out = reinterpret_cast<Bytef*>(Scratch.data());
        Inflater->avail_out = uInt(Scratch.size());
        const int state = inflate(Inflater, Z_BLOCK);
        if (state != Z_OK && state != Z_BUF_ERROR)
            return false;
        // Bit 128: stopped at a block boundary; bit 64: the block just read was the final one;
        // the low bits: bits of the last byte taken that are not yet used.
        const int type = Inflater->data_type;
        if (type & 128) {
            const std::size_t bit = std::size_t(Inflater->total_in) * 8 - std::size_t(type & 7);
            if (type & 64) {
                end = bit;
                break;
            }
            lastStart = bit;
        } else if (state == Z_BUF_ERROR && Inflater->avail_in == 0) {
            return false;  // the data ended inside a block
        }
    }
    out[lastStart / 8] = char(out[lastStart / 8] & ~(1 << (lastStart % 8)));
    // The stored block's three header bits are zeros from the end on; then the byte boundary.
    const std::size_t bytes = (end + 3 + 7) / 8;
    out.resize(bytes, 0);
    out[end / 8] = char(out[end / 8] & ((1 << (end % 8)) - 1));
    for (std::size_t i = end / 8 + 1; i < bytes; ++i)
        out[i] = 0;
    out.insert(out.end(), std::begin(SyncTail), std::end(SyncTail));
    return true;
}
