/*
 * Reads a zip archive from its end: the constructor finds the end record, takes the zip64 values
 * where a locator precedes it, and turns the central directory into the entry list, without
 * touching a local header. Entry data is read on request, and each such call goes through
 * DataOffset, which reads the entry's local header to learn where its data begins. Archive bytes
 * come in through ReadExactly, which returns the full count or throws, so fixed-size headers can
 * be indexed straight away. Callers must keep indices in range elsewhere, since the little-endian
 * readers check nothing.
 */
#include "zip/PreviousArchive.h"

#include "platform/PathBytes.h"

#include <algorithm>

namespace {

constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 CentralSignature = 0x02014b50;
constexpr quint32 LocalSignature = 0x04034b50;
constexpr qint64 EndSize = 22;
constexpr qint64 LocatorSize = 20;
constexpr qint64 CentralSize = 46;
constexpr qint64 LocalSize = 30;
constexpr quint16 Zip64Field = 0x0001;

quint16 U16(const QByteArray& b, qsizetype at)
{
    // The casts to quint8 matter where char is signed: a byte of 0x80 or more would otherwise
    // extend its sign over the other half. Bytes 50 4b give 0x4b50.
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 U32(const QByteArray& b, qsizetype at)
{
    return quint32(U16(b, at)) | quint32(U16(b, at + 2)) << 16;
}

quint64 U64(const QByteArray& b, qsizetype at)
{
    return quint64(U32(b, at)) | quint64(U32(b, at + 4)) << 32;
}

}  // namespace

// Walks the fields, each a 2-byte id, a 2-byte length and the data. A field that claims more than
// is left is cut at the end of extra, and a tail of fewer than four bytes is dropped.
QByteArray ExtraWithoutZip64(const QByteArray& extra)
{
    QByteArray kept;
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint16 id = U16(extra, at);
        const qsizetype length = U16(extra, at + 2);
        const qsizetype end = std::min(at + 4 + length, extra.size());
        if (id != Zip64Field)
            kept += extra.mid(at, end - at);
        at = end;
    }
    return kept;
}

// Returns the data of the first match, without its four header bytes. Unlike ExtraWithoutZip64, it
// treats a field running past the end as absent, so a caller never gets shortened data.
std::optional<QByteArray> ExtraField(const QByteArray& extra, quint16 id)
{
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const qsizetype length = U16(extra, at + 2);
        if (U16(extra, at) == id && at + 4 + length <= extra.size())
            return extra.mid(at + 4, length);
        at += 4 + length;
    }
    return std::nullopt;
}

PreviousArchive::PreviousArchive(const QString& archive) : path(archive)
{
    try {
        file = std::make_unique<SourceFile>(archive);
    } catch (const FileError& e) {
        throw PreviousArchiveError(e.Message());
    }
    const qint64 size = file->Size();
    if (size < EndSize)
        Broken(QStringLiteral("it is too short"));
    // The end record lies within the last 64 KiB and its own 22 bytes (a comment may follow it).
    const qint64 tailStart = std::max<qint64>(0, size - EndSize - 0xFFFF);
    const QByteArray tail = ReadExactly(tailStart, size - tailStart);
    qsizetype end = -1;
    // Going backwards finds the signature nearest the end of the file. Starting 22 bytes before
    // the end keeps every fixed field of the record inside tail; the size check above makes that
    // start at least 0.
    for (qsizetype at = tail.size() - EndSize; at >= 0; --at) {
        if (U32(tail, at) == EndSignature) {
            end = at;
            break;
        }
    }
    if (end < 0)
        Broken(QStringLiteral("it has no end record"));
    quint64 count = U16(tail, end + 10);
    quint64 directorySize = U32(tail, end + 12);
    quint64 directoryOffset = U32(tail, end + 16);
    const qint64 endOffset = tailStart + end;
    // A zip64 locator sits directly before the end record and holds, at byte 8, the offset of the
    // zip64 end record. When it is there, all three values are replaced, not just those that
    // overflowed.
    if (endOffset >= LocatorSize) {
        const QByteArray locator = ReadExactly(endOffset - LocatorSize, LocatorSize);
        if (U32(locator, 0) == Zip64LocatorSignature) {
            const QByteArray record = ReadExactly(qint64(U64(locator, 8)), 56);
            if (U32(record, 0) != Zip64EndSignature)
                Broken(QStringLiteral("its zip64 end record is missing"));
            count = U64(record, 32);
            directorySize = U64(record, 40);
            directoryOffset = U64(record, 48);
        }
    }
    if (directoryOffset + directorySize > quint64(size) || directorySize > (quint64(1) << 31))
        Broken(QStringLiteral("its central directory lies outside it"));
    const QByteArray directory = ReadExactly(qint64(directoryOffset), qint64(directorySize));
    qsizetype at = 0;
    // The count comes from the archive, so the reservation is capped by what the directory can
    // hold: 460 bytes have room for at most 10 records of 46 bytes, whatever count says.
    entries.reserve(std::size_t(std::min<quint64>(count, directorySize / CentralSize)));
    for (quint64 n = 0; n < count; ++n) {
        if (at + CentralSize > directory.size() || U32(directory, at) != CentralSignature)
            Broken(QStringLiteral("its central directory is cut short"));
        CarriedEntry entry;
        entry.CentralHeaderOffset = directoryOffset + quint64(at);
        entry.VersionMadeBy = U16(directory, at + 4);
        entry.Flags = U16(directory, at + 8);
        entry.Method = U16(directory, at + 10);
        entry.DosDateTime = U32(directory, at + 12);
        entry.Crc = U32(directory, at + 16);
        entry.CompressedSize = U32(directory, at + 20);
        entry.Size = U32(directory, at + 24);
        const qsizetype nameLength = U16(directory, at + 28);
        const qsizetype extraLength = U16(directory, at + 30);
        const qsizetype commentLength = U16(directory, at + 32);
        entry.InternalAttributes = U16(directory, at + 36);
        entry.ExternalAttributes = U32(directory, at + 38);
        entry.LocalHeaderOffset = U32(directory, at + 42);
        // Must come before the mid() calls, which would quietly return shorter data for a range
        // past the end.
        if (at + CentralSize + nameLength + extraLength + commentLength > directory.size())
            Broken(QStringLiteral("its central directory is cut short"));
        entry.Name = directory.mid(at + CentralSize, nameLength);
        const QByteArray extra = directory.mid(at + CentralSize + nameLength, extraLength);
        entry.Comment = directory.mid(at + CentralSize + nameLength + extraLength, commentLength);
        // The zip64 field holds, in this order, the values that do not fit their 32-bit places.
        const QByteArray zip64 = ExtraField(extra, Zip64Field).value_or(QByteArray());
        qsizetype field = 0;
        // Only a saturated value uses up eight bytes of the field. With Size and LocalHeaderOffset
        // at 0xFFFFFFFF and CompressedSize at 1000, Size comes from bytes 0 to 7 and the offset
        // from bytes 8 to 15.
        for (quint64* value : {&entry.Size, &entry.CompressedSize, &entry.LocalHeaderOffset}) {
            if (*value != 0xFFFFFFFFu)
                continue;
            if (field + 8 > zip64.size())
                Broken(QStringLiteral("an entry lacks its zip64 sizes"));
            *value = U64(zip64, field);
            field += 8;
        }
        entry.CentralExtra = ExtraWithoutZip64(extra);
        entries.push_back(std::move(entry));
        at += CentralSize + nameLength + extraLength + commentLength;
    }
}

PreviousArchive::~PreviousArchive() = default;

void PreviousArchive::Broken(const QString& why) const
{
    throw PreviousArchiveError(QStringLiteral("Couldn't read %1 as a zip archive: %2").arg(ReadablePath(path), why));
}

QByteArray PreviousArchive::ReadExactly(qint64 offset, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    try {
        // One ReadAt may deliver less than asked, so the loop goes on from where it stopped.
        while (done < size) {
            const qint64 got = file->ReadAt(bytes.data() + done, size - done, offset + done);
            if (got <= 0)
                Broken(QStringLiteral("it is cut short"));
            done += got;
        }
    } catch (const FileError& e) {
        throw PreviousArchiveError(e.Message());
    }
    return bytes;
}

// The lengths are taken from the local header because its extra data may differ in size from the
// central copy. A header at 1000 with a 9-byte name and 20 extra bytes puts the data at 1059.
qint64 PreviousArchive::DataOffset(const CarriedEntry& entry, QByteArray* localExtra)
{
    const qint64 offset = qint64(entry.LocalHeaderOffset);
    const QByteArray header = ReadExactly(offset, LocalSize);
    if (U32(header, 0) != LocalSignature)
        Broken(QStringLiteral("the local header of %1 is missing").arg(ReadablePath(PathFromBytes(entry.Name))));
    const qint64 nameLength = U16(header, 26);
    const qint64 extraLength = U16(header, 28);
    if (localExtra)
        *localExtra = ExtraWithoutZip64(ReadExactly(offset + LocalSize + nameLength, extraLength));
    return offset + LocalSize + nameLength + extraLength;
}

QByteArray PreviousArchive::LocalExtra(const CarriedEntry& entry)
{
    QByteArray extra;
    DataOffset(entry, &extra);
    return extra;
}

void PreviousArchive::ReadStored(const CarriedEntry& entry, const std::function<void(const char*, std::size_t)>& sink)
{
    constexpr qint64 Buffer = qint64(1) << 20;
    qint64 at = DataOffset(entry, nullptr);
    qint64 left = qint64(entry.CompressedSize);
    while (left > 0) {
        // Each piece lives for one pass only, so sink must use or copy the bytes before it
        // returns. An entry of 2.5 MiB arrives as 1, 1 and 0.5 MiB; an empty one never calls sink,
        // though its local header is still checked.
        const QByteArray piece = ReadExactly(at, std::min(left, Buffer));
        sink(piece.constData(), std::size_t(piece.size()));
        at += piece.size();
        left -= piece.size();
    }
}

QByteArray PreviousArchive::StoredStart(const CarriedEntry& entry, qint64 size)
{
    // The limit of CompressedSize keeps the read from running into whatever follows the entry.
    return ReadExactly(DataOffset(entry, nullptr), std::min(size, qint64(entry.CompressedSize)));
}
