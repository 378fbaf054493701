// ZipReader: reads a zip archive back. Its end record (zip64 too) and central directory are read
// once, in one read each; entries' data is inflated and checked against its size and CRC-32, one
// entry at a time or many at once on every core, in archive order, within a bounded memory.
// Entries encrypted in WinZip's AES form are decrypted with the archive password and checked by
// their authentication code.
#pragma once

#include "platform/Error.h"
#include "platform/FileServices.h"
#include "platform/TransferWatch.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <exception>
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
// True when keys pass the password check of the archive's first encrypted entry (also when that
// entry cannot be read: its reader says what is wrong with it).
using ZipPasswordCheck = std::function<bool(const AesKeyMaker& keys)>;
// Gives the keys of the archive password when an archive holds encrypted entries; raises Error
// (saying why there is none) when it cannot. Asked at most once per reader, on the caller's thread;
// opens tells whether a password opens this archive.
using ZipPasswordSource = std::function<std::shared_ptr<const AesKeyMaker>(const ZipPasswordCheck& opens)>;

// One per entry of the archive, held for the reader's life: a 100,000-entry archive holds 100,000 of
// them, so the fields are ordered and sized to pack into 80 bytes.
struct ZipReaderEntry {
    QString Name;             // the stored name decoded by PathFromBytes ('/' between folders); empty
                              // when the reader was opened without names
    quint64 Size = 0;         // uncompressed, as the central directory says
    quint64 CompressedSize = 0;
    quint64 HeaderOffset = 0; // where its local header begins
    FileTimeNs ModTime = 0;   // the extended timestamp when present, else the DOS time as local time
    quint32 Crc = 0;          // as the central directory says
    std::optional<quint16> Mode;  // permission bits (07777) when the entry was made on Unix
    quint16 Type = 0;         // the file type bits (S_IFMT: a link, a device...) when made on Unix, else 0
    quint16 Method = 0;       // 0 stored, 8 deflated, 99 encrypted (the real method in its extra)
    quint16 Flags = 0;        // general purpose flags (bit 0: encrypted)
    quint16 RealMethod = 0;   // the method of the data: Method, or for AES the one in its extra field
    quint16 AesVersion = 0;   // 1: AE-1, the CRC-32 stored as well; 2: AE-2, no CRC-32
    quint8 AesStrength = 0;   // 1, 2, 3: AES-128, -192, -256
    bool IsFolder = false;    // a name ending in '/'
    bool Encrypted = false;   // WinZip AES (method 99 with its 0x9901 extra field)
};
static_assert(sizeof(ZipReaderEntry) <= 80, "ZipReaderEntry is held once per entry");

// What reading an entry's data found.
struct ZipEntryCheck {
    quint64 Size = 0;         // bytes inflated
    quint32 Crc = 0;          // CRC-32 of those bytes
};

// What ZipReader::ReadEntries hands each entry to. Data runs on the reader's workers, several
// entries at once (never the same entry on two threads); Done on the thread that called
// ReadEntries, once per entry, in the order of the entries asked for.
class ZipEntryHandler {
public:
    virtual ~ZipEntryHandler() = default;
    // The entry at position (in the list given to ReadEntries) in pieces; the call with end true
    // comes only once the entry's size and CRC-32 have been checked (a small entry comes whole in
    // that one call, a large one in pieces as it is inflated and then an empty last call). May
    // throw: the entry then fails.
    virtual void Data(std::size_t position, const char* data, qint64 size, bool end) = 0;
    // How the entry at position went: null when its data was whole and Data took it, else what
    // failed (a ZipReadError, or what Data threw).
    virtual void Done(std::size_t position, std::exception_ptr failure) = 0;
};

// Whether a reader keeps each entry's name. A caller that holds the archive's list already (a
// verify or restore of a large backup) opens it without: the names are the largest part of what
// a reader holds.
enum class ZipNames { Kept, NotKept };

class ZipReader {
public:
    // Opens the archive at path and reads its central directory. Raises ZipReadError naming the
    // archive when it is missing, cut short or not a zip archive. Encrypted entries are read with
    // the keys from password, asked once when first needed; without one they fail. A password that
    // does not open an entry fails it with ZipWrongPassword. With ZipNames::NotKept every entry's
    // Name is empty; the messages of a failing entry still name it (read from its local header).
    explicit ZipReader(const QString& path, ZipPasswordSource password = nullptr, ZipNames names = ZipNames::Kept);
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

    // Reads the entries at indexes (best in archive order: neighbours are read together) on
    // workers threads (0: as many as the zip writer takes, one per core), handing each to handler as ZipEntryHandler says. Every
    // entry gets its Done, except after a stop: then TransferStopped is raised once the entries
    // under way have ended. watch gets the bytes inflated, on the calling thread.
    void ReadEntries(const std::vector<std::size_t>& indexes, ZipEntryHandler& handler,
                     TransferWatch* watch = nullptr, int workers = 0);

    // Raises ZipWrongPassword (or ZipReadError when there is no password) unless the archive holds
    // no encrypted entry or the password opens its first one; reads no more than that entry's head.
    void CheckPassword();

private:
    struct Unit;
    // Asks the password source once, on the caller's thread, before any encrypted entry is read;
    // what it raised is kept and raised again for each encrypted entry.
    void PrepareKeys();
    [[noreturn]] void WrongPassword() const;
    // True when made passes the password check of the first encrypted entry or there is no such
    // entry this program can read; raises ZipReadError when that entry is cut short.
    bool KeysOpen(const AesKeyMaker& made) const;
    // Decrypts the stored bytes of encrypted entry index (all of them) and checks their code.
    QByteArray Decrypt(std::size_t index, const char* data) const;
    void ReadDirectory();
    [[noreturn]] void Damaged(const QString& why) const;
    [[noreturn]] void EntryFails(std::size_t index, const QString& why) const;
    // The name of entry index: kept, or else read from its local header.
    QString NameOf(std::size_t index) const;
    // Where the data of entry index begins, from its local header (read from header when given).
    quint64 DataOffset(std::size_t index, const char* header = nullptr, quint64 available = 0) const;
    // Inflates and checks the entry whose compressed bytes are at data (all of them), into out.
    // Returns the entry's bytes (out's, or data itself when stored).
    const char* Inflate(std::size_t index, const char* data, std::vector<char>& out) const;
    // Streams entry index through sink piece by piece; checks it after the last.
    ZipEntryCheck Stream(std::size_t index, const std::function<void(const char*, qint64, bool)>& sink,
                         const std::function<bool(qint64)>& goOn) const;
    void RunUnit(const Unit& unit, const std::vector<std::size_t>& indexes, ZipEntryHandler& handler,
                 std::vector<std::exception_ptr>& failures, std::vector<char>& in, std::vector<char>& out,
                 const std::function<bool(qint64)>& goOn) const;

    QString path;
    ZipPasswordSource passwordSource;
    std::shared_ptr<const AesKeyMaker> keys;
    std::exception_ptr keysProblem;  // why there are no keys, once asked
    bool keysAsked = false;
    bool keepNames = true;
    std::unique_ptr<SourceFile> file;
    std::vector<ZipReaderEntry> entries;
    std::vector<quint64> extentEnds;  // where the bytes of each entry end at the latest (the next header)
};
