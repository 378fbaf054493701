// Verify after backup: once a run has delivered its copies and archives, each is read back and
// compared with what the run read from the source.
#include "engine/FRJobUnit.h"

#include "platform/PathBytes.h"
#include "restore/ZipReader.h"

#include <QHash>
#include <map>
#include <memory>
#include <zlib.h>

namespace {

// The most bytes read at a time, well within the uInt length that zlib's crc32 takes.
constexpr qint64 ReadBlock = 256 * 1024;

// CRC-32 and size of a whole file. Raises FileError.
std::pair<quint32, qint64> CrcOfFile(const QString& path)
{
    SourceFile file(path);
    const std::unique_ptr<char[]> buffer(new char[ReadBlock]);
    // zlib's starting value is 0, so an empty file yields CRC 0 and size 0.
    uLong crc = crc32(0, nullptr, 0);
    qint64 size = 0;
    for (qint64 got = 0; (got = file.Read(buffer.get(), ReadBlock)) > 0;) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), uInt(got));
        size += got;
    }
    return {quint32(crc), size};
}

// Size is compared first, so the CRC text appears only when the sizes agree. CRCs are padded to
// eight hex digits: 0x1a2b reads 00001a2b.
QString Mismatch(quint32 crc, qint64 size, quint32 expectedCrc, qint64 expectedSize)
{
    if (size != expectedSize)
        return QStringLiteral("%1 bytes instead of %2").arg(size).arg(expectedSize);
    return QStringLiteral("CRC-32 %1 instead of %2")
        .arg(crc, 8, 16, QLatin1Char('0'))
        .arg(expectedCrc, 8, 16, QLatin1Char('0'));
}

}  // namespace

bool TRunJob::Verifying() const
{
    // Uploads are checked on the server's side, which this build does not do yet.
    return JobSet.Verify != 0 && Mode == JobModeBackup && !FtpActive;
}

// Reads the whole source once for its checksum. The fields are set only after the read succeeds,
// so on false the delivery is as the caller passed it; Target and InArchive are left to the
// caller.
bool TRunJob::ReadForVerify(const QString& source, Delivery& delivery)
{
    try {
        const auto [crc, size] = CrcOfFile(source);
        delivery.Source = source;
        delivery.Crc = crc;
        delivery.Size = size;
        return true;
    } catch (const FileError&) {
        return false;  // the copy or archive step meets the same fault and reports it
    }
}

void TRunJob::VerifyDelivered()
{
    Log(QStringLiteral("Verifying"));
    int verified = 0;
    // Logs and counts one mismatch without ending the check, so the remaining files are still
    // read.
    const auto fault = [this](const QString& path, const QString& reason) {
        Fail(QStringLiteral("Verify failed: %1: %2").arg(ReadablePath(path), reason));
        ++VerifyFailures;
    };

    // Archived files are grouped by their archive, so each archive is opened once however many
    // files it holds. The pointers lead into Delivered, which must not change until the second
    // loop is over.
    std::map<QString, std::vector<const Delivery*>> archives;
    for (const Delivery& delivery : Delivered) {
        // A stop ends the reading early; the closing line then gives the count reached so far.
        if (StopRequested)
            break;
        if (delivery.InArchive) {
            archives[delivery.Target].push_back(&delivery);
            continue;
        }
        try {
            const auto [crc, size] = CrcOfFile(delivery.Target);
            if (crc == delivery.Crc && size == delivery.Size)
                ++verified;
            else
                fault(delivery.Target, Mismatch(crc, size, delivery.Crc, delivery.Size));
        } catch (const FileError& e) {
            fault(delivery.Target, e.Reason());
        }
    }

    for (const auto& [archive, expected] : archives) {
        if (StopRequested)
            break;
        try {
            ZipReader reader(archive);
            // Maps each entry name to its index; of two entries with the same name, the later one
            // is kept.
            QHash<QString, std::size_t> byName;
            for (std::size_t i = 0; i < reader.Entries().size(); ++i)
                byName.insert(reader.Entries()[i].Name, i);
            for (const Delivery* delivery : expected) {
                // The source path must go through the writer's own naming to match what the
                // archive lists.
                const QString name = ZlibZip::EntryName(delivery->Source);
                const auto found = byName.constFind(name);
                if (found == byName.constEnd()) {
                    fault(delivery->Source, QStringLiteral("not in %1").arg(ReadablePath(archive)));
                    continue;
                }
                const std::size_t index = found.value();
                // Taken out before the read, so a damaged entry is reported once and not again as
                // a stranger below. What stays in the map is what no delivery asked for.
                byName.remove(name);
                // An unreadable entry costs only its own file; the loop goes on with the next.
                try {
                    const ZipEntryCheck check = reader.ReadEntry(index, nullptr);
                    if (check.Crc == delivery->Crc && qint64(check.Size) == delivery->Size)
                        ++verified;
                    else
                        fault(delivery->Source, Mismatch(check.Crc, qint64(check.Size), delivery->Crc, delivery->Size)
                                                    + QStringLiteral(" in ") + ReadablePath(archive));
                } catch (const ZipReadError& e) {
                    fault(delivery->Source, e.Reason() + QStringLiteral(" in ") + ReadablePath(archive));
                }
            }
            // Whatever else the archive holds is no file this run backed up.
            for (auto other = byName.constBegin(); other != byName.constEnd(); ++other)
                fault(archive, QStringLiteral("holds %1, which was not backed up").arg(ReadablePath(other.key())));
        } catch (const ZipReadError& e) {
            // The archive itself could not be read, so each file expected in it fails: three files
            // give three lines.
            for (const Delivery* delivery : expected)
                fault(delivery->Source, e.Reason() + QStringLiteral(" in ") + ReadablePath(archive));
        }
    }
    // Only matches count: five deliveries with one mismatch give 4.
    Log(QStringLiteral("Verified %1 files").arg(verified));
}
