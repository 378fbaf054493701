#include "ui/BackgroundRun.h"

#include <QTimer>

#include <QThread>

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
    : QObject(parent), settings(settings), mode(mode), startHook(std::move(startHook)),
      job(set, this->settings, *this, setFile)
{
    job.SetProgress(&progress);
}

BackgroundRun::~BackgroundRun()
{
    if (thread) {
        job.Stop();
        CloseQuestions();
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
    CloseQuestions();
}

bool BackgroundRun::AskOnWindowThread(std::function<bool()> question)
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
    QMetaObject::invokeMethod(this, [answer, question = std::move(question)] {
        {
            const std::lock_guard<std::mutex> lock(answer->lock);
            if (answer->done)
                return;
        }
        const bool trusted = question();
        {
            const std::lock_guard<std::mutex> lock(answer->lock);
            if (!answer->done) {
                answer->trusted = trusted;
                answer->done = true;
            }
        }
        answer->given.notify_all();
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
            const QString prefix = job.Set().Name + QStringLiteral(": ");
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
