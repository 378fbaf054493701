#include "ui/BackgroundRun.h"

#include "engine/RunWorkspace.h"
#include "platform/Error.h"

#include <QThread>
#include <QTimer>

// One question's answer, shared by the waiting worker and the window's call: the window may go on
// answering after the run is gone.
struct BackgroundRun::Answer {
    std::mutex lock;
    std::condition_variable given;
    bool done = false;
    bool trusted = false;
};

BackgroundRun::BackgroundRun(const SetData& set, const AppData& settings, const QString& setFile, int mode,
                             StartHook startHook, QObject* parent)
    : QObject(parent), kind(mode == JobModeBackup ? Kind::Backup : Kind::CalcSize), setName(set.Name),
      setFile(setFile), settings(settings), startHook(std::move(startHook)),
      job(std::make_unique<TRunJob>(set, this->settings, static_cast<LogSink&>(*this), setFile)), mode(mode)
{
    job->SetProgress(&progress);
    // The set's last measured size is the total from the first draw on, before the run has begun.
    if (mode == JobModeBackup)
        progress.TotalsKnown(0, set.Size);
}

BackgroundRun::BackgroundRun(Kind kind, const QString& setName, const QString& setFile, MakeWork make,
                             StartHook startHook, QObject* parent)
    : QObject(parent), kind(kind), setName(setName), setFile(setFile), startHook(std::move(startHook)),
      make(std::move(make))
{
}

BackgroundRun::~BackgroundRun()
{
    if (thread) {
        Stop();
        thread->wait();
        delete thread;
    }
}

int BackgroundRun::Mode() const
{
    return job ? mode : -1;
}

void BackgroundRun::Start()
{
    if (thread)
        return;
    clock.start();
    thread = QThread::create([this] {
        if (startHook)
            startHook(setName);
        outcome = job ? job->Run(mode) : RunWork();
    });
    thread->setObjectName(QStringLiteral("Run ") + setName);
    // Queued: the window takes the results over on its own thread, after the worker has let go.
    connect(thread, &QThread::finished, this, &BackgroundRun::ThreadFinished, Qt::QueuedConnection);
    thread->start();
}

void BackgroundRun::Stop()
{
    stopAsked = true;
    if (job) {
        job->Stop();
    } else {
        std::function<void()> stop;
        {
            const std::lock_guard<std::mutex> lock(workLock);
            workStopped = true;
            stop = stopWork;
        }
        if (stop)
            stop();
    }
    CloseQuestions();
}

RunOutcome BackgroundRun::RunWork()
{
    // A backup of the set running meanwhile, here or in another process, would change what is read:
    // the set's lock is held throughout. A program folder where the lock cannot be made (read only)
    // must not keep anyone from their files, so the work then goes on without it.
    RunWorkspace workspace;
    bool locked = false;
    if (!setFile.isEmpty()) {
        bool held = true;
        try {
            held = workspace.Lock(setFile);
            locked = held;
        } catch (const FileError&) {
        }
        if (!held) {
            AppendLine(setName + QStringLiteral(": !!!") + setName + QStringLiteral(" is already running"));
            refused = true;
            return RunOutcome::Failed;
        }
    }
    if (locked) {
        // Downloads and hidden files of a verify or restore that was killed go as a backup's do.
        QStringList problems;
        int removed = 0;
        try {
            removed = workspace.Begin(problems);
        } catch (const FileError& e) {
            problems.append(e.Message());
            locked = false;
        }
        for (const QString& problem : std::as_const(problems))
            AppendLine(setName + QStringLiteral(": !!!") + problem);
        if (removed == 1)
            AppendLine(setName + QStringLiteral(": Removed 1 temporary file left by an earlier run that did not end"));
        else if (removed > 1)
            AppendLine(setName + QStringLiteral(": Removed %1 temporary files left by an earlier run that did not end").arg(removed));
    }
    const struct Finish {
        RunWorkspace& Workspace;
        bool Locked;
        ~Finish()
        {
            if (Locked)
                Workspace.Finish();
        }
    } finish{workspace, locked};
    try {
        const Work work = make(*this, progress, locked ? &workspace : nullptr);
        bool stopped = false;
        {
            const std::lock_guard<std::mutex> lock(workLock);
            stopWork = work.Stop;
            stopped = workStopped;
        }
        if (stopped && work.Stop)
            work.Stop();
        const RunOutcome ended = work.Run();
        const std::lock_guard<std::mutex> lock(workLock);
        stopWork = nullptr;
        return ended;
    } catch (const std::exception& e) {
        {
            const std::lock_guard<std::mutex> lock(workLock);
            stopWork = nullptr;
        }
        AppendLine(setName + QStringLiteral(": !!!") + QString::fromLocal8Bit(e.what()));
        return RunOutcome::Failed;
    }
}

bool BackgroundRun::AskOnWindowThreadLater(std::function<void(std::function<void(bool)> answer)> ask)
{
    auto answer = std::make_shared<Answer>();
    {
        const std::lock_guard<std::mutex> lock(questionLock);
        if (questionsClosed)
            return false;
        asking = answer;
    }
    // Not blocking: the window's thread may be waiting for this run (its destructor), and a wait
    // that the window cannot end would never end.
    QMetaObject::invokeMethod(this, [answer, ask = std::move(ask)] {
        {
            const std::lock_guard<std::mutex> lock(answer->lock);
            if (answer->done)
                return;
        }
        ask([answer](bool trusted) {
            {
                const std::lock_guard<std::mutex> lock(answer->lock);
                if (answer->done)
                    return;
                answer->trusted = trusted;
                answer->done = true;
            }
            answer->given.notify_all();
        });
    }, Qt::QueuedConnection);
    bool trusted = false;
    {
        std::unique_lock<std::mutex> lock(answer->lock);
        answer->given.wait(lock, [&] { return answer->done; });
        trusted = answer->trusted;
    }
    const std::lock_guard<std::mutex> lock(questionLock);
    asking.reset();
    return trusted;
}

void BackgroundRun::CloseQuestions()
{
    std::shared_ptr<Answer> answer;
    {
        const std::lock_guard<std::mutex> lock(questionLock);
        questionsClosed = true;
        answer = asking;
    }
    if (!answer)
        return;
    {
        const std::lock_guard<std::mutex> lock(answer->lock);
        answer->done = true;
    }
    answer->given.notify_all();
}

qint64 BackgroundRun::ElapsedMs() const
{
    if (ended)
        return endedAfterMs;
    return clock.isValid() ? clock.elapsed() : 0;
}

QString BackgroundRun::FirstFailureLine() const
{
    const QMutexLocker lock(&pendingLock);
    return firstFailure;
}

namespace {

constexpr int LineBatchMs = 20;

}  // namespace

void BackgroundRun::AppendLine(const QString& line)
{
    bool first = false;
    {
        const QMutexLocker lock(&pendingLock);
        first = pending.isEmpty();
        pending.append(line);
        if (firstFailure.isEmpty()) {
            const QString prefix = setName + QStringLiteral(": ");
            const QString text = line.startsWith(prefix) ? line.mid(prefix.size()) : line;
            if (text.startsWith(QStringLiteral("!!!")))
                firstFailure = text;
        }
    }
    // One delivery for however many lines come within a short while: a run of small files would
    // otherwise wake the window's thread once per file, and that cost more than the copies.
    if (first)
        QMetaObject::invokeMethod(this, [this] { QTimer::singleShot(LineBatchMs, this, &BackgroundRun::DeliverLines); },
                                  Qt::QueuedConnection);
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
