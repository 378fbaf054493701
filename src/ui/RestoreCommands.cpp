// The main window's Verify and Restore commands, their unattended forms (-verify=, -restore= with
// -to=), and the worker thread they read backups on.
#include "engine/FRRunWorkspace.h"
#include "platform/Error.h"
#include "platform/PathBytes.h"
#include "platform/RunLock.h"
#include "restore/BackupList.h"
#include "restore/VerifyJob.h"
#include "sets/FRSetCatalogUnit.h"
#include "ui/FRMainUnit.h"
#include "ui/FRRestoreUnit.h"
#include "ui/MessageDisplay.h"
#include "ui_FRMainUnit.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <atomic>

namespace {

// Lines written on a worker thread, appended to target on the window's thread in their order.
class QueuedLog : public LogSink {
public:
    QueuedLog(QObject* context, LogSink& target) : Context(context), Target(target) {}
    void AppendLine(const QString& line) override
    {
        QMetaObject::invokeMethod(Context, [target = &Target, line] { target->AppendLine(line); },
                                  Qt::QueuedConnection);
    }

private:
    QObject* Context;
    LogSink& Target;
};

// Figures of a worker thread drawn by a progress box on the window's thread, in steps of 0.1 %.
class QueuedProgress : public ProgressReporter {
public:
    explicit QueuedProgress(QProgressDialog* box) : Box(box) {}

    void TotalsKnown(qint64, qint64 bytes) override
    {
        Total = bytes;
        Post();
    }
    void FileStarted(const QString& path, qint64) override
    {
        if (Box)
            QMetaObject::invokeMethod(Box, [box = Box, text = ReadablePath(path)] {
                if (box)
                    box->setLabelText(text);
            }, Qt::QueuedConnection);
    }
    void BytesDone(qint64 bytes) override
    {
        Done += bytes;
        Post();
    }

private:
    void Post()
    {
        const qint64 total = Total;
        const int permille = total > 0 ? int(std::min<qint64>(1000, Done * 1000 / total)) : 0;
        if (!Box || Shown.exchange(permille) == permille)
            return;
        QMetaObject::invokeMethod(Box, [box = Box, permille] {
            if (box)
                box->setValue(permille);
        }, Qt::QueuedConnection);
    }

    QPointer<QProgressDialog> Box;
    std::atomic<qint64> Total{0};
    std::atomic<qint64> Done{0};
    std::atomic<int> Shown{-1};
};

}  // namespace

void TMainForm::SetUpReadCommands()
{
    connect(ui->JobsVerify, &QAction::triggered, this, &TMainForm::JobsVerifyExecute);
    connect(ui->JobsRestore, &QAction::triggered, this, &TMainForm::JobsRestoreExecute);
}

bool TMainForm::SetBusy(const SetData* set) const
{
    if (Reading.count(set) != 0)
        return true;
    const int position = PositionOf(set);
    return position >= 0 && Jobs[static_cast<std::size_t>(position)];
}

bool TMainForm::RunInBackground(const SetData* set,
                                const std::function<BackgroundWork(LogSink&, ProgressReporter&, RunRecord*)>& make)
{
    // A backup of the set running meanwhile, here or in another process, would change what is read:
    // the set's run lock is held throughout. A program folder where the lock cannot be made (read
    // only) must not keep anyone from their files, so the work then goes on without it.
    RunWorkspace workspace;
    bool locked = false;
    if (IsPlainFileName(set->Name)) {
        bool held = true;
        try {
            held = workspace.Lock(SetFilePath(ProgramFile, set->Name));
            locked = held;
        } catch (const FileError&) {
        }
        if (!held) {
            Log->AppendLine(set->Name + QStringLiteral(": !!!") + set->Name + QStringLiteral(" is already running"));
            return false;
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
            Log->AppendLine(set->Name + QStringLiteral(": !!!") + problem);
        if (removed == 1)
            Log->AppendLine(set->Name + QStringLiteral(": Removed 1 temporary file left by an earlier run that did not end"));
        else if (removed > 1)
            Log->AppendLine(set->Name + QStringLiteral(": Removed %1 temporary files left by an earlier run that did not end").arg(removed));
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
    QueuedLog log(this, *Log);
    std::unique_ptr<QProgressDialog> box;
    if (!Unattended) {
        box = std::make_unique<QProgressDialog>(QString(), tr("Stop"), 0, 1000, this);
        box->setObjectName(QStringLiteral("ReadProgress"));
        box->setWindowTitle(set->Name);
        box->setWindowModality(Qt::NonModal);
        box->setAutoClose(false);
        box->setAutoReset(false);
        box->setMinimumDuration(0);
    }
    QueuedProgress progress(box.get());
    const BackgroundWork work = make(log, progress, locked ? &workspace : nullptr);
    if (box) {
        connect(box.get(), &QProgressDialog::canceled, this, [stop = work.Stop] { stop(); });
        box->show();
    }

    Reading[set] = work.Stop;
    struct Unmark {
        std::map<const SetData*, std::function<void()>>& Reading;
        const SetData* Set;
        ~Unmark() { Reading.erase(Set); }
    } unmark{Reading, set};

    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&work, &log, name = set->Name] {
        try {
            work.Run();
        } catch (const std::exception& e) {
            log.AppendLine(name + QStringLiteral(": !!!") + QString::fromLocal8Bit(e.what()));
        }
    }));
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // The loop also ends when the program is told to quit: the work is stopped, never abandoned.
    if (!thread->isFinished())
        work.Stop();
    thread->wait();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return true;
}

void TMainForm::JobsVerifyExecute()
{
    Command([this] { VerifySet(CurrentSet); });
}

void TMainForm::VerifySet(SetData* set)
{
    if (!set || SetBusy(set))
        return;
    std::unique_ptr<VerifyJob> job;
    VerifySummary summary;
    const bool ran = RunInBackground(set, [&](LogSink& log, ProgressReporter& progress, RunRecord* record) {
        job = std::make_unique<VerifyJob>(*set, log, &progress, record);
        return BackgroundWork{[&] { summary = job->Run(); }, [&job] { job->Stop(); }};
    });
    if (!ran || !summary.Ok())
        RunFailed = true;
}

void TMainForm::JobsRestoreExecute()
{
    Command([this] {
        SetData* set = CurrentSet;
        if (!set || SetBusy(set))
            return;
        RestoreRequest request;
        {
            TRestoreDlg dialog(*set, this);
            if (const QString none = dialog.NoBackupText(); !none.isEmpty()) {
                ShowMessage(none);
                GiveFocusBack();
                return;
            }
            // Cancel in the overwrite question goes back to the dialog, its choices as they were.
            for (;;) {
                if (ExecDialog(dialog) != QDialog::Accepted) {
                    GiveFocusBack();
                    return;
                }
                request = dialog.Request();
                const QStringList existing = ExistingDestinations(request);
                if (existing.isEmpty())
                    break;
                TOverwriteDlg ask(int(existing.size()), this);
                if (ExecDialog(ask) == QDialog::Accepted) {
                    request.Overwrite = ask.Choice();
                    break;
                }
            }
        }
        GiveFocusBack();
        RestoreSet(set, std::move(request));
    });
}

void TMainForm::RestoreSetInto(SetData* set, const QString& folder)
{
    if (!set || SetBusy(set))
        return;
    if (folder.isEmpty())
        throw Error(tr("-restore=%1 needs -to= with the folder to restore into.").arg(set->Name));
    QString problem;
    const std::vector<BackupInfo> backups = ListBackups(*set, &problem);
    if (backups.empty() && !problem.isEmpty())
        throw Error(tr("The backups of the set \"%1\" in %2 cannot be listed: %3")
                        .arg(set->Name, ShownTargetPath(*set), problem));
    if (backups.empty())
        throw Error(tr("There is no backup of the set \"%1\" in %2.").arg(set->Name, ShownTargetPath(*set)));
    RestoreRequest request;
    request.Whole = backups.front();
    request.Folder = folder;
    request.From = *set;
    RestoreSet(set, std::move(request));
}

void TMainForm::RestoreSet(SetData* set, RestoreRequest request)
{
    std::unique_ptr<RestoreJob> job;
    RestoreSummary summary;
    const bool ran = RunInBackground(set, [&](LogSink& log, ProgressReporter& progress, RunRecord* record) {
        job = std::make_unique<RestoreJob>(set->Name, std::move(request), log, &progress, record);
        return BackgroundWork{[&] { summary = job->Run(); }, [&job] { job->Stop(); }};
    });
    if (!ran || summary.Failed > 0 || summary.Stopped)
        RunFailed = true;
}
