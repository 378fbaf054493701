/*
 * Collects one run's progress and hands out a snapshot of it. Reports add to relaxed atomic
 * counters and keep a queue of started paths, whose front Figures gives as the current file. The
 * counters are loaded one by one, so a snapshot may mix neighbouring moments.
 */
#include "ui/RunProgress.h"

#include <algorithm>

void RunProgress::TotalsKnown(qint64 /*files*/, qint64 total)
{
    totalBytes.store(total, std::memory_order_relaxed);
}

namespace {

// More files than the workers ever have in flight: a file whose end never came cannot hold the list.
constexpr std::size_t MaxUnderWay = 4096;

}  // namespace

void RunProgress::FileStarted(const QString& path, qint64 /*size*/)
{
    const QMutexLocker lock(&fileLock);
    underWay.push_back(path);
    if (underWay.size() > MaxUnderWay)
        underWay.pop_front();
}

void RunProgress::BytesDone(qint64 done)
{
    bytes.fetch_add(done, std::memory_order_relaxed);
}

void RunProgress::FileDone(const QString& path, bool /*ok*/)
{
    files.fetch_add(1, std::memory_order_relaxed);
    const QMutexLocker lock(&fileLock);
    // Removes one entry only, so a path started twice stays once. A path already pushed out by
    // MaxUnderWay is not found, which is fine.
    const auto found = std::find(underWay.begin(), underWay.end(), path);
    if (found != underWay.end())
        underWay.erase(found);
}

RunFigures RunProgress::Figures() const
{
    RunFigures figures;
    figures.TotalBytes = totalBytes.load(std::memory_order_relaxed);
    figures.Bytes = bytes.load(std::memory_order_relaxed);
    figures.Files = files.load(std::memory_order_relaxed);
    const QMutexLocker lock(&fileLock);
    if (!underWay.empty())
        figures.CurrentFile = underWay.front();
    return figures;
}
