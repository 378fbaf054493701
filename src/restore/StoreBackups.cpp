#include "restore/StoreBackups.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "platform/RunRecord.h"
#include "targets/StorePath.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace {

const QString ZipExtension = QStringLiteral(".zip");

FileTimeNs TimeOf(const TargetEntry& entry)
{
    return entry.Modified.value_or(0);
}

}  // namespace

StoreBackupSource::StoreBackupSource(const SetData& set, int timeoutMs, RunRecord* record)
    : Set(set), Store(OpenTarget(set)), Record(record)
{
    Store->SetTimeout(timeoutMs);
    Store->Record = record;
    Store->Open();
}

StoreBackupSource::~StoreBackupSource()
{
    for (const QString& local : std::as_const(Downloaded))
        QFile::remove(local);
    try {
        Store->Close();
    } catch (const TargetError&) {
        // Reading is over; a server that fumbles the goodbye changes nothing.
    }
}

std::vector<BackupInfo> StoreBackupSource::Backups()
{
    std::vector<BackupInfo> found;
    for (const TargetEntry& entry : Store->List(QString(), false)) {
        BackupInfo backup;
        backup.Stored = entry.Path;
        backup.Path = Store->ShownPath(entry.Path);
        backup.Remote = true;
        if (!entry.Folder && entry.Path.endsWith(ZipExtension)
            && IsTargetNameOf(entry.Path.chopped(ZipExtension.size()), Set.Name)) {
            backup.Archive = true;
            backup.Time = TimeOf(entry);
            backup.Size = std::max<qint64>(0, entry.Size);
        } else if (entry.Folder && IsTargetNameOf(entry.Path, Set.Name)) {
            // A folder that cannot be listed whole counts what could be.
            try {
                for (const TargetEntry& file : Store->List(entry.Path, true)) {
                    if (file.Folder || (Record && Record->IsOwnTemporary(NameOf(file.Path))))
                        continue;
                    backup.Size += std::max<qint64>(0, file.Size);
                    backup.Time = std::max(backup.Time, TimeOf(file));
                }
            } catch (const TargetError& error) {
                if (error.Fault == TargetFault::Unreachable)
                    throw;
            }
        } else {
            continue;
        }
        found.push_back(backup);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const BackupInfo& a, const BackupInfo& b) { return a.Time > b.Time; });
    return found;
}

void StoreBackupSource::AddFolder(const BackupInfo& backup, BackupContents& contents)
{
    std::vector<TargetEntry> entries;
    try {
        entries = Store->List(backup.Stored, true);
    } catch (const TargetError& error) {
        contents.Problems.push_back({backup.Path, error.Message()});
        return;
    }
    const qsizetype cut = backup.Stored.size() + 1;
    for (const TargetEntry& entry : entries) {
        if (entry.Folder) {
            if (!entry.Problem.isEmpty())
                contents.Problems.push_back({Store->ShownPath(entry.Path), entry.Problem});
            continue;
        }
        if (Record && Record->IsOwnTemporary(NameOf(entry.Path)))
            continue;
        BackupFile file;
        file.Remote = true;
        file.Stored = entry.Path;
        file.Source = Store->ShownPath(entry.Path);
        file.TreePath = entry.Path.mid(cut);
        // A Multi archive holds its one file; it takes the archive's place in the tree.
        if (Set.Compress != 0 && file.TreePath.endsWith(ZipExtension)) {
            file.TreePath.chop(ZipExtension.size());
            file.Entry = 0;
        }
        file.OriginalPath = OriginalOfRelative(file.TreePath, Set);
        file.Size = entry.Size;
        if (file.Size < 0) {
            try {
                const std::optional<TargetEntry> status = Store->Stat(entry.Path);
                file.Size = status ? std::max<qint64>(0, status->Size) : 0;
            } catch (const TargetError&) {
                file.Size = 0;
            }
        }
        file.ModTime = TimeOf(entry);
        contents.Files.push_back(file);
    }
}

QString StoreBackupSource::Download(const QString& stored, TransferWatch* watch)
{
    QString local;
    if (Record) {
        // In the run's recorded temp folder: a verify or restore that is killed has its downloads
        // removed by the next holder of the set's lock.
        QString folder;
        try {
            folder = Record->PrivateTempFolder(QDir::tempPath(), Set.Name);
        } catch (const FileError& error) {
            throw TargetError(QStringLiteral("Couldn't make a temp folder for downloads: %1").arg(error.Reason()),
                              TargetFault::Refused);
        }
        local = folder + QStringLiteral("/%1.download").arg(++Downloads);
        Downloaded.append(local);
    } else {
        if (!Temp) {
            // QTemporaryDir makes its folder readable by the owner only.
            Temp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ferrilo-restore-XXXXXX"));
            if (!Temp->isValid()) {
                const QString why = Temp->errorString();
                Temp.reset();
                throw TargetError(QStringLiteral("Couldn't make a temp folder for downloads: %1").arg(why),
                                  TargetFault::Refused);
            }
        }
        local = Temp->filePath(QStringLiteral("%1.download").arg(++Downloads));
    }
    Store->Fetch(stored, local, watch);
    return local;
}

void StoreBackupSource::FetchInto(const QString& stored, const TargetBytes& sink, TransferWatch* watch)
{
    Store->Read(stored, sink, watch);
}

std::optional<TargetHash> StoreBackupSource::Checksum(const QString& stored)
{
    try {
        return Store->Hash(stored);
    } catch (const TargetError&) {
        return std::nullopt;
    }
}

void StoreBackupSource::Discard(const QString& local)
{
    QFile::remove(local);
    Downloaded.removeAll(local);
}
