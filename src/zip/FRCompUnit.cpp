#include "zip/FRCompUnit.h"

#include "platform/PathText.h"
#include "zip/DeflateStream.h"
#include "zip/Zip64EndRecord.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <minizip/zip.h>

#include <memory>
#include <new>

namespace {

constexpr quint32 DosDateTimeMin = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
constexpr quint32 DosDateTimeMax =                            // 2107-12-31 23:59:58
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

// Version made by: MS-DOS attributes (all zero here), zip format 2.0.
constexpr uLong MadeBy = 20;

// General purpose flag bit 11: the entry name is UTF-8.
constexpr uLong Utf8NameFlag = 0x800;

// Local time as a DOS date and time; the two-second step is taken by truncation, so a stored time
// is never later than the file's own.
quint32 ToDosDateTime(const QDateTime& local)
{
    const QDate date = local.date();
    const QTime time = local.time();
    if (date.year() < 1980)
        return DosDateTimeMin;
    if (date.year() > 2107)
        return DosDateTimeMax;
    return (quint32(date.year() - 1980) << 25) | (quint32(date.month()) << 21)
        | (quint32(date.day()) << 16) | (quint32(time.hour()) << 11) | (quint32(time.minute()) << 5)
        | quint32(time.second() / 2);
}

// True when an entry of this many bytes may pass 4 GiB once written: deflate can grow data that
// does not compress by a few bytes per block, so the margin of zlib's compressBound is kept.
bool NeedsZip64(quint64 size, int level)
{
    const quint64 worst = level == 0
        ? size
        : size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
    return worst >= 0xFFFFFFFFull;
}

bool IsAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

}  // namespace

ZlibZip::ZlibZip() = default;

ZlibZip::~ZlibZip()
{
    if (ArchiveHandle)
        Zip(QStringLiteral("CLOSE"), &ArchivePath, 0);
}

int ZlibZip::Zip(const QString& text, const QString* archive, int level)
{
    LastResult = 0;
    try {
        if (!archive)
            LastResult = AddFile(text, level);
        else if (text == u"OPEN")
            LastResult = OpenArchive(*archive);
        else
            LastResult = CloseArchive();
    } catch (const std::bad_alloc&) {
        LastResult = CloseOrBufferFailed;
    }
    return LastResult;
}

int ZlibZip::OpenArchive(const QString& path)
{
    // An archive still open is finished first, so a second OPEN never leaves it unreadable.
    CloseArchive();
    ArchiveHandle = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!ArchiveHandle)
        return OpenOrReadFailed;
    ArchivePath = path;
    EntryCount = 0;
    return 0;
}

int ZlibZip::CloseArchive()
{
    const int result = zipClose(ArchiveHandle, nullptr);
    ArchiveHandle = nullptr;
    if (result != ZIP_OK)
        return CloseOrBufferFailed;
    if (EntryCount >= 0xFFFF && !AddZip64EndRecord(ArchivePath, EntryCount))
        return CloseOrBufferFailed;
    return 0;
}

int ZlibZip::AddFile(const QString& path, int level)
{
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[BlockSize]);
    if (!buffer)
        return CloseOrBufferFailed;
    if (!ArchiveHandle)
        return ZIP_PARAMERROR;  // what minizip answers for an archive that is not open

    // Deflated entries are compressed here on a stream kept for the next entry and handed to
    // minizip as raw data; stored entries go through minizip as they are.
    const bool deflated = level != 0;
    if (deflated) {
        if (!Deflater)
            Deflater = std::make_unique<DeflateStream>();
        const int ready = Deflater->Begin(level);
        if (ready != Z_OK)
            return ready;
    }

    // The file is opened before the entry is begun, so its size and time come from the open
    // handle instead of further lookups by path.
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    zip_fileinfo info{};
    if (opened) {
        info.dosDate = ToDosDateTime(file.fileTime(QFileDevice::FileModificationTime));
    } else {
        // A zero DOS date would make minizip write day 0 of January 1980, which readers reject.
        info.dosDate = FileDosDateTime(path).value_or(DosDateTimeMin);
    }
    const int zip64 = opened && NeedsZip64(quint64(file.size()), level) ? 1 : 0;

    const QString entryName = EntryName(path);
    const QByteArray name = entryName.toUtf8();
    const uLong flags = IsAscii(entryName) ? 0 : Utf8NameFlag;
    const int begun = zipOpenNewFileInZip4_64(ArchiveHandle, name.constData(), &info,
        nullptr, 0, nullptr, 0, nullptr, deflated ? Z_DEFLATED : 0, level, deflated ? 1 : 0,
        -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, MadeBy, flags, zip64);
    if (begun != ZIP_OK)
        return begun;
    ++EntryCount;
    if (!opened) {
        // The entry stays empty; minizip closes it at the next add or at the close.
        if (deflated)
            Deflater->Finish(ArchiveHandle);
        return OpenOrReadFailed;
    }

    int loopCode = 0;
    quint64 total = 0;
    uLong crc = crc32(0, nullptr, 0);
    qint64 read = 0;
    do {
        read = file.read(buffer.get(), BlockSize);
        if (read < 0 || (read < BlockSize && !file.atEnd())) {
            loopCode = OpenOrReadFailed;
            break;
        }
        if (read == 0)
            break;
        if (deflated) {
            total += quint64(read);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), uInt(read));
            loopCode = Deflater->Write(ArchiveHandle, buffer.get(), unsigned(read));
        } else {
            loopCode = zipWriteInFileInZip(ArchiveHandle, buffer.get(), unsigned(read));
        }
    } while (loopCode == 0);
    file.close();

    int closed = ZIP_OK;
    if (deflated) {
        const int finished = Deflater->Finish(ArchiveHandle);
        closed = zipCloseFileInZipRaw64(ArchiveHandle, total, crc);
        if (closed == ZIP_OK)
            closed = finished;
    } else {
        closed = zipCloseFileInZip(ArchiveHandle);
    }
    return loopCode != 0 ? loopCode : closed;
}

std::optional<quint32> ZlibZip::FileDosDateTime(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return ToDosDateTime(info.lastModified());
}

QString ZlibZip::EntryName(const QString& path)
{
    QString name = path;
    const bool hasDrive = name.size() >= 2 && name[1] == u':';
    if (hasDrive) {
        // A drive path is a Windows path: its separators are '\' wherever it is read.
        name[1] = u'~';
        name.replace(u'\\', u'/');
    } else if (PathSeparator != u'/') {
        name.replace(PathSeparator, u'/');
    }
    qsizetype lead = 0;
    while (lead < name.size() && name[lead] == u'/')
        ++lead;
    return name.mid(lead);
}
