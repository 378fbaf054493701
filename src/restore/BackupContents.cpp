#include "restore/BackupContents.h"

#include "platform/PathText.h"
#include "restore/StoreBackups.h"

#include <algorithm>

namespace {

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

BackupContents ReadBackup(const BackupInfo& backup, const SetData& set, RunRecord* own)
{
    BackupContents contents;
    if (backup.Link) {
        contents.Problems.push_back({backup.Path, QStringLiteral("a link in the target, not a backup: not read")});
        return contents;
    }
    try {
        StoreBackupSource source(set, 30000, own);
        return source.Contents(backup);
    } catch (const TargetError& error) {
        contents.Problems.push_back({backup.Path, error.Message()});
        return contents;
    }
}
