// What a run keeps for itself: the lock of its set, a temp folder of its own, hidden names for the
// files it writes before they are complete, and a record of where it leaves them, kept in the lock
// file so that the next run of the set clears up after a run that was killed.
#pragma once

#include "platform/RunLock.h"
#include "platform/RunRecord.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

class RunWorkspace : public RunRecord {
public:
    RunWorkspace();
    ~RunWorkspace();
    RunWorkspace(const RunWorkspace&) = delete;
    RunWorkspace& operator=(const RunWorkspace&) = delete;

    // Locks the set whose set file is setFile (the lock file lies beside it). False when another
    // run holds the lock. Raises FileError when the lock file cannot be had.
    bool Lock(const QString& setFile);
    bool Locked() const { return lock != nullptr; }

    // Removes what a run of the set that did not end left behind (its temp folder, hidden files in
    // the folders it wrote to), then starts the record of this run. Returns the number of files
    // removed; what could not be removed is added to problems. Without the lock it does nothing.
    // Raises FileError when the record cannot be written.
    int Begin(QStringList& problems);

    // Makes the run's private temp folder ferrilo-<setName>-<id> inside tempRoot. Raises FileError.
    void MakeTempFolder(const QString& tempRoot, const QString& setName);
    const QString& TempFolder() const { return tempFolder; }

    // The run's mark in the names of the hidden temporary files that copies make.
    const QByteArray& TempTag() const override { return tag; }
    // A new hidden name in folder for a file that is renamed onto its final name once complete.
    QString HiddenName(const QString& folder);
    // Records that the run may leave hidden temporary files in folder. Raises FileError.
    void WillWriteIn(const QString& folder) override;
    // The temp folder of MakeTempFolder, made at the first call.
    QString PrivateTempFolder(const QString& tempRoot, const QString& setName) override;
    // Hidden names of this run and of the runs whose leftovers Begin found.
    bool IsOwnTemporary(const QString& name) const override;
    // Records that the run uploads under hidden temporary names into remoteFolder of its FTP server,
    // so that the next run removes what a death of this one leaves there.
    void WillUploadIn(const QString& remoteFolder) override;
    // Keeps this run's upload folders on record past Finish: an upload cut by a broken connection
    // could not remove its temporary file, so the next run that reaches the server does.
    void UploadsMayRemain() { ownUploadsRemain = true; }
    // A hidden temporary name for an upload, marked as this run's.
    QString UploadName() override;
    // Remote folders where a run that did not end may have left uploads: its mark and the folder.
    struct DeadUpload {
        QByteArray Tag;
        QString Folder;
    };
    const QList<DeadUpload>& DeadUploads() const { return deadUploads; }
    // The dead runs' uploads have been removed: they leave the record.
    void UploadsCleared();

    // Records that file, in the temp folder, is kept for the user and is no leftover; archives kept
    // by earlier runs of the set are removed then. Returns what could not be removed.
    QStringList Keep(const QString& file);

    // The normal end of a run: removes the temp folder when empty and clears the record but for
    // the archives kept.
    void Finish();

private:
    void Record(char kind, const QString& path);
    // Writes the record anew: the mark, what was recorded, the archives kept by this run.
    void Rewrite();

    std::unique_ptr<RunLock> lock;
    // Hidden names and the record of their folders are asked for by copy workers too.
    std::recursive_mutex guard;
    bool recording = false;
    QByteArray tag;  // <pid>-<random>
    QList<QByteArray> deadTags;  // of runs that did not end, as Begin found them
    QString tempFolder;
    QSet<QString> folders;  // recorded so far
    QString lastFolder;
    int counter = 0;
    QList<QByteArray> records;  // what this run recorded, for a rewrite
    QStringList earlierKept;    // archives kept by earlier runs, still on record
    QStringList keptNow;        // archives this run kept
    QList<DeadUpload> deadUploads;  // carried on the record until a run reaches the server
    QSet<QString> uploadFolders;
    bool ownUploadsRemain = false;
    int uploads = 0;
};

// The lock file of the set whose set file is setFile.
QString SetLockFile(const QString& setFile);
