#include "restore/StoreBackups.h"

#include "history/FileList.h"
#include "platform/PathText.h"
#include "platform/RunRecord.h"
#include "targets/StorePath.h"
#include "zip/ZipReader.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace {

const QString ZipExtension = QStringLiteral(".zip");

FileTimeNs TimeOf(const TargetEntry& entry)
{
    return entry.Modified.value_or(0);
}

// Adds the files of the archive at local (the store's file stored, as messages name it shown).
// treeName empty: a Single archive, whose entry names are the tree paths; else an archive of its
// own in treeFolder, whose one file takes the archive's place in the tree.
void AddArchive(const QString& local, const QString& stored, const QString& shown, const QString& treeFolder,
                const QString& treeName, BackupContents& contents)
{
    try {
        ZipReader reader(local);
        const auto& entries = reader.Entries();
        // An archive of its own that holds no file brings nothing back.
        if (!treeName.isEmpty()
            && std::none_of(entries.begin(), entries.end(), [](const ZipReaderEntry& e) { return !e.IsFolder; })) {
            contents.Problems.push_back({shown, QStringLiteral("holds no file")});
            return;
        }
        // A Single archive's list is taken at its size: no doubled vector while it grows.
        if (treeName.isEmpty())
            contents.Files.reserve(contents.Files.size() + entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ZipReaderEntry& entry = entries[i];
            if (entry.IsFolder)
                continue;
            BackupFile file;
            if (!treeName.isEmpty() && entries.size() == 1)
                file.TreePath = treeFolder + treeName;
            else if (!treeName.isEmpty())
                file.TreePath = treeFolder + NamePart(ToNativeSeparators(entry.Name));
            else
                file.TreePath = entry.Name;
            file.OriginalPath = OriginalOfEntryName(entry.Name);
            file.Source = stored;  // shared by every entry, not copied
            file.Entry = int(i);
            file.Size = qint64(entry.Size);
            file.ModTime = entry.ModTime;
            file.Mode = entry.Mode;
            file.Crc = entry.Crc;
            file.Kind = KindOfEntryType(entry.Type);
            contents.Files.push_back(std::move(file));
        }
    } catch (const ZipReadError& e) {
        contents.Problems.push_back({shown, e.Reason()});
    }
}

// The file list a backup carries is the backup's own record, never a file to restore.
void LeaveOutFileList(BackupContents& contents)
{
    std::erase_if(contents.Files, [](const BackupFile& file) { return IsFileListPath(file.TreePath); });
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
    DropDownload();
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
        backup.Name = entry.Path;
        backup.Path = Store->ShownPath(entry.Path);
        const bool archiveName = entry.Path.endsWith(ZipExtension)
            && IsTargetNameOf(entry.Path.chopped(ZipExtension.size()), Set.Name);
        if (entry.Link && (archiveName || IsTargetNameOf(entry.Path, Set.Name))) {
            backup.Link = true;
            backup.Archive = archiveName;
            backup.Time = TimeOf(entry);
        } else if (entry.Other) {
            continue;
        } else if (!entry.Folder && archiveName) {
            backup.Archive = true;
            backup.Time = TimeOf(entry);
            backup.Size = std::max<qint64>(0, entry.Size);
        } else if (entry.Folder && IsTargetNameOf(entry.Path, Set.Name)) {
            // Copies keep their sources' times, but a folder changes when a run puts a file into
            // it. A folder that cannot be listed whole counts what could be.
            backup.Time = TimeOf(entry);
            try {
                for (const TargetEntry& file : Store->List(entry.Path, true)) {
                    if (file.Other || (!file.Folder && Record && Record->IsOwnTemporary(NameOf(file.Path))))
                        continue;
                    backup.Size += file.Folder ? 0 : std::max<qint64>(0, file.Size);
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

BackupContents StoreBackupSource::Contents(const BackupInfo& backup, TransferWatch* watch)
{
    BackupContents contents;
    if (backup.Link) {
        contents.Problems.push_back({backup.Path, QStringLiteral("a link in the target, not a backup: not read")});
        return contents;
    }
    if (!backup.Archive) {
        AddFolder(backup, contents);
    } else {
        try {
            AddArchive(Local(backup.Name, watch), backup.Name, backup.Path, QString(), QString(), contents);
        } catch (const TargetError& error) {
            contents.Problems.push_back({backup.Path, error.Message()});
        }
    }
    LeaveOutFileList(contents);
    return contents;
}

void StoreBackupSource::AddFolder(const BackupInfo& backup, BackupContents& contents)
{
    std::vector<TargetEntry> entries;
    try {
        entries = Store->List(backup.Name, true);
        if (entries.empty() && !Store->Stat(backup.Name)) {
            contents.Problems.push_back({backup.Path, QStringLiteral("missing")});
            return;
        }
    } catch (const TargetError& error) {
        contents.Problems.push_back({backup.Path, error.Message()});
        return;
    }
    const qsizetype cut = backup.Name.size() + 1;
    for (const TargetEntry& entry : entries) {
        if (entry.Folder) {
            if (!entry.Problem.isEmpty())
                contents.Problems.push_back({Store->ShownPath(entry.Path), entry.Problem});
            continue;
        }
        if (entry.Other) {
            // Placed there by someone: what a link leads to was never backed up here.
            contents.Problems.push_back({Store->ShownPath(entry.Path),
                                         entry.Link ? QStringLiteral("a link, not a file of the backup: not read")
                                         : !entry.Problem.isEmpty() ? entry.Problem
                                                                    : QStringLiteral("not a file: not read")});
            continue;
        }
        if (Record && Record->IsOwnTemporary(NameOf(entry.Path)))
            continue;
        const QString treePath = entry.Path.mid(cut);
        if (Set.Compress != 0 && treePath.endsWith(ZipExtension)) {
            const qsizetype slash = treePath.lastIndexOf(u'/');
            const QString treeFolder = treePath.left(slash + 1);
            const QString treeName = treePath.mid(slash + 1).chopped(ZipExtension.size());
            // An archive of its own is opened now where it lies here; one on a server is read
            // when its file is checked or restored, so a listing downloads nothing.
            if (const QString here = Here(entry.Path); !here.isEmpty()) {
                AddArchive(here, entry.Path, here, treeFolder, treeName, contents);
                continue;
            }
            BackupFile file;
            file.TreePath = treeFolder + treeName;
            file.OriginalPath = OriginalOfRelative(file.TreePath, Set);
            file.Source = entry.Path;
            file.Entry = 0;
            file.Kind = EntryKind::Unread;
            file.Size = std::max<qint64>(0, entry.Size);
            file.ModTime = TimeOf(entry);
            contents.Files.push_back(std::move(file));
            continue;
        }
        BackupFile file;
        file.TreePath = treePath;
        file.OriginalPath = OriginalOfRelative(file.TreePath, Set);
        file.Source = entry.Path;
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
        file.Mode = entry.Mode;
        contents.Files.push_back(std::move(file));
    }
}

QString StoreBackupSource::Here(const QString& stored) const
{
    const QString folder = Store->LocalFolder();
    return folder.isEmpty() ? QString() : Store->ShownPath(stored);
}

void StoreBackupSource::DropDownload()
{
    if (!Downloaded.isEmpty())
        QFile::remove(Downloaded);
    Downloaded.clear();
    DownloadedFrom.clear();
}

QString StoreBackupSource::Local(const QString& stored, TransferWatch* watch)
{
    if (const QString here = Here(stored); !here.isEmpty())
        return here;
    if (!Downloaded.isEmpty() && DownloadedFrom == stored)
        return Downloaded;
    DropDownload();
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
    Downloaded = local;
    DownloadedFrom = stored;
    return local;
}

void StoreBackupSource::Read(const QString& stored, const TargetBytes& sink, TransferWatch* watch)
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
