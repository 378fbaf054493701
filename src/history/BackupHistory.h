// The backups of a set as its target holds them, read through the Target alone (names, sizes, file
// times), so the history never drifts from what is there: when each was written, the time its
// changes begin, full or incremental, and the chains (a full backup and the incrementals after it).
#pragma once

#include "history/FileList.h"

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

class SetData;
class Target;

struct BackupRecord {
    QString Name;              // its name in the target: "<target name>.zip", or the folder's name
    bool Archive = false;      // one archive for the whole set (else a folder)
    bool Stamped = false;      // its name carries a timestamp the locale reads back
    double ChangesSince = 0.0; // the time its name carries: the previous run's (days, local time)
    double Written = 0.0;      // when it was written, in whole seconds: the archive's or the list's
                               // file time (a look at it where the listing has none, as on S3)
    BackupKind Kind = BackupKind::Full;
    qint64 Size = 0;           // bytes: the archive, or every file below the folder
    int FileCount = -1;        // files it holds (its list left out); -1 when not counted (an archive)
    bool HasFileList = false;  // a folder backup that holds its file list
    bool KindListed = false;   // Kind is the one its file list gives, not a guess from the set's type

    // The target name: Name without ".zip".
    QString TargetName() const;
};

// The set's backups in target (open), oldest written first. A backup's kind is the one its file list
// gives where that list is cheap to read (a folder backup's list file, an archive in a local folder),
// so a set switched between full and incremental keeps its chains. Otherwise it is told by the
// set's type and its stamp: a full set makes full backups; an incremental set's backup is full when
// its stamp is the time a new set starts with (its first run took every file) or when it is the
// oldest backup there, else incremental. Raises TargetError.
std::vector<BackupRecord> ReadHistory(Target& target, const SetData& set);

// The file list backup carries, read through target: a folder backup's list file, or an archive's
// entry when the archive lies in a local folder, or, with download, from a downloaded copy. Nothing
// for a backup without one (or a remote archive without download). Raises TargetError, or Error when
// the archive cannot be read.
std::optional<FileList> ReadBackupFileList(Target& target, const BackupRecord& backup, bool download);

// Makes the kind of history[index] the one its file list gives when ReadHistory had to guess it,
// reading the list (a remote archive is downloaded for it). A backup without a list keeps the
// guess. True when the kind changed. Raises TargetError, or Error for an unreadable archive.
bool ConfirmKind(Target& target, std::vector<BackupRecord>& history, std::size_t index);

// The chains of history (oldest first): each a full backup and the incrementals written after it up
// to the next full, as indexes into history. Incrementals before any full make a chain of their own.
std::vector<std::vector<std::size_t>> BackupChains(const std::vector<BackupRecord>& history);

// The backups a restore at the time at reads, as indexes into history, oldest first: the newest
// backup written at or before at and the backups of its chain before it. Empty when none was
// written by then.
std::vector<std::size_t> BackupsAtPoint(const std::vector<BackupRecord>& history, double at);

// Which backup each file of a point comes from: files[i] are the tree paths of the i-th backup of
// the point (oldest first, the point's own last); each path is taken from the newest backup holding
// it. With selected (the point's file list) only the files it names are there. Gives pairs of
// backup index and file index, in the order of first appearance.
std::vector<std::pair<std::size_t, std::size_t>> FilesAtPoint(const std::vector<std::vector<QString>>& files,
                                                              const std::vector<QString>* selected);

// Removes a backup from target: the archive, or the folder with everything below it. Raises
// TargetError.
void RemoveBackup(Target& target, const BackupRecord& backup);
