// RunLock: an advisory lock on a file that one process holds at a time (flock), released by the
// kernel when the holder ends, however it ends. The locked file also keeps a few records of the
// holder's own, which the next holder reads to clear up after a holder that died.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class RunLock {
public:
    // Opens (creating, owner-only) the file at path and tries to lock it without waiting. Held()
    // tells whether it is ours. Raises FileError naming the file when it cannot be opened.
    explicit RunLock(const QString& path);
    ~RunLock();  // releases the lock; the file stays, since deleting it would race a new holder
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    bool Held() const { return held; }
    const QString& Path() const { return path; }

    // The records the file holds, in the order they were written (only while Held()).
    QList<QByteArray> Records() const;
    // Appends one record (any bytes but NUL) to the file. Raises FileError.
    void Append(const QByteArray& record);
    // Empties the file. Raises FileError.
    void Clear();

private:
    QString path;
    int fd = -1;
    bool held = false;
};
