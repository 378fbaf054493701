// Verify after backup: once a run has delivered its copies, archives and uploads, each is read back
// and compared with what the run read from the source (copies and archive entries) or sent (uploads).
#include "engine/FRJobUnit.h"

#include "engine/OrderedPool.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "targets/ContentDigest.h"
#include "zip/ZipReader.h"

#include <QHash>
#include <algorithm>
#include <memory>
#include <zlib.h>

namespace {

constexpr qint64 ReadBlock = 256 * 1024;

// CRC-32 and size of a whole file. Raises FileError.
std::pair<quint32, qint64> CrcOfFile(const QString& path)
{
    SourceFile file(path);
    const std::unique_ptr<char[]> buffer(new char[ReadBlock]);
    uLong crc = crc32(0, nullptr, 0);
    qint64 size = 0;
    for (qint64 got = 0; (got = file.Read(buffer.get(), ReadBlock)) > 0;) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), uInt(got));
        size += got;
    }
    return {quint32(crc), size};
}

QString SizeMismatch(qint64 size, qint64 expectedSize)
{
    return QStringLiteral("%1 bytes instead of %2").arg(size).arg(expectedSize);
}

QString Mismatch(quint32 crc, qint64 size, quint32 expectedCrc, qint64 expectedSize)
{
    if (size != expectedSize)
        return SizeMismatch(size, expectedSize);
    return QStringLiteral("CRC-32 %1 instead of %2")
        .arg(crc, 8, 16, QLatin1Char('0'))
        .arg(expectedCrc, 8, 16, QLatin1Char('0'));
}


}  // namespace

bool TRunJob::Verifying() const
{
    return JobSet.Verify != 0 && Mode == JobModeBackup;
}

TRunJob::Delivery TRunJob::ZipDelivery(const ZipEntryResult& result, const QString& target, const QString& stored)
{
    Delivery delivery;
    delivery.Source = result.Path;
    delivery.Target = target;
    delivery.Stored = stored;
    delivery.InArchive = true;
    delivery.Crc = result.Crc32;
    delivery.Size = qint64(result.Size);
    return delivery;
}

CopySink TRunJob::ChecksumInto(Delivery& delivery)
{
    delivery.Crc = quint32(crc32(0, nullptr, 0));
    delivery.Size = 0;
    return [&delivery](const char* bytes, qint64 count) {
        delivery.Crc = quint32(crc32_z(delivery.Crc, reinterpret_cast<const Bytef*>(bytes), std::size_t(count)));
        delivery.Size += count;
    };
}

namespace {

// What each entry asked for gave back, as ZipReader::ReadEntries hands it over: its CRC-32 and
// size are taken from the bytes themselves (an encrypted entry stores no CRC-32 of its own).
class EntryReadBack : public ZipEntryHandler {
public:
    explicit EntryReadBack(std::size_t count) : Crcs(count, quint32(crc32(0, nullptr, 0))), Sizes(count, 0), Failures(count) {}
    void Data(std::size_t position, const char* data, qint64 size, bool) override
    {
        Crcs[position] = quint32(crc32_z(Crcs[position], reinterpret_cast<const Bytef*>(data), std::size_t(size)));
        Sizes[position] += size;
    }
    void Done(std::size_t position, std::exception_ptr failure) override { Failures[position] = failure; }

    std::vector<quint32> Crcs;
    std::vector<qint64> Sizes;
    std::vector<std::exception_ptr> Failures;
};

}  // namespace

void TRunJob::CheckArchive(const QString& archive, const QString& shown, const std::vector<Delivery*>& expected)
{
    const QString in = QStringLiteral(" in ") + shown;
    try {
        ZipReader reader(archive, [this](const ZipPasswordCheck&) {
            if (!ArchiveKeys)
                throw Error(QStringLiteral("no password"));
            return ArchiveKeys;
        });
        QHash<QString, std::size_t> byName;
        for (std::size_t i = 0; i < reader.Entries().size(); ++i)
            byName.insert(reader.Entries()[i].Name, i);
        // The entries of the files delivered, read back together on every core in archive order.
        std::vector<std::pair<std::size_t, Delivery*>> found;
        found.reserve(expected.size());
        for (Delivery* delivery : expected) {
            const QString name = ZlibZip::EntryName(delivery->Source);
            const auto entry = byName.constFind(name);
            if (entry == byName.constEnd()) {
                delivery->Fault = QStringLiteral("not in %1").arg(shown);
                continue;
            }
            found.emplace_back(entry.value(), delivery);
            byName.erase(entry);
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::size_t> indexes;
        indexes.reserve(found.size());
        for (const auto& [index, delivery] : found)
            indexes.push_back(index);
        EntryReadBack back(indexes.size());
        // Stop reaches inside the read; its bytes are no progress of the backup.
        RunWatch watch(StopRequested, nullptr);
        try {
            reader.ReadEntries(indexes, back, &watch);
        } catch (const TransferStopped&) {
            return;
        }
        for (std::size_t position = 0; position < found.size(); ++position) {
            Delivery& delivery = *found[position].second;
            if (back.Failures[position]) {
                try {
                    std::rethrow_exception(back.Failures[position]);
                } catch (const ZipReadError& e) {
                    delivery.Fault = e.Reason() + in;
                } catch (const Error& e) {
                    delivery.Fault = e.Message() + in;
                }
            } else if (back.Crcs[position] != delivery.Crc || back.Sizes[position] != delivery.Size) {
                delivery.Fault = Mismatch(back.Crcs[position], back.Sizes[position], delivery.Crc, delivery.Size) + in;
            }
        }
        // Whatever else the archive holds is no file this run backed up; its file list is the run's own.
        byName.remove(FileListName());
        for (auto other = byName.constBegin(); other != byName.constEnd(); ++other)
            LaterFaults.emplace_back(
                archive, QStringLiteral("holds %1, which was not backed up").arg(ReadablePath(other.key())));
    } catch (const ZipReadError& e) {
        for (Delivery* delivery : expected)
            delivery->Fault = e.Reason() + in;
    }
}

void TRunJob::CheckBuiltArchive(const QString& archive, const QString& target)
{
    std::vector<Delivery*> expected;
    for (Delivery& delivery : Delivered) {
        if (delivery.Target == target)
            expected.push_back(&delivery);
    }
    CheckArchive(archive, QStringLiteral("the archive built for upload"), expected);
}

QString TRunJob::CheckUpload(const QString& stored, const Upload& upload)
{
    try {
        const std::optional<TargetEntry> entry = Store->Stat(stored);
        if (!entry || entry->Folder)
            return QStringLiteral("it is not there");
        if (entry->Size >= 0 && entry->Size != upload.Bytes)
            return SizeMismatch(entry->Size, upload.Bytes);
        if (!UploadAlgorithm.isEmpty()) {
            const std::optional<TargetHash> hash = Store->Hash(stored);
            if (hash && hash->Algorithm == upload.Algorithm) {
                if (hash->Hex != upload.Hex)
                    return QStringLiteral("%1 %2 instead of %3").arg(upload.Algorithm, hash->Hex, upload.Hex);
                return QString();
            }
            // The store answered in another algorithm than it offered first: the bytes decide.
        }
    } catch (const TargetError& e) {
        return e.Message();
    }

    // No checksum on the store's side: the file comes back into the run's own temp folder.
    const QString copy = Workspace->HiddenName(Workspace->TempFolder());
    // Stop reaches inside the download; its bytes are no progress of the backup.
    RunWatch watch(StopRequested, nullptr);
    QString reason;
    try {
        Store->Fetch(stored, copy, &watch);
        const ContentDigest back = ContentDigest::OfFile(copy, upload.Algorithm);
        if (back.Bytes() != upload.Bytes)
            reason = SizeMismatch(back.Bytes(), upload.Bytes);
        else if (back.Hex() != upload.Hex)
            reason = QStringLiteral("%1 %2 instead of %3").arg(upload.Algorithm, back.Hex(), upload.Hex);
    } catch (const TargetError& e) {
        reason = e.Message();
    } catch (const FileError& e) {
        reason = e.Message();
    } catch (const TransferStopped&) {
        // The run ends as stopped; nothing more is said of this file.
    }
    try {
        RemoveFile(copy);
    } catch (const FileError& e) {
        Fail(e.Message());
        Tally.OtherFailures = true;
    }
    return reason;
}

void TRunJob::CheckCopies()
{
    // Each piece touches its own delivery only; the pool's end orders it before the read below.
    OrderedPool readers(OrderedPool::DefaultWorkers(), 64);
    for (Delivery& delivery : Delivered) {
        if (StopRequested)
            break;
        if (delivery.InArchive)
            continue;
        readers.Submit(
            [&delivery] {
                try {
                    const auto [crc, size] = CrcOfFile(delivery.Target);
                    if (crc != delivery.Crc || size != delivery.Size)
                        delivery.Fault = Mismatch(crc, size, delivery.Crc, delivery.Size);
                } catch (const FileError& e) {
                    delivery.Fault = e.Reason();
                }
            },
            [] {});
    }
    readers.Drain();
}

void TRunJob::VerifyDelivered()
{
    Log(QStringLiteral("Verifying"));
    int verified = 0;
    const auto fault = [this](const QString& path, const QString& reason) {
        Fail(QStringLiteral("Verify failed: %1: %2").arg(ReadablePath(path), reason));
        ++Tally.VerifyFailures;
    };

    // Uploads: each read back once, however many files it holds.
    QSet<QString> uploadsWhole;
    for (const auto& [stored, upload] : Uploads) {
        if (StopRequested)
            break;
        const QString reason = CheckUpload(stored, upload);
        if (reason.isEmpty())
            uploadsWhole.insert(stored);
        else if (!StopRequested)
            fault(Store->ShownPath(stored), reason);
    }

    // Archives in a local target: each opened once for all its files.
    if (!Uploading) {
        std::map<QString, std::vector<Delivery*>> archives;
        for (Delivery& delivery : Delivered) {
            if (delivery.InArchive)
                archives[delivery.Target].push_back(&delivery);
        }
        for (const auto& [archive, expected] : archives) {
            if (StopRequested)
                break;
            CheckArchive(archive, ReadablePath(archive), expected);
        }
    }

    if (!Uploading)
        CheckCopies();

    for (Delivery& delivery : Delivered) {
        if (StopRequested)
            break;
        if (!delivery.Fault.isEmpty())
            fault(delivery.InArchive || Uploading ? delivery.Source : delivery.Target, delivery.Fault);
        else if (!Uploading || uploadsWhole.contains(delivery.Stored))
            ++verified;
    }
    for (const auto& [path, reason] : LaterFaults)
        fault(path, reason);
    Log(QStringLiteral("Verified %1 files").arg(verified));
}
