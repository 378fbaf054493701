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
};
EntryKind KindOfEntryType(unsigned type);

struct BackupFile {
    QString TreePath;       // its place in the backup, '/' between folders, no leading '/'
    QString OriginalPath;   // where it was backed up from; empty when that cannot be told
    QString Source;         // the copy, or the archive that holds it
    bool Remote = false;    // Source is in the set's remote store, as messages name it
    QString Stored;         // with Remote: Source's path below the store's base, by which it is read
    int Entry = -1;         // its entry in Source when Source is an archive
    qint64 Size = 0;
    FileTimeNs ModTime = 0;
    std::optional<unsigned> Mode;  // permission bits, when the backup holds them
    quint32 Crc = 0;        // archive entries only: the CRC-32 the archive gives
    EntryKind Kind = EntryKind::File;  // archive entries only; a server's Multi archive tells it when read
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

// The files of backup. Folder backups of sets with Compress on are read as one archive per file
// (the ".zip" left off their tree paths); others as plain copies, whose original places come from
// the set's items (RelPath) or from the path itself (FullPath).
// A backup in a remote store is read over a connection of its own: copy and Multi folders from the
// server's listing, a Single archive from a download that is removed once read.
// Files that own (may be null) names as temporary files of a run are no part of the backup; every
// other file is, whatever its name. A link found in a backup folder is a problem, never read through.
// A download of a server's archive goes to own's recorded temp folder.
BackupContents ReadBackup(const BackupInfo& backup, const SetData& set, RunRecord* own = nullptr);

class StoreBackupSource;
// Reads a backup in the remote store of source's set over source, as ReadBackup does.
BackupContents ReadBackup(const BackupInfo& backup, StoreBackupSource& source);

// The path an archive entry name stands for: "/" + name, or a drive path for names like "C~/x".
QString OriginalOfEntryName(const QString& entryName);

// The path a copy's relative part (below the target name) stands for: with FullPath the path
// itself; with RelPath the item whose base folder's name begins relative decides. Empty when no
// item fits.
QString OriginalOfRelative(const QString& relative, const SetData& set);
