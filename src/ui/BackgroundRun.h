// BackgroundRun: one run of one set on a worker thread of its own. It owns the job (with its own deep
// copy of the set and of the settings), relays the job's log lines to the window's thread in order,
// counts its progress, and tells the window when the run has ended; the window then takes the results
// over on its own thread. The only state both threads touch is the job's stop flag, the progress
// counters (atomic) and a question the run waits on (under its lock).
#pragma once

#include "engine/FRJobUnit.h"
#include "platform/LogSink.h"
#include "ui/RunProgress.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

class BackgroundRun : public QObject, private LogSink {
    Q_OBJECT

public:
    // Called on the worker thread just before the job runs, with the set's name (tests hold runs
    // there).
    using StartHook = std::function<void(const QString& setName)>;

    // Copies set and settings; the run begins with Start.
    // setFile is the set's file, beside which the run locks the set (empty: no lock).
    BackgroundRun(const SetData& set, const AppData& settings, const QString& setFile, int mode,
                  StartHook startHook = {}, QObject* parent = nullptr);
    // Stops a run still under way and waits for its thread to end.
    ~BackgroundRun() override;
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Sets the question an ftp run asks about an untrusted certificate (called on the worker
    // thread); only before Start.
    void SetCertificateQuestion(std::function<bool(const PeerProof&)> question)
    {
        job.CertificateQuestion = std::move(question);
    }
    // From the worker thread: asks question on the window's thread and waits for its answer. Once
    // the run is asked to stop (or destroyed) the wait ends at once with false.
    bool AskOnWindowThread(std::function<bool()> question);
    // Starts the worker thread.
    void Start();
    // Asks the run to end (any thread); its closing steps still run.
    void Stop();
    bool StopAsked() const { return stopAsked; }
    // True once RunEnded has been emitted.
    bool Ended() const { return ended; }

    int Mode() const { return mode; }
    // How the run ended; valid once Ended.
    RunOutcome Outcome() const { return outcome; }
    // The job, for its results; only once Ended.
    const TRunJob& Job() const { return job; }
    // The figures so far (any time).
    RunFigures Figures() const { return progress.Figures(); }
    // Milliseconds since Start, frozen when the run ends.
    qint64 ElapsedMs() const;
    // The first "!!!" line the run wrote, without the set's name; empty when there was none.
    QString FirstFailureLine() const;

signals:
    // Log lines of the run, in the order the run wrote them (on the window's thread).
    void LinesLogged(const QStringList& lines);
    // The run is over and every line has been delivered (on the window's thread).
    void RunEnded();

private:
    // From the worker thread: keeps the line and makes sure a delivery is on its way.
    void AppendLine(const QString& line) override;
    // On the window's thread: hands every kept line over at once.
    void DeliverLines();
    void ThreadFinished();
    // Ends the wait of a question under way, and every later one, with false.
    void CloseQuestions();

    struct Answer;

    const AppData settings;
    const int mode;
    StartHook startHook;
    RunProgress progress;
    TRunJob job;
    QThread* thread = nullptr;
    RunOutcome outcome = RunOutcome::Failed;
    bool stopAsked = false;
    bool ended = false;
    QElapsedTimer clock;
    qint64 endedAfterMs = 0;

    std::mutex questionLock;
    std::shared_ptr<Answer> asking;  // the question the worker waits on, if any
    bool questionsClosed = false;

    mutable QMutex pendingLock;
    QStringList pending;  // lines written and not yet delivered
    QString firstFailure;  // under pendingLock
};
