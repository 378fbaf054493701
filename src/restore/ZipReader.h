// ZipReader: reads a zip archive back through minizip's unzip API: its entries (names as exact
// bytes, sizes, CRC-32, times, permission bits where the archive holds them) and each entry's data.
#pragma once

#include "platform/Error.h"
#include "platform/FileServices.h"
#include "platform/TransferWatch.h"
#include "sets/FRSetDataUnit.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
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

// The password does not open the archive's encrypted entries.
class ZipWrongPassword : public ZipReadError {
public:
    using ZipReadError::ZipReadError;
};

class AesKeyMaker;
class PreviousArchive;
// Gives the keys of the archive password when an archive holds encrypted entries; raises Error
// (saying why there is none) when it cannot.
using ZipPasswordSource = std::function<std::shared_ptr<const AesKeyMaker>()>;

// The password source of a set's archives: its keyring entry, password file or command, looked up
// once, when an encrypted archive is first met.
ZipPasswordSource ArchivePasswordOf(const SetData& set);

struct ZipReaderEntry {
    QString Name;             // the stored name decoded by PathFromBytes ('/' between folders)
    quint64 Size = 0;         // uncompressed, as the central directory says
    quint64 CompressedSize = 0;
    quint32 Crc = 0;          // as the central directory says
    FileTimeNs ModTime = 0;   // the extended timestamp when present, else the DOS time as local time
    std::optional<unsigned> Mode;  // permission bits (07777) when the entry was made on Unix
    unsigned Type = 0;        // the file type bits (S_IFMT: a link, a device...) when made on Unix, else 0
    bool IsFolder = false;    // a name ending in '/'
    bool Encrypted = false;   // AES (method 99): read with the archive password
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
    // With encrypted entries the password comes from password (asked once, when first needed); a
    // password that does not open them raises ZipWrongPassword from the first read.
    explicit ZipReader(const QString& path, ZipPasswordSource password = nullptr);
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

    // Raises ZipWrongPassword (or ZipReadError when there is no password) unless the archive holds no
    // encrypted entry or the password opens its first one; reads no more than that entry's head.
    void CheckPassword();

private:
    ZipEntryCheck ReadEncrypted(std::size_t index, const std::function<void(const char*, qint64)>& sink,
                                TransferWatch* watch);
    const AesKeyMaker& Keys();

    QString path;
    ZipPasswordSource passwordSource;
    std::shared_ptr<const AesKeyMaker> keys;
    std::unique_ptr<PreviousArchive> raw;  // the stored bytes of encrypted entries
    void* handle = nullptr;  // minizip's unzFile
    std::vector<ZipReaderEntry> entries;
    std::vector<std::pair<quint64, quint64>> positions;  // minizip's file position of each entry
};
