// StoreBackupSource: a set's backups in its target, read back through its Target over one
// connection made as a run makes it (a folder of this computer is a store like any other): the
// backups in the base folder, the files below a backup folder, reads of single files, and archives
// as local files for the zip reader: where they lie on a store that is a folder here, else
// downloaded into a private temp folder that goes with the object. Paths given to it are paths
// below the store's base (BackupInfo::Name, BackupFile::Source).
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
    // time of a file or folder below; a link in a backup's place is listed as one (Link), so that
    // it fails rather than an older backup passing. Raises TargetError.
    std::vector<BackupInfo> Backups();
    // The files of backup, as ReadBackup describes them.
    BackupContents Contents(const BackupInfo& backup, TransferWatch* watch = nullptr);
    // The file stored as a local file the zip reader can open: where it lies on a store that is a
    // folder of this computer (never removed), else a download, kept until the next call or the
    // end of the object (the same stored file asked again is not downloaded again). Raises
    // TargetError, or TransferStopped when watch says stop (nothing is left then).
    QString Local(const QString& stored, TransferWatch* watch);
    // Reads the file, handing each block to sink. Raises TargetError, TransferStopped when watch
    // says stop, or what sink raises.
    void Read(const QString& stored, const TargetBytes& sink, TransferWatch* watch);
    // The strongest checksum of the file that the store offers; nothing when it offers none or
    // could not give one.
    std::optional<TargetHash> Checksum(const QString& stored);
    // How exactly the store keeps a file's time.
    TimePrecision Precision() const { return Store->Precision(); }
    // A path below the base as messages name it.
    QString Shown(const QString& stored) const { return Store->ShownPath(stored); }

private:
    // Adds every file below the backup folder to contents; a folder that cannot be listed is a
    // problem of contents, and so is a link or special file found in it.
    void AddFolder(const BackupInfo& backup, BackupContents& contents);
    // The file's path on this computer when the store is a folder of it; else empty.
    QString Here(const QString& stored) const;
    // Removes the last download, if any.
    void DropDownload();

    SetData Set;
    std::unique_ptr<Target> Store;
    RunRecord* Record;
    std::unique_ptr<QTemporaryDir> Temp;
    QString DownloadedFrom;  // the stored file of the last download
    QString Downloaded;      // and where it is
    int Downloads = 0;
};
