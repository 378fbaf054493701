/*
 * Reads zip archives through positioned reads of one open file, zip64 and AES-encrypted entries
 * included. Opening an archive parses its directory into a table of entries and works out where
 * the bytes of each must end; the later bounds checks lean on those ends. Small neighbouring
 * entries are read in one go and inflated whole, while large ones are streamed block by block. For
 * a list of entries, worker threads read and hand over the data while the calling thread reports
 * finished entries in the order asked for. Keys are asked for at most once and before any worker
 * starts, so the workers share them without a lock; a failure to get them is kept and thrown when
 * an encrypted entry is read.
 */
#include "zip/ZipReader.h"

#include "platform/PathBytes.h"
#include "zip/ZipAes.h"
#include "zip/ZipPool.h"

#include <QDateTime>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Signatures as U32 gives them, low byte first: 0x04034b50 stands in the file as the bytes 50 4B
// 03 04.
constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
// The sizes are those of the fixed part of each record; names, extra fields and comments follow it
// and are added from the lengths it holds.
constexpr quint64 EndSize = 22;
constexpr quint64 LocatorSize = 20;
constexpr quint64 Zip64EndSize = 56;
constexpr quint64 CentralHeaderSize = 46;
constexpr quint64 LocalHeaderSize = 30;
constexpr quint16 Zip64ExtraId = 0x0001;
constexpr quint16 ExtendedTimestampId = 0x5455;
constexpr quint16 Stored = 0;
constexpr quint16 Deflated = 8;
constexpr quint16 EncryptedFlag = 1;
constexpr unsigned MadeOnUnix = 3;
constexpr FileTimeNs NsPerSecond = 1000000000;

constexpr qint64 StreamBlock = 256 * 1024;
// Entries read together in one read and inflated whole: neighbours up to this many bytes of
// archive, each entry at most LargeEntry bytes inflated; larger entries are streamed.
constexpr quint64 BatchBytes = 1 << 20;
// These two bound a worker's buffers for entries read whole: LargeEntry the inflated side,
// LargeExtent the archive side. An entry over either one is streamed, so a small file with an
// oversized stretch of archive behind it is not read in one piece.
constexpr quint64 LargeEntry = 4 << 20;
constexpr quint64 LargeExtent = 8 << 20;
// The central directory is read this many bytes at a time (more than its longest header).
constexpr quint64 DirectoryWindow = 1 << 20;
// A gap between neighbours asked for that is still read across rather than read apart.
constexpr quint64 BatchGap = 64 * 1024;

quint16 U16(const char* p)
{
    // Through unsigned char, because a plain char may be signed: a byte of 0xFF would widen to -1
    // and set all the higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint16(b[0] | (b[1] << 8));
}

quint32 U32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

quint64 U64(const char* p)
{
    return quint64(U32(p)) | (quint64(U32(p + 4)) << 32);
}

// A DOS date and time as local time; an impossible value gives 1980.
FileTimeNs TimeOfDos(quint16 date, quint16 time)
{
    // The date packs years since 1980, month and day into 7, 4 and 5 bits, the time hours, minutes
    // and two-second steps into 5, 6 and 5. Date 0x5821 gives 44, 1 and 1, so 2024-01-01; time
    // 0x7BEF gives 15, 31 and 15, so 15:31:30.
    QDateTime local(QDate(int((date >> 9) & 0x7F) + 1980, int((date >> 5) & 0x0F), int(date & 0x1F)),
                    QTime(int((time >> 11) & 0x1F), int((time >> 5) & 0x3F), int(time & 0x1F) * 2));
    // A date of zero comes here: its month and day are both 0.
    if (!local.isValid())
        local = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    return local.toSecsSinceEpoch() * NsPerSecond;
}

// Reads count bytes at offset into buffer; fewer only at the end of the file.
quint64 ReadFully(SourceFile& file, char* buffer, quint64 count, quint64 offset)
{
    quint64 done = 0;
    while (done < count) {
        const qint64 got = file.ReadAt(buffer + done, qint64(count - done), qint64(offset + done));
        // A single read may give less than was asked, so the loop goes on until nothing more
        // comes. Callers compare the returned count with what they wanted to notice a file cut
        // short.
        if (got <= 0)
            break;
        done += quint64(got);
    }
    return done;
}

libdeflate_decompressor* ThreadDecompressor()
{
    // One decompressor per thread, since libdeflate's may not be used by two threads at once. It
    // is made at the thread's first inflate and freed when the thread ends.
    thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!decompressor)
        throw std::bad_alloc();
    return decompressor.get();
}

}  // namespace

// A run of entries read in one read and inflated whole, or one large entry streamed.
struct ZipReader::Unit {
    // Positions count within the caller's list, not within the directory; the handler and the
    // failures are addressed by position, the entries by the index found there.
    std::size_t First = 0;  // positions in the list asked for, [First, Last)
    std::size_t Last = 0;
    // For a run this spans from the first header to the furthest end, gaps between the entries
    // included.
    quint64 Start = 0;      // the archive's bytes [Start, End) that hold them
    quint64 End = 0;
    bool Streamed = false;
};

// The password source is only stored here. Opening an encrypted archive therefore succeeds without
// a password, and the source is asked when an encrypted entry is first read or the password is
// checked.
ZipReader::ZipReader(const QString& archivePath, ZipPasswordSource password, ZipNames names)
    : path(archivePath), passwordSource(std::move(password)), keepNames(names == ZipNames::Kept)
{
    try {
        file = std::make_unique<SourceFile>(path);
    } catch (const FileError&) {
        // The status is looked up only after opening has failed, to choose the wording.
        const FileStatus status = ReadFileStatus(path);
        Damaged(status.Kind == FileKind::Missing ? QStringLiteral("missing")
                    : status.Kind != FileKind::File ? QStringLiteral("not a file")
                                                    : QStringLiteral("cannot be opened"));
    }
    ReadDirectory();
}

ZipReader::~ZipReader() = default;

void ZipReader::Damaged(const QString& why) const
{
    // This never returns, and callers count on that: they go on after a failed check without a
    // return of their own. The exception carries the full message and, apart, the bare reason.
    throw ZipReadError(QStringLiteral("Couldn't read archive %1: %2").arg(path, why), why);
}

void ZipReader::EntryFails(std::size_t index, const QString& why) const
{
    throw ZipReadError(QStringLiteral("%1 in %2: %3").arg(NameOf(index), path, why), why);
}

QString ZipReader::NameOf(std::size_t index) const
{
    if (keepNames)
        return entries[index].Name;
    // Only a failing entry asks: its local header holds the same name as the directory.
    char header[LocalHeaderSize];
    // Used whenever the name can't be read back, counting from 1. A failed lookup must not replace
    // the failure that is being reported.
    const QString unknown = QStringLiteral("entry %1").arg(index + 1);
    try {
        if (ReadFully(*file, header, LocalHeaderSize, entries[index].HeaderOffset) != LocalHeaderSize
            || U32(header) != LocalHeaderSignature)
            return unknown;
        // Byte 26 of the local header holds the length of the name, which starts right after the
        // 30 fixed bytes.
        QByteArray name(qsizetype(U16(header + 26)), Qt::Uninitialized);
        if (ReadFully(*file, name.data(), quint64(name.size()), entries[index].HeaderOffset + LocalHeaderSize)
            != quint64(name.size()))
            return unknown;
        return PathFromBytes(name);
    } catch (const FileError&) {
        return unknown;
    }
}

void ZipReader::WrongPassword() const
{
    throw ZipWrongPassword(QStringLiteral("Wrong password for %1").arg(path), QStringLiteral("wrong password"));
}

// Ends with either keys or keysProblem set and lets no exception out. Decrypt, Stream and
// CheckPassword rethrow the stored problem, so an archive with some encrypted entries still gives
// its plain ones.
void ZipReader::PrepareKeys()
{
    if (keysAsked)
        return;
    // Set before the source is called, so that a source that failed or gave nothing is not asked a
    // second time for the next entry.
    keysAsked = true;
    try {
        if (!passwordSource)
            throw ZipReadError(QStringLiteral("Couldn't read archive %1: it is encrypted").arg(path),
                               QStringLiteral("encrypted, and no password was given"));
        try {
            // The source is handed a test it can run on keys it has made, which tries them on the
            // first encrypted entry.
            keys = passwordSource([this](const AesKeyMaker& made) {
                try {
                    return KeysOpen(made);
                } catch (const ZipReadError&) {
                    return true;  // said with the entry, when it is read
                }
            });
        } catch (const ZipReadError&) {
            // Passed on as it is; other errors are wrapped below so that their message names the
            // archive.
            throw;
        } catch (const Error& e) {
            throw ZipReadError(QStringLiteral("Couldn't read archive %1: %2").arg(path, e.Message()), e.Message());
        }
        if (!keys)
            throw ZipReadError(QStringLiteral("Couldn't read archive %1: it is encrypted").arg(path),
                               QStringLiteral("encrypted, and no password was given"));
    } catch (...) {
        keysProblem = std::current_exception();
    }
}

// Works from the back of the file: finds the end record, takes the directory's place from it or
// from the zip64 record, turns the headers into entries, and last computes extentEnds from all
// their offsets.
void ZipReader::ReadDirectory()
{
    const QString notZip = QStringLiteral("not a zip archive, or cut short");
    const QString damaged = QStringLiteral("damaged archive");
    const quint64 size = quint64(file->Size());
    if (size < EndSize)
        Damaged(notZip);
    // The end record sits in the last 22 bytes plus at most a 64 KiB comment, the zip64 locator
    // just before it.
    const quint64 tailSize = std::min<quint64>(size, EndSize + 0xFFFF + LocatorSize + Zip64EndSize);
    // At most 22 + 65,535 + 20 + 56 = 65,633 bytes, or the whole file when it is smaller.
    std::vector<char> tail(tailSize);
    const quint64 tailStart = size - tailSize;
    if (ReadFully(*file, tail.data(), tailSize, tailStart) != tailSize)
        Damaged(notZip);
    qint64 end = -1;
    // Searches backwards from the last place a record fits, which is where it stands when the
    // archive has no comment. A signature whose comment length would run past the end of the file
    // is passed over as a chance match.
    for (qint64 at = qint64(tailSize - EndSize); at >= 0; --at) {
        if (U32(tail.data() + at) == EndSignature && quint64(at) + EndSize + U16(tail.data() + at + 20) <= tailSize) {
            end = at;
            break;
        }
    }
    if (end < 0)
        Damaged(notZip);
    const char* record = tail.data() + end;
    quint64 count = U16(record + 10);
    quint64 directorySize = U32(record + 12);
    quint64 directoryOffset = U32(record + 16);
    quint64 directoryLimit = tailStart + quint64(end);  // the directory ends before this
    // The locator's presence decides, not whether the 16- and 32-bit fields are full: when it is
    // there, count, size and offset all come from the zip64 record.
    if (quint64(end) >= LocatorSize && U32(record - LocatorSize) == Zip64LocatorSignature) {
        const quint64 zip64End = U64(record - LocatorSize + 8);
        char zip64[Zip64EndSize];
        if (zip64End + Zip64EndSize > directoryLimit
            || ReadFully(*file, zip64, Zip64EndSize, zip64End) != Zip64EndSize || U32(zip64) != Zip64EndSignature)
            Damaged(damaged);
        count = U64(zip64 + 32);
        directorySize = U64(zip64 + 40);
        directoryOffset = U64(zip64 + 48);
        // The zip64 record now follows the directory, so the directory has to end before it rather
        // than before the end record.
        directoryLimit = zip64End;
    }
    // The offset is compared first so that the subtraction can't wrap; adding offset and size
    // instead could overflow 64 bits and pass.
    if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset)
        Damaged(damaged);
    // Every entry takes at least a header in the directory: a count beyond that is a lie.
    if (count > directorySize / CentralHeaderSize)
        Damaged(damaged);

    // The directory is read in windows of a few large reads: a large archive's directory is never
    // held whole beside the entries made of it. A window holds the longest header there can be.
    const quint64 windowSize = std::min<quint64>(directorySize, DirectoryWindow);
    std::vector<char> window(windowSize);
    quint64 windowStart = 0;
    quint64 windowEnd = 0;
    // The directory's bytes [at, at + length), or null when the directory ends before.
    const auto bytesAt = [&](quint64 at, quint64 length) -> const char* {
        // at must not exceed directorySize, or the subtraction wraps. The loop below keeps to this
        // by asking only while at is less.
        if (length > directorySize - at)
            return nullptr;
        // A request not wholly inside the window moves the window to begin at it. That overwrites
        // the buffer, so a pointer from an earlier call is good only until the next one. The
        // longest header is 46 + 3 * 65,535 = 196,651 bytes and fits.
        if (at < windowStart || at + length > windowEnd) {
            windowStart = at;
            windowEnd = std::min(directorySize, at + windowSize);
            const quint64 want = windowEnd - windowStart;
            if (ReadFully(*file, window.data(), want, directoryOffset + windowStart) != want)
                Damaged(notZip);
        }
        return window.data() + (at - windowStart);
    };
    // count was held against the directory's size above, so a false one can't ask for huge memory
    // here: a directory of 4,600 bytes allows at most 100 entries.
    entries.reserve(count);
    quint64 at = 0;
    while (at < directorySize) {
        const char* h = bytesAt(at, CentralHeaderSize);
        if (h == nullptr || U32(h) != CentralHeaderSignature)
            Damaged(damaged);
        const quint64 nameLength = U16(h + 28);
        const quint64 extraLength = U16(h + 30);
        const quint64 commentLength = U16(h + 32);
        const quint64 length = CentralHeaderSize + nameLength + extraLength + commentLength;
        // Fetched again at its full length: the fixed part may lie at the end of the window with
        // the name beyond it, and after the window moves the old pointer shows other bytes.
        h = bytesAt(at, length);
        if (h == nullptr)
            Damaged(damaged);
        ZipReaderEntry entry;
        // A view into the window, to be used before the next call of bytesAt.
        const QByteArrayView rawName(h + CentralHeaderSize, qsizetype(nameLength));
        // Without kept names the entries stay small, and NameOf reads a name back from the archive
        // when an error needs it.
        if (keepNames)
            entry.Name = PathFromBytes(rawName);
        entry.IsFolder = rawName.endsWith('/');
        entry.Flags = U16(h + 8);
        entry.Method = U16(h + 10);
        entry.Crc = U32(h + 16);
        entry.CompressedSize = U32(h + 20);
        entry.Size = U32(h + 24);
        entry.HeaderOffset = U32(h + 42);
        entry.ModTime = TimeOfDos(U16(h + 14), U16(h + 12));
        const unsigned madeBy = U16(h + 4) >> 8;
        // The upper half of the external attributes is a Unix mode when the archive was made
        // there. 0x81A40000 gives 0100644: permissions 0644 here and type 0100000, a regular file,
        // below. Permissions of 0 count as not given.
        const unsigned mode = (U32(h + 38) >> 16) & 07777;
        if (madeBy == MadeOnUnix && mode != 0)
            entry.Mode = quint16(mode);
        if (madeBy == MadeOnUnix)
            entry.Type = quint16((U32(h + 38) >> 16) & 0170000);

        const char* extra = h + CentralHeaderSize + nameLength;
        // The extra block is a chain of fields, each with a 2-byte id, a 2-byte length and its
        // data. Unknown ids are stepped over.
        for (quint64 e = 0; e + 4 <= extraLength;) {
            const quint16 id = U16(extra + e);
            const quint64 fieldLength = U16(extra + e + 2);
            const char* data = extra + e + 4;
            // A field that claims to run past the block ends the walk without failing the archive;
            // what was read from the fields before it stays.
            if (e + 4 + fieldLength > extraLength)
                break;
            if (id == Zip64ExtraId) {
                // Only the fields whose 32-bit values are full are there, in this order.
                quint64 used = 0;
                // used moves only for values really taken. With a full Size and HeaderOffset but a
                // normal CompressedSize, Size comes from bytes 0 to 7 and HeaderOffset from bytes
                // 8 to 15.
                const auto take = [&](quint64& value) {
                    if (value != 0xFFFFFFFF)
                        return;
                    if (used + 8 > fieldLength)
                        Damaged(damaged);
                    value = U64(data + used);
                    used += 8;
                };
                take(entry.Size);
                take(entry.CompressedSize);
                take(entry.HeaderOffset);
            } else if (id == ExtendedTimestampId && fieldLength >= 5 && (quint8(data[0]) & 1) != 0) {
                // Seconds since 1970 in UTC, so this beats the DOS time, which is local and in
                // two-second steps. Going through qint32 keeps earlier dates: 0xFFFFFFFF is -1,
                // one second before 1970.
                entry.ModTime = FileTimeNs(qint32(U32(data + 1))) * NsPerSecond;
            } else if (id == AesExtraId && fieldLength >= 7 && data[2] == 'A' && data[3] == 'E') {
                // The header's own method says only that the entry is AES-encrypted; how the bytes
                // were compressed before that stands in this field.
                entry.AesVersion = U16(data);
                entry.AesStrength = quint8(data[4]);
                entry.RealMethod = U16(data + 5);
            }
            e += 4 + fieldLength;
        }
        // Keeps each entry's extent from being empty or negative, as the last extent ends at
        // directoryOffset.
        if (entry.HeaderOffset >= directoryOffset)
            Damaged(damaged);
        // Encrypted means AES alone. An entry encrypted in another way keeps false here and is
        // turned away by its flag in Unreadable.
        entry.Encrypted = entry.Method == AesMethod;
        if (!entry.Encrypted)
            entry.RealMethod = entry.Method;
        entries.push_back(std::move(entry));
        at += length;
    }
    // An archive of more than 65,535 entries without zip64 records still counts them in 16 bits.
    if (entries.size() != count && (entries.size() & 0xFFFF) != count)
        Damaged(damaged);

    // An entry's bytes end where the next header begins, the last ones where the directory does.
    std::vector<quint64> starts;
    // Sorted apart from the entries, because the directory need not list them in the order they
    // lie in the archive.
    starts.reserve(entries.size());
    for (const ZipReaderEntry& entry : entries)
        starts.push_back(entry.HeaderOffset);
    std::sort(starts.begin(), starts.end());
    extentEnds.reserve(entries.size());
    for (const ZipReaderEntry& entry : entries) {
        // The first start strictly greater, so entries that share an offset get the same end.
        // Offsets 0, 100 and 100 with the directory at 250 give the ends 100, 250 and 250.
        const auto next = std::upper_bound(starts.begin(), starts.end(), entry.HeaderOffset);
        extentEnds.push_back(next == starts.end() ? directoryOffset : *next);
    }
}

// Finds where an entry's data begins. header is the local header already in memory with available
// bytes from there on, or null to have it read from the file.
quint64 ZipReader::DataOffset(std::size_t index, const char* header, quint64 available) const
{
    const ZipReaderEntry& entry = entries[index];
    char own[LocalHeaderSize];
    if (header == nullptr) {
        header = own;
        available = ReadFully(*file, own, LocalHeaderSize, entry.HeaderOffset);
    }
    if (available < LocalHeaderSize || U32(header) != LocalHeaderSignature)
        EntryFails(index, QStringLiteral("damaged archive"));
    // Uses the local header's own name and extra lengths, since its extra field may differ in
    // length from the directory's. A header at 1000 with a 5-byte name and 20 extra bytes puts the
    // data at 1055.
    const quint64 data = entry.HeaderOffset + LocalHeaderSize + U16(header + 26) + U16(header + 28);
    // Holds the whole compressed data inside the entry's extent. Inflate reads that many bytes
    // from the unit's buffer without a check of its own, so this one is what keeps it in bounds.
    if (data > extentEnds[index] || entry.CompressedSize > extentEnds[index] - data)
        EntryFails(index, QStringLiteral("damaged archive"));
    return data;
}

// What keeps an entry from being read before its bytes are looked at: a form of encryption or a
// method this program does not read. Empty when it can be read.
static QString Unreadable(const ZipReaderEntry& entry)
{
    if (entry.Method == AesMethod) {
        // Version 0 means that no AES field was found while the directory was read, so strength
        // and real method are unknown.
        if (entry.AesVersion == 0)
            return QStringLiteral("encrypted, but its AES extra field is missing");
        // Strength 3 is AES-256, the one key length read here; 1 and 2 are named as 128 and 192 in
        // the message, anything else as 0.
        if (entry.AesStrength != 3)
            return QStringLiteral("encrypted with AES-%1, which this program cannot read")
                .arg(entry.AesStrength == 1 ? 128 : entry.AesStrength == 2 ? 192 : 0);
    } else if ((entry.Flags & EncryptedFlag) != 0) {
        return QStringLiteral("encrypted in a form other than AES, which this program cannot read");
    }
    if (entry.RealMethod != Stored && entry.RealMethod != Deflated)
        return QStringLiteral("compressed by method %1, which this program cannot read").arg(entry.RealMethod);
    return QString();
}

// AE-2 stores no CRC-32: its authentication code stands for it.
static bool HasCrc(const ZipReaderEntry& entry)
{
    return !entry.Encrypted || entry.AesVersion == 1;
}

// Needs PrepareKeys to have run. The bytes are returned only once Finish has accepted the
// authentication code, so a caller never sees plain text that failed it.
QByteArray ZipReader::Decrypt(std::size_t index, const char* data) const
{
    if (keysProblem)
        std::rethrow_exception(keysProblem);
    QByteArray plain;
    try {
        AesEntryReader reader(*keys, entries[index].CompressedSize);
        reader.Feed(data, std::size_t(entries[index].CompressedSize), plain);
        reader.Finish();
    } catch (const AesWrongPassword&) {
        WrongPassword();
    } catch (const AesTampered& e) {
        EntryFails(index, QStringLiteral("damaged or tampered with: ") + e.Message());
    }
    return plain;
}

// The result points into data for a stored plain entry and into out for the others, so it holds
// only until either buffer is used again. data must have the entry's full CompressedSize bytes.
const char* ZipReader::Inflate(std::size_t index, const char* data, std::vector<char>& out) const
{
    const ZipReaderEntry& entry = entries[index];
    const auto fail = [&](const QString& why) { EntryFails(index, why); };
    if (const QString why = Unreadable(entry); !why.isEmpty())
        fail(why);
    quint64 compressed = entry.CompressedSize;
    QByteArray decrypted;
    if (entry.Encrypted) {
        // Authenticated before anything is inflated: tampered bytes never reach the inflater.
        decrypted = Decrypt(index, data);
        data = decrypted.constData();
        compressed = quint64(decrypted.size());
    }
    const char* plain = data;
    if (entry.RealMethod == Stored) {
        // Also what lets the copy and the CRC below read entry.Size bytes from data.
        if (compressed != entry.Size)
            fail(QStringLiteral("%1 bytes instead of %2").arg(compressed).arg(entry.Size));
        if (entry.Encrypted) {
            // The decrypted bytes live only here: the caller gets them in out.
            if (out.size() < entry.Size)
                out.resize(entry.Size);
            std::copy(data, data + entry.Size, out.data());
            plain = out.data();
        }
    } else {
        // The buffer grows but never shrinks, and starts at 64 KiB, so a run of small entries
        // reuses one allocation. The inflater is given entry.Size as its limit, not the buffer's
        // size, so data left by an earlier entry can't hide an overlong one.
        if (out.size() < entry.Size + 1)
            out.resize(std::max<std::size_t>(entry.Size + 1, 64 * 1024));
        std::size_t got = 0;
        const libdeflate_result result = libdeflate_deflate_decompress(
            ThreadDecompressor(), data, compressed, out.data(), entry.Size, &got);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
            fail(QStringLiteral("holds more data than its header says"));
        if (result != LIBDEFLATE_SUCCESS)
            fail(QStringLiteral("damaged compressed data"));
        // Too little output is still a success for libdeflate when it is given got to fill in, so
        // the length has to be compared here.
        if (got != entry.Size)
            fail(QStringLiteral("%1 bytes instead of %2").arg(got).arg(entry.Size));
        plain = out.data();
    }
    if (HasCrc(entry) && quint32(libdeflate_crc32(0, plain, entry.Size)) != entry.Crc)
        fail(QStringLiteral("CRC-32 does not match"));
    return plain;
}

// Hands out data as it is inflated, before the size, CRC and authentication code can be checked.
// Only the last call, with end true, says that the entry was good; a receiver must treat what it
// got as unproven until then.
ZipEntryCheck ZipReader::Stream(std::size_t index, const std::function<void(const char*, qint64, bool)>& sink,
                                const std::function<bool(qint64)>& goOn) const
{
    const ZipReaderEntry& entry = entries[index];
    const auto fail = [&](const QString& why) { EntryFails(index, why); };
    if (const QString why = Unreadable(entry); !why.isEmpty())
        fail(why);
    if (entry.Encrypted && keysProblem)
        std::rethrow_exception(keysProblem);
    quint64 offset = DataOffset(index);
    quint64 left = entry.CompressedSize;
    ZipEntryCheck check;
    quint32 crc = 0;
    const std::unique_ptr<char[]> in(new char[StreamBlock]);
    const std::unique_ptr<char[]> out(new char[StreamBlock]);
    const auto deliver = [&](const char* data, qint64 count) {
        crc = quint32(libdeflate_crc32(crc, data, std::size_t(count)));
        check.Size += quint64(count);
        // Checked before the sink is called, so the sink never receives more than the size in the
        // directory.
        if (check.Size > entry.Size)
            fail(QStringLiteral("holds more data than its header says"));
        sink(data, count, false);
        if (!goOn(count))
            throw TransferStopped();
    };
    std::unique_ptr<AesEntryReader> aes;
    QByteArray decrypted;
    // The next piece of the entry's (maybe compressed) data, decrypted when the entry is
    // encrypted; empty once every stored byte has been read.
    const auto nextPiece = [&]() -> std::pair<const char*, quint64> {
        // Feeding a block to the decryption may yield no plain bytes yet, so the loop reads on: an
        // empty piece must mean the end and nothing else. The pointer returned holds until the
        // next call.
        while (left > 0) {
            const quint64 want = std::min<quint64>(left, StreamBlock);
            if (ReadFully(*file, in.get(), want, offset) != want)
                fail(QStringLiteral("cut short"));
            offset += want;
            left -= want;
            if (!aes)
                return {in.get(), want};
            aes->Feed(in.get(), std::size_t(want), decrypted);
            if (!decrypted.isEmpty())
                return {decrypted.constData(), quint64(decrypted.size())};
        }
        return {nullptr, 0};
    };

    // The authentication code follows the data: every stored byte is read for it. Changed bytes
    // that fail to inflate before it is reached are said to be tampered with when it says so.
    const auto checkCode = [&]() {
        while (nextPiece().second > 0) {
        }
        aes->Finish();
    };
    try {
        if (entry.Encrypted)
            aes = std::make_unique<AesEntryReader>(*keys, entry.CompressedSize);
        // A size or inflate error in an encrypted entry first has the rest read and the code
        // checked. If the code fails too, its exception takes the place of this one; if it is
        // right, the first error is thrown on.
        try {
            if (entry.RealMethod == Stored) {
                for (auto piece = nextPiece(); piece.second > 0; piece = nextPiece())
                    deliver(piece.first, qint64(piece.second));
            } else {
                // ISA-L streams deflate at about twice zlib's speed: large entries are what a
                // verify or restore of big files waits for, one core each.
                const auto state = std::make_unique<inflate_state>();
                isal_inflate_init(state.get());
                // Bare deflate data with no gzip or zlib wrapper, as zip stores it; the CRC is
                // computed in deliver instead.
                state->crc_flag = ISAL_DEFLATE;
                bool inputEnded = false;
                while (state->block_state != ISAL_BLOCK_FINISH) {
                    // New input is fetched only when the last piece is used up, because next_in
                    // still points into the buffer that nextPiece overwrites.
                    if (state->avail_in == 0 && !inputEnded) {
                        const auto piece = nextPiece();
                        inputEnded = piece.second == 0;
                        state->avail_in = quint32(piece.second);
                        state->next_in = reinterpret_cast<quint8*>(const_cast<char*>(piece.first));
                    }
                    state->next_out = reinterpret_cast<quint8*>(out.get());
                    state->avail_out = quint32(StreamBlock);
                    if (isal_inflate(state.get()) < 0)
                        fail(QStringLiteral("damaged compressed data"));
                    // Output may still come after the input has ended, so only a round that
                    // produces nothing then counts as damage. Without that test, data cut off
                    // before its final block would keep the loop going for ever.
                    const qint64 produced = StreamBlock - qint64(state->avail_out);
                    if (produced > 0)
                        deliver(out.get(), produced);
                    else if (inputEnded && state->block_state != ISAL_BLOCK_FINISH)
                        fail(QStringLiteral("damaged compressed data"));
                }
            }
            if (check.Size != entry.Size)
                fail(QStringLiteral("%1 bytes instead of %2").arg(check.Size).arg(entry.Size));
        } catch (const ZipReadError&) {
            if (aes)
                checkCode();
            throw;
        }
        // The data can be complete before the stored bytes are all read, so the rest is read here
        // to reach the code.
        if (aes)
            checkCode();
    } catch (const AesWrongPassword&) {
        WrongPassword();
    } catch (const AesTampered& e) {
        fail(QStringLiteral("damaged or tampered with: ") + e.Message());
    }
    check.Crc = crc;
    if (HasCrc(entry) && check.Crc != entry.Crc)
        fail(QStringLiteral("CRC-32 does not match"));
    sink(nullptr, 0, true);
    return check;
}

// Reads one entry on the calling thread. With an empty sink it still reads and checks everything,
// which makes it a verify.
ZipEntryCheck ZipReader::ReadEntry(std::size_t index, const std::function<void(const char*, qint64)>& sink,
                                   TransferWatch* watch)
{
    if (index >= entries.size())
        throw std::out_of_range("zip entry");
    // A failure here is not thrown at this point; Stream rethrows it before it reads any data.
    if (entries[index].Encrypted)
        PrepareKeys();
    return Stream(
        index,
        [&sink](const char* data, qint64 count, bool) {
            if (sink && count > 0)
                sink(data, count);
        },
        [watch](qint64 count) { return TransferGoesOn(watch, count); });
}

// Runs on a worker. Failures go to the positions of this unit, which no other unit shares, so they
// are written without the lock. One bad entry leaves its neighbours in the run to be read.
void ZipReader::RunUnit(const Unit& unit, const std::vector<std::size_t>& indexes, ZipEntryHandler& handler,
                        std::vector<std::exception_ptr>& failures, std::vector<char>& in, std::vector<char>& out,
                        const std::function<bool(qint64)>& goOn) const
{
    if (unit.Streamed) {
        const std::size_t position = unit.First;
        try {
            Stream(
                indexes[position],
                [&](const char* data, qint64 count, bool end) { handler.Data(position, data, count, end); },
                goOn);
        } catch (const TransferStopped&) {
            throw;
        } catch (...) {
            failures[position] = std::current_exception();
        }
        return;
    }
    const quint64 length = unit.End - unit.Start;
    if (in.size() < length)
        in.resize(length);
    quint64 got = 0;
    try {
        // The entries share this read, so if it throws they all get the same failure.
        got = ReadFully(*file, in.data(), length, unit.Start);
    } catch (...) {
        for (std::size_t position = unit.First; position < unit.Last; ++position)
            failures[position] = std::current_exception();
        return;
    }
    for (std::size_t position = unit.First; position < unit.Last; ++position) {
        const std::size_t index = indexes[position];
        const ZipReaderEntry& entry = entries[index];
        try {
            // A short read fails every entry of the run, also those whose own bytes did arrive.
            if (got < length)
                EntryFails(index, QStringLiteral("cut short"));
            // Turns archive offsets into buffer offsets. With the unit at 5000, a header at 5200
            // and a 10-byte name without extra, at is 200, data is 5240, and the compressed bytes
            // begin at 240 in the buffer.
            const quint64 at = entry.HeaderOffset - unit.Start;
            const quint64 data = DataOffset(index, in.data() + at, length - at);
            const char* plain = Inflate(index, in.data() + (data - unit.Start), out);
            // Called on the worker, so the handler gets data for different units at the same time.
            // Anything it throws here is recorded as this entry's failure.
            handler.Data(position, plain, qint64(entry.Size), true);
        } catch (...) {
            failures[position] = std::current_exception();
        }
        // Counts the entry as done whether it was read or failed. The answer is not used: a run
        // once begun goes on to its end.
        goOn(qint64(entry.Size));
    }
}

// The calling thread plans the units, starts the workers, and then waits for units in order to
// call Done. Data comes from the workers but Done comes from the caller's thread, and only after
// the unit that holds the entry has finished.
void ZipReader::ReadEntries(const std::vector<std::size_t>& indexes, ZipEntryHandler& handler, TransferWatch* watch,
                            int workers)
{
    for (const std::size_t index : indexes) {
        if (index >= entries.size())
            throw std::out_of_range("zip entry");
        // The workers only read the keys: the source is asked here, once.
        if (entries[index].Encrypted)
            PrepareKeys();
    }
    // Neighbours in the archive go together into one read; large entries are streamed alone.
    std::vector<Unit> units;
    for (std::size_t position = 0; position < indexes.size(); ++position) {
        const std::size_t index = indexes[position];
        const ZipReaderEntry& entry = entries[index];
        const quint64 start = entry.HeaderOffset;
        const quint64 end = extentEnds[index];
        if (entry.Size > LargeEntry || end - start > LargeExtent) {
            units.push_back(Unit{position, position + 1, start, end, true});
            continue;
        }
        if (!units.empty()) {
            Unit& last = units.back();
            // Joins only forward: RunUnit subtracts last.Start from the header offset, which would
            // wrap for an entry lying before it. With last at [0, 300000), an entry at [340000,
            // 500000) joins, as the gap is 40,000; one starting at 400000 gets its own unit.
            if (!last.Streamed && start >= last.Start && start <= last.End + BatchGap
                && std::max(end, last.End) - last.Start <= BatchBytes) {
                last.Last = position + 1;
                // The larger end, because an entry asked for twice can end before the run does.
                last.End = std::max(end, last.End);
                continue;
            }
        }
        units.push_back(Unit{position, position + 1, start, end, false});
    }

    if (workers <= 0)
        workers = ZipPool::DefaultWorkers();
    // Units finished ahead of the one the caller waits for, at most: bounds what is held.
    const std::size_t window = std::size_t(workers) * 4;
    std::mutex lock;
    std::condition_variable changed;
    // nextUnit, stop and finished are touched under the lock once the workers run. delivered is
    // written under it too, but only by the calling thread, which may therefore read it without.
    std::size_t nextUnit = 0;
    std::size_t delivered = 0;
    bool stop = false;
    std::vector<char> finished(units.size(), 0);
    // Written by a worker before it marks its unit finished under the lock, and read by the caller
    // after seeing that mark under the same lock; this order is what makes the plain vector
    // enough.
    std::vector<std::exception_ptr> failures(indexes.size());
    std::atomic<qint64> bytesDone{0};
    std::atomic<bool> stopRequested{false};

    const auto work = [&]() {
        // Kept for the worker's whole life, so that units reuse the buffers.
        std::vector<char> in;
        std::vector<char> out;
        const std::function<bool(qint64)> goOn = [&](qint64 count) {
            bytesDone += count;
            return !stopRequested.load();
        };
        for (;;) {
            std::size_t unit = 0;
            {
                std::unique_lock<std::mutex> guard(lock);
                // With 2 workers the window is 8: unit 8 is not taken until unit 0 has been
                // delivered, however fast the others were.
                changed.wait(guard, [&] { return stop || nextUnit == units.size() || nextUnit < delivered + window; });
                if (stop || nextUnit == units.size())
                    return;
                unit = nextUnit++;
            }
            try {
                // A stop ends the unit quietly, since an exception leaving a thread would end the
                // program; the caller throws TransferStopped itself after the join.
                RunUnit(units[unit], indexes, handler, failures, in, out, goOn);
            } catch (const TransferStopped&) {
            }
            {
                const std::lock_guard<std::mutex> guard(lock);
                // Set for failed units as well, as the caller would otherwise wait for them
                // without end.
                finished[unit] = 1;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // Has to run on every way out once threads exist: the workers use this function's locals, and
    // destroying a thread that is not joined ends the program. stop keeps waiting workers from
    // taking another unit, stopRequested breaks off streams under way.
    const auto joinAll = [&]() {
        {
            const std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        stopRequested = true;
        changed.notify_all();
        for (std::thread& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    };
    bool stopped = false;
    try {
        for (int i = 0; i < workers && std::size_t(i) < units.size(); ++i)
            threads.emplace_back(work);
        qint64 reported = 0;
        while (delivered < units.size()) {
            std::size_t ready = delivered;
            {
                std::unique_lock<std::mutex> guard(lock);
                // The wait is cut off after 50 ms so that the watch hears of progress and can ask
                // for a stop while a long unit is still being read.
                changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return finished[delivered] != 0; });
                while (ready < units.size() && finished[ready] != 0)
                    ++ready;
            }
            const qint64 done = bytesDone.load();
            // Passes only what was added since the last report, which may be 0.
            if (!TransferGoesOn(watch, done - reported)) {
                stopped = true;
                break;
            }
            reported = done;
            for (std::size_t unit = delivered; unit < ready; ++unit) {
                // Called without the lock, so a slow handler doesn't hold up workers that are
                // finishing or taking units. A null exception pointer means that the entry was
                // read.
                for (std::size_t position = units[unit].First; position < units[unit].Last; ++position)
                    handler.Done(position, failures[position]);
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    // Raised after each unit rather than once for the batch, so every delivered
                    // unit at once lets the workers take another.
                    delivered = unit + 1;
                }
                changed.notify_all();
            }
        }
    } catch (...) {
        joinAll();
        throw;
    }
    joinAll();
    if (stopped)
        throw TransferStopped();
}

// Derives keys from the salt of the first encrypted entry and compares the two check bytes stored
// after it, without decrypting any data. True is also the answer when there is nothing to test the
// keys on.
bool ZipReader::KeysOpen(const AesKeyMaker& made) const
{
    const auto first = std::find_if(entries.begin(), entries.end(), [](const ZipReaderEntry& e) { return e.Encrypted; });
    // An entry this program cannot decrypt at all is reported with its file, not here.
    if (first == entries.end() || !Unreadable(*first).isEmpty())
        return true;
    const std::size_t index = std::size_t(first - entries.begin());
    // Shorter than salt, check bytes and authentication code together, the entry can't be whole,
    // and the read below could run into the bytes of whatever follows.
    if (first->CompressedSize < AesHeaderSize + AesCodeSize)
        EntryFails(index, QStringLiteral("damaged or tampered with: the encrypted entry is too short"));
    unsigned char head[AesHeaderSize];
    if (ReadFully(*file, reinterpret_cast<char*>(head), AesHeaderSize, DataOffset(index)) != AesHeaderSize)
        EntryFails(index, QStringLiteral("cut short"));
    const AesKeys keysOfHead = made.Keys(head);
    return std::memcmp(keysOfHead.Check.data(), head + AesSaltSize, 2) == 0;
}

// Lets a caller learn of a wrong password before reading anything. It returns quietly when no
// entry is encrypted or the first encrypted one is of a kind that can't be read here.
void ZipReader::CheckPassword()
{
    const auto first = std::find_if(entries.begin(), entries.end(), [](const ZipReaderEntry& e) { return e.Encrypted; });
    if (first == entries.end() || !Unreadable(*first).isEmpty())
        return;
    PrepareKeys();
    if (keysProblem)
        std::rethrow_exception(keysProblem);
    // The keys are tested here whether or not the source made use of the test it was given.
    if (!KeysOpen(*keys))
        WrongPassword();
}
