// PreviousArchive: the archive an incremental run replaces, open for carrying its entries raw into
// the new archive (as `zip -u` keeps what it does not update): its central directory and, for each
// entry, the stored bytes and header fields, read without inflating anything.
#pragma once

#include "platform/Error.h"
#include "platform/FileServices.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The previous archive cannot be read as a zip archive. Message() names it.
class PreviousArchiveError : public Error {
public:
    using Error::Error;
};

// One entry as the central directory and its local header hold it.
struct CarriedEntry {
    QByteArray Name;            // the stored name, exact bytes
    quint16 VersionMadeBy = 0;
    quint16 Flags = 0;
    quint16 Method = 0;
    quint32 DosDateTime = 0;
    quint32 Crc = 0;
    quint64 CompressedSize = 0;
    quint64 Size = 0;
    quint16 InternalAttributes = 0;
    quint32 ExternalAttributes = 0;
    quint64 LocalHeaderOffset = 0;
    quint64 CentralHeaderOffset = 0;  // where its central directory record begins
    QByteArray CentralExtra;    // without the zip64 field, which the writer makes anew
    QByteArray Comment;
};

// Drops the zip64 field (id 1) from extra data; other fields stay as they are.
QByteArray ExtraWithoutZip64(const QByteArray& extra);
// The data of the field id in extra data; nothing when there is none.
std::optional<QByteArray> ExtraField(const QByteArray& extra, quint16 id);

class PreviousArchive {
public:
    // Opens the archive at path and reads its central directory. Raises PreviousArchiveError naming
    // the archive when it cannot be opened or is no zip archive.
    explicit PreviousArchive(const QString& path);
    ~PreviousArchive();
    PreviousArchive(const PreviousArchive&) = delete;
    PreviousArchive& operator=(const PreviousArchive&) = delete;

    const QString& Path() const { return path; }
    const std::vector<CarriedEntry>& Entries() const { return entries; }

    // The local extra data of entry (zip64 field dropped). Raises PreviousArchiveError when its local
    // header is not where the central directory says.
    QByteArray LocalExtra(const CarriedEntry& entry);
    // Hands the stored bytes of entry to sink, a buffer at a time. Raises PreviousArchiveError when
    // the archive ends before them.
    void ReadStored(const CarriedEntry& entry, const std::function<void(const char*, std::size_t)>& sink);

    // The first size stored bytes of entry (fewer when it holds fewer). Raises PreviousArchiveError.
    QByteArray StoredStart(const CarriedEntry& entry, qint64 size);

private:
    // Reads exactly size bytes at offset; raises PreviousArchiveError when the archive is shorter.
    QByteArray ReadExactly(qint64 offset, qint64 size);
    [[noreturn]] void Broken(const QString& why) const;
    // The offset of entry's data, behind its local header.
    qint64 DataOffset(const CarriedEntry& entry, QByteArray* localExtra);

    QString path;
    std::unique_ptr<SourceFile> file;
    std::vector<CarriedEntry> entries;
};
