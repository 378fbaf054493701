// The main window: the set list over the set catalogue, the item list and the log pane, the commands
// Backup, Calculate Size, Abort, Verify, Restore and Exit, the editing commands New, Edit, Delete,
// Settings and About, and the steps the command line's driver takes.
#pragma once

#include "engine/FRJobUnit.h"
#include "restore/RestoreJob.h"
#include "schedule/Scheduler.h"
#include "sets/FRSetDataUnit.h"
#include "ui/BackgroundRun.h"
#include "ui/CommandLineDriver.h"
#include "ui/PasswordQuestion.h"
#include "ui/RunLog.h"
#include "ui/SetCatalogue.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include <vector>

namespace Ui {
class TMainForm;
}
class QDialog;
class QLabel;
class QProgressBar;
class QProgressDialog;
class QTreeWidgetItem;
class LogPaneEdit;
class TAboutBox;
class TSetDeleteDlg;
class TRestoreDlg;

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // Reads the settings and every set file beside programFile and fills the lists. arguments is the
    // command line as QCoreApplication gives it (the program first); its -set= names run on first show.
    explicit TMainForm(const QString& programFile = QCoreApplication::applicationFilePath(),
                       const QStringList& arguments = QCoreApplication::arguments(),
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    // True once a -set= name matched no listed set, a run did not complete cleanly, or an error ended
    // a command: an unattended start then exits with status 1.
    bool UnattendedFailed() const { return RunFailed; }

    // The listed sets and their job slots.
    SetCatalogue Catalogue;
    int CurrentIndex = -1;                       // position of CurrentSet in Catalogue, or -1
    SetData* CurrentSet = nullptr;
    AppData Settings;

    // Shows a dialog of a command modally and returns its result (1 is OK); tests replace it to
    // answer the dialog.
    std::function<int(QDialog&)> ExecDialog;
    // Asks, when the window is closed during runs, whether to stop them and quit (true) or keep
    // running (false); tests replace it to answer.
    std::function<bool()> AskStopRuns;
    // Called on a run's worker thread just before its job runs; tests hold runs there.
    BackgroundRun::StartHook RunStarting;
    // Makes the scheduler that installs and reads the sets' schedules, at first need (tests replace
    // it with one on a test user's crontab or a folder of their own).
    std::function<std::unique_ptr<Scheduler>()> MakeScheduler;
    // Where each set's log file goes (tests replace it).
    QString SetLogFolderPath;
    // The installed schedules by set name, as last read from the scheduler.
    std::map<QString, Schedule> Schedules;

    // Made once, right after the window, and shown again whenever asked for; owned by the window.
    TAboutBox* AboutBox = nullptr;
    TSetDeleteDlg* SetDeleteDlg = nullptr;

    // The set list's row whose data is set, or null.
    QTreeWidgetItem* RowOf(const SetData* set) const;
    // The set a row of the set list stands for (null for none).
    SetData* SetOfRow(const QTreeWidgetItem* row) const;

    // Appends an empty row to the set list: seven empty columns, no set.
    QTreeWidgetItem* AddSetRow();
    // Points row at set (by its key in the catalogue) and writes its seven column texts.
    void FillSetRow(QTreeWidgetItem* row, const SetData& set);
    // Makes CurrentSet follow the selection of the set list.
    void UpdateCurrentSet();
    // Refills the item list from CurrentSet.
    void ShowSetItems();
    // Selects the row the set list displays at its top, if any.
    void SelectTopRow();
    // Activates the window and gives the input focus back to its last focused control.
    void GiveFocusBack();

public slots:
    void FileNewExecute();
    void FileExitExecute();
    void EditSettingsExecute();
    void JobsBackupExecute();
    void JobsAbortExecute();
    void JobsCalcSizeExecute();
    void JobsEditExecute();
    void JobsDeleteExecute();
    // Checks the current set's latest backup in its target (RestoreCommands.cpp).
    void JobsVerifyExecute();
    // Opens the restore dialog for the current set and restores what it asks for.
    void JobsRestoreExecute();
    // Shows the recent runs of the current set from its log file (ScheduleCommands.cpp).
    void JobsShowLogExecute();
    void HelpContentsExecute();
    void HelpAboutExecute();
    void ListView1Change();
    // Selects the set of -select=, reads the schedules, and starts the command line's commands.
    void FormShow();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form1CreateExecute();
    void Form1DestroyExecute();
    void SetUpControls();
    void ConnectActions();
    // Shortcut keys of the commands.
    void SetUpKeys();
    // Ctrl+F opens the log pane's find box.
    void ConnectLogFind();
    // Backup (JobModeBackup) and Calculate Size (JobModeCalcSize) of the current set: starts its run
    // in the background.
    void RunCurrentSet(int mode);
    // Puts run into set's job slot and starts it: its lines go to the log pane, its progress to the
    // status bar, and when it has ended its slot empties and takeOver gets the set and the run on
    // the window's thread.
    using TakeOver = std::function<void(SetData& set, const BackgroundRun& run)>;
    void StartJob(SetData& set, std::unique_ptr<BackgroundRun> run, const TakeOver& takeOver);
    // A run has ended: empties its slot, hands its results to takeOver, and goes on with the command
    // line or the closing of the window.
    void JobEnded(BackgroundRun* run, const TakeOver& takeOver);
    // The question a job of the set named setName asks on its worker thread, through run, for the
    // password of the set's archives; none in an unattended run, which never asks.
    ArchivePasswordQuestion PasswordQuestionFor(BackgroundRun* run, const QString& setName, PasswordUse use);
    // The file beside which a job of set locks it; empty for a name that is no file name.
    QString LockFileOf(const SetData& set) const;
    // A backup or size calculation has ended: takes its results over into the set that ran.
    void BackupEnded(SetData& set, const BackgroundRun& run);
    void TakeResultsOver(SetData& set, const BackgroundRun& run);
    // Keeps how a backup ended in the set (its file is written with the results).
    void KeepBackupOutcome(SetData& set, const BackgroundRun& run);
    // Marks a set's row with the kept outcome of its last backup (nothing when none is kept).
    void ShowBackupOutcome(QTreeWidgetItem* row, const SetData& set);
    // Carries out one command of the command line on set.
    void RunSetCommand(SetData& set, const SetCommand& command);
    // A command of the command line named a set that is not listed.
    void NoSuchSet(const QString& name);
    // Enables the commands that the current set's state allows.
    void UpdateActions();
    // Gives the tool buttons that have a hint of their own that hint.
    void ShowButtonHints();
    // Draws the status bar: the current set's run, a summary of several, or "Ready".
    void UpdateRunStatus();
    // Shows how to make a set in the set list while it lists none.
    void UpdateEmptyListHint();
    // A set file written for New or Edit; false (with the error shown) when it could not be written.
    bool WriteSetFileShowingError(const SetData& set);
    // Builds the set properties dialog for set and shows it; the result (1 is OK).
    int ExecSetDialog(SetData& set, int index);
    // Runs one command, showing an error it raises; in an unattended start that counts as a failure.
    void Command(const std::function<void()>& handler);
    void EditClipboard(const char* slot);
    // True when Edit and Delete may act on the current set: one is selected and it is not running.
    bool CurrentSetEditable() const;

    // Verify and restore (RestoreCommands.cpp). They run in the set's job slot as a backup does.
    void SetUpReadCommands();
    void VerifySet(SetData* set);
    // Restores set's latest backup whole into folder, never overwriting (the -restore= start).
    void RestoreSetInto(SetData* set, const QString& folder);
    // "-restore= -to= -at=": the set's files as they were at the time when names (PointRestoreCommand.cpp).
    void RestoreSetAt(SetData* set, const QString& folder, const QString& when);
    void RestoreSet(SetData* set, RestoreRequest request);
    // The restore dialog's listing is in: asks what to restore, and restores it.
    void ChooseAndRestore(SetData* set, TRestoreDlg& dialog);
    // Runs a read of set's target for a dialog in set's job slot; done gets whether it completed.
    void ReadForDialog(SetData* set, const std::function<void()>& read, const std::function<void(bool)>& done);
    // Shows the progress of a verify or restore in a box of its own, whose Stop stops it.
    void ShowReadProgress(BackgroundRun& run);
    void UpdateReadProgress();
    std::map<const BackgroundRun*, std::unique_ptr<QProgressDialog>> ReadProgress;

    // Schedules, log files, notices and age marks (ScheduleCommands.cpp).
    void SetUpScheduleCommands();
    Scheduler& TheScheduler();
    // Reads the installed schedules and redraws the Next Run and Last Good columns.
    void ReadSchedules();
    // Redraws the Next Run and Last Good columns of every row.
    void ShowScheduleColumns();
    // Installs (or removes) a set's schedule after its set file was written; a former name's goes.
    void ApplySchedule(const QString& formerName, const SetData& set, const Schedule& schedule);
    // Removes a deleted set's schedule.
    void RemoveSchedule(const QString& name);
    // Says once, at start, which scheduled sets have no recent good backup.
    void WarnOfOldBackups();
    // Keeps run's lines in its set's log file and notes its first failure for a notice.
    void KeepRunLog(const BackgroundRun* run, const QString& setName);
    // Tells of an unattended run that did not complete cleanly: a desktop notice and the set's
    // failure command. set is null for a name that matched no set.
    void ReportUnattendedFailure(const QString& name, const SetData* set, const QString& outcome,
                                 const QString& failure);
    // The outcome word and first failure of a run that ended.
    void ReportRunEnded(const BackgroundRun* run, const SetData& set);
    // Selects the set a "-select=" argument names (a click on a notice starts the window so).
    void SelectSetArgument();
    struct RunNotes {
        bool Started = false;
        QString FirstFailure;
    };
    std::map<const BackgroundRun*, RunNotes> RunNotesOf;
    std::unique_ptr<Scheduler> SchedulerInUse;
    Schedule DialogSchedule;  // what the set dialog's Schedule tab edits

    std::unique_ptr<Ui::TMainForm> ui;
    QString ProgramFile;
    std::unique_ptr<CommandLineDriver> CommandLine;
    bool Unattended = false;
    bool RunFailed = false;
    bool Shown = false;
    std::unique_ptr<RunLog> Log;  // the pane, and stdout in unattended starts
    bool QuitAfterRuns = false;   // the user chose to stop the runs and quit
    QLabel* StatusPanel = nullptr;
    QLabel* EmptyListHint = nullptr;  // over the set list while it is empty
    std::vector<std::pair<QWidget*, QString>> ButtonHints;  // tool buttons' own hints
    QProgressBar* RunProgressBar = nullptr;
    QTimer RunStatusTimer;        // redraws the progress while runs go on
    const BackgroundRun* ProgressShows = nullptr;  // the run the bar shows; null: none or a summary
};
