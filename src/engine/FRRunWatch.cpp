/*
 * Keeps a byte count for the file under way, which FileStarted clears, Continue raises and
 * FileDone tops up to the listed size, so these calls must come in that order for each file.
 */
#include "engine/FRRunWatch.h"

RunWatch::RunWatch(const std::atomic<bool>& stop, ProgressReporter* progress)
    : stop(stop), progress(progress)
{
}

bool RunWatch::Continue(qint64 bytes)
{
    if (progress && bytes > 0) {
        fileBytes.fetch_add(bytes, std::memory_order_relaxed);
        progress->BytesDone(bytes);
    }
    return !stop.load(std::memory_order_relaxed);
}

void RunWatch::TotalsKnown(qint64 files, qint64 bytes)
{
    if (progress)
        progress->TotalsKnown(files, bytes);
}

void RunWatch::FileStarted(const QString& path, qint64 size)
{
    fileBytes.store(0, std::memory_order_relaxed);
    fileSize = size;
    if (progress)
        progress->FileStarted(path, size);
}

void RunWatch::FileDone(const QString& path, bool ok)
{
    if (!progress)
        return;
    // With size 1000 and 600 bytes reported, 400 are added; if more than the size was reported,
    // nothing is taken back.
    const qint64 missing = fileSize - fileBytes.exchange(0, std::memory_order_relaxed);
    if (missing > 0)
        progress->BytesDone(missing);
    fileSize = 0;
    progress->FileDone(path, ok);
}
