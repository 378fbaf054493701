// The backups of a set found in its target: the archive or folder of the set's target name, and
// every timestamped one beside it.
#pragma once

#include "platform/FileServices.h"
#include "sets/FRSetDataUnit.h"

#include <QString>
#include <vector>

struct BackupInfo {
    QString Path;          // the archive, or the folder of copies or archives
    bool Archive = false;  // one archive for the whole set (else a folder)
    FileTimeNs Time = 0;   // when it was last written
    qint64 Size = 0;       // bytes: the archive, or every file below the folder
};

// True when name is a target name of the set called setName: setName itself, or setName, "_" and a
// timestamp text (letters, digits and "_", beginning and ending with a digit).
bool IsTargetNameOf(const QString& name, const QString& setName);

// The set's backups in its local target folder, newest first: files <target name>.zip and folders
// <target name>. Empty for an ftp target or a target that cannot be listed. Raises nothing.
std::vector<BackupInfo> ListBackups(const SetData& set);

// The set's target is an ftp target.
bool IsFtpTarget(const SetData& set);
