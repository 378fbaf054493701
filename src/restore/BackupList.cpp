#include "restore/BackupList.h"

#include "platform/PathText.h"
#include "restore/StoreBackups.h"
#include "restore/RestoreFiles.h"

#include <algorithm>

namespace {

const QString ZipExtension = QStringLiteral(".zip");

bool IsTimestampText(const QString& text)
{
    if (text.isEmpty() || !text.front().isDigit() || !text.back().isDigit())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u'_' || (c.unicode() < 0x80 && c.isLetterOrNumber());
    });
}

// Adds the bytes of every file below folder to backup.Size and moves backup.Time on to the latest
// time of a folder or file below it (copies keep their sources' times, but a folder changes when a
// run puts a file into it). A folder that cannot be listed counts what could be.
void MeasureFolder(const QString& folder, bool followLink, BackupInfo& backup)
{
    backup.Time = std::max(backup.Time, FolderModTime(folder));
    try {
        FolderListing listing(folder, followLink);
        FolderEntry entry;
        while (listing.Next(entry)) {
            if (entry.Status.Kind == FileKind::File) {
                backup.Size += entry.Status.Size;
                backup.Time = std::max(backup.Time, entry.Status.ModTime);
            } else if (entry.Status.Kind == FileKind::Folder) {
                MeasureFolder(folder + PathSeparator + entry.Name, false, backup);
            }
        }
    } catch (const FileError&) {
    }
}

}  // namespace

bool IsRemoteTarget(const SetData& set)
{
    return OpenTarget(set)->LocalFolder().isEmpty();
}

bool IsTargetNameOf(const QString& name, const QString& setName)
{
    if (name == setName)
        return true;
    const QString prefix = setName + u'_';
    return name.startsWith(prefix) && IsTimestampText(name.mid(prefix.size()));
}

QString BackupName(const BackupInfo& backup)
{
    return backup.Remote ? backup.Stored.mid(backup.Stored.lastIndexOf(u'/') + 1) : NamePart(backup.Path);
}

std::vector<BackupInfo> ListBackups(const SetData& set, QString* problem)
{
    std::vector<BackupInfo> found;
    if (IsRemoteTarget(set)) {
        try {
            return StoreBackupSource(set).Backups();
        } catch (const TargetError& error) {
            if (problem)
                *problem = error.Message();
            return found;
        }
    }
    if (set.TargetPath.isEmpty())
        return found;
    const QString target = set.TargetPath.endsWith(PathSeparator) ? set.TargetPath
                                                                  : set.TargetPath + PathSeparator;
    try {
        FolderListing listing(set.TargetPath, true);
        FolderEntry entry;
        while (listing.Next(entry)) {
            BackupInfo backup;
            backup.Path = target + entry.Name;
            if (entry.Link && (IsTargetNameOf(entry.Name, set.Name)
                               || (entry.Name.endsWith(ZipExtension)
                                   && IsTargetNameOf(entry.Name.chopped(ZipExtension.size()), set.Name)))) {
                // Listed, so that Verify fails it rather than passing an older backup.
                backup.Link = true;
                backup.Archive = entry.Name.endsWith(ZipExtension);
                backup.Time = LinkModTime(backup.Path);
            } else if (entry.Status.Kind == FileKind::File && entry.Name.endsWith(ZipExtension)
                && IsTargetNameOf(entry.Name.chopped(ZipExtension.size()), set.Name)) {
                backup.Archive = true;
                backup.Time = entry.Status.ModTime;
                backup.Size = entry.Status.Size;
            } else if (entry.Status.Kind == FileKind::Folder && IsTargetNameOf(entry.Name, set.Name)) {
                MeasureFolder(backup.Path, false, backup);
            } else {
                continue;
            }
            found.push_back(backup);
        }
    } catch (const FileError& error) {
        if (problem)
            *problem = error.Reason();
        return {};
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const BackupInfo& a, const BackupInfo& b) { return a.Time > b.Time; });
    return found;
}
