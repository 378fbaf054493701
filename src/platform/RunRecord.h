// RunRecord: what a job that leaves temporary files on its way records of them in its set's lock
// file, so that the next holder of the lock removes what a killed job left, and so that readers of
// a backup tell the job's own temporary files apart from the user's files by the record, not by a
// name. The backup run's workspace is one; Verify and Restore use the same.
#pragma once

#include <QByteArray>
#include <QString>

class RunRecord {
public:
    virtual ~RunRecord() = default;
    // The job's mark in its hidden names: .ferrilo-<tag>-<anything>.tmp
    virtual const QByteArray& TempTag() const = 0;
    // Records that the job may leave hidden temporary files in folder. Raises FileError.
    virtual void WillWriteIn(const QString& folder) = 0;
    // The job's private temp folder inside tempRoot, made and recorded at the first call. Raises
    // FileError.
    virtual QString PrivateTempFolder(const QString& tempRoot, const QString& setName) = 0;
    // True when name (a bare file name) is a temporary file of this job or of a recorded one that
    // did not end: a part of no backup.
    virtual bool IsOwnTemporary(const QString& name) const = 0;
    // Records that the job may leave hidden temporary uploads in remoteFolder of its server (the
    // folder as the server names it). Raises FileError.
    virtual void WillUploadIn(const QString& remoteFolder) = 0;
    // A new hidden name for an upload, marked as this job's.
    virtual QString UploadName() = 0;
};
