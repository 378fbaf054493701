// The main window's Verify and Restore commands and their unattended forms (-verify=, -restore= with
// -to=). Each runs in the set's job slot, as a backup does, and so do the restore dialog's reads.
#include "platform/Error.h"
#include "platform/PathBytes.h"
#include "restore/BackupList.h"
#include "restore/VerifyJob.h"
#include "ui/FRMainUnit.h"
#include "ui/FRRestoreUnit.h"
#include "ui/MessageDisplay.h"
#include "ui_FRMainUnit.h"

#include <QProgressDialog>

// Runs verifies, restores and the reading of backup lists for the main window, each as a
// BackgroundRun handed to StartJob with a callback for its end. A restore takes two jobs in turn:
// ReadForDialog lists the backups, and RestoreSet starts only after that job has ended, from the
// dialog's choices or directly when unattended. Results pass between the jobs and the window in
// shared objects, and RunFailed records that a verify or restore did not complete cleanly.
void TMainForm::SetUpReadCommands()
{
    connect(ui->JobsVerify, &QAction::triggered, this, &TMainForm::JobsVerifyExecute);
    connect(ui->JobsRestore, &QAction::triggered, this, &TMainForm::JobsRestoreExecute);
}

void TMainForm::ShowReadProgress(BackgroundRun& run)
{
    // Without a box ReadProgress gets no entry for the run, so UpdateReadProgress has nothing to
    // draw for it.
    if (Unattended)
        return;
    auto box = std::make_unique<QProgressDialog>(QString(), tr("Stop"), 0, 1000, this);
    box->setObjectName(QStringLiteral("ReadProgress"));
    box->setWindowTitle(run.SetName());
    box->setWindowModality(Qt::NonModal);
    // By default the dialog resets and hides itself on reaching its maximum. The bytes can reach
    // 1000 while the job is still finishing, so the box has to stay until it is removed.
    box->setAutoClose(false);
    box->setAutoReset(false);
    // Drops Qt's default delay of four seconds before a progress dialog appears.
    box->setMinimumDuration(0);
    connect(box.get(), &QProgressDialog::canceled, &run, &BackgroundRun::Stop);
    box->show();
    // The map owns the box and is keyed by the run's address. UpdateReadProgress follows that
    // pointer, so the entry must be gone before the run is destroyed.
    ReadProgress[&run] = std::move(box);
}

void TMainForm::UpdateReadProgress()
{
    // Drawn on the status bar's clock from the run's own figures, in steps of 0.1 %.
    for (const auto& [run, box] : ReadProgress) {
        const RunFigures figures = run->Figures();
        if (!figures.CurrentFile.isEmpty())
            box->setLabelText(ReadablePath(figures.CurrentFile));
        // The bar stays where it is until a total is known, which also avoids dividing by zero.
        // Multiplying comes first because integer division would lose the fraction: 3 of 8 bytes
        // give 3000 / 8 = 375, shown as 37.5 %. The cap holds the bar at its end if more bytes are
        // counted than the total.
        if (figures.TotalBytes > 0)
            box->setValue(int(std::min<qint64>(1000, figures.Bytes * 1000 / figures.TotalBytes)));
    }
}

void TMainForm::JobsVerifyExecute()
{
    Command([this] { VerifySet(CurrentSet); });
}

// Verifies the set's backups in its job slot. The job works on a copy of the set, so later edits
// in the window do not reach a verify under way.
void TMainForm::VerifySet(SetData* set)
{
    if (!set || Catalogue.Running(set))
        return;
    auto summary = std::make_shared<VerifySummary>();
    // Filled in once the run exists; asked on the worker thread, after Start.
    auto ask = std::make_shared<ArchivePasswordQuestion>();
    // The work function is needed to construct the run, while the password question needs the
    // finished run. The shared object ask links the two: the function holds it from the start, and
    // it is filled in below before StartJob.
    auto run = std::make_unique<BackgroundRun>(
        BackgroundRun::Kind::Verify, set->Name, LockFileOf(*set),
        [copy = *set, summary, ask](LogSink& log, ProgressReporter& progress, RunRecord* record) {
            // Held by both the work and the stop function, so the job lives as long as either of
            // them does.
            auto job = std::make_shared<VerifyJob>(copy, log, &progress, record);
            job->SetPasswordQuestion(*ask);
            return BackgroundRun::Work{[job, summary] {
                                           *summary = job->Run();
                                           // A stop is looked at before failures, so a verify that
                                           // was stopped after finding problems reports Stopped
                                           // and not CompletedWithFailures.
                                           return summary->Ok() ? RunOutcome::Completed
                                                  : summary->Stopped ? RunOutcome::Stopped
                                                                     : RunOutcome::CompletedWithFailures;
                                       },
                                       [job] { job->Stop(); }};
        },
        RunStarting);
    *ask = PasswordQuestionFor(run.get(), set->Name, PasswordUse::ReadArchives);
    // Taken before the run is moved away, as the pointer is null afterwards. The progress box
    // needs the run itself, which StartJob must keep alive.
    BackgroundRun& started = *run;
    StartJob(*set, std::move(run), [this](SetData&, const BackgroundRun& ended) {
        if (ended.Outcome() != RunOutcome::Completed)
            RunFailed = true;
    });
    ShowReadProgress(started);
}

// Runs read as a job of the set and reports through done whether its result may be used. When the
// read is refused, done(false) is called before this function returns; otherwise done comes when
// the job ends, so a caller must have everything ready that done uses.
void TMainForm::ReadForDialog(SetData* set, const std::function<void()>& read, const std::function<void(bool)>& done)
{
    // A set gone from the list, or busy with another job, is not read now.
    if (Catalogue.PositionOf(set) < 0 || Catalogue.Running(set)) {
        done(false);
        return;
    }
    auto run = std::make_unique<BackgroundRun>(
        BackgroundRun::Kind::Read, set->Name, LockFileOf(*set),
        [read](LogSink&, ProgressReporter&, RunRecord*) {
            return BackgroundRun::Work{[read] {
                                           read();
                                           return RunOutcome::Completed;
                                       },
                                       {}};
        },
        RunStarting);
    StartJob(*set, std::move(run), [done](SetData&, const BackgroundRun& ended) {
        // The read is given no stop function, so it can run to its end and count as completed
        // although a stop was asked for. Checking StopAsked keeps such a result from being used.
        done(ended.Outcome() == RunOutcome::Completed && !ended.StopAsked());
    });
}

void TMainForm::JobsRestoreExecute()
{
    Command([this] {
        SetData* set = CurrentSet;
        if (!set || Catalogue.Running(set))
            return;
        // The dialog lists the backups in the set's job slot; it is asked once they are in.
        auto* dialog = new TRestoreDlg(*set, this, [this, set](const std::function<void()>& read,
                                                                 const std::function<void(bool)>& done) {
            ReadForDialog(set, read, done);
        });
        connect(dialog, &TRestoreDlg::Ready, this, [this, set, dialog] {
            Command([&] { ChooseAndRestore(set, *dialog); });
            // Deferred because this slot runs inside a signal of the dialog; deleting it directly
            // would destroy the sender in the middle of its own call.
            dialog->deleteLater();
        });
    });
}

// Leads from the listed backups to a started restore. It runs after the listing job, so the set
// may have left the list or the window may be closing by then; in both cases it ends without a
// question.
void TMainForm::ChooseAndRestore(SetData* set, TRestoreDlg& dialog)
{
    // A read stopped (Abort, or the window closing) asks nothing.
    if (!dialog.Listed() || Catalogue.PositionOf(set) < 0 || QuitAfterRuns)
        return;
    RestoreRequest request;
    // An empty text means that there is something to choose from.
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
        // Built afresh from the dialog on each round, so changed choices count and the
        // destinations are checked again. If 3 files exist already, the question is asked for 3;
        // cancelling it shows the dialog again, and accepting adds the overwrite choice to this
        // request.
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
    GiveFocusBack();
    RestoreSet(set, std::move(request));
}

// The unattended restore of a whole backup: one job lists the backups, and its callback starts the
// restore of the first one listed. A missing folder is raised to the caller before any job starts,
// while later problems are raised inside Command.
void TMainForm::RestoreSetInto(SetData* set, const QString& folder)
{
    if (!set || Catalogue.Running(set))
        return;
    if (folder.isEmpty())
        throw Error(tr("-restore=%1 needs -to= with the folder to restore into.").arg(set->Name));
    struct Listing {
        std::vector<BackupInfo> Backups;
        QString Problem;
    };
    // Outlives this call: the read fills it and the callback uses it once the job has ended.
    auto listing = std::make_shared<Listing>();
    ReadForDialog(set, [copy = *set, listing] { listing->Backups = ListBackups(copy, &listing->Problem); },
                  [this, set, folder, listing](bool completed) {
                      if (!completed) {
                          // A read that was refused or stopped restores nothing, so the unattended
                          // run has to count as failed.
                          RunFailed = true;
                          return;
                      }
                      Command([&] {
                          // A listing problem ends the command only when no backup was found. If
                          // some were listed in spite of it, the restore goes ahead with them.
                          if (listing->Backups.empty() && !listing->Problem.isEmpty())
                              throw Error(tr("The backups of the set \"%1\" in %2 cannot be listed: %3")
                                              .arg(set->Name, ShownTargetPath(*set), listing->Problem));
                          if (listing->Backups.empty())
                              throw Error(tr("There is no backup of the set \"%1\" in %2.")
                                              .arg(set->Name, ShownTargetPath(*set)));
                          RestoreRequest request;
                          // The two checks above leave at least one entry, which front() requires.
                          request.Whole = listing->Backups.front();
                          request.Folder = folder;
                          request.From = *set;
                          RestoreSet(set, std::move(request));
                      });
                  });
}

// The last step of the dialog, whole-backup and point-in-time restores alike. It takes over the
// request, and the job runs on that and on a copy of the name, not on the set in the window.
void TMainForm::RestoreSet(SetData* set, RestoreRequest request)
{
    // The callers' own checks were made before the listing or the dialog, and another job may have
    // taken the set's slot since.
    if (Catalogue.Running(set))
        return;
    auto summary = std::make_shared<RestoreSummary>();
    // Filled in once the run exists; asked on the worker thread, after Start.
    auto ask = std::make_shared<ArchivePasswordQuestion>();
    auto run = std::make_unique<BackgroundRun>(
        BackgroundRun::Kind::Restore, set->Name, LockFileOf(*set),
        [name = set->Name, request = std::move(request), summary, ask](LogSink& log, ProgressReporter& progress,
                                                                        RunRecord* record) {
            auto job = std::make_shared<RestoreJob>(name, request, log, &progress, record);
            job->SetPasswordQuestion(*ask);
            return BackgroundRun::Work{[job, summary] {
                                           *summary = job->Run();
                                           // Stopped goes before the failure count: 2 failed files
                                           // give CompletedWithFailures, but Stopped if the
                                           // restore was also stopped.
                                           return summary->Stopped       ? RunOutcome::Stopped
                                                  : summary->Failed > 0 ? RunOutcome::CompletedWithFailures
                                                                        : RunOutcome::Completed;
                                       },
                                       [job] { job->Stop(); }};
        },
        RunStarting);
    *ask = PasswordQuestionFor(run.get(), set->Name, PasswordUse::ReadArchives);
    // Taken before the move, as in VerifySet.
    BackgroundRun& started = *run;
    StartJob(*set, std::move(run), [this](SetData&, const BackgroundRun& ended) {
        // A stopped restore counts as failed here too, not only one with failed files.
        if (ended.Outcome() != RunOutcome::Completed)
            RunFailed = true;
    });
    ShowReadProgress(started);
}
