#include "zip/Zip64EndRecord.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

namespace {

constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr qint64 EndSize = 22;
constexpr qint64 LocatorSize = 20;

template <typename T>
void Append(QByteArray& bytes, T value)
{
    const T little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&little), sizeof little);
}

template <typename T>
T At(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

}  // namespace

bool AddZip64EndRecord(const QString& path, quint64 entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = file.size();
    if (size < EndSize + LocatorSize || !file.seek(size - EndSize - LocatorSize))
        return false;
    const QByteArray tail = file.read(EndSize + LocatorSize);
    if (tail.size() != EndSize + LocatorSize)
        return false;
    const QByteArray end = tail.right(EndSize);
    // The archive is written without a comment, so the end record is its last 22 bytes.
    if (At<quint32>(end, 0) != EndSignature || At<quint16>(end, 20) != 0)
        return false;
    if (At<quint32>(tail, 0) == Zip64LocatorSignature)
        return true;
    const quint32 directorySize = At<quint32>(end, 12);
    const quint32 directoryOffset = At<quint32>(end, 16);
    if (directoryOffset == 0xFFFFFFFF)
        return false;  // an offset that needs zip64 comes with the records already

    const qint64 recordAt = size - EndSize;
    QByteArray records;
    Append<quint32>(records, Zip64EndSignature);
    Append<quint64>(records, 44);  // size of the rest of this record
    Append<quint16>(records, 45);  // made by: format 4.5
    Append<quint16>(records, 45);  // needed to extract: 4.5
    Append<quint32>(records, 0);   // this disk
    Append<quint32>(records, 0);   // disk of the central directory
    Append<quint64>(records, entries);
    Append<quint64>(records, entries);
    Append<quint64>(records, directorySize);
    Append<quint64>(records, directoryOffset);
    Append<quint32>(records, Zip64LocatorSignature);
    Append<quint32>(records, 0);   // disk of the zip64 end record
    Append<quint64>(records, quint64(recordAt));
    Append<quint32>(records, 1);   // number of disks
    records.append(end);

    if (!file.seek(recordAt) || file.write(records) != records.size())
        return false;
    return file.flush();
}
