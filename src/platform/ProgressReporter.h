// ProgressReporter: how a run tells the window what it is doing, beside the log sink (which keeps
// its exact lines). The run calls it from its own thread(s); an implementation that draws must
// pass the figures to the window's thread itself.
#pragma once

#include <QString>
#include <QtGlobal>

class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    // The amount of work expected (from the set's last measured sizes, or a scan); 0 when unknown.
    virtual void TotalsKnown(qint64 files, qint64 bytes) { Q_UNUSED(files) Q_UNUSED(bytes) }
    // The walk has taken a file: it is opened next, while its work may begin later (FileStarted).
    virtual void FileReached(const QString& path) { Q_UNUSED(path) }
    // A file's work begins (copy, archive or upload).
    virtual void FileStarted(const QString& path, qint64 size) { Q_UNUSED(path) Q_UNUSED(size) }
    // Bytes of file data read or written since the last call; may come from several threads.
    virtual void BytesDone(qint64 bytes) { Q_UNUSED(bytes) }
    // A file is finished (done or failed).
    virtual void FileDone(const QString& path, bool ok) { Q_UNUSED(path) Q_UNUSED(ok) }
};
