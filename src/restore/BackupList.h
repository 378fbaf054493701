// The backups of a set found in its target: the archive or folder of the set's target name, and
// every timestamped one beside it.
#pragma once

#include "platform/FileServices.h"
#include "sets/FRSetDataUnit.h"

#include <QString>
#include <vector>

struct BackupInfo {
    QString Path;          // the archive or folder as messages name it: its whole path in the store
    QString Name;          // its name in the target's base folder, by which the store reads it
    bool Archive = false;  // one archive for the whole set (else a folder)
    FileTimeNs Time = 0;   // when it was last written
    qint64 Size = 0;       // bytes: the archive, or every file below the folder
    bool Link = false;     // a link in the target in a backup's place: nothing is read through it
};

// True when name is a target name of the set called setName: setName itself, or setName, "_" and a
// timestamp text (letters, digits and "_", beginning and ending with a digit).
bool IsTargetNameOf(const QString& name, const QString& setName);

// The set's backups in its target, newest first: files <target name>.zip and folders <target
// name>. Empty for a target that cannot be reached or listed, with the reason in *problem (when
// given; the password never in it). Raises nothing.
std::vector<BackupInfo> ListBackups(const SetData& set, QString* problem = nullptr);

// The bare name of the backup's archive or folder.
QString BackupName(const BackupInfo& backup);
