// RunWatch: the run's side of every long transfer. It forwards the bytes a copy, archive or upload
// moves to the run's progress reporter and tells the transfer to end once a stop has been asked for.
#pragma once

#include "platform/ProgressReporter.h"
#include "platform/TransferWatch.h"

#include <QString>
#include <atomic>
#include <mutex>

class RunWatch : public TransferWatch {
public:
    // stop is the run's stop flag; progress may be null (nothing is reported then).
    RunWatch(const std::atomic<bool>& stop, ProgressReporter* progress);

    void SetProgress(ProgressReporter* reporter) { progress = reporter; }

    // Forwards bytes to the reporter; false once a stop has been asked for.
    bool Continue(qint64 bytes) override;

    // Names the file a zip worker begins to read as the file under way.
    void ReadBegins(const QString& path, qint64 size) override;

    // The expected totals of the run (0 where unknown); the run's counts start from nothing.
    void TotalsKnown(qint64 files, qint64 bytes);
    // The walk is over: bytes is what it selected, the exact total of the files' part of the work.
    void WalkCounted(qint64 bytes);
    // A built archive of bytes goes to the store: more work than the files' sizes, which the
    // total takes in once it is known (an unknown total stays unknown).
    void MoreWork(qint64 bytes);
    // The walk has taken a file, which is opened next.
    void FileReached(const QString& path);
    // A selected file's turn begins; size is what the listing read. Several files may be under
    // way at once (zip files queued for the writer's workers).
    void FileStarted(const QString& path, qint64 size);
    // The file is dealt with (copied, written to its archive, found current or failed): size, what
    // the listing read, counts as done. Bytes are reported only as far as they go past what
    // transfers and finished files already counted, so a file counts once and the bytes done add
    // up to the sizes of the files dealt with.
    void FileDone(const QString& path, bool ok, qint64 size);

private:
    // Reports what max(read, dealt) has grown by since the last report; holds lock.
    void ReportGrowth();

    const std::atomic<bool>& stop;
    ProgressReporter* progress;
    std::mutex lock;      // zip workers report from their own threads
    qint64 read = 0;      // bytes every transfer reported
    qint64 dealt = 0;     // sizes of the files whose turn is over
    qint64 reported = 0;  // bytes passed to the reporter
    qint64 expected = 0;  // the files' bytes expected; 0 when unknown
    qint64 extra = 0;     // bytes of archives delivered besides the files'
    // Passes the total on; holds lock.
    void ReportTotal();
};
