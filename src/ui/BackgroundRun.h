// BackgroundRun: the one way the window runs a job in the background: a backup or a size calculation
// (a TRunJob), a verify, a restore, or a read of a set's target for a dialog. Each runs on a worker
// thread of its own, on its own copies of the set and settings, under the set's lock; its log lines
// reach the window's thread in order and in batches, its progress is counted for the window to draw,
// Stop reaches it from any thread, and the window takes its results over on its own thread once
// RunEnded has been emitted.
//
// What the two threads share, and nothing else:
// - the stop: the job's own atomic flag, set through Stop (TRunJob::Stop, or the work's Stop, which
//   is handed over under workLock);
// - the progress counters (RunProgress: atomics, and the file under way under its lock);
// - the lines written and not yet delivered, and the first failure line (under pendingLock);
// - a question the run waits on (under questionLock, its answer under the answer's own lock).
// Everything else (outcome, the job's results, the work's own state) is written by the worker and read
// by the window only after the thread has finished.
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
class RunRecord;

class BackgroundRun : public QObject, private LogSink {
    Q_OBJECT

public:
    // What the run does.
    enum class Kind { Backup, CalcSize, Verify, Restore, Read };

    // Called on the worker thread just before the job runs, with the set's name (tests hold runs
    // there).
    using StartHook = std::function<void(const QString& setName)>;

    // A job other than a TRunJob: what runs on the worker thread (it gives how the run ended), and
    // how it is asked to stop from any thread.
    struct Work {
        std::function<RunOutcome()> Run;
        std::function<void()> Stop;
    };
    // Makes the work on the worker thread once the set is locked, with the run's log sink and
    // progress reporter and the lock's record of the run's temporary files (null without a lock).
    using MakeWork = std::function<Work(LogSink& log, ProgressReporter& progress, RunRecord* record)>;

    // A backup (JobModeBackup) or a size calculation (JobModeCalcSize) of set: copies set and
    // settings; the run begins with Start. setFile is the set's file, beside which the run locks the
    // set (empty: no lock).
    BackgroundRun(const SetData& set, const AppData& settings, const QString& setFile, int mode,
                  StartHook startHook = {}, QObject* parent = nullptr);
    // A verify, restore or read (kind) of the set named setName: on the worker thread the set is
    // locked beside setFile (empty: no lock), what a killed run of it left is removed, and then the
    // work make gives runs. When another run holds the lock, a "!!!" line says so and nothing is
    // done (Refused).
    BackgroundRun(Kind kind, const QString& setName, const QString& setFile, MakeWork make,
                  StartHook startHook = {}, QObject* parent = nullptr);
    // Stops a run still under way and waits for its thread to end.
    ~BackgroundRun() override;
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Sets the question a run asks about a peer it cannot trust (a server certificate) (called on the worker
    // thread); only before Start, and only for a backup or size calculation.
    void SetCertificateQuestion(std::function<bool(const PeerProof&)> question)
    {
        if (job)
            job->CertificateQuestion = std::move(question);
    }
    // Sets the question a run asks for a password or passphrase its target's login needs (called
    // on the worker thread); only before Start, and only for a backup or size calculation.
    void SetSecretQuestion(std::function<std::optional<QString>(const QString&)> question)
    {
        if (job)
            job->SecretQuestion = std::move(question);
    }
    // Sets the question a run asks for the password of the set's encrypted archives (called on the
    // worker thread); only before Start, and only for a backup or size calculation.
    void SetPasswordQuestion(ArchivePasswordQuestion question)
    {
        if (job)
            job->PasswordQuestion = std::move(question);
    }
    // From the worker thread: asks a question on the window's thread and waits for its answer.
    // The question does not wait there (a dialog opened with open(), no nested event loop): ask is
    // called on the window's thread with the function that gives its answer, once, later. Once the
    // run is asked to stop (or destroyed) the wait ends at once with false.
    bool AskOnWindowThreadLater(std::function<void(std::function<void(bool)> answer)> ask);
    // Starts the worker thread.
    void Start();
    // Asks the run to end (any thread); its closing steps still run.
    void Stop();
    bool StopAsked() const { return stopAsked; }
    // True once RunEnded has been emitted.
    bool Ended() const { return ended; }

    Kind JobKind() const { return kind; }
    // The set the run is for.
    const QString& SetName() const { return setName; }
    // JobModeBackup or JobModeCalcSize for a TRunJob; -1 for other kinds.
    int Mode() const;
    // How the run ended; valid once Ended.
    RunOutcome Outcome() const { return outcome; }
    // True when the set's lock was held by another run and nothing was done; valid once Ended.
    bool Refused() const { return refused; }
    // The backup or size calculation, for its results; only once Ended, and only for those kinds.
    const TRunJob& Job() const { return *job; }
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
    // On the worker thread: the lock, the clearing up after a killed run, and the work.
    RunOutcome RunWork();

    struct Answer;

    const Kind kind;
    const QString setName;
    const QString setFile;
    const AppData settings;
    StartHook startHook;
    RunProgress progress;
    std::unique_ptr<TRunJob> job;  // a backup or size calculation
    MakeWork make;                 // any other kind
    int mode = -1;
    QThread* thread = nullptr;
    RunOutcome outcome = RunOutcome::Failed;
    bool refused = false;
    bool stopAsked = false;
    bool ended = false;
    QElapsedTimer clock;
    qint64 endedAfterMs = 0;

    std::mutex workLock;
    std::function<void()> stopWork;  // under workLock: the work's Stop, once it is made
    bool workStopped = false;        // under workLock: Stop came, perhaps before the work was made

    std::mutex questionLock;
    std::shared_ptr<Answer> asking;  // the question the worker waits on, if any
    bool questionsClosed = false;

    mutable QMutex pendingLock;
    QStringList pending;  // lines written and not yet delivered
    QString firstFailure;  // under pendingLock
};
