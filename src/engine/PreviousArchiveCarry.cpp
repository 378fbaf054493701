// An incremental run into one archive replaces the previous archive with one that holds the files
// changed since the last run and, carried over raw, every other entry of the previous archive, as
// `zip -u` updates an archive: no file backed up before is lost from the backup.
#include "engine/FRJobUnit.h"

#include "platform/PathBytes.h"
#include "sets/ArchivePassword.h"
#include "platform/PathText.h"

void TRunJob::OpenPreviousArchive()
{
    // Only a run that replaces the previous archive and selects changed files alone carries:
    // with a timestamp every run's archive has a name of its own.
    if (JobSet.Type == 0 || JobSet.Timestamp != 0)
        return;
    QString path = SingleFinalPath;
    try {
        if (Uploading) {
            path = FetchPreviousArchive();
        } else if (ReadFileStatus(path).Kind == FileKind::Missing) {
            path.clear();
        }
        if (path.isEmpty()) {
            TakeEveryFile = true;
            Log(QStringLiteral("No previous archive %1: every file is backed up").arg(ReadablePath(NamePart(SingleFinalPath))));
            return;
        }
        Previous = std::make_unique<PreviousArchive>(path);
        if (!PreviousMatchesEncryption()) {
            Previous.reset();
            TakeEveryFile = true;
            Log(QStringLiteral("The previous archive %1 is encrypted otherwise than this run's: every file is backed up")
                    .arg(ReadablePath(NamePart(SingleFinalPath))));
        }
    } catch (const PreviousArchiveError& e) {
        TakeEveryFile = true;
        Log(e.Message() + QStringLiteral("; every file is backed up"));
    } catch (const TransferStopped&) {
        // The stop ends the walk at once; the previous archive stays as it is.
    }
}

bool TRunJob::CarryPreviousEntries()
{
    int count = 0;
    QString reason;
    const int result = ZipWriter.CarryOver(*Previous, [&](const CarriedEntry& entry) {
        ++count;
        if (Verifying()) {
            // Read back with the rest: its data against the sizes and CRC-32 it was carried with.
            Delivery delivery;
            delivery.Source = PathSeparator + PathFromBytes(entry.Name);
            delivery.Target = SingleFinalPath;
            delivery.InArchive = true;
            delivery.Crc = entry.Crc;
            delivery.Size = qint64(entry.Size);
            Delivered.push_back(std::move(delivery));
        }
    }, &reason);
    if (result == ZlibZip::Stopped)
        return false;
    if (result != 0) {
        Fail(QStringLiteral("Couldn't carry the files of the previous archive %1 over: %2")
                 .arg(ReadablePath(NamePart(SingleFinalPath)), reason));
        Tally.OtherFailures = true;
        return false;
    }
    if (count > 0)
        Log(count == 1 ? QStringLiteral("Kept 1 file of the previous archive")
                       : QStringLiteral("Kept %1 files of the previous archive").arg(count));
    return true;
}

void TRunJob::PrepareEncryption()
{
    PasswordLookup found = FindArchivePassword(JobSet, PasswordQuestion);
    if (!found.Found)
        throw Error(found.Problem);
    if (!found.Note.isEmpty())
        Log(found.Note);
    ArchiveKeys = std::make_shared<AesKeyMaker>(found.Password);
    found.Password.fill('\0');
    ZipWriter.SetEncryption(ArchiveKeys);
}

bool TRunJob::PreviousMatchesEncryption()
{
    for (const CarriedEntry& entry : Previous->Entries()) {
        const bool encrypted = entry.Method == AesMethod && ExtraField(entry.CentralExtra, AesExtraId);
        if (encrypted != bool(ArchiveKeys))
            return false;
    }
    if (!ArchiveKeys || Previous->Entries().empty())
        return true;
    // One entry's password check tells whether the archive was written with this password.
    const QByteArray start = Previous->StoredStart(Previous->Entries().front(), AesHeaderSize);
    if (start.size() < qsizetype(AesHeaderSize))
        return false;
    const auto* salt = reinterpret_cast<const unsigned char*>(start.constData());
    const AesKeys keys = ArchiveKeys->Keys(salt);
    return std::memcmp(keys.Check.data(), salt + AesSaltSize, 2) == 0;
}
