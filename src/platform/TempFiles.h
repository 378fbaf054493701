// A run's own temporary files: a private folder for them, and removing those that a run which
// did not end left behind.
#pragma once

#include <QByteArray>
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
