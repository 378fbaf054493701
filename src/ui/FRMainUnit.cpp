#include "ui/FRMainUnit.h"

#include "platform/DateTimeText.h"
#include "platform/Error.h"
#include "platform/HelpSystem.h"
#include "sets/FRSetCatalogUnit.h"
#include "sets/FRSetFileUnit.h"
#include "ui/FRAboutUnit.h"
#include "ui/FRSetDeleteUnit.h"
#include "ui/FRSetPropertiesUnit.h"
#include "ui/FRSettingsUnit.h"
#include "ui/Htmlhelpbrowse.h"
#include "ui/ImageList1.h"
#include "ui/ListRow.h"
#include "ui/LogPaneEdit.h"
#include "ui/MessageDisplay.h"
#include "ui/SetArguments.h"
#include "ui_FRMainUnit.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

namespace {

constexpr int SetRole = Qt::UserRole;
constexpr int SetColumns = 7;
constexpr int ItemColumns = 2;
constexpr int SizeColumn = 1;
constexpr int StatusColumn = 3;
constexpr int LastRunColumn = 4;

// Restores the cursor that a command found, however the command ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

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

// Empties the job slot of a set that was run, however its command ends. The slot is looked up by
// the set at release time, since commands nested in the run may have moved the set.
class JobSlotRelease {
public:
    JobSlotRelease(TMainForm& form, const SetData* set, const TRunJob* job)
        : Form(form), Set(set), Job(job) {}
    ~JobSlotRelease() { Release(); }
    JobSlotRelease(const JobSlotRelease&) = delete;
    JobSlotRelease& operator=(const JobSlotRelease&) = delete;

    void Release()
    {
        const int position = Form.PositionOf(Set);
        if (position >= 0 && Form.Jobs[static_cast<std::size_t>(position)].get() == Job)
            Form.Jobs[static_cast<std::size_t>(position)].reset();
        Job = nullptr;
    }

private:
    TMainForm& Form;
    const SetData* Set;
    const TRunJob* Job;
};

TMainForm::TMainForm(const QString& programFile, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::TMainForm>()),
      ProgramFile(programFile),
      Arguments(arguments),
      Unattended(!SetCommands(arguments).isEmpty())
{
    ui->setupUi(this);
    Log = std::make_unique<RunLog>(*ui->LogViewer);
    Log->SetEchoToStdout(Unattended);
    SetUpControls();
    ConnectActions();
    SetUpReadCommands();
    ExecDialog = [](QDialog& dialog) { return dialog.exec(); };
    Form1CreateExecute();
    AboutBox = new TAboutBox(this);
    SetDeleteDlg = new TSetDeleteDlg(this);
}

TMainForm::~TMainForm()
{
    Form1DestroyExecute();
}

void TMainForm::SetUpControls()
{
    setWindowIcon(ProgramIcon());

    // Icons first: a later change of an action would reset its tool button's own hint.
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
            widget->setToolTip(button.hint);
    }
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

    auto* ready = new QLabel(QStringLiteral("Ready"), ui->StatusBar1);
    ready->setObjectName(QStringLiteral("StatusPanel"));
    ui->StatusBar1->addWidget(ready, 1);
    ui->StatusBar1->setFixedHeight(19);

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
}

void TMainForm::Form1CreateExecute()
{
    Command([this] {
        HelpSystem::Instance().SetHelpFile(HelpFileBesideProgram(ProgramFile));
        RegisterHtmlHelpBrowse();
        SetTwoDigitYearWindow(20);
        Settings = LoadSettings(ProgramFile);
        for (SetData& set : LoadAllSets(ProgramFile)) {
            Sets.push_back(std::make_unique<SetData>(std::move(set)));
            Jobs.emplace_back();
        }
        for (const auto& set : Sets)
            FillSetRow(AddSetRow(), *set);
        SelectTopRow();
        CurrentSet = nullptr;
        UpdateCurrentSet();
    });
}

void TMainForm::Form1DestroyExecute()
{
    for (auto& job : Jobs) {
        if (job) {
            job->Stop();
            job.reset();
        }
    }
    CurrentSet = nullptr;
    CurrentIndex = -1;
    Sets.clear();
    Jobs.clear();
}

int TMainForm::PositionOf(const SetData* set) const
{
    const auto found = std::find_if(Sets.begin(), Sets.end(),
                                    [set](const auto& listed) { return listed.get() == set; });
    return found == Sets.end() ? -1 : static_cast<int>(found - Sets.begin());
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

SetData* TMainForm::SetOfRow(const QTreeWidgetItem* row)
{
    return row ? static_cast<SetData*>(row->data(0, SetRole).value<void*>()) : nullptr;
}

QTreeWidgetItem* TMainForm::AddSetRow()
{
    return new ListRow(ui->ListView1, SetColumns);
}

void TMainForm::FillSetRow(QTreeWidgetItem* row, SetData& set)
{
    auto* listRow = static_cast<ListRow*>(row);
    listRow->setData(0, SetRole, QVariant::fromValue(static_cast<void*>(&set)));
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
    // The top of the display, whatever the sort order; the view's own order, not Sets'.
    if (ui->ListView1->topLevelItemCount() == 0)
        return;
    ui->ListView1->scrollToTop();
    QTreeWidgetItem* top = ui->ListView1->topLevelItem(0);
    ui->ListView1->setCurrentItem(top);
    top->setSelected(true);
}

void TMainForm::UpdateCurrentSet()
{
    const QList<QTreeWidgetItem*> selected = ui->ListView1->selectedItems();
    if (selected.isEmpty()) {
        CurrentSet = nullptr;
        CurrentIndex = -1;
        ui->ListView2->clear();
        return;
    }
    SetData* candidate = SetOfRow(selected.first());
    if (!candidate || candidate == CurrentSet)
        return;
    CurrentSet = candidate;
    CurrentIndex = PositionOf(candidate);
    ShowSetItems();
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
    if (CurrentIndex == -1 || !CurrentSet || Jobs[static_cast<std::size_t>(CurrentIndex)] || SetBusy(CurrentSet))
        return;
    SetData* set = CurrentSet;
    // The set file is addressed by the name alone: saving this set would replace the other's file.
    if (NameBorneByOtherSet(Sets, CurrentIndex, set->Name))
        throw Error(tr("The set \"%1\" was not run: another listed set bears the same name, and "
                       "saving its results would replace that set's file.")
                        .arg(set->Name));

    auto& slot = Jobs[static_cast<std::size_t>(CurrentIndex)];
    // The run locks the set beside the file its results are saved to; a name that is no file name
    // has none, and its run fails when it saves.
    const QString setFile = IsPlainFileName(set->Name) ? SetFilePath(ProgramFile, set->Name) : QString();
    slot = std::make_unique<TRunJob>(*set, Settings, *Log, setFile);
    TRunJob* job = slot.get();
    JobSlotRelease release(*this, set, job);
    WaitCursor cursor;
    QCoreApplication::processEvents();

    const RunOutcome outcome = job->Run(mode);

    // From here on the set that was run, whatever is current now. A stopped or failed run's
    // measurements are partial: the set and its file keep what they had.
    if (outcome != RunOutcome::Completed) {
        RunFailed = true;
        return;
    }
    SetData results(*set);
    job->CopyResultsTo(results);
    release.Release();

    set->Size = 0;
    for (int i = 0; i < set->ItemCount() && i < results.ItemCount(); ++i) {
        set->Items[i].Size = results.Items[i].Size;
        set->Size += set->Items[i].Size;
    }
    if (mode == JobModeBackup)
        set->LastRun = results.LastRun;

    WriteSetFile(SetFilePath(ProgramFile, set->Name), *set);
    if (QTreeWidgetItem* row = RowOf(set))
        FillSetRow(row, *set);
    ShowSetItems();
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
    // The running command releases the job once its run has ended.
    if (CurrentIndex != -1 && Jobs[static_cast<std::size_t>(CurrentIndex)])
        Jobs[static_cast<std::size_t>(CurrentIndex)]->Stop();
    if (const auto reading = Reading.find(CurrentSet); CurrentSet && reading != Reading.end())
        reading->second();
}

void TMainForm::FormShow()
{
    const QList<SetCommand> commands = SetCommands(Arguments);
    for (const SetCommand& command : commands) {
        const QString& name = command.Name;
        const auto found = std::find_if(Sets.begin(), Sets.end(),
                                        [&name](const auto& set) { return set->Name == name; });
        if (found == Sets.end()) {
            RunFailed = true;
            ShowError(tr("There is no set named \"%1\".").arg(name));
            continue;
        }
        // The selection stays as it is: the command runs the set made current here.
        CurrentIndex = static_cast<int>(found - Sets.begin());
        CurrentSet = found->get();
        if (command.Command == SetCommand::Backup)
            JobsBackupExecute();
        else if (command.Command == SetCommand::Verify)
            Command([this] { VerifySet(CurrentSet); });
        else
            Command([this] { RestoreSetInto(CurrentSet, RestoreFolderArgument(Arguments)); });
    }
    if (!commands.isEmpty())
        close();
}

void TMainForm::FileExitExecute()
{
    close();
}

bool TMainForm::CurrentSetEditable() const
{
    if (SetCount() == 0 || ui->ListView1->selectedItems().isEmpty() || !CurrentSet || SetBusy(CurrentSet))
        return false;
    return CurrentIndex == -1 || !Jobs[static_cast<std::size_t>(CurrentIndex)];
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
        if (SetCount() >= MaxSets) {
            ShowMessage(tr("Ferrilo holds at most %1 backup sets.").arg(MaxSets));
            return;
        }
        FocusBack focusBack(*this);
        auto set = std::make_unique<SetData>(SetData::NewSet());
        int result = 0;
        {
            TSetPropDlg dialog(*set, this,
                               [this](const QString& name) { return NameBorneByOtherSet(Sets, -1, name); });
            result = ExecDialog(dialog);
        }
        if (result != QDialog::Accepted || set->Name.isEmpty())
            return;

        // Written before it is listed: a set whose file cannot be written is not listed either.
        WriteSetFile(SetFilePath(ProgramFile, set->Name), *set);
        SetData& added = *Sets.emplace_back(std::move(set));
        Jobs.emplace_back();
        QTreeWidgetItem* row = AddSetRow();
        FillSetRow(row, added);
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
        const int index = CurrentIndex;
        auto copy = std::make_unique<SetData>(*original);
        int result = 0;
        {
            TSetPropDlg dialog(*copy, this, [this, index](const QString& name) {
                return NameBorneByOtherSet(Sets, index, name);
            });
            result = ExecDialog(dialog);
        }
        if (result != QDialog::Accepted)
            return;

        // Written before it replaces the listed set: when the file cannot be written, the list, the
        // row and the disk all keep the set as it was. The file of a former name stays.
        WriteSetFile(SetFilePath(ProgramFile, copy->Name), *copy);
        QTreeWidgetItem* row = RowOf(original);
        const auto position = static_cast<std::size_t>(PositionOf(original));
        Sets[position] = std::move(copy);
        CurrentSet = Sets[position].get();
        CurrentIndex = static_cast<int>(position);
        if (row)
            FillSetRow(row, *CurrentSet);
        ShowSetItems();
    });
}

void TMainForm::JobsDeleteExecute()
{
    Command([this] {
        if (!CurrentSetEditable())
            return;
        FocusBack focusBack(*this);
        if (ExecDialog(*SetDeleteDlg) != QDialog::Accepted)
            return;

        const SetData* doomed = CurrentSet;
        const QString file = SetFilePath(ProgramFile, doomed->Name);
        QTreeWidgetItem* row = RowOf(doomed);
        const auto position = PositionOf(doomed);
        // No pointer to the released record may outlive it, not even while the row goes.
        CurrentSet = nullptr;
        CurrentIndex = -1;
        // Later sets move down one position, each with its job slot.
        Sets.erase(Sets.begin() + position);
        Jobs.erase(Jobs.begin() + position);
        QFile::remove(file);  // a file already gone is no error
        delete row;
        if (SetCount() != 0)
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

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!Shown) {
        Shown = true;
        // After the window has appeared: the -set= runs pump events of their own.
        QMetaObject::invokeMethod(this, &TMainForm::FormShow, Qt::QueuedConnection);
    }
}
