// RunState: what one run of a set builds up while it goes, from the names of its target to the
// files it delivered and what went wrong. A run starts from a fresh RunState, so nothing of an
// earlier run of the same job can leak into the next.
#pragma once

#include "engine/RunTally.h"
#include "history/FileList.h"
#include "platform/FileServices.h"
#include "sets/FileSelection.h"
#include "zip/FRCompUnit.h"
#include "zip/PreviousArchive.h"
#include "zip/ZipAes.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <map>
#include <memory>
#include <utility>
#include <vector>

struct RunState {
    // A file this run delivered, as it read it, for verify after backup.
    struct Delivery {
        QString Source;    // the file as the walk found it
        QString Target;    // the copy, or the archive that holds it, as a local run names it
        QString Stored;    // the same below the target's base: the key of its upload
        bool InArchive = false;
        quint32 Crc = 0;   // CRC-32 of the bytes read from the source, as the copy or zip read them
        qint64 Size = 0;
        QString Fault;     // found before the read-back: the archive built for upload was not right
    };
    // One upload of this run: the checksum of the bytes sent.
    struct Upload {
        qint64 Bytes = 0;
        QString Algorithm; // the server's checksum, or CRC32 to compare a download with
        QString Hex;
    };
    // An archive of its own, complete beside its target under a hidden name, waiting for one sync
    // of the disk for a batch of them before their renames: a sync per archive cost more than
    // making it.
    struct PendingArchive {
        QString Archive;
        QString Target;
        QString Stored;
        ZipEntryResult Entry;  // what the zip writer read of the file, for the read-back
    };
    // How a file reaches the target: a copy (by the copy workers), an upload of the file, an
    // archive of its own, or an entry of the Single archive.
    enum class DeliveryWay { Copy, Upload, OwnArchive, SingleArchive };

    // Fixed at the start of the run.
    // A backup to a store that is no folder of this computer: archives are built in the temp
    // folder and every file is put through the store.
    bool Uploading = false;
    DeliveryWay Way = DeliveryWay::Copy;
    double RunLastRun = 0.0;     // the set's LastRun when the run began: the time the target name carries
    FileSelection Selection;     // the files backed up
    FileSelection Compression;   // the files deflated
    FileTimeNs LastRunTime = 0;  // the set's LastRun as the file system counts time
    QString TargetName;
    QString TargetDir;
    QString OwnOutput;           // TargetPath + separator + TargetName
    QString OwnLocalOutput;      // the same below TargetDir
    QString TargetRoot;          // OwnOutput + separator
    QString LocalRoot;           // OwnLocalOutput + separator
    QString SingleArchivePath;   // where the Single archive is built
    QString SingleFinalPath;     // where it ends up
    std::shared_ptr<const AesKeyMaker> ArchiveKeys;  // with encryption: the keys of the set's password

    // The walk.
    QString BaseDir;             // the base folder of the item being walked
    qsizetype BaseCut = 0;       // leading characters of a file path that RelPath drops
    QString FolderMade;          // the last target folder known to exist
    QString WorkerFolderMade;    // the same for the copy workers of a Newer run (under FolderLock)
    bool CopyLineLater = false;  // a copy's line waits for its outcome
    FileListWriter SelectedFiles;  // the file list the backup carries
    // Looked up again for each item: an earlier item may have made them.
    std::vector<FileIdentity> OwnFolders;  // the target and the temp folder, as far as they exist
    QStringList OwnFolderPaths;            // the same as texts, for folders made during the walk

    // The Single archive and the previous one an incremental run replaces.
    bool SingleOpen = false;
    int SingleCount = 0;         // files the Single archive holds
    std::unique_ptr<PreviousArchive> Previous;
    QString PreviousDownload;    // its download from a store, in the run's temp folder
    bool TakeEveryFile = false;  // the incremental test is off: nothing to carry from

    // Archives on their way to the target.
    QSet<QString> KeptArchives;    // archives of the temp folder kept because they did not arrive
    QSet<QString> QueuedArchives;  // archives of the temp folder queued with the zip writer
    QSet<QString> FoldersToSync;   // folders that received archives by rename
    // At most PendingArchiveFiles archives or PendingArchiveBytes of sources wait.
    std::vector<PendingArchive> PendingArchives;
    qint64 PendingBytes = 0;

    // What arrived and what went wrong.
    std::vector<Delivery> Delivered;    // with Verify: what arrived, in the order it was written
    std::map<QString, Upload> Uploads;  // with Verify and an upload: by its path in the store
    QString UploadAlgorithm;            // the checksum the store offers, or empty
    std::vector<std::pair<QString, QString>> LaterFaults;  // path and reason, logged when verifying
    RunTally Tally;
};
