#include "ui/BackgroundRun.h"

#include <QThread>

BackgroundRun::BackgroundRun(const SetData& set, const AppData& settings, const QString& setFile, int mode,
                             StartHook startHook, QObject* parent)
    : QObject(parent), settings(settings), mode(mode), startHook(std::move(startHook)),
      job(set, this->settings, *this, setFile)
{
    job.SetProgress(&progress);
}

BackgroundRun::~BackgroundRun()
{
    if (thread) {
        job.Stop();
        thread->wait();
        delete thread;
    }
}

void BackgroundRun::Start()
{
    if (thread)
        return;
    clock.start();
    const QString name = job.Set().Name;
    thread = QThread::create([this, name] {
        if (startHook)
            startHook(name);
        outcome = job.Run(mode);
    });
    thread->setObjectName(QStringLiteral("Run ") + name);
    // Queued: the window takes the results over on its own thread, after the worker has let go.
    connect(thread, &QThread::finished, this, &BackgroundRun::ThreadFinished, Qt::QueuedConnection);
    thread->start();
}

void BackgroundRun::Stop()
{
    stopAsked = true;
    job.Stop();
}

qint64 BackgroundRun::ElapsedMs() const
{
    if (ended)
        return endedAfterMs;
    return clock.isValid() ? clock.elapsed() : 0;
}

void BackgroundRun::AppendLine(const QString& line)
{
    bool first = false;
    {
        const QMutexLocker lock(&pendingLock);
        first = pending.isEmpty();
        pending.append(line);
    }
    // One delivery for however many lines come before the window takes them.
    if (first)
        QMetaObject::invokeMethod(this, &BackgroundRun::DeliverLines, Qt::QueuedConnection);
}

void BackgroundRun::DeliverLines()
{
    QStringList lines;
    {
        const QMutexLocker lock(&pendingLock);
        lines.swap(pending);
    }
    if (!lines.isEmpty())
        emit LinesLogged(lines);
}

void BackgroundRun::ThreadFinished()
{
    thread->wait();
    endedAfterMs = clock.elapsed();
    DeliverLines();
    ended = true;
    emit RunEnded();
}
