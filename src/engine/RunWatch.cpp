/*
 * Merges two running counts, bytes moved by transfers and sizes of finished files, into one figure
 * passed to the reporter as increments. TotalsKnown zeroes the counts, so it must precede the work
 * it covers. Count updates take the lock because workers report concurrently.
 */
#include "engine/RunWatch.h"

#include <algorithm>

RunWatch::RunWatch(const std::atomic<bool>& stop, ProgressReporter* progress)
    : stop(stop), progress(progress)
{
}

bool RunWatch::Continue(qint64 bytes)
{
    // A call with zero bytes only polls the stop flag and takes no lock.
    if (progress && bytes > 0) {
        const std::lock_guard<std::mutex> guard(lock);
        read += bytes;
        ReportGrowth();
    }
    return !stop.load(std::memory_order_relaxed);
}

void RunWatch::TotalsKnown(qint64 files, qint64 bytes)
{
    {
        // A run begins: nothing of an earlier run counts.
        const std::lock_guard<std::mutex> guard(lock);
        read = dealt = reported = extra = 0;
        expected = bytes;
    }
    if (progress)
        progress->TotalsKnown(files, bytes);
}

void RunWatch::ReadBegins(const QString& path, qint64 size)
{
    if (progress)
        progress->FileStarted(path, size);
}

void RunWatch::WalkCounted(qint64 bytes)
{
    const std::lock_guard<std::mutex> guard(lock);
    expected = bytes;
    ReportTotal();
}

void RunWatch::MoreWork(qint64 bytes)
{
    const std::lock_guard<std::mutex> guard(lock);
    extra += bytes;
    ReportTotal();
}

void RunWatch::ReportTotal()
{
    // While expected is 0, extra just accumulates; WalkCounted then reports both together.
    if (progress && expected > 0)
        progress->TotalsKnown(0, expected + extra);
}

void RunWatch::FileReached(const QString& path)
{
    if (progress)
        progress->FileReached(path);
}

void RunWatch::FileStarted(const QString& path, qint64 size)
{
    if (progress)
        progress->FileStarted(path, size);
}

void RunWatch::FileDone(const QString& path, bool ok, qint64 size)
{
    const std::lock_guard<std::mutex> guard(lock);
    dealt += size;
    if (!progress)
        return;
    ReportGrowth();
    progress->FileDone(path, ok);
}

void RunWatch::ReportGrowth()
{
    // The larger count, not the sum, avoids counting a file twice: after 60 bytes read, finishing
    // a 100-byte file reports only the remaining 40.
    const qint64 done = std::max(read, dealt);
    if (done > reported) {
        progress->BytesDone(done - reported);
        reported = done;
    }
}
