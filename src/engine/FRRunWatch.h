// RunWatch: the run's side of every long transfer. It forwards the bytes a copy, archive or upload
// moves to the run's progress reporter and tells the transfer to end once a stop has been asked for.
#pragma once

#include "engine/FRProgress.h"
#include "platform/TransferWatch.h"

#include <QString>
#include <atomic>

class RunWatch : public TransferWatch {
public:
    // stop is the run's stop flag; progress may be null (nothing is reported then).
    RunWatch(const std::atomic<bool>& stop, ProgressReporter* progress);

    void SetProgress(ProgressReporter* reporter) { progress = reporter; }

    // Forwards bytes to the reporter; false once a stop has been asked for.
    bool Continue(qint64 bytes) override;

    // The expected totals of the run (0 where unknown).
    void TotalsKnown(qint64 files, qint64 bytes);
    // A selected file's turn begins; size is what the listing read.
    void FileStarted(const QString& path, qint64 size);
    // The file's turn is over: the bytes of its size that no transfer reported (a file found current,
    // a step that reports no bytes of its own) are counted now, so the bytes done add up to the
    // sizes of the files dealt with.
    void FileDone(const QString& path, bool ok);

private:
    const std::atomic<bool>& stop;
    ProgressReporter* progress;
    std::atomic<qint64> fileBytes{0};  // bytes reported for the file under way
    qint64 fileSize = 0;
};
