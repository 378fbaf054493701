#include "restore/BackupContents.h"

#include "history/FileList.h"

#include "platform/PathText.h"
#include "platform/RunRecord.h"
#include "restore/StoreBackups.h"
#include "zip/ZipReader.h"

#include <algorithm>

namespace {

const QString ZipExtension = QStringLiteral(".zip");

QString FirstComponent(const QString& relative)
{
    const qsizetype slash = relative.indexOf(u'/');
    return slash < 0 ? relative : relative.left(slash);
}

// The native form of a path whose folders are separated by '/'.
QString Native(const QString& path)
{
    return ToNativeSeparators(path);
}

void AddArchive(const QString& archive, const QString& treeFolder, const QString& treeName,
                BackupContents& contents)
{
    try {
        ZipReader reader(archive);
        const auto& entries = reader.Entries();
        // An archive of its own that holds no file brings nothing back.
        if (!treeName.isEmpty()
            && std::none_of(entries.begin(), entries.end(), [](const ZipReaderEntry& e) { return !e.IsFolder; })) {
            contents.Problems.push_back({archive, QStringLiteral("holds no file")});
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
            // An archive of its own holds one entry: it takes the archive's place in the tree.
            if (!treeName.isEmpty() && entries.size() == 1)
                file.TreePath = treeFolder + treeName;
            else if (!treeName.isEmpty())
                file.TreePath = treeFolder + NamePart(Native(entry.Name));
            else
                file.TreePath = entry.Name;
            file.OriginalPath = OriginalOfEntryName(entry.Name);
            file.Source = archive;
            file.Entry = int(i);
            file.Size = qint64(entry.Size);
            file.ModTime = entry.ModTime;
            file.Mode = entry.Mode;
            file.Crc = entry.Crc;
            file.Kind = KindOfEntryType(entry.Type);
            contents.Files.push_back(std::move(file));
        }
    } catch (const ZipReadError& e) {
        contents.Problems.push_back({archive, e.Reason()});
    }
}

void AddFolder(const QString& folder, const QString& treeFolder, bool followLink, const SetData& set,
               const RunRecord* own, BackupContents& contents)
{
    try {
        FolderListing listing(folder, followLink);
        if (!listing.IsOpen()) {
            contents.Problems.push_back({folder, QStringLiteral("missing")});
            return;
        }
        FolderEntry entry;
        while (listing.Next(entry)) {
            const QString path = folder + PathSeparator + entry.Name;
            if (entry.Status.Kind == FileKind::Folder) {
                AddFolder(path, treeFolder + entry.Name + u'/', false, set, own, contents);
            } else if (entry.Link) {
                // Placed there by someone: what it leads to was never backed up here.
                contents.Problems.push_back({path, QStringLiteral("a link, not a file of the backup: not read")});
            } else if (entry.Status.Kind == FileKind::Unreadable) {
                contents.Problems.push_back({path, entry.Reason});
            } else if (entry.Status.Kind == FileKind::Other) {
                contents.Problems.push_back({path, QStringLiteral("not a file: not read")});
            } else if (entry.Status.Kind == FileKind::File && !(own && own->IsOwnTemporary(entry.Name))) {
                if (set.Compress != 0 && entry.Name.endsWith(ZipExtension)) {
                    AddArchive(path, treeFolder, entry.Name.chopped(ZipExtension.size()), contents);
                    continue;
                }
                BackupFile file;
                file.TreePath = treeFolder + entry.Name;
                file.OriginalPath = OriginalOfRelative(file.TreePath, set);
                file.Source = path;
                file.Size = entry.Status.Size;
                file.ModTime = entry.Status.ModTime;
                contents.Files.push_back(file);
            }
        }
    } catch (const FileError& e) {
        contents.Problems.push_back({folder, e.Reason()});
    }
}

}  // namespace

EntryKind KindOfEntryType(unsigned type)
{
    constexpr unsigned RegularFile = 0100000;
    constexpr unsigned SymbolicLink = 0120000;
    if (type == 0 || type == RegularFile)
        return EntryKind::File;
    return type == SymbolicLink ? EntryKind::Link : EntryKind::Other;
}

QString OriginalOfEntryName(const QString& entryName)
{
    if (entryName.size() >= 2 && entryName[1] == u'~' && entryName[0].unicode() < 0x80
        && entryName[0].isLetter()) {
        QString path = entryName;
        path[1] = u':';
        if (path.size() == 2 || path[2] != u'/')
            path.insert(2, u'/');
        return path.replace(u'/', u'\\');
    }
    // Made at its exact size: a large backup holds one of these per file.
    QString path;
    path.reserve(entryName.size() + 1);
    path.append(u'/').append(entryName);
    return Native(path);
}

QString OriginalOfRelative(const QString& relative, const SetData& set)
{
    if (set.FullTargetPath != 0)
        return OriginalOfEntryName(relative);
    // RelPath: the relative part begins with the name of the item's base folder, which is the item
    // itself for a folder item and the folder holding it for a file item.
    const QString first = FirstComponent(relative);
    const QString nativeRelative = Native(relative);
    for (const ItemData& item : set.Items) {
        const QString asFolder = FolderPart(item.Path);
        if (NamePart(item.Path) == first) {
            const QString original = asFolder.endsWith(PathSeparator) ? asFolder + nativeRelative
                                                                      : asFolder + PathSeparator + nativeRelative;
            if (original == item.Path || original.startsWith(item.Path + PathSeparator))
                return original;
        }
        if (NamePart(asFolder) == first) {
            const QString parent = FolderPart(asFolder);
            const QString original = parent.endsWith(PathSeparator) ? parent + nativeRelative
                                                                    : parent + PathSeparator + nativeRelative;
            if (original == item.Path)
                return original;
        }
    }
    return QString();
}

// The file list a backup carries is the backup's own record, never a file to restore.
static BackupContents LeaveOutFileList(BackupContents contents)
{
    std::erase_if(contents.Files, [](const BackupFile& file) { return IsFileListPath(file.TreePath); });
    return contents;
}

BackupContents ReadBackup(const BackupInfo& backup, const SetData& set, RunRecord* own)
{
    BackupContents contents;
    if (backup.Link) {
        contents.Problems.push_back({backup.Path, QStringLiteral("a link in the target, not a backup: not read")});
    } else if (backup.Remote) {
        try {
            StoreBackupSource source(set, 30000, own);
            return ReadBackup(backup, source);
        } catch (const TargetError& error) {
            contents.Problems.push_back({backup.Path, error.Message()});
        }
    } else if (backup.Archive) {
        AddArchive(backup.Path, QString(), QString(), contents);
    } else {
        AddFolder(backup.Path, QString(), false, set, own, contents);
    }
    return LeaveOutFileList(std::move(contents));
}

BackupContents ReadBackup(const BackupInfo& backup, StoreBackupSource& source)
{
    BackupContents contents;
    if (!backup.Archive) {
        source.AddFolder(backup, contents);
        return LeaveOutFileList(std::move(contents));
    }
    try {
        const QString local = source.Download(backup.Stored, nullptr);
        AddArchive(local, QString(), QString(), contents);
        source.Discard(local);
        // The entries are read again from the server when they are restored.
        for (BackupFile& file : contents.Files) {
            file.Source = backup.Path;
            file.Stored = backup.Stored;
            file.Remote = true;
        }
        for (BackupProblem& problem : contents.Problems)
            problem.Path = backup.Path;
    } catch (const TargetError& error) {
        contents.Problems.push_back({backup.Path, error.Message()});
    }
    return LeaveOutFileList(std::move(contents));
}
