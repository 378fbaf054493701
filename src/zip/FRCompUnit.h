// ZlibZip: writes zip archives one whole file entry at a time, through minizip's zip writer.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

class DeflateStream;

class ZlibZip {
public:
    // Result codes besides 0 (success) and minizip's own codes, which are passed on unchanged.
    static constexpr int OpenOrReadFailed = -1;
    static constexpr int CloseOrBufferFailed = -104;
    static constexpr int BlockSize = 16384;

    ZlibZip();
    ~ZlibZip();  // an archive still open is closed, so it is never left unfinished
    ZlibZip(const ZlibZip&) = delete;
    ZlibZip& operator=(const ZlibZip&) = delete;

    // With archive given: "OPEN" creates that archive (finishing one still open first), any other
    // text closes the open one. With archive null: adds the file at path text to the open archive
    // as one entry named EntryName(text), deflated at level, stored at level 0. Entries and
    // archives past 4 GiB or 65535 entries are written as zip64. Returns 0 or a result code
    // (-1, -104 or minizip's or zlib's own); never throws.
    int Zip(const QString& text, const QString* archive, int level);

    // The file's last-write time in local time as a DOS date (high 16 bits) and time (low 16 bits),
    // clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58; nothing when there is no such file.
    static std::optional<quint32> FileDosDateTime(const QString& path);

    // The zip entry name of a full path: separators as '/', no leading '/', a drive's ':' as '~'
    // ("C:\data\x.txt" gives "C~/data/x.txt"; on a path with a drive '\' is always a separator).
    static QString EntryName(const QString& path);

private:
    int OpenArchive(const QString& path);
    int CloseArchive();
    int AddFile(const QString& path, int level);

    void* ArchiveHandle = nullptr;  // minizip's zipFile
    QString ArchivePath;
    quint64 EntryCount = 0;  // entries begun in the open archive
    std::unique_ptr<DeflateStream> Deflater;  // kept from entry to entry, made at the first deflated add
    int LastResult = 0;
};
