// Fixtures of the restore tests: trees written by exact name bytes, backups made by a real run.
#pragma once

#include "engine/FRJobUnit.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Writes data to path (by its exact bytes), creating the folders on the way; fails hard when it cannot.
void PutFile(const QString& path, const QByteArray& data, FileTimeNs modTime = 0);
// The bytes of the file at path, or "<unreadable>".
QByteArray GetFile(const QString& path);
// Removes root and everything below it (by exact names); a missing root is no error.
void RemoveTree(const QString& root);
// Every regular file below root (by exact name), as full paths, sorted.
QStringList FilesUnder(const QString& root);

struct BackupRun {
    RunOutcome Outcome = RunOutcome::Failed;
    QStringList Lines;  // without "<set name>: "
    SetData Set;        // the set as the run left it (LastRun moved on)
};
// Backs set up once (job mode 1); onLine (when given) sees each line's text as it is written.
BackupRun Backup(const SetData& set, const AppData& settings = AppData(),
                 const std::function<void(const QString& text)>& onLine = nullptr);

// A set named name writing into target with the given options, holding items.
SetData MakeSet(const QString& name, const QString& target, const QStringList& items, int compress,
                int targetType, int fullPath, int timestamp);

// Flips one byte in the middle of the data of the archive's entry whose name ends in suffix; false
// when there is no such entry.
bool FlipEntryByte(const QString& archive, const QByteArray& suffix);
