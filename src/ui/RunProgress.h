// RunProgress: the progress reporter of one run. The run's thread counts into it, the window reads
// the figures on its own clock; counters are atomic and the files under way are under a lock.
#pragma once

#include "platform/ProgressReporter.h"

#include <QMutex>
#include <QString>
#include <atomic>
#include <deque>

// What a run has done so far.
struct RunFigures {
    qint64 TotalBytes = 0;  // expected bytes: the set's last measured size; 0 when unknown
    qint64 Bytes = 0;       // bytes of the files dealt with
    qint64 Files = 0;       // files dealt with
    QString CurrentFile;    // the oldest file under way (the one the run waits for), empty between files
};

class RunProgress : public ProgressReporter {
public:
    void TotalsKnown(qint64 files, qint64 bytes) override;
    void FileStarted(const QString& path, qint64 size) override;
    void BytesDone(qint64 bytes) override;
    void FileDone(const QString& path, bool ok) override;

    // A consistent enough copy of the figures for drawing.
    RunFigures Figures() const;

private:
    std::atomic<qint64> totalBytes{0};
    std::atomic<qint64> bytes{0};
    std::atomic<qint64> files{0};
    mutable QMutex fileLock;
    // Started and not yet done, oldest first: zip and copy workers have several files under way,
    // and their files are done in the order they were started.
    std::deque<QString> underWay;
};
