// Putting a finished file in place so that it survives a crash: its data reaches the disk before a
// rename gives it its final name (the folder's entry is synced with SyncFolder of FileServices).
#pragma once

#include <QString>
#include <QStringList>

// Writes the data of the file at path to the disk. Raises FileError naming the file (a full disk
// can show here first, when the file system allocates late).
void SyncFile(const QString& path);

// Syncs the file at from, then renames it onto to (replacing what is there), without syncing the
// folder: the caller syncs it once for a run of renames. False, with nothing done, when the two
// lie on different file systems; raises FileError on any other failure.
bool RenameSynced(const QString& from, const QString& to);

// Writes to the disk everything written so far on the file systems that hold the given folders (one
// sync per file system, however many folders). Raises FileError naming the first folder whose file
// system could not be synced.
void SyncFileSystems(const QStringList& folders);
