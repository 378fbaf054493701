#include "ui/RunProgress.h"

void RunProgress::TotalsKnown(qint64 /*files*/, qint64 total)
{
    totalBytes.store(total, std::memory_order_relaxed);
}

void RunProgress::FileStarted(const QString& path, qint64 /*size*/)
{
    const QMutexLocker lock(&fileLock);
    currentFile = path;
}

void RunProgress::BytesDone(qint64 done)
{
    bytes.fetch_add(done, std::memory_order_relaxed);
}

void RunProgress::FileDone(const QString& path, bool /*ok*/)
{
    files.fetch_add(1, std::memory_order_relaxed);
    // Zip files finish behind the walk: the file shown is the walk's latest until it is done too.
    const QMutexLocker lock(&fileLock);
    if (currentFile == path)
        currentFile.clear();
}

RunFigures RunProgress::Figures() const
{
    RunFigures figures;
    figures.TotalBytes = totalBytes.load(std::memory_order_relaxed);
    figures.Bytes = bytes.load(std::memory_order_relaxed);
    figures.Files = files.load(std::memory_order_relaxed);
    const QMutexLocker lock(&fileLock);
    figures.CurrentFile = currentFile;
    return figures;
}
