// ZlibZip: writes zip archives through minizip's zip writer. Files are read and deflated by a pool
// of workers, one per core, and their entries are written in the order the files were given.
#pragma once

#include "platform/TransferWatch.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class AesKeyMaker;
class SourceFile;
class AesStream;
class PreviousArchive;
class ZipPool;
struct CarriedEntry;
struct ZipJob;

// What became of one queued file; handed to its callback in queue order.
struct ZipEntryResult {
    QString Path;       // the source file
    QString Archive;    // the archive meant to hold it
    int Result = 0;     // 0, or one of ZlibZip's result codes
    QString Reason;     // why it failed, in the system's words; empty on success
    bool ArchiveMade = true;  // false: the file's own archive could not be created
    quint32 Crc32 = 0;  // CRC-32 of the data read from the file (success only)
    quint64 Size = 0;   // bytes read from the file (success only)
};
using ZipEntryDone = std::function<void(const ZipEntryResult&)>;

class ZlibZip {
public:
    // Result codes besides 0 (success) and minizip's own codes, which are passed on unchanged.
    static constexpr int OpenOrReadFailed = -1;      // the file could not be opened or read: no entry
    static constexpr int CloseOrBufferFailed = -104;
    static constexpr int Stopped = -110;             // the watch said stop before the entry was begun: no entry
    static constexpr int EntryCut = -111;            // an entry was begun and could not be finished: the
                                                     // archive is damaged and must not be delivered

    // workers 0: ZipPool::DefaultWorkers().
    explicit ZlibZip(int workers = 0);
    ~ZlibZip();  // writes what is queued (without callbacks) and closes an archive still open
    ZlibZip(const ZlibZip&) = delete;
    ZlibZip& operator=(const ZlibZip&) = delete;

    // With archive given: "OPEN" creates that archive (finishing one still open first), any other
    // text closes the open one, after writing every queued file. With archive null: adds the file at
    // path text to the open archive as one entry named EntryName(text), deflated at level, stored at
    // level 0, and returns when it is written. A file that cannot be opened or read gets no entry.
    // Entries and archives past 4 GiB or 65535 entries are written as zip64. Returns 0 or a result
    // code (-1, -104, Stopped, EntryCut, or minizip's own); never throws.
    int Zip(const QString& text, const QString* archive, int level);

    // Opens the file at path and queues it: for the open archive when ownArchive is empty, else
    // for an archive of its own at ownArchive, created, given the entry and closed when its turn
    // comes. done (may be empty) is called on this thread, in queue order, from this or a later
    // Queue, Drain or Zip call. Never throws.
    void Queue(const QString& path, int level, ZipEntryDone done, const QString& ownArchive = QString());
    // Queues file, already open for reading (path is where it lies), as Queue above does.
    void Queue(std::shared_ptr<SourceFile> file, int level, ZipEntryDone done, const QString& ownArchive = QString());
    // Writes every queued file and calls its done before it returns.
    void Drain();
    // After the queued files, copies every entry of previous that no entry of the open archive
    // names into it, raw: its stored bytes and header fields as they are, nothing inflated or
    // compressed again. carried (may be empty) sees each entry once it is written. Returns 0, or a
    // result code with its reason in *reason; a copy that broke off leaves the archive damaged
    // (its close then says EntryCut).
    int CarryOver(PreviousArchive& previous, const std::function<void(const CarriedEntry&)>& carried,
                  QString* reason);
    // After every queued file, adds an entry named entryName holding data, deflated, to the open
    // archive. Never encrypted: what it is for (the names of files) an archive shows in the clear
    // anyway. Returns 0 or minizip's result code; never throws.
    int AddEntry(const QString& entryName, const QByteArray& data);
    // Encrypts every entry queued from now on with keys (null: none), in WinZip's AE-2 form.
    void SetEncryption(std::shared_ptr<const AesKeyMaker> keys);
    // Where every buffer read is reported and asks whether to go on (null: nowhere). Once it says
    // stop, no further entry is begun: queued files end with Stopped.
    void SetWatch(TransferWatch* watch);

    // The file's last-write time in local time as a DOS date (high 16 bits) and time (low 16 bits),
    // clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58; nothing when there is no such file.
    static std::optional<quint32> FileDosDateTime(const QString& path);

    // The zip entry name of a full path: separators as '/', no leading '/', a drive's ':' as '~'
    // ("C:\data\x.txt" gives "C~/data/x.txt"; on a path with a drive '\' is always a separator).
    static QString EntryName(const QString& path);

private:
    void Queue(const QString& path, int level, ZipEntryDone done, const QString& ownArchive,
               std::shared_ptr<SourceFile> opened);
    // The entry being written: the front job of the pool.
    struct Writing {
        bool Begun = false;
        int NextChunk = 0;
        quint32 Crc = 0;
        quint64 Total = 0;
        void* OwnHandle = nullptr;  // the file's own archive, while it is open
        std::shared_ptr<AesStream> Aes;  // an encrypted entry of several pieces
        bool OwnEncrypted = false;       // the file's own archive holds an encrypted entry
        QString OwnPath;
    };

    int OpenArchive(const QString& path);
    int CloseArchive();
    ZipPool& Pool();
    // Writes what is ready of the queued files in order; with wait, waits for the front file while
    // more than keep files are queued.
    void Pump(bool wait, std::size_t keep);
    // Takes the front file as far as its finished pieces go; true when it is done with result.
    bool Advance(ZipJob& job, bool wait, ZipEntryResult& result);
    int BeginEntry(ZipJob& job, ZipEntryResult& result);
    int FinishOwnArchive(int result);

    void* ArchiveHandle = nullptr;  // minizip's zipFile
    QString ArchivePath;
    quint64 EntryCount = 0;  // entries begun in the open archive
    QSet<QByteArray> EntryNames;  // the stored names of those entries
    bool Damaged = false;    // the open archive holds an entry that could not be finished
    bool HasAes = false;     // the open archive holds encrypted entries, to be marked at its close
    std::shared_ptr<const AesKeyMaker> Encryption;
    int WorkerCount = 0;
    TransferWatch* Watch = nullptr;
    std::unique_ptr<ZipPool> Workers;
    std::deque<ZipEntryDone> Callbacks;  // one per queued file, in queue order
    Writing Current;
    int LastResult = 0;
};
