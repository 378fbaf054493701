// A run's own temporary files: a private folder for them, and removing those that a run which
// did not end left behind.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Creates the folder at path, readable by the owner only; fails (FileError) when anything is
// already there, so two runs never share one.
void MakePrivateFolder(const QString& path);

// Deletes the regular files directly in folder whose names begin with prefix and end with suffix,
// returns how many went. A missing folder has none; other failures
// raise FileError.
int RemoveFilesMatching(const QString& folder, const QByteArray& prefix, const QByteArray& suffix);

// Removes folder when it is empty; false when it is not empty or not there.
bool RemoveFolderIfEmpty(const QString& folder);

// Clears a folder this process's user made for itself (a run's temp folder): deletes the regular
// files named in names (every regular file when names is empty) and then the folder when it is
// empty; returns how many files went. The folder is opened without following a link and must
// belong to this user, and files go by their names relative to it, so a folder that another user
// replaced by a link or a folder of their own is never cleared: FileError says so. A missing
// folder has nothing to clear.
int ClearOwnFolder(const QString& folder, const QList<QByteArray>& names = {});
