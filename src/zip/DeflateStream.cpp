/*
 * Compresses entry data through one reused zlib stream and passes the output to minizip block by
 * block. Each entry takes a successful Begin, any number of Write calls, then Finish; the last two
 * only set the input and leave the loop to Pump.
 */
#include "zip/DeflateStream.h"

namespace {
constexpr unsigned OutputSize = 65536;
}

DeflateStream::~DeflateStream()
{
    if (Initialised)
        deflateEnd(&Stream);
}

int DeflateStream::Begin(int level)
{
    // A reset keeps the allocated state and the level, so only a change of level pays for a new
    // setup.
    if (Initialised && level == Level)
        return deflateReset(&Stream);
    if (Initialised) {
        deflateEnd(&Stream);
        Initialised = false;
    }
    if (!Output)
        Output.reset(new char[OutputSize]);
    Stream = z_stream{};
    // Negative window bits: raw deflate data, the form a zip entry holds.
    const int result = deflateInit2(&Stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK)
        return result;
    // Set only after success, so a failed setup leaves nothing for the destructor to end.
    Initialised = true;
    Level = level;
    return Z_OK;
}

int DeflateStream::Write(zipFile archive, const char* data, unsigned size)
{
    Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    Stream.avail_in = size;
    return Pump(archive, Z_NO_FLUSH);
}

int DeflateStream::Finish(zipFile archive)
{
    Stream.next_in = nullptr;
    Stream.avail_in = 0;
    return Pump(archive, Z_FINISH);
}

int DeflateStream::Pump(zipFile archive, int flush)
{
    for (;;) {
        Stream.next_out = reinterpret_cast<Bytef*>(Output.get());
        Stream.avail_out = OutputSize;
        const int state = deflate(&Stream, flush);
        // Z_BUF_ERROR only means no progress was possible. If the output fills just as the input
        // runs out, the next round returns it with all 65536 bytes free, and the loop ends.
        if (state != Z_OK && state != Z_STREAM_END && state != Z_BUF_ERROR)
            return state;
        const unsigned produced = OutputSize - Stream.avail_out;
        if (produced > 0) {
            const int written = zipWriteInFileInZip(archive, Output.get(), produced);
            if (written != ZIP_OK)
                return written;
        }
        // Done once deflate left room in the output: all input taken (and, when finishing,
        // the end of the stream written).
        if (flush == Z_FINISH ? state == Z_STREAM_END : Stream.avail_out != 0)
            return Z_OK;
    }
}
