#include "ui/FRMainUnit.h"

#include "platform/DateTimeText.h"
#include "platform/Error.h"
#include "platform/HelpSystem.h"
#include "notify/FailureNotice.h"
#include "sets/FRSetCatalogUnit.h"
#include "sets/FRSetFileUnit.h"
#include "ui/CertificateQuestion.h"
#include "ui/FRAboutUnit.h"
#include "ui/FRSetDeleteUnit.h"
#include "ui/FRSetPropertiesUnit.h"
#include "ui/FRSettingsUnit.h"
#include "ui/HostKeyQuestion.h"
#include "ui/PasswordQuestion.h"
#include "ui/Htmlhelpbrowse.h"
#include "ui/ImageList1.h"
#include "ui/ListRow.h"
#include "ui/LogPaneEdit.h"
#include "ui/MessageDisplay.h"
#include "ui/RunStatusText.h"
#include "ui/WindowPlacement.h"
#include "ui_FRMainUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QToolButton>
#include <algorithm>

namespace {

constexpr int SetRole = Qt::UserRole;
constexpr int SetColumns = 7;
constexpr int ItemColumns = 2;
constexpr int SizeColumn = 1;
constexpr int StatusColumn = 3;
constexpr int LastRunColumn = 4;
// How often the status bar redraws a run's progress.
constexpr int RunStatusIntervalMs = 250;
// The progress bar's steps when a total is known.
constexpr int ProgressSteps = 1000;

const QString WindowSection = QStringLiteral("window");

}  // namespace

// Gives the focus back to the window when a command that showed a dialog ends, however it ends.
class FocusBack {
public:
    explicit FocusBack(TMainForm& form) : Form(form) {}
    ~FocusBack() { Form.GiveFocusBack(); }
    FocusBack(const FocusBack&) = delete;
    FocusBack& operator=(const FocusBack&) = delete;

private:
    TMainForm& Form;
};

TMainForm::TMainForm(const QString& programFile, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::TMainForm>()),
      ProgramFile(programFile)
{
    CommandLine = std::make_unique<CommandLineDriver>(
        arguments, Catalogue,
        CommandLineDriver::Steps{[this](SetData& set, const SetCommand& command) { RunSetCommand(set, command); },
                                 [this](const QString& name) { NoSuchSet(name); }, [this] { close(); }});
    Unattended = CommandLine->Unattended();
    ui->setupUi(this);
    Log = std::make_unique<RunLog>(*ui->LogViewer);
    Log->SetEchoToStdout(Unattended);
    SetUpControls();
    ConnectActions();
    SetUpReadCommands();
    SetUpScheduleCommands();
    ExecDialog = [](QDialog& dialog) { return dialog.exec(); };
    AskStopRuns = [this] {
        // Verifies, restores and reads of a target are jobs as backups are, and are asked about too.
        const std::vector<BackgroundRun*> runs = Catalogue.Runs();
        const bool onlyBackups = std::all_of(runs.begin(), runs.end(), [](const BackgroundRun* run) {
            return run->JobKind() == BackgroundRun::Kind::Backup || run->JobKind() == BackgroundRun::Kind::CalcSize;
        });
        QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                        onlyBackups ? tr("Backups are still running. Stop them and quit, or keep them running?")
                                    : tr("Jobs are still running. Stop them and quit, or keep them running?"),
                        QMessageBox::NoButton, this);
        QPushButton* stop = box.addButton(tr("Stop and quit"), QMessageBox::DestructiveRole);
        // Enter or Escape keeps the jobs going: stopping them is the choice that loses work.
        QPushButton* keep = box.addButton(tr("Keep running"), QMessageBox::RejectRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        return box.clickedButton() == stop;
    };
    Form1CreateExecute();
    if (!Unattended)
        RestoreWindowPlacement(*this, *ui->Splitter1, *ui->Splitter2, SettingsFilePath(ProgramFile));
    AboutBox = new TAboutBox(this);
    AboutBox->ShowSetFolder(SetFolder(ProgramFile));
    SetDeleteDlg = new TSetDeleteDlg(this);
}

TMainForm::~TMainForm()
{
    Form1DestroyExecute();
}

void TMainForm::SetUpControls()
{
    setWindowIcon(ProgramIcon());

    // Keys and icons first: a later change of an action would reset its tool button's own hint.
    SetUpKeys();
    QAction* const imaged[ImageList1Count] = {ui->FileNew,       ui->JobsBackup, ui->JobsAbort,
                                              ui->JobsCalcSize,  ui->JobsEdit,   ui->JobsDelete,
                                              ui->HelpContents,  ui->EditCut,    ui->EditCopy,
                                              ui->EditPaste};
    for (int index = 0; index < ImageList1Count; ++index)
        imaged[index]->setIcon(ImageList1(index));
    ui->NewSetItem->setIcon(ui->FileNew->icon());
    ui->EditSetItem->setIcon(ui->JobsEdit->icon());
    ui->DeleteSetItem->setIcon(ui->JobsDelete->icon());
    ui->ContentsItem->setIcon(ui->HelpContents->icon());

    struct Button {
        QAction* action;
        const char* name;
        QString hint;
    };
    const Button buttons[] = {
        {ui->FileNew, "NewButton", QStringLiteral("New backup set")},
        {ui->JobsBackup, "RunButton", QStringLiteral("Backup selected set")},
        {ui->JobsAbort, "AbortButton", QString()},
        {ui->JobsCalcSize, "CalcButton", QString()},
        {ui->JobsEdit, "EditButton", QStringLiteral("Edit selected set")},
        {ui->JobsDelete, "DeleteButton", QStringLiteral("Delete selected set")},
        {ui->HelpContents, "HelpButton", QString()},
    };
    for (const Button& button : buttons) {
        QWidget* widget = ui->ToolBar1->widgetForAction(button.action);
        widget->setObjectName(QLatin1String(button.name));
        if (!button.hint.isEmpty())
            ButtonHints.emplace_back(widget, button.hint);
    }
    ShowButtonHints();
    ui->ToolBar1->setContentsMargins(4, 0, 0, 0);
    ui->ToolBar1->setFixedHeight(29);

    const int setWidths[SetColumns] = {120, 80, 50, 50, 120, 130, 170};
    for (int column = 0; column < SetColumns; ++column)
        ui->ListView1->header()->resizeSection(column, setWidths[column]);
    ui->ListView2->header()->resizeSection(0, 200);
    ui->ListView2->header()->resizeSection(1, 100);
    for (QTreeWidget* list : {ui->ListView1, ui->ListView2}) {
        list->header()->setStretchLastSection(false);
        list->header()->setSortIndicatorShown(true);
        list->sortByColumn(0, Qt::AscendingOrder);
    }

    // Set list 140 high, item list 160, the log pane the rest: the stretch factors give the log pane
    // whatever height the window gains or loses; 60 is only its share before the first layout.
    const int itemsAndLog = 160 + ui->Splitter2->handleWidth() + 60;
    ui->Splitter1->setStretchFactor(0, 0);
    ui->Splitter1->setStretchFactor(1, 1);
    ui->Splitter2->setStretchFactor(0, 0);
    ui->Splitter2->setStretchFactor(1, 1);
    ui->Splitter1->setSizes({140, itemsAndLog});
    ui->Splitter2->setSizes({160, 60});

    // A first start shows an empty list: it says how to make a set. Clicks go through to the list.
    EmptyListHint = new QLabel(tr("No backup sets yet. Choose New (Ctrl+N) to make one: name it, add the "
                                  "files and folders to back up, and say where the backups go."),
                               ui->ListView1->viewport());
    EmptyListHint->setObjectName(QStringLiteral("EmptyListHint"));
    EmptyListHint->setWordWrap(true);
    EmptyListHint->setAlignment(Qt::AlignCenter);
    EmptyListHint->setForegroundRole(QPalette::PlaceholderText);
    EmptyListHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* hintLayout = new QVBoxLayout(ui->ListView1->viewport());
    hintLayout->addWidget(EmptyListHint);

    StatusPanel = new QLabel(QStringLiteral("Ready"), ui->StatusBar1);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    // A long path in the progress text must not widen the window: the text is elided to fit.
    StatusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusPanel->setMinimumWidth(1);
    ui->StatusBar1->addWidget(StatusPanel, 1);
    RunProgressBar = new QProgressBar(ui->StatusBar1);
    RunProgressBar->setObjectName(QStringLiteral("RunProgressBar"));
    RunProgressBar->setFixedWidth(160);
    RunProgressBar->setTextVisible(false);
    RunProgressBar->hide();
    ui->StatusBar1->addPermanentWidget(RunProgressBar);
    ui->StatusBar1->setFixedHeight(19);
    RunStatusTimer.setInterval(RunStatusIntervalMs);
    connect(&RunStatusTimer, &QTimer::timeout, this, &TMainForm::UpdateRunStatus);

    resize(724, 455);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    ui->ListView1->setFocus();
}

void TMainForm::ConnectActions()
{
    connect(ui->FileNew, &QAction::triggered, this, &TMainForm::FileNewExecute);
    connect(ui->FileExit, &QAction::triggered, this, &TMainForm::FileExitExecute);
    connect(ui->EditSettings, &QAction::triggered, this, &TMainForm::EditSettingsExecute);
    connect(ui->JobsBackup, &QAction::triggered, this, &TMainForm::JobsBackupExecute);
    connect(ui->JobsAbort, &QAction::triggered, this, &TMainForm::JobsAbortExecute);
    connect(ui->JobsCalcSize, &QAction::triggered, this, &TMainForm::JobsCalcSizeExecute);
    connect(ui->JobsEdit, &QAction::triggered, this, &TMainForm::JobsEditExecute);
    connect(ui->JobsDelete, &QAction::triggered, this, &TMainForm::JobsDeleteExecute);
    connect(ui->HelpContents, &QAction::triggered, this, &TMainForm::HelpContentsExecute);
    connect(ui->HelpAbout, &QAction::triggered, this, &TMainForm::HelpAboutExecute);
    connect(ui->EditCut, &QAction::triggered, this, [this] { EditClipboard("cut"); });
    connect(ui->EditCopy, &QAction::triggered, this, [this] { EditClipboard("copy"); });
    connect(ui->EditPaste, &QAction::triggered, this, [this] { EditClipboard("paste"); });

    // Menu items whose caption differs from their action's stand in for that action.
    connect(ui->NewSetItem, &QAction::triggered, ui->FileNew, &QAction::trigger);
    connect(ui->EditSetItem, &QAction::triggered, ui->JobsEdit, &QAction::trigger);
    connect(ui->DeleteSetItem, &QAction::triggered, ui->JobsDelete, &QAction::trigger);
    connect(ui->ContentsItem, &QAction::triggered, ui->HelpContents, &QAction::trigger);

    connect(ui->ListView1, &QTreeWidget::itemSelectionChanged, this, &TMainForm::ListView1Change);
    ConnectLogFind();
    // Double-click or Enter on a set edits it; the Delete key deletes it (with the confirmation).
    connect(ui->ListView1, &QTreeWidget::itemActivated, ui->JobsEdit, &QAction::trigger);
    ui->ListView1->installEventFilter(this);
}

void TMainForm::SetUpKeys()
{
    // Keys for the commands used most; F1 in the window opens the help's contents.
    ui->FileNew->setShortcut(QKeySequence::New);
    ui->JobsBackup->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    ui->JobsAbort->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    ui->JobsVerify->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    ui->JobsRestore->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    ui->HelpContents->setShortcut(QKeySequence::HelpContents);
    ui->HelpContents->setShortcutContext(Qt::WindowShortcut);
}

void TMainForm::ConnectLogFind()
{
    // Ctrl+F anywhere in the window searches the log.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, ui->LogViewer, &LogPaneEdit::ShowFind);
}

void TMainForm::Form1CreateExecute()
{
    // An installed program keeps its sets in the user's folders; a failure to make them is shown, and
    // the sets already there still load.
    Command([this] { MakeSetFolders(ProgramFile); });
    Command([this] {
        HelpSystem::Instance().SetHelpFile(HelpFileBesideProgram(ProgramFile));
        RegisterHtmlHelpBrowse();
        SetTwoDigitYearWindow(20);
        Settings = LoadSettings(ProgramFile);
        for (SetData& set : LoadAllSets(ProgramFile))
            Catalogue.Add(std::move(set));
        for (const auto& set : Catalogue.Sets()) {
            QTreeWidgetItem* row = AddSetRow();
            FillSetRow(row, *set);
            ShowBackupOutcome(row, *set);
        }
        SelectTopRow();
        CurrentSet = nullptr;
        UpdateCurrentSet();
    });
}

void TMainForm::Form1DestroyExecute()
{
    // Each run is stopped and its thread waited for before its set goes.
    ReadProgress.clear();
    CurrentSet = nullptr;
    CurrentIndex = -1;
    Catalogue.Clear();
}

QTreeWidgetItem* TMainForm::RowOf(const SetData* set) const
{
    for (int row = 0; row < ui->ListView1->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = ui->ListView1->topLevelItem(row);
        if (SetOfRow(item) == set)
            return item;
    }
    return nullptr;
}

SetData* TMainForm::SetOfRow(const QTreeWidgetItem* row) const
{
    return row ? Catalogue.SetOfKey(row->data(0, SetRole).toULongLong()) : nullptr;
}

QTreeWidgetItem* TMainForm::AddSetRow()
{
    return new ListRow(ui->ListView1, SetColumns);
}

void TMainForm::FillSetRow(QTreeWidgetItem* row, const SetData& set)
{
    auto* listRow = static_cast<ListRow*>(row);
    listRow->setData(0, SetRole, QVariant::fromValue(Catalogue.KeyOf(Catalogue.PositionOf(&set))));
    const QStringList texts = SetRowTexts(set);
    for (int column = 0; column < SetColumns; ++column) {
        QVariant sortKey;
        if (column == SizeColumn)
            sortKey = set.Size;
        else if (column == StatusColumn)
            sortKey = static_cast<qint64>(set.Status);
        else if (column == LastRunColumn)
            sortKey = set.LastRun;
        listRow->SetColumn(column, texts.value(column), sortKey);
    }
}

void TMainForm::SelectTopRow()
{
    // The top of the display, whatever the sort order; the view's own order, not the catalogue's.
    if (ui->ListView1->topLevelItemCount() == 0)
        return;
    ui->ListView1->scrollToTop();
    QTreeWidgetItem* top = ui->ListView1->topLevelItem(0);
    ui->ListView1->setCurrentItem(top);
    top->setSelected(true);
}

void TMainForm::UpdateEmptyListHint()
{
    EmptyListHint->setVisible(ui->ListView1->topLevelItemCount() == 0);
}

void TMainForm::UpdateCurrentSet()
{
    UpdateEmptyListHint();
    const QList<QTreeWidgetItem*> selected = ui->ListView1->selectedItems();
    if (selected.isEmpty()) {
        CurrentSet = nullptr;
        CurrentIndex = -1;
        ui->ListView2->clear();
        UpdateActions();
        UpdateRunStatus();
        return;
    }
    SetData* candidate = SetOfRow(selected.first());
    if (!candidate || candidate == CurrentSet)
        return;
    CurrentSet = candidate;
    CurrentIndex = Catalogue.PositionOf(candidate);
    ShowSetItems();
    UpdateActions();
    UpdateRunStatus();
}

void TMainForm::ShowSetItems()
{
    QTreeWidget* list = ui->ListView2;
    // Sorting once after the fill, not after every row: a set may hold thousands of items.
    list->setSortingEnabled(false);
    list->clear();
    if (CurrentSet) {
        for (const ItemData& item : CurrentSet->Items) {
            auto* row = new ListRow(list, ItemColumns);
            row->SetColumn(0, item.Path);
            row->setToolTip(0, item.Path);  // a long path is cut off in its column
            row->SetColumn(1, QString::number(item.Size), item.Size);
        }
    }
    list->setSortingEnabled(true);
}

void TMainForm::ListView1Change()
{
    UpdateCurrentSet();
}

void TMainForm::RunCurrentSet(int mode)
{
    if (CurrentIndex == -1 || !CurrentSet || Catalogue.Running(CurrentSet))
        return;
    SetData* set = CurrentSet;
    MakeSetFolders(ProgramFile);  // the default temp folder may have been cleaned away
    // The set file is addressed by the name alone: saving this set would replace the other's file.
    if (NameBorneByOtherSet(Catalogue.Sets(), CurrentIndex, set->Name))
        throw Error(tr("The set \"%1\" was not run: another listed set bears the same name, and "
                       "saving its results would replace that set's file.")
                        .arg(set->Name));

    // The run locks the set beside the file its results are saved to; a name that is no file name
    // has none, and its run fails when it saves.
    auto made = std::make_unique<BackgroundRun>(*set, Settings, LockFileOf(*set), mode, RunStarting);
    BackgroundRun* run = made.get();
    KeepRunLog(run, set->Name);
    // Only someone at the window can vouch for a certificate: the run waits while the question is
    // asked on the window's thread, and a trusted one is pinned in the set file at once. The
    // questions open without a nested event loop; the window goes on drawing the other runs.
    if (!Unattended) {
        run->SetCertificateQuestion([this, run, set](const PeerProof& certificate) {
            return run->AskOnWindowThreadLater([this, set, certificate](const std::function<void(bool)>& answer) {
                // An SSH server's host key, or an FTP server's certificate.
                const bool hostKey = certificate.Kind == QStringLiteral("host key");
                auto answered = [this, set, certificate, hostKey, answer](bool trusted) {
                    // The set may have been deleted while the question was open.
                    if (trusted && Catalogue.PositionOf(set) >= 0) {
                        (hostKey ? set->SftpHostKey : set->FtpCert) = certificate.Fingerprint;
                        RunShowingErrors([&] { WriteSetFile(SetFilePath(ProgramFile, set->Name), *set); });
                    }
                    answer(trusted);
                };
                if (hostKey)
                    AskToTrustHostKey(this, certificate, answered);
                else
                    AskToTrustCertificate(this, certificate, answered);
            });
        });
        run->SetPasswordQuestion(PasswordQuestionFor(run, set->Name, PasswordUse::NewArchives));
        // The answer outlives the wait: a stop ends the wait while the dialog may still be open.
        run->SetSecretQuestion([this, run](const QString& prompt) {
            auto given = std::make_shared<std::optional<QString>>();
            if (!run->AskOnWindowThreadLater([this, prompt, given](const std::function<void(bool)>& answer) {
                    AskForSecret(this, prompt, [given, answer](std::optional<QString> typed) {
                        *given = std::move(typed);
                        answer(given->has_value());
                    });
                }))
                return std::optional<QString>();
            std::optional<QString> typed = std::move(*given);
            return typed;
        });
    }
    if (QTreeWidgetItem* row = RowOf(set)) {
        row->setIcon(0, RunningIcon());
        row->setToolTip(0, tr("Running"));
    }
    StartJob(*set, std::move(made), [this](SetData& ran, const BackgroundRun& ended) { BackupEnded(ran, ended); });
}

ArchivePasswordQuestion TMainForm::PasswordQuestionFor(BackgroundRun* run, const QString& setName, PasswordUse use)
{
    if (Unattended)
        return {};
    return [this, run, setName, use](const QString& wrongFor) -> std::optional<PasswordAnswer> {
        // Written on the window's thread before the answer is given, read here only after it was.
        auto given = std::make_shared<std::optional<PasswordAnswer>>();
        if (!run->AskOnWindowThreadLater([this, setName, use, wrongFor, given](const std::function<void(bool)>& answer) {
                AskForArchivePassword(this, setName, use, wrongFor, [given, answer](std::optional<PasswordAnswer> typed) {
                    *given = std::move(typed);
                    answer(given->has_value());
                });
            }))
            return std::nullopt;
        std::optional<PasswordAnswer> typed = std::move(*given);
        return typed;
    };
}

QString TMainForm::LockFileOf(const SetData& set) const
{
    return IsPlainFileName(set.Name) ? SetFilePath(ProgramFile, set.Name) : QString();
}

void TMainForm::StartJob(SetData& set, std::unique_ptr<BackgroundRun> made, const TakeOver& takeOver)
{
    BackgroundRun& run = Catalogue.Occupy(set, std::move(made));
    connect(&run, &BackgroundRun::LinesLogged, this, [this](const QStringList& lines) {
        for (const QString& line : lines)
            Log->AppendLine(line);
    });
    connect(&run, &BackgroundRun::RunEnded, this, [this, run = &run, takeOver] { JobEnded(run, takeOver); });
    run.Start();
    UpdateActions();
    RunStatusTimer.start();
    UpdateRunStatus();
}

void TMainForm::JobEnded(BackgroundRun* run, const TakeOver& takeOver)
{
    SetData* set = Catalogue.SetOfJob(run);
    if (!set)
        return;
    // The final figures are drawn once, then the run leaves its slot: the set can run again.
    UpdateRunStatus();
    ReadProgress.erase(run);
    const std::unique_ptr<BackgroundRun> ended = Catalogue.Release(run);
    UpdateActions();
    takeOver(*set, *ended);

    UpdateActions();
    if (!Catalogue.AnyRunning())
        RunStatusTimer.stop();
    UpdateRunStatus();
    CommandLine->RunEnded();
    if (QuitAfterRuns && !Catalogue.AnyRunning())
        close();
}

void TMainForm::BackupEnded(SetData& set, const BackgroundRun& ended)
{
    const RunOutcome outcome = ended.Outcome();
    if (outcome != RunOutcome::Completed)
        RunFailed = true;
    const bool backup = ended.Mode() == JobModeBackup;
    if (backup)
        KeepBackupOutcome(set, ended);
    if (QTreeWidgetItem* row = RowOf(&set)) {
        ShowBackupOutcome(row, set);
        if (backup)
            row->setToolTip(0, OutcomeText(outcome, ended.Figures(), ended.Job().FailedFileCount(),
                                           ended.ElapsedMs()) +
                                   (set.LastBackup.FirstFailure.isEmpty() ? QString() : u'\n' + set.LastBackup.FirstFailure));
    }
    // A stopped or failed run's measurements are partial: the set and its file keep what they had,
    // but for the outcome of a backup.
    if (outcome == RunOutcome::Completed || outcome == RunOutcome::CompletedWithFailures)
        Command([&] { TakeResultsOver(set, ended); });
    else if (backup)
        Command([&] { WriteSetFile(SetFilePath(ProgramFile, set.Name), set); });
    ReportRunEnded(&ended, set);
}

void TMainForm::KeepBackupOutcome(SetData& set, const BackgroundRun& run)
{
    set.LastBackup.Outcome = OutcomeKey(run.Outcome());
    set.LastBackup.Time = NowAsDateTime();
    set.LastBackup.Failures = run.Job().FailedFileCount();
    set.LastBackup.FirstFailure = run.FirstFailureLine();
}

void TMainForm::ShowBackupOutcome(QTreeWidgetItem* row, const SetData& set)
{
    if (set.LastBackup.Outcome.isEmpty()) {
        row->setIcon(0, QIcon());
        row->setToolTip(0, QString());
        return;
    }
    row->setIcon(0, OutcomeIcon(OutcomeOfKey(set.LastBackup.Outcome)));
    row->setToolTip(0, BackupOutcomeText(set.LastBackup));
}

void TMainForm::TakeResultsOver(SetData& set, const BackgroundRun& run)
{
    SetData results(set);
    run.Job().CopyResultsTo(results);
    set.Size = 0;
    for (int i = 0; i < set.ItemCount() && i < results.ItemCount(); ++i) {
        set.Items[i].Size = results.Items[i].Size;
        set.Size += set.Items[i].Size;
    }
    // Only a run that took every file moves LastRun: the next incremental run must take what this
    // one missed.
    if (run.Mode() == JobModeBackup && run.Outcome() == RunOutcome::Completed)
        set.LastRun = results.LastRun;

    WriteSetFile(SetFilePath(ProgramFile, set.Name), set);
    if (QTreeWidgetItem* row = RowOf(&set))
        FillSetRow(row, set);
    ShowScheduleColumns();
    ShowSetItems();
}

void TMainForm::UpdateActions()
{
    const bool running = CurrentSet && Catalogue.Running(CurrentSet);
    // With no set there is nothing to run, measure, edit, delete, verify or restore.
    const bool some = CurrentSet != nullptr;
    for (QAction* action : {ui->JobsBackup, ui->JobsCalcSize, ui->JobsEdit, ui->JobsDelete, ui->EditSetItem,
                            ui->DeleteSetItem})
        action->setEnabled(some && !running);
    for (QAction* action : {ui->JobsVerify, ui->JobsRestore})
        action->setEnabled(some);
    ui->JobsAbort->setEnabled(running);
    ShowButtonHints();
}

void TMainForm::ShowButtonHints()
{
    // A tool button takes its action's hint again whenever the action changes (enabled or not).
    for (const auto& [button, hint] : ButtonHints)
        button->setToolTip(hint);
}

void TMainForm::UpdateRunStatus()
{
    UpdateReadProgress();
    const std::vector<BackgroundRun*> runs = Catalogue.Runs();
    if (runs.empty()) {
        StatusPanel->setText(QStringLiteral("Ready"));
        StatusPanel->setToolTip(QString());
        RunProgressBar->hide();
        RunProgressBar->reset();
        ProgressShows = nullptr;
        return;
    }
    // The current set's run, else the only one, else a summary of all.
    const BackgroundRun* shown = nullptr;
    if (CurrentSet)
        shown = Catalogue.JobOf(CurrentSet);
    if (!shown && runs.size() == 1)
        shown = runs.front();
    RunFigures figures;
    QString text;
    QString fitted;
    const int width = StatusPanel->contentsRect().width();
    if (shown) {
        figures = shown->Figures();
        text = RunStatusText(shown->SetName(), figures, shown->ElapsedMs(), shown->StopAsked());
        fitted = FittedRunStatusText(shown->SetName(), figures, shown->ElapsedMs(), shown->StopAsked(),
                                     StatusPanel->fontMetrics(), width);
    } else {
        bool totalsKnown = true;
        for (const BackgroundRun* run : runs) {
            const RunFigures one = run->Figures();
            figures.Files += one.Files;
            figures.Bytes += one.Bytes;
            figures.TotalBytes += one.TotalBytes;
            totalsKnown = totalsKnown && one.TotalBytes > 0;
        }
        if (!totalsKnown)
            figures.TotalBytes = 0;
        text = RunStatusText(tr("%1 runs").arg(runs.size()), figures, -1, false);
        fitted = FittedRunStatusText(tr("%1 runs").arg(runs.size()), figures, -1, false, StatusPanel->fontMetrics(), width);
    }
    StatusPanel->setToolTip(text);
    StatusPanel->setText(fitted);
    // Another run (or the summary) takes the bar over: it starts from its own figures.
    if (shown != ProgressShows) {
        ProgressShows = shown;
        RunProgressBar->reset();
    }
    if (figures.TotalBytes > 0) {
        RunProgressBar->setRange(0, ProgressSteps);
        const double part = std::min(1.0, double(figures.Bytes) / double(figures.TotalBytes));
        RunProgressBar->setValue(int(part * ProgressSteps));
    } else {
        RunProgressBar->setRange(0, 0);  // busy: no total to measure against
    }
    RunProgressBar->show();
}

void TMainForm::Command(const std::function<void()>& handler)
{
    if (!RunShowingErrors(handler))
        RunFailed = true;
}

void TMainForm::JobsBackupExecute()
{
    Command([this] { RunCurrentSet(JobModeBackup); });
}

void TMainForm::JobsCalcSizeExecute()
{
    Command([this] { RunCurrentSet(JobModeCalcSize); });
}

void TMainForm::JobsAbortExecute()
{
    // The run ends at its next buffer and goes through its closing steps; its slot empties when it
    // has ended.
    if (BackgroundRun* run = CurrentSet ? Catalogue.JobOf(CurrentSet) : nullptr) {
        run->Stop();
        UpdateRunStatus();
    }
}

void TMainForm::FormShow()
{
    SelectSetArgument();
    if (!Unattended) {
        ReadSchedules();
        WarnOfOldBackups();
    }
    CommandLine->Begin();
}

void TMainForm::RunSetCommand(SetData& set, const SetCommand& command)
{
    // The selection stays as it is: the command runs the set made current here.
    CurrentIndex = Catalogue.PositionOf(&set);
    CurrentSet = &set;
    if (command.Command == SetCommand::Verify)
        Command([this] { VerifySet(CurrentSet); });
    else if (command.Command == SetCommand::Restore)
        Command([this] {
            if (const QString when = CommandLine->RestorePoint(); !when.isEmpty())
                RestoreSetAt(CurrentSet, CommandLine->RestoreFolder(), when);
            else
                RestoreSetInto(CurrentSet, CommandLine->RestoreFolder());
        });
    else
        JobsBackupExecute();
}

void TMainForm::NoSuchSet(const QString& name)
{
    RunFailed = true;
    ShowError(tr("There is no set named \"%1\".").arg(name));
    ReportUnattendedFailure(name, nullptr, OutcomeRefused, tr("There is no set named \"%1\".").arg(name));
}

void TMainForm::FileExitExecute()
{
    close();
}

bool TMainForm::CurrentSetEditable() const
{
    return Catalogue.Count() != 0 && !ui->ListView1->selectedItems().isEmpty() && CurrentSet &&
           !Catalogue.Running(CurrentSet);
}

void TMainForm::GiveFocusBack()
{
    activateWindow();
    if (QWidget* last = focusWidget())
        last->setFocus();
    else
        ui->ListView1->setFocus();
}

void TMainForm::FileNewExecute()
{
    Command([this] {
        if (Catalogue.Count() >= MaxSets) {
            ShowMessage(tr("Ferrilo holds at most %1 backup sets.").arg(MaxSets));
            return;
        }
        FocusBack focusBack(*this);
        auto set = std::make_unique<SetData>(SetData::NewSet());
        DialogSchedule = Schedule();
        // Written before it is listed: a set whose file cannot be written is not listed either. The
        // dialog then opens again with what was typed, to change the name or cancel.
        do {
            if (ExecSetDialog(*set, -1) != QDialog::Accepted || set->Name.isEmpty())
                return;
        } while (!WriteSetFileShowingError(*set));

        SetData& added = Catalogue.Add(std::move(*set));
        QTreeWidgetItem* row = AddSetRow();
        FillSetRow(row, added);
        ApplySchedule(QString(), added, DialogSchedule);
        ui->ListView1->setCurrentItem(row);
        CurrentSet = nullptr;
        UpdateCurrentSet();
    });
}

void TMainForm::JobsEditExecute()
{
    Command([this] {
        if (!CurrentSetEditable())
            return;
        FocusBack focusBack(*this);
        const SetData* original = CurrentSet;
        auto copy = std::make_unique<SetData>(*original);
        DialogSchedule = Schedules.count(original->Name) ? Schedules.at(original->Name) : Schedule();
        const QString formerName = original->Name;
        // Written before it replaces the listed set: when the file cannot be written, the list, the
        // row and the disk all keep the set as it was, and the dialog opens again with what was
        // typed. The file of a former name stays.
        do {
            if (ExecSetDialog(*copy, Catalogue.PositionOf(original)) != QDialog::Accepted)
                return;
        } while (!WriteSetFileShowingError(*copy));

        QTreeWidgetItem* row = RowOf(original);
        const int position = Catalogue.PositionOf(original);
        CurrentSet = &Catalogue.Replace(position, std::move(*copy));
        CurrentIndex = position;
        if (row)
            FillSetRow(row, *CurrentSet);
        ApplySchedule(formerName, *CurrentSet, DialogSchedule);
        ShowSetItems();
    });
}

int TMainForm::ExecSetDialog(SetData& set, int index)
{
    TSetPropDlg dialog(
        set, this, [this, index](const QString& name) { return NameBorneByOtherSet(Catalogue.Sets(), index, name); },
        [this](const QString& name) {
            try {
                SetFilePath(ProgramFile, name);
            } catch (const Error& error) {
                return error.Message();
            }
            return QString();
        });
    dialog.AddScheduleTab(DialogSchedule);
    dialog.AddRetentionTab();
    return ExecDialog(dialog);
}

bool TMainForm::WriteSetFileShowingError(const SetData& set)
{
    return RunShowingErrors([&] { WriteSetFile(SetFilePath(ProgramFile, set.Name), set); });
}

void TMainForm::JobsDeleteExecute()
{
    Command([this] {
        if (!CurrentSetEditable())
            return;
        FocusBack focusBack(*this);
        SetDeleteDlg->ShowSetName(CurrentSet->Name);
        if (ExecDialog(*SetDeleteDlg) != QDialog::Accepted)
            return;

        const SetData* doomed = CurrentSet;
        RemoveSchedule(doomed->Name);
        const QString file = SetFilePath(ProgramFile, doomed->Name);
        QTreeWidgetItem* row = RowOf(doomed);
        const int position = Catalogue.PositionOf(doomed);
        // No pointer to the released record may outlive it, not even while the row goes.
        CurrentSet = nullptr;
        CurrentIndex = -1;
        // Later sets move down one position, each with its job slot.
        Catalogue.Remove(position);
        QFile::remove(file);  // a file already gone is no error
        delete row;
        if (Catalogue.Count() != 0)
            SelectTopRow();
        CurrentSet = nullptr;
        UpdateCurrentSet();
    });
}

void TMainForm::EditSettingsExecute()
{
    Command([this] {
        FocusBack focusBack(*this);
        AppData edited = Settings;
        int result = 0;
        {
            TSettingsDlg dialog(edited, this);
            result = ExecDialog(dialog);
        }
        if (result != QDialog::Accepted)
            return;
        // Saved before it is taken over: when the file cannot be written, runs keep the temp path
        // that the file holds.
        SaveSettings(ProgramFile, edited);
        Settings.TempPath = edited.TempPath;
    });
}

void TMainForm::HelpAboutExecute()
{
    Command([this] {
        FocusBack focusBack(*this);
        ExecDialog(*AboutBox);
    });
}

void TMainForm::HelpContentsExecute()
{
    Command([] { HelpSystem::Instance().ShowContents(); });
}

void TMainForm::EditClipboard(const char* slot)
{
    // Cut, copy and paste act on the focused text control, in practice the log pane.
    QWidget* focused = QApplication::focusWidget();
    if (qobject_cast<QPlainTextEdit*>(focused) || qobject_cast<QTextEdit*>(focused) ||
        qobject_cast<QLineEdit*>(focused))
        QMetaObject::invokeMethod(focused, slot);
}

bool TMainForm::event(QEvent* event)
{
    // The status bar reads "Ready" at all times: hints are not shown in it.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only in the set list: in the log pane the key deletes text.
    if (watched == ui->ListView1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            ui->JobsDelete->trigger();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (Catalogue.AnyRunning()) {
        // Closing never leaves a job running unseen (a backup, a verify, a restore or a read): the
        // user stops them or keeps the window.
        event->ignore();
        if (QuitAfterRuns || !AskStopRuns())
            return;
        QuitAfterRuns = true;
        Catalogue.StopAll();
        UpdateRunStatus();
        return;
    }
    if (!Unattended)
        RunShowingErrors([this] {
            SaveWindowPlacement(*this, *ui->Splitter1, *ui->Splitter2, SettingsFilePath(ProgramFile));
        });
    QMainWindow::closeEvent(event);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!Shown) {
        Shown = true;
        // After the window has appeared, from the event loop.
        QMetaObject::invokeMethod(this, &TMainForm::FormShow, Qt::QueuedConnection);
    }
}
