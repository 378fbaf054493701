// StoreBackupSource: a set's backups in a store that is no folder of this computer (an FTP
// server), read back through its Target over one connection made as a run makes it: the backups
// in the base folder, the files below a backup folder, and downloads into a private temp folder
// that goes with the object. Paths given to it are paths below the store's base (Stored fields).
#pragma once

#include "restore/BackupContents.h"
#include "restore/BackupList.h"
#include "sets/FRSetDataUnit.h"
#include "targets/Target.h"

class RunRecord;

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

class StoreBackupSource {
public:
    // Opens the set's store: TLS when the set asks for it, accepting only the pinned certificate
    // or, with none pinned, one the system trusts (nobody is asked); every wait ends after
    // timeoutMs. Raises TargetError saying what failed (a refused certificate names its SHA-256
    // fingerprint). record (may be null) tells the run's own temporary files apart and holds the
    // downloads in the run's recorded temp folder; without one they go to a private temp folder.
    explicit StoreBackupSource(const SetData& set, int timeoutMs = 30000, RunRecord* record = nullptr);
    // Closes the connection and removes every download left.
    ~StoreBackupSource();
    StoreBackupSource(const StoreBackupSource&) = delete;
    StoreBackupSource& operator=(const StoreBackupSource&) = delete;

    // The set's backups in the base folder, newest first: <target name>.zip files with the size and
    // time of the listing, <target name> folders with the bytes of every file below and the latest
    // time below. Raises TargetError.
    std::vector<BackupInfo> Backups();
    // Adds every file below the backup folder to contents, as ReadBackup does for a local folder;
    // a folder that cannot be listed is a problem of contents, and so is a tree without end (the
    // store's listing reads no further than it can tell apart).
    void AddFolder(const BackupInfo& backup, BackupContents& contents);
    // Downloads the file into the temp folder and returns the local path. Raises TargetError, or
    // TransferStopped when watch says stop (nothing is left then).
    QString Download(const QString& stored, TransferWatch* watch);
    // Reads the file, handing each block to sink. Raises TargetError, TransferStopped when watch
    // says stop, or what sink raises.
    void FetchInto(const QString& stored, const TargetBytes& sink, TransferWatch* watch);
    // The strongest checksum of the file that the store offers; nothing when it offers none or
    // could not give one.
    std::optional<TargetHash> Checksum(const QString& stored);
    // Removes a file made by Download.
    void Discard(const QString& local);
    // A path below the base as messages name it.
    QString Shown(const QString& stored) const { return Store->ShownPath(stored); }

private:
    SetData Set;
    std::unique_ptr<Target> Store;
    RunRecord* Record;
    std::unique_ptr<QTemporaryDir> Temp;
    QStringList Downloaded;  // into the record's temp folder, removed with the object
    int Downloads = 0;
};
