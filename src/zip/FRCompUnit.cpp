#include "zip/FRCompUnit.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "zip/PreviousArchive.h"
#include "zip/Zip64EndRecord.h"
#include "zip/ZipAes.h"
#include "zip/ZipPool.h"

#include <QDateTime>
#include <minizip/zip.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// minizip's opening of a new archive: owner-only, never through a link. An archive may hold files
// only their owner could read; sharing it is the user's choice.
voidpf ZCALLBACK OpenOwnerOnly(voidpf, const void* filename, int)
{
    return CreateOwnerOnlyFile(PathFromBytes(static_cast<const char*>(filename)));
}

// Creates the archive at path for writing; null when it cannot be created (errno says why).
zipFile OpenNewArchive(const QString& path)
{
    zlib_filefunc64_def functions{};
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = OpenOwnerOnly;
    return zipOpen2_64(PathBytes(path).constData(), APPEND_STATUS_CREATE, nullptr, &functions);
}

constexpr quint32 DosDateTimeMin = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
constexpr quint32 DosDateTimeMax =                            // 2107-12-31 23:59:58
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

// Version made by: Unix (3), zip format 2.0. Unix tells readers that the upper half of the
// external attributes holds the file's mode, and that the name flags mean what they say.
constexpr uLong MadeByUnix = (3u << 8) | 20u;
constexpr uLong RegularFile = 0100000;  // S_IFREG

// The level handed to minizip for raw deflated data: it adds no flag bits of its own for it.
constexpr int LevelForRaw = 6;

// General purpose flag bit 0: the entry is encrypted.
constexpr uLong EncryptedFlag = 0x1;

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

quint32 DosDateTimeOf(FileTimeNs time)
{
    qint64 ms = time / 1000000;
    if (time < 0 && time % 1000000 != 0)
        --ms;
    return ToDosDateTime(QDateTime::fromMSecsSinceEpoch(ms));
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

QString SystemReason(int error)
{
    return error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

// Writes size bytes into the entry open in archive.
int WriteData(zipFile archive, const char* data, std::size_t size)
{
    constexpr std::size_t Piece = std::size_t(1) << 30;
    while (size > 0) {
        const std::size_t now = std::min(size, Piece);
        const int written = zipWriteInFileInZip(archive, data, unsigned(now));
        if (written != ZIP_OK)
            return written;
        data += now;
        size -= now;
    }
    return ZIP_OK;
}

}  // namespace

ZlibZip::ZlibZip(int workers) : WorkerCount(workers > 0 ? workers : ZipPool::DefaultWorkers())
{
}

ZlibZip::~ZlibZip()
{
    for (ZipEntryDone& done : Callbacks)
        done = nullptr;
    if (Workers)
        Pump(true, 0);
    if (ArchiveHandle)
        CloseArchive();
}

ZipPool& ZlibZip::Pool()
{
    if (!Workers) {
        Workers = std::make_unique<ZipPool>(WorkerCount);
        Workers->SetWatch(Watch);
        Workers->SetEncryption(Encryption);
    }
    return *Workers;
}

void ZlibZip::SetEncryption(std::shared_ptr<const AesKeyMaker> keys)
{
    Encryption = std::move(keys);
    if (Workers)
        Workers->SetEncryption(Encryption);
}

void ZlibZip::SetWatch(TransferWatch* watch)
{
    Watch = watch;
    if (Workers)
        Workers->SetWatch(watch);
}

int ZlibZip::Zip(const QString& text, const QString* archive, int level)
{
    LastResult = 0;
    try {
        if (!archive) {
            if (!ArchiveHandle) {
                LastResult = ZIP_PARAMERROR;  // what minizip answers for an archive that is not open
            } else {
                Queue(text, level, [this](const ZipEntryResult& r) { LastResult = r.Result; });
                Drain();
            }
        } else if (text == u"OPEN") {
            LastResult = OpenArchive(*archive);
        } else {
            LastResult = CloseArchive();
        }
    } catch (const std::bad_alloc&) {
        LastResult = CloseOrBufferFailed;
    }
    return LastResult;
}

void ZlibZip::Queue(const QString& path, int level, ZipEntryDone done, const QString& ownArchive)
{
    Queue(path, level, std::move(done), ownArchive, nullptr);
}

void ZlibZip::Queue(std::shared_ptr<SourceFile> file, int level, ZipEntryDone done, const QString& ownArchive)
{
    const QString path = file->Path();
    Queue(path, level, std::move(done), ownArchive, std::move(file));
}

void ZlibZip::Queue(const QString& path, int level, ZipEntryDone done, const QString& ownArchive,
                    std::shared_ptr<SourceFile> opened)
{
    // A few files per worker wait opened, so the workers never run dry; the cap bounds the open
    // descriptors.
    const std::size_t maxQueued = std::size_t(std::min(64 * WorkerCount, 256));
    try {
        Callbacks.push_back(std::move(done));
        Pool().Add(path, level, ownArchive, std::move(opened));
    } catch (const std::bad_alloc&) {
        Callbacks.pop_back();
        ZipEntryResult result;
        result.Path = path;
        result.Archive = ownArchive.isEmpty() ? ArchivePath : ownArchive;
        result.Result = CloseOrBufferFailed;
        result.Reason = QStringLiteral("out of memory");
        if (done)
            done(result);
        return;
    }
    Pump(true, maxQueued);
}

void ZlibZip::Drain()
{
    if (Workers)
        Pump(true, 0);
}

void ZlibZip::Pump(bool wait, std::size_t keep)
{
    while (ZipJob* job = Pool().Front()) {
        const bool block = wait && Pool().Count() > keep;
        ZipEntryResult result;
        if (!Advance(*job, block, result))
            return;
        Current = Writing{};
        Pool().PopFront();
        ZipEntryDone done = std::move(Callbacks.front());
        Callbacks.pop_front();
        if (done)
            done(result);
    }
}

bool ZlibZip::Advance(ZipJob& job, bool wait, ZipEntryResult& result)
{
    result.Path = job.Path;
    result.Archive = job.OwnArchive.isEmpty() ? ArchivePath : job.OwnArchive;
    if (!job.File) {
        result.Result = OpenOrReadFailed;
        result.Reason = job.OpenReason;
        return true;
    }
    const int count = int(job.Chunks.size());
    while (Current.NextChunk < count) {
        if (!Workers->Finished(job, Current.NextChunk, wait))
            return false;
        ZipChunk& chunk = job.Chunks[std::size_t(Current.NextChunk)];
        int written = ZIP_OK;
        if (chunk.Status == ZipChunk::State::Failed) {
            result.Result = chunk.Stopped ? Stopped : OpenOrReadFailed;
            result.Reason = chunk.Reason;
        } else {
            // Files read ahead may all be read before the stop: the watch is asked again here.
            if (!Current.Begun && (Workers->Stopped() || !TransferGoesOn(Watch, 0))) {
                // Read before the stop, but no entry is begun once a stop was asked for.
                result.Result = Stopped;
                result.Reason = QStringLiteral("Stopped");
                Workers->Cancel(job);
                return true;
            }
            if (!Current.Begun) {
                written = BeginEntry(job, result);
                if (written != ZIP_OK) {
                    result.Result = written;
                    Workers->Cancel(job);
                    return true;
                }
                if (job.Encryption && job.Chunks.size() > 1) {
                    Current.Aes = std::make_shared<AesStream>(job.Keys);
                    char header[AesHeaderSize];
                    std::memcpy(header, job.Salt.data(), AesSaltSize);
                    std::memcpy(header + AesSaltSize, job.Keys.Check.data(), 2);
                    written = WriteData(zipFile(Current.OwnHandle ? Current.OwnHandle : ArchiveHandle), header,
                                        AesHeaderSize);
                }
            }
            if (Current.Aes)
                Current.Aes->Encrypt(reinterpret_cast<unsigned char*>(chunk.Data.data()), chunk.Data.size());
            if (written == ZIP_OK)
                written = WriteData(zipFile(Current.OwnHandle ? Current.OwnHandle : ArchiveHandle),
                                    chunk.Data.data(), chunk.Data.size());
            if (written != ZIP_OK) {
                result.Result = written;
                result.Reason = SystemReason(errno);
            }
        }
        if (result.Result != 0) {
            Workers->Cancel(job);
            if (Current.Begun) {
                // The data so far lacks its end and the sizes say the whole file: every reader
                // finds the entry broken, and the archive is reported as not whole.
                zipCloseFileInZipRaw64(zipFile(Current.OwnHandle ? Current.OwnHandle : ArchiveHandle),
                                       quint64(job.Size), Current.Crc ^ 0xFFFFFFFFu);
                if (!Current.OwnHandle)
                    Damaged = true;
                result.Result = EntryCut;
                result.Reason += QStringLiteral("; the entry could not be finished");
            }
            FinishOwnArchive(result.Result);
            return true;
        }
        Current.Crc = quint32(crc32_combine64(Current.Crc, chunk.Crc, chunk.Bytes));
        Current.Total += quint64(chunk.Bytes);
        Workers->Release(job, Current.NextChunk);
        ++Current.NextChunk;
    }
    zipFile target = zipFile(Current.OwnHandle ? Current.OwnHandle : ArchiveHandle);
    int closed = ZIP_OK;
    if (Current.Aes) {
        const auto code = Current.Aes->Code();
        closed = WriteData(target, reinterpret_cast<const char*>(code.data()), code.size());
    }
    // An encrypted entry stores no CRC-32: it would tell about the data it hides.
    if (closed == ZIP_OK)
        closed = zipCloseFileInZipRaw64(target, Current.Total, job.Encryption ? 0 : Current.Crc);
    result.Result = FinishOwnArchive(closed);
    if (result.Result == 0) {
        result.Crc32 = Current.Crc;
        result.Size = Current.Total;
    } else {
        result.Reason = SystemReason(errno);
    }
    return true;
}

int ZlibZip::AddEntry(const QString& entryName, const QByteArray& data)
{
    Drain();
    zipFile target = zipFile(ArchiveHandle);
    const QByteArray name = PathBytes(entryName);
    if (!target || EntryNames.contains(name))
        return ZIP_PARAMERROR;
    zip_fileinfo info{};
    info.dosDate = DosDateTimeOf(FileClockNow());
    info.external_fa = (RegularFile | 0600) << 16;
    const uLong flags = !IsAscii(entryName) && IsUtf8Path(entryName) ? Utf8NameFlag : 0;
    int result = zipOpenNewFileInZip4_64(target, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
        6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, MadeByUnix, flags, 0);
    if (result != ZIP_OK)
        return result;
    ++EntryCount;
    EntryNames.insert(name);
    result = data.isEmpty() ? ZIP_OK : zipWriteInFileInZip(target, data.constData(), unsigned(data.size()));
    const int closed = zipCloseFileInZip(target);
    if (result != ZIP_OK || closed != ZIP_OK)
        Damaged = true;
    return result != ZIP_OK ? result : closed;
}

int ZlibZip::BeginEntry(ZipJob& job, ZipEntryResult& result)
{
    zipFile target = zipFile(ArchiveHandle);
    if (!job.OwnArchive.isEmpty()) {
        errno = 0;
        Current.OwnHandle = OpenNewArchive(job.OwnArchive);
        if (!Current.OwnHandle) {
            result.Reason = SystemReason(errno);
            result.ArchiveMade = false;
            return OpenOrReadFailed;
        }
        target = zipFile(Current.OwnHandle);
        Current.OwnPath = job.OwnArchive;
    } else if (!target) {
        return ZIP_PARAMERROR;
    }

    zip_fileinfo info{};
    info.dosDate = DosDateTimeOf(job.File->ModTime());
    info.external_fa = (RegularFile | (job.File->Mode() & 07777)) << 16;
    const bool chunked = job.Chunks.size() > 1;
    const quint64 overhead = job.Encryption ? AesHeaderSize + AesCodeSize : 0;
    const int zip64 = chunked && NeedsZip64(quint64(job.Size) + overhead, job.Level) ? 1 : 0;
    const QString entryName = EntryName(job.Path);
    const QByteArray name = PathBytes(entryName);
    // Names that are not valid UTF-8 are stored as their bytes, without the flag.
    uLong flags = !IsAscii(entryName) && IsUtf8Path(entryName) ? Utf8NameFlag : 0;
    const bool deflated = job.Level != 0;
    int method = deflated ? Z_DEFLATED : 0;
    QByteArray extra;
    if (job.Encryption) {
        // Written as stored, with the real method in the AES field; the close marks it method 99.
        flags |= EncryptedFlag;
        extra = AesExtraField(quint16(method));
        method = 0;
        if (Current.OwnHandle)
            Current.OwnEncrypted = true;
        else
            HasAes = true;
    }
    errno = 0;
    const int begun = zipOpenNewFileInZip4_64(target, name.constData(), &info, extra.constData(), uInt(extra.size()),
        extra.constData(), uInt(extra.size()), nullptr, method, job.Level, 1, -MAX_WBITS, DEF_MEM_LEVEL,
        Z_DEFAULT_STRATEGY, nullptr, 0, MadeByUnix, flags, zip64);
    if (begun != ZIP_OK) {
        result.Reason = SystemReason(errno);
        FinishOwnArchive(begun);
        return begun;
    }
    Current.Begun = true;
    if (!Current.OwnHandle) {
        ++EntryCount;
        EntryNames.insert(name);
    }
    return ZIP_OK;
}

int ZlibZip::CarryOver(PreviousArchive& previous, const std::function<void(const CarriedEntry&)>& carried,
                       QString* reason)
{
    Drain();
    if (!ArchiveHandle)
        return ZIP_PARAMERROR;
    constexpr quint16 DataDescriptorFlag = 0x0008;  // sizes are written into the local header here
    for (const CarriedEntry& entry : previous.Entries()) {
        if (EntryNames.contains(entry.Name))
            continue;
        if (!TransferGoesOn(Watch, 0)) {
            *reason = QStringLiteral("Stopped");
            return Stopped;
        }
        // An encrypted entry goes in as stored, with its AES field, and is marked at the close.
        const bool aes = entry.Method == AesMethod && ExtraField(entry.CentralExtra, AesExtraId);
        if (entry.Method != 0 && entry.Method != Z_DEFLATED && !aes) {
            *reason = QStringLiteral("%1 is stored by method %2").arg(QString::fromUtf8(entry.Name)).arg(entry.Method);
            return OpenOrReadFailed;
        }
        bool begun = false;
        try {
            const QByteArray localExtra = previous.LocalExtra(entry);
            zip_fileinfo info{};
            info.dosDate = entry.DosDateTime;
            info.internal_fa = entry.InternalAttributes;
            info.external_fa = entry.ExternalAttributes;
            const int zip64 = entry.Size >= 0xFFFFFFFFull || entry.CompressedSize >= 0xFFFFFFFFull ? 1 : 0;
            errno = 0;
            const int opened = zipOpenNewFileInZip4_64(zipFile(ArchiveHandle), entry.Name.constData(), &info,
                localExtra.constData(), uInt(localExtra.size()), entry.CentralExtra.constData(),
                uInt(entry.CentralExtra.size()), entry.Comment.isEmpty() ? nullptr : entry.Comment.constData(),
                aes ? 0 : entry.Method, entry.Method == Z_DEFLATED ? LevelForRaw : 0, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                Z_DEFAULT_STRATEGY, nullptr, 0, entry.VersionMadeBy, entry.Flags & ~DataDescriptorFlag, zip64);
            if (opened != ZIP_OK) {
                *reason = SystemReason(errno);
                return opened;
            }
            begun = true;
            HasAes = HasAes || aes;
            ++EntryCount;
            EntryNames.insert(entry.Name);
            int written = ZIP_OK;
            previous.ReadStored(entry, [&](const char* data, std::size_t size) {
                if (written == ZIP_OK)
                    written = WriteData(zipFile(ArchiveHandle), data, size);
            });
            if (written != ZIP_OK)
                throw PreviousArchiveError(SystemReason(errno));
            const int closed = zipCloseFileInZipRaw64(zipFile(ArchiveHandle), entry.Size, entry.Crc);
            if (closed != ZIP_OK) {
                Damaged = true;
                *reason = SystemReason(errno);
                return closed;
            }
        } catch (const PreviousArchiveError& e) {
            *reason = e.Message();
            if (begun) {
                // The entry's data is short of what its sizes say: the archive is no backup.
                zipCloseFileInZipRaw64(zipFile(ArchiveHandle), entry.Size, entry.Crc ^ 0xFFFFFFFFu);
                Damaged = true;
                return EntryCut;
            }
            return OpenOrReadFailed;
        }
        if (carried)
            carried(entry);
    }
    return 0;
}

int ZlibZip::FinishOwnArchive(int result)
{
    if (!Current.OwnHandle)
        return result;
    const int closed = zipClose(zipFile(Current.OwnHandle), nullptr);
    Current.OwnHandle = nullptr;
    if (result != 0)
        return result;
    if (closed != ZIP_OK)
        return CloseOrBufferFailed;
    if (Current.OwnEncrypted) {
        try {
            MarkAesEntries(Current.OwnPath);
        } catch (const Error&) {
            return CloseOrBufferFailed;
        }
    }
    return 0;
}

int ZlibZip::OpenArchive(const QString& path)
{
    // An archive still open is finished first, so a second OPEN never leaves it unreadable.
    CloseArchive();
    ArchiveHandle = OpenNewArchive(path);
    if (!ArchiveHandle)
        return OpenOrReadFailed;
    ArchivePath = path;
    EntryCount = 0;
    EntryNames.clear();
    HasAes = false;
    Damaged = false;
    return 0;
}

int ZlibZip::CloseArchive()
{
    Drain();
    const int result = zipClose(zipFile(ArchiveHandle), nullptr);
    ArchiveHandle = nullptr;
    if (result != ZIP_OK)
        return CloseOrBufferFailed;
    if (EntryCount >= 0xFFFF && !AddZip64EndRecord(ArchivePath, EntryCount))
        return CloseOrBufferFailed;
    if (HasAes) {
        try {
            MarkAesEntries(ArchivePath);
        } catch (const Error&) {
            return CloseOrBufferFailed;
        }
    }
    return Damaged ? EntryCut : 0;
}

std::optional<quint32> ZlibZip::FileDosDateTime(const QString& path)
{
    const FileStatus status = ReadFileStatus(path);
    if (status.Kind != FileKind::File)
        return std::nullopt;
    return DosDateTimeOf(status.ModTime);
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
