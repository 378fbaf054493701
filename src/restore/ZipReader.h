// ZipReader: reads a zip archive back through minizip's unzip API: its entries (names as exact
// bytes, sizes, CRC-32, times, permission bits where the archive holds them) and each entry's data.
#pragma once

#include "platform/Error.h"
#include "platform/FileServices.h"
#include "platform/TransferWatch.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

// An archive that cannot be read, or an entry whose data is not what its header says.
// Message() names the archive (and entry); Reason() says only what is wrong.
class ZipReadError : public Error {
public:
    ZipReadError(const QString& message, const QString& reason) : Error(message), why(reason) {}
    const QString& Reason() const { return why; }

private:
    QString why;
};

struct ZipReaderEntry {
    QString Name;             // the stored name decoded by PathFromBytes ('/' between folders)
    quint64 Size = 0;         // uncompressed, as the central directory says
    quint64 CompressedSize = 0;
    quint32 Crc = 0;          // as the central directory says
    FileTimeNs ModTime = 0;   // the extended timestamp when present, else the DOS time as local time
    std::optional<unsigned> Mode;  // permission bits (07777) when the entry was made on Unix
    unsigned Type = 0;        // the file type bits (S_IFMT: a link, a device...) when made on Unix, else 0
    bool IsFolder = false;    // a name ending in '/'
};

// What reading an entry's data found.
struct ZipEntryCheck {
    quint64 Size = 0;         // bytes inflated
    quint32 Crc = 0;          // CRC-32 of those bytes
};

class ZipReader {
public:
    // Opens the archive at path and reads its central directory. Raises ZipReadError naming the
    // archive when it is missing, cut short or not a zip archive.
    explicit ZipReader(const QString& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const QString& Path() const { return path; }
    const std::vector<ZipReaderEntry>& Entries() const { return entries; }

    // Inflates entry index whole, handing each buffer to sink (may be empty), and checks its size
    // and CRC-32 against the header. Raises ZipReadError saying what is wrong, or TransferStopped
    // when watch says stop; an exception from sink passes through.
    ZipEntryCheck ReadEntry(std::size_t index, const std::function<void(const char*, qint64)>& sink,
                            TransferWatch* watch = nullptr);

private:
    QString path;
    void* handle = nullptr;  // minizip's unzFile
    std::vector<ZipReaderEntry> entries;
    std::vector<std::pair<quint64, quint64>> positions;  // minizip's file position of each entry
};
