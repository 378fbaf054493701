// The main window: the set catalogue with its job slots and the settings, the set list, the item
// list and the log pane, the commands Backup, Calculate Size, Abort, Exit and the -set= start, and the
// editing commands New, Edit, Delete, Settings and About.
#pragma once

#include "engine/FRJobUnit.h"
#include "restore/RestoreJob.h"
#include "schedule/Scheduler.h"
#include "sets/FRSetDataUnit.h"
#include "ui/BackgroundRun.h"
#include "ui/RunLog.h"
#include "ui/SetArguments.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

class RunRecord;
#include <vector>

namespace Ui {
class TMainForm;
}
class QDialog;
class QLabel;
class QProgressBar;
class QTreeWidgetItem;
class LogPaneEdit;
class TAboutBox;
class TSetDeleteDlg;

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

    // The set catalogue. Positions of Sets and Jobs run in parallel; only the commands change them.
    std::vector<std::unique_ptr<SetData>> Sets;
    // A set is running while its slot holds a run: from the start of its run until its results have
    // been taken over.
    std::vector<std::unique_ptr<BackgroundRun>> Jobs;
    int CurrentIndex = -1;                       // position of CurrentSet in Sets, or -1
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

    int SetCount() const { return static_cast<int>(Sets.size()); }
    // The position of set in Sets, or -1 when it is not listed.
    int PositionOf(const SetData* set) const;
    // The set list's row whose data is set, or null.
    QTreeWidgetItem* RowOf(const SetData* set) const;
    // The set a row of the set list stands for (null for none).
    static SetData* SetOfRow(const QTreeWidgetItem* row);

    // Appends an empty row to the set list: seven empty columns, no set.
    QTreeWidgetItem* AddSetRow();
    // Points row at set and writes its seven column texts.
    static void FillSetRow(QTreeWidgetItem* row, SetData& set);
    // Makes CurrentSet follow the selection of the set list.
    void UpdateCurrentSet();
    // Refills the item list from CurrentSet.
    void ShowSetItems();
    // Selects the row the set list displays at its top, if any.
    void SelectTopRow();
    // Activates the window and gives the input focus back to its last focused control.
    void GiveFocusBack();
    // True while any set is running.
    bool AnyRunning() const;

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
    // Runs the sets the command line names with -set=, then closes the window if there were any.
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
    // A run has ended: takes its results over into the set that ran, whatever is current now.
    void RunEnded(BackgroundRun* run);
    void TakeResultsOver(SetData& set, const BackgroundRun& run);
    // Keeps how a backup ended in the set (its file is written with the results).
    void KeepBackupOutcome(SetData& set, const BackgroundRun& run);
    // Marks a set's row with the kept outcome of its last backup (nothing when none is kept).
    void ShowBackupOutcome(QTreeWidgetItem* row, const SetData& set);
    // Starts the next set named by -set=; closes the window when none is left.
    void RunNextSetArgument();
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

    // Verify and restore (RestoreCommands.cpp). A set whose backups are being read counts as
    // running: Backup, Calculate Size, Edit, Delete, Verify and Restore refuse it; Abort stops it.
    bool SetBusy(const SetData* set) const;
    void SetUpReadCommands();
    void VerifySet(SetData* set);
    // Restores set's latest backup whole into folder, never overwriting (the -restore= start).
    void RestoreSetInto(SetData* set, const QString& folder);
    void RestoreSet(SetData* set, RestoreRequest request);
    // What RunInBackground runs on its thread, and how it is asked to stop from the window's.
    struct BackgroundWork {
        std::function<void()> Run;
        std::function<void()> Stop;
    };
    // Has make set up the work with a log sink and a progress reporter that reach the window, runs it
    // on a thread of its own while the window goes on (a progress box whose Stop, like Abort, stops
    // it), and returns once it has ended and its log lines are in the pane. Holds the set's run lock
    // meanwhile: false, with a "!!!" line and nothing done, when the set runs elsewhere. With the
    // lock, what a killed run of the set left is removed first, and the work records its own
    // temporary files in the lock (the record make gets; null without the lock).
    bool RunInBackground(const SetData* set,
                         const std::function<BackgroundWork(LogSink&, ProgressReporter&, RunRecord*)>& make);
    std::map<const SetData*, std::function<void()>> Reading;  // sets being verified or restored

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
    void KeepRunLog(BackgroundRun* run, const QString& setName);
    // Tells of an unattended run that did not complete cleanly: a desktop notice and the set's
    // failure command. set is null for a name that matched no set.
    void ReportUnattendedFailure(const QString& name, const SetData* set, const QString& outcome,
                                 const QString& failure);
    // The outcome word and first failure of a run that ended.
    void ReportRunEnded(BackgroundRun* run, const SetData& set);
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
    QStringList Arguments;
    bool Unattended = false;
    bool RunFailed = false;
    bool Shown = false;
    std::unique_ptr<RunLog> Log;  // the pane, and stdout in unattended starts
    QList<SetCommand> PendingCommands;  // -set=, -verify=, -restore= commands not yet run
    bool CommandLineRuns = false; // -set= names are being run
    bool QuitAfterRuns = false;   // the user chose to stop the runs and quit
    QLabel* StatusPanel = nullptr;
    QLabel* EmptyListHint = nullptr;  // over the set list while it is empty
    std::vector<std::pair<QWidget*, QString>> ButtonHints;  // tool buttons' own hints
    QProgressBar* RunProgressBar = nullptr;
    QTimer RunStatusTimer;        // redraws the progress while runs go on
    const BackgroundRun* ProgressShows = nullptr;  // the run the bar shows; null: none or a summary
};
