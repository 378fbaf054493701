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
    // Records that file, in the temp folder, is kept for the user and is no leftover.
    void Keep(const QString& file);

    // The normal end of a run: removes the temp folder when empty and clears the record.
    void Finish();

private:
    void Record(char kind, const QString& path);

    std::unique_ptr<RunLock> lock;
    bool recording = false;
    QByteArray tag;  // <pid>-<random>
    QList<QByteArray> deadTags;  // of runs that did not end, as Begin found them
    QString tempFolder;
    QSet<QString> folders;  // recorded so far
    QString lastFolder;
    int counter = 0;
};

// The lock file of the set whose set file is setFile.
QString SetLockFile(const QString& setFile);
