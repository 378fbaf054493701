// Reads archives back with readers other than our writer: Python's zipfile and Info-ZIP's unzip.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct ReadEntry {
    QString name;
    int method = -1;            // 0 stored, 8 deflated
    QList<int> dateTime;        // year, month, day, hour, minute, second as the archive holds them
    quint64 size = 0;
    quint64 compressedSize = 0;
    int flags = 0;              // general purpose bit flags
    int system = -1;            // the host of "version made by": 0 MS-DOS, 3 Unix
    quint32 externalAttributes = 0;
    QByteArray rawName;         // the name's bytes as the archive holds them
    QByteArray sha256;          // of the data read back, hex
};

struct ReadArchive {
    QString error;              // empty when every entry was read back and its CRC matched
    QList<ReadEntry> entries;
};

// Reads every entry of the archive at path with Python's zipfile, decompressing each whole.
ReadArchive ReadWithPython(const QString& path);

// Tests the archive at path with Info-ZIP's "unzip -tqq"; returns its output, empty when it passed.
QString TestWithInfoZip(const QString& path);

// The SHA-256 (hex) of the file at path, read in blocks.
QByteArray FileSha256(const QString& path);
