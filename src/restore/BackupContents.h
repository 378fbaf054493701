// What a backup holds: one record per file, with its place in the backup, the place it came from
// and where its data lies (a copy, or an entry of an archive).
#pragma once

#include "platform/FileServices.h"
#include "restore/BackupList.h"
#include "sets/FRSetDataUnit.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class RunRecord;

// What an archive entry holds, by the file type a Unix zip tool stores with it.
enum class EntryKind {
    File,   // a file, or an entry that does not say
    Link,   // a symbolic link: its data is the link's text
    Other,  // a device, FIFO or socket: nothing a backup of files holds
    Unread, // an archive of its own not opened when listed (on a server): told when it is read
};
EntryKind KindOfEntryType(unsigned type);

// One per file: a large restore holds 100,000 of these, so it keeps two paths of its own (an
// archive's entries share their Source).
struct BackupFile {
    QString TreePath;       // its place in the backup, '/' between folders, no leading '/'
    QString OriginalPath;   // where it was backed up from; empty when that cannot be told
    QString Source;         // the copy, or the archive that holds it: its path below the target's
                            // base, by which the store reads it (StoreBackupSource::Shown names it)
    int Entry = -1;         // its entry in Source when Source is an archive
    qint64 Size = 0;
    FileTimeNs ModTime = 0;
    std::optional<unsigned> Mode;  // permission bits, when the backup holds them
    quint32 Crc = 0;        // archive entries only: the CRC-32 the archive gives
    EntryKind Kind = EntryKind::File;  // archive entries only
};

// An archive or folder of a backup that could not be read.
struct BackupProblem {
    QString Path;
    QString Reason;
};

struct BackupContents {
    std::vector<BackupFile> Files;  // in the order the backup lists them
    std::vector<BackupProblem> Problems;
};

// The files of backup, read through the set's target over a connection of its own. Folder backups
// of sets with Compress on are read as one archive per file (the ".zip" left off their tree
// paths); others as plain copies, whose original places come from the set's items (RelPath) or
// from the path itself (FullPath). A Single archive on a server is read from a download that is
// removed once read; an archive of its own there is opened only when its file is checked or
// restored (its Kind is Unread until then). Files that own (may be null) names as temporary files
// of a run are no part of the backup; every other file is, whatever its name. A link or special
// file found in a backup folder is a problem, never read through. A download goes to own's
// recorded temp folder.
BackupContents ReadBackup(const BackupInfo& backup, const SetData& set, RunRecord* own = nullptr);

// The path an archive entry name stands for: "/" + name, or a drive path for names like "C~/x".
QString OriginalOfEntryName(const QString& entryName);

// The path a copy's relative part (below the target name) stands for: with FullPath the path
// itself; with RelPath the item whose base folder's name begins relative decides. Empty when no
// item fits.
QString OriginalOfRelative(const QString& relative, const SetData& set);
